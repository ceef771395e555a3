// The aggregation pipeline on client-written stages, as the record routes
// pass them: {"p": [stages...], "d": [documents...]}. Any pipeline compiles
// or is refused; a compiled one runs over the documents to a result or an
// error, never a crash, a hang or unbounded memory.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "depo/toplama/boru_hatti.h"
#include "fuzz/sure_denetimi.h"
#include "norvel_map/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* veri, std::size_t boyut) {
  const SureDenetimi denetim(boyut);  // ends within a second, whatever it asks
  auto d = norvel::JsonOku(std::string_view(reinterpret_cast<const char*>(veri), boyut));
  if (!d || !d->map()) return 0;
  const norvel::NorvelMap& m = *d->map();
  const norvel::NorvelDeger* p = m.bul("p");
  if (!p || !p->liste()) return 0;
  auto boruHatti = depo::BoruHatti::Derle(*p->liste());
  if (!boruHatti) return 0;
  norvel::NorvelListe belgeler;
  if (const norvel::NorvelDeger* b = m.bul("d"); b && b->liste()) belgeler = *b->liste();
  std::size_t i = 0;
  (void)boruHatti->calistir([&]() -> depo::Expected<std::optional<norvel::NorvelMap>> {
    while (i < belgeler.size()) {
      if (const norvel::NorvelMap* belge = belgeler[i++].map()) return std::optional<norvel::NorvelMap>(*belge);
    }
    return std::optional<norvel::NorvelMap>();
  });
  return 0;
}
