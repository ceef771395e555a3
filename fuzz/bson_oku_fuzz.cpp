// The BSON decoder on arbitrary bytes, as stored documents and wire
// messages reach it. An accepted document must encode, decode and encode
// again to the same bytes (bytes, not values: NaN never equals itself).
// The raw-document path must agree with it on every input: the same
// refusal with the same text, or the same JSON written straight from the
// bytes as from the decoded values.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "norvel_map/bson.h"
#include "norvel_map/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* veri, std::size_t boyut) {
  std::string_view bayt(reinterpret_cast<const char*>(veri), boyut);
  auto belge = norvel::BsonOku(bayt);
  auto ham = norvel::HamBelgeOku(std::string(bayt));
  if (!belge) {
    if (ham || ham.error().mesaj != belge.error().mesaj) std::abort();
    return 0;
  }
  if (!ham || norvel::JsonYaz(norvel::NorvelDeger(*ham)) != norvel::JsonYaz(norvel::NorvelDeger(*belge))) {
    std::abort();
  }
  std::string yazilan = norvel::BsonYaz(*belge);
  auto tekrar = norvel::BsonOku(yazilan);
  if (!tekrar || norvel::BsonYaz(*tekrar) != yazilan) std::abort();
  return 0;
}
