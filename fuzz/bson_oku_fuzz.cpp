// The BSON decoder on arbitrary bytes, as stored documents and wire
// messages reach it. An accepted document must encode, decode and encode
// again to the same bytes (bytes, not values: NaN never equals itself).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "norvel_map/bson.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* veri, std::size_t boyut) {
  std::string_view bayt(reinterpret_cast<const char*>(veri), boyut);
  auto belge = norvel::BsonOku(bayt);
  if (!belge) return 0;
  std::string yazilan = norvel::BsonYaz(*belge);
  auto tekrar = norvel::BsonOku(yazilan);
  if (!tekrar || norvel::BsonYaz(*tekrar) != yazilan) std::abort();
  return 0;
}
