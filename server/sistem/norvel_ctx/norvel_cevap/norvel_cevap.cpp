#include "sistem/norvel_ctx/norvel_cevap/norvel_cevap.h"

#include <memory>
#include <string_view>

#include "sistem/norvel_ctx/norvel_cevap_cls/norvel_cevap_cls.h"
#include "sistem/norvel_ctx/norvel_hata/norvel_hata.h"

namespace norvel_cevap {
namespace {

using norvel_cevap_cls::NorvelCevap;

// Byte-exact and case-sensitive on the raw path, although routing ignores
// case: "/FINANS/uye-ol" reaches its handler but is not wrapped.
bool sariliYol(std::string_view yol) { return yol.starts_with("/napi") || yol.starts_with("/finans"); }

}  // namespace

bool Sarili(web::Ctx& c) { return c.Method() == "POST" && sariliYol(c.Path()); }

web::HataOpt KureselAraIsleyici(web::Ctx& c) {
  if (!Sarili(c)) return c.Next();

  c.SetLocal(kZarfSonraYazilir, true);
  web::HataOpt zincirHatasi = c.Next();

  // The context builder always stores the envelope before any handler runs;
  // should a step between have answered without reaching it, a fresh
  // envelope still gives the client a well-formed answer.
  std::shared_ptr<NorvelCevap> cevap;
  if (auto* yerel = c.LocalAs<std::shared_ptr<NorvelCevap>>("Cevap")) cevap = *yerel;
  if (!cevap) cevap = std::make_shared<NorvelCevap>();
  norvel_cevap_cls::NorvelDurum& durum = cevap->Durum;

  const int httpDurumu = c.StatusCode();
  if (!durum.Kodu) durum.Kodu = httpDurumu;

  if (zincirHatasi) {
    durum.Tamamlandi = false;
    durum.Mesaj = zincirHatasi->mesaj;
    durum.Hatalar.Ekle(norvel_hata::YeniHataKomutCalistirilirkenHata(c.Path(), std::nullopt));
    durum.Hata = true;
  } else {
    // The HTTP status decides completion, not the code in the envelope.
    durum.Tamamlandi = httpDurumu >= 200 && httpDurumu <= 299;
    if (durum.Mesaj.empty()) durum.Mesaj = std::string(norvel_cevap_cls::DurumMesajiAl(*durum.Kodu));
    if (!durum.Hatalar.bosMu()) durum.Hata = true;
  }

  // Envelopes hold account and finance data: no cache may keep them.
  c.Set("Cache-Control", "no-store");
  c.Send(cevap->Json(), "application/json");
  return std::nullopt;
}

}  // namespace norvel_cevap
