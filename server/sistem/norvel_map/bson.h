#pragma once
// BSON encoding of the value model (bsonspec.org), used by the embedded store
// for its stored documents and by the MongoDB driver at its boundary.
// Mapping: null 0x0A, bool 0x08, int32 0x10, int64 0x12, double 0x01,
// string 0x02, ObjectId 0x07, date 0x09 (NorvelTarih; a NorvelSaat is written
// as a date truncated to the millisecond), binary 0x05, regex 0x0B, array
// 0x04, document 0x03.

#include <cstdint>
#include <string>
#include <string_view>

#include "sistem/norvel_map/expected.h"
#include "sistem/norvel_map/norvel_map.h"

namespace norvel {

struct BsonHata {
  std::string mesaj;
};

void BsonYaz(const NorvelMap& belge, std::string& cikti);
std::string BsonYaz(const NorvelMap& belge);

// Decodes one document that fills `bayt` exactly. Refuses, without reading
// past the buffer: bad lengths, missing terminators, invalid UTF-8 in keys or
// strings, unknown or unsupported element types (undefined, DBPointer, code,
// symbol, timestamp, decimal128, min/max key are refused with a clear text),
// nesting deeper than `azamiDerinlik`.
Expected<NorvelMap, BsonHata> BsonOku(std::string_view bayt, int azamiDerinlik = 200);

}  // namespace norvel
