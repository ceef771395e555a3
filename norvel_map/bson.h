#pragma once
// BSON encoding of the value model (bsonspec.org), used by the embedded store
// for its stored documents and by the MongoDB driver at its boundary.
// Mapping: null 0x0A, bool 0x08, int32 0x10, int64 0x12, double 0x01,
// string 0x02, ObjectId 0x07, date 0x09 (NorvelTarih; a NorvelSaat is written
// as a date truncated to the millisecond), binary 0x05, regex 0x0B, array
// 0x04, document 0x03, decimal128 0x13, timestamp 0x11, JavaScript code 0x0D
// and code with scope 0x0F (NorvelKod), min key 0xFF, max key 0x7F.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "norvel_map/expected.h"
#include "norvel_map/norvel_map.h"

namespace norvel {

struct BsonHata {
  std::string mesaj;
};

// Appends the encoding of `belge` to `cikti`. Keys, texts and regex parts
// that are not valid UTF-8 are written with each bad sequence replaced by
// U+FFFD, so that BsonOku always reads back what was written. What BSON
// cannot carry at all (a NUL byte inside a key or a regex part, a document
// of 2 GiB or more) throws std::invalid_argument; code that encodes outside
// input should use BsonYazDenetimli, which returns that as a value.
void BsonYaz(const NorvelMap& belge, std::string& cikti);
std::string BsonYaz(const NorvelMap& belge);

// BsonYaz that refuses, as a value and leaving `cikti` as it was: a NUL byte
// inside a key or a regex part, a document of 2 GiB or more, and nesting
// deeper than `azamiDerinlik` (counted as in BsonOku).
Expected<Bos, BsonHata> BsonYazDenetimli(const NorvelMap& belge, std::string& cikti,
                                         int azamiDerinlik = 200);

// Decodes one document that fills `bayt` exactly. Refuses, without reading
// past the buffer: bad lengths, missing terminators, invalid UTF-8 in keys or
// strings, unknown or unsupported element types (the deprecated undefined,
// DBPointer and symbol are refused with a clear text),
// nesting deeper than `azamiDerinlik` (the top document is level 1, each
// document or array inside it one level more). A key that appears twice
// keeps its first position and takes the last value. Array keys are not
// checked; the elements are taken in their stored order.
Expected<NorvelMap, BsonHata> BsonOku(std::string_view bayt, int azamiDerinlik = 200);

// Keeps one document as its bytes after making every check of BsonOku, in
// the same order: what BsonOku refuses this refuses with the same text, and
// nothing is built. A NorvelDeger holding the result is written by JsonYaz
// exactly as the map BsonOku would read (see NorvelHamBelge).
// At most kHamAzamiDerinlik levels, whatever `azamiDerinlik` allows (the
// writer of raw documents recurses; stored documents have at most 100).
inline constexpr int kHamAzamiDerinlik = 1000;
Expected<NorvelHamBelge, BsonHata> HamBelgeOku(std::string bayt, int azamiDerinlik = 200);
// The map BsonOku reads from the document.
NorvelMap HamCoz(const NorvelHamBelge& belge);
// The value of one top-level key as BsonOku reads it (the last of a key
// that appears twice), decoding nothing else; nullopt when it is absent.
std::optional<NorvelDeger> HamAlan(const NorvelHamBelge& belge, std::string_view anahtar);

}  // namespace norvel
