// The road of a request body to a handler: JSON text, the object as a
// NorvelMap, the ObjectId conversion at any depth, and the envelope's JSON
// writer. The conversion must be idempotent and never change the key set.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "norvel_map/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* veri, std::size_t boyut) {
  std::string_view metin(reinterpret_cast<const char*>(veri), boyut);
  auto deger = norvel::JsonOku(metin);
  if (!deger) return 0;
  norvel::NorvelMap* m = deger->map();
  if (!m) return 0;
  const std::size_t anahtarSayisi = m->size();
  m->IsleObjectId();
  if (m->size() != anahtarSayisi) std::abort();
  std::string bir = norvel::JsonYaz(*deger);
  m->IsleObjectId();
  if (norvel::JsonYaz(*deger) != bir) std::abort();
  return 0;
}
