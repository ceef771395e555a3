#pragma once
// The MongoDB driver behind the collection interface: libmongoc with one
// client pool per Istemci. libmongoc's headers stay inside this module.

#include <memory>
#include <string>

#include "sistem/norvel_mongo/koleksiyon.h"

namespace norvel_mongo::surucu_mongoc {

// Parses a "mongodb://" or "mongodb+srv://" connection string and creates
// the client pool; no network traffic yet (ping does the first). Fails with
// the driver's own text for a malformed string.
Expected<std::unique_ptr<Istemci>> IstemciOlustur(const std::string& uri);

// The name MongoDB gives an index by default: every key followed by "_" and
// its value, joined by "_" (tur_1_sistemId_1).
std::string VarsayilanIndexAdi(const NorvelMap& anahtarlar);

}  // namespace norvel_mongo::surucu_mongoc
