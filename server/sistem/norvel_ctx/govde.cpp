// The body parser.
#include <string>

#include "sistem/norvel_ctx/norvel_ctx.h"
#include "sistem/norvel_map/json.h"

namespace norvel_ctx {
namespace {

const std::string kNesne = "Object";
const std::string kDizi = "Array";
const std::string kDiger = "Diger";

}  // namespace

web::HataOpt AraIsleyici(web::Ctx& c) {
  // A client that cannot send a body (a GET from a plain link) may put the
  // JSON into "req_body" instead; the first non-empty source wins.
  std::string formDegeri = c.Query("req_body");
  if (formDegeri.empty()) formDegeri = c.FormValue("req_body");
  const std::string_view metin = formDegeri.empty() ? c.Body() : std::string_view(formDegeri);

  std::string tip = kDiger;
  if (!metin.empty()) {
    // A body that does not decode is not an error here: handlers see an empty
    // body and answer what is missing.
    auto okunan = norvel::JsonOku(metin);
    if (okunan) {
      norvel::NorvelDeger deger = std::move(okunan).value();
      if (norvel::NorvelListe* dizi = deger.liste()) {
        // Objects inside are NorvelMap values already: the reader makes no
        // other object type.
        c.SetLocal("jsonArray", std::move(*dizi));
        tip = kDizi;
      } else if (deger.map()) {
        c.SetLocal("json", std::move(deger));
        tip = kNesne;
      } else if (!deger.bosMu()) {
        c.SetLocal("json", std::move(deger));
      }
    }
  }
  c.SetLocal("jsonTip", std::move(tip));
  return c.Next();
}

}  // namespace norvel_ctx
