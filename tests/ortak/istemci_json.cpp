// JSON conveniences of the test client, kept apart so that tests that never
// parse JSON do not need the JSON reader.

#include <stdexcept>
#include <string>

#include "norvel_map/json.h"
#include "tests/ortak/test_sunucu.h"

namespace norvel_test {

norvel::NorvelDeger Yanit::json() const {
  auto deger = norvel::JsonOku(govde);
  if (!deger) {
    throw std::runtime_error("yanit JSON degil (" + deger.error().mesaj + "): " + govde.substr(0, 200));
  }
  return std::move(*deger);
}

norvel::NorvelMap Istemci::postJson(const std::string& hedef, const norvel::NorvelMap& govde) {
  Yanit y = post(hedef, norvel::JsonYaz(norvel::NorvelDeger(govde)));
  norvel::NorvelDeger d = y.json();
  if (const norvel::NorvelMap* m = d.map()) return *m;
  throw std::runtime_error("yanit bir JSON nesnesi degil: " + y.govde.substr(0, 200));
}

}  // namespace norvel_test
