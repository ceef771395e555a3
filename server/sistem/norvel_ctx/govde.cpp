// The body parser.
#include <string>

#include "sistem/norvel_ctx/norvel_cevap/norvel_cevap.h"
#include "sistem/norvel_ctx/norvel_ctx.h"
#include "norvel_map/json.h"

namespace norvel_ctx {
namespace {

const std::string kNesne = "Object";
const std::string kDizi = "Array";
const std::string kDiger = "Diger";

web::Hata bellekHatasi(web::BellekDurumu d) {
  if (d == web::BellekDurumu::asiri) return web::Hata{413, "Request Entity Too Large"};
  return web::Hata{503, "Service Unavailable"};
}

// The answer to a body that does not fit into the memory budget: the
// envelope where the finisher would have written one, the framework's plain
// text elsewhere. Nothing behind this step runs, so the finisher does not
// either: the envelope is complete here.
web::HataOpt bellekReddi(web::Ctx& c, const web::Hata& hata) {
  if (hata.durum == 503) c.Set("Retry-After", "1");
  if (!norvel_cevap::Sarili(c)) return hata;
  NorvelCevap cevap;
  cevap.AyarlaDurumKodu(hata.durum);
  cevap.Durum.Tamamlandi = false;
  cevap.Durum.Mesaj = hata.mesaj;
  cevap.Durum.Hatalar.Ekle(hata.durum == 413 ? norvel_hata::YeniHataIstekCokBuyuk()
                                             : norvel_hata::YeniHataSunucuMesgul());
  cevap.Durum.Hata = true;
  c.Status(hata.durum);
  c.Send(cevap.Json(), "application/json");
  return std::nullopt;
}

// A body holding a number that cannot be kept as sent: the whole request is
// refused, naming the value, before any handler could write part of it.
web::HataOpt sayiReddi(web::Ctx& c, const norvel::JsonHata& hata) {
  const std::string alan = hata.alan.empty() ? std::string("govde") : hata.alan;
  if (!norvel_cevap::Sarili(c)) return web::Hata{400, alan + ": " + hata.mesaj};
  NorvelCevap cevap;
  cevap.AyarlaDurumKodu(400);
  cevap.Durum.Tamamlandi = false;
  // The finisher does not run behind this step: the status text it would
  // have put in is set here, as for every other refusal.
  cevap.Durum.Mesaj = "Bad Request";
  cevap.Durum.Hatalar.Ekle(norvel_hata::YeniHataGecersizSayi(alan, hata.mesaj));
  cevap.Durum.Hata = true;
  c.Status(400);
  c.Send(cevap.Json(), "application/json");
  return std::nullopt;
}

web::HataOpt govdeOku(web::Ctx& c, const norvel::JsonSecenekleri& secenekler);

}  // namespace

web::Isleyici GovdeOkuyucu(bool tamOndalik) {
  const norvel::JsonSecenekleri secenekler{.ondalikNesnesi = true, .tamOndalik = tamOndalik, .tamTamsayi = true};
  return [secenekler](web::Ctx& c) { return govdeOku(c, secenekler); };
}

web::HataOpt AraIsleyici(web::Ctx& c) {
  static const norvel::JsonSecenekleri kVarsayilan{.ondalikNesnesi = true, .tamTamsayi = true};
  return govdeOku(c, kVarsayilan);
}

namespace {

web::HataOpt govdeOku(web::Ctx& c, const norvel::JsonSecenekleri& secenekler) {
  // The framework refused the body before reading it.
  if (const web::HataOpt& red = c.BodyError()) return bellekReddi(c, *red);

  // A client that cannot send a body (a GET from a plain link) may put the
  // JSON into "req_body" instead; the first non-empty source wins.
  std::string formDegeri = c.Query("req_body");
  if (formDegeri.empty()) formDegeri = c.FormValue("req_body");
  if (const auto d = c.ReserveMemory(formDegeri.size()); d != web::BellekDurumu::tamam) {
    return bellekReddi(c, bellekHatasi(d));
  }
  const std::string_view metin = formDegeri.empty() ? c.Body() : std::string_view(formDegeri);

  std::string tip = kDiger;
  if (!metin.empty()) {
    // The parsed form is taken from the budget before it is built.
    web::BellekDurumu bellek = web::BellekDurumu::tamam;
    auto okunan = norvel::JsonOku(
        metin,
        [&](std::size_t bayt) {
          bellek = c.ReserveMemory(bayt);
          return bellek == web::BellekDurumu::tamam;
        },
        secenekler);
    if (bellek != web::BellekDurumu::tamam) return bellekReddi(c, bellekHatasi(bellek));
    if (!okunan && okunan.error().sayiHatasi) return sayiReddi(c, okunan.error());
    // A body that does not decode is not an error here: handlers see an empty
    // body and answer what is missing.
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

}  // namespace

}  // namespace norvel_ctx
