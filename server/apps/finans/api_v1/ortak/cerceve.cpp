#include "apps/finans/api_v1/ortak/cerceve.h"

#include <algorithm>
#include <string>
#include <utility>

#include "apps/finans/api_v1/ortak/govde.h"
#include "apps/finans/api_v1/ortak/yanit.h"
#include "sistem/norvel_mongo/zaman_siniri.h"

namespace finans_cerceve {

norvel::NorvelMap& Baglam::govde() {
  if (govde_ == nullptr) govde_ = &finans_govde::islenmisGovde(ctx);
  return *govde_;
}

web::HataOpt Baglam::hata(int kod, norvel_hata::NorvelHata hata) {
  return finans_yanit::hataYaz(c, cevap, kod, std::move(hata));
}

web::HataOpt Baglam::hata(int kod, std::vector<norvel_hata::NorvelHata> hatalar) {
  return finans_yanit::hataYaz(c, cevap, kod, std::move(hatalar));
}

web::HataOpt Baglam::basari(int kod, std::string_view mesaj, norvel::NorvelDeger sonuc) {
  return finans_yanit::basariYaz(c, cevap, kod, mesaj, std::move(sonuc));
}

web::Isleyici Acik(FinansIsleyici isleyici) {
  return [isleyici](web::Ctx& c) -> web::HataOpt {
    norvel_ctx::NorvelCtx& ctx = norvel_ctx::CtxAl(c);
    Baglam b(c, ctx, norvel_ctx::CevapAl(c), norvel::ObjectId{});
    return isleyici(b);
  };
}

web::Isleyici Korumali(Paket paket, FinansIsleyici isleyici) {
  return [paket, isleyici](web::Ctx& c) -> web::HataOpt {
    finans_yetki::YetkiSonuc yetki = finans_yetki::yetkilendir(c, paket);
    if (!yetki.girisli) return norvel_ctx::JsonYaz(c, *yetki.cevap);
    c.SetLocal(web::kKullaniciYereli, yetki.kullanici.Hex());
    Baglam b(c, *yetki.ctx, *yetki.cevap, yetki.kullanici);
    return isleyici(b);
  };
}

namespace {

// A route whose database operation ran out of time answers that, and only
// that: the command-error record with the database's text and 500, never
// what the handler made of the failure (a partial list, "not found", "no
// access", a success whose secondary write was lost). The name in the
// record is the route's, as the handlers write it ("kayit-listele").
web::Isleyici zamanSinirli(std::string_view yol, web::Isleyici isleyici) {
  std::string ad(yol.substr(yol.find_first_not_of('/') == std::string_view::npos ? yol.size()
                                                                                   : yol.find_first_not_of('/')));
  std::replace(ad.begin(), ad.end(), '/', '-');
  return [ad, isleyici = std::move(isleyici)](web::Ctx& c) -> web::HataOpt {
    norvel_mongo::ZamanAsimiGozlemi gozlem;
    web::HataOpt sonuc = isleyici(c);
    if (!gozlem.hata()) return sonuc;
    norvel_ctx::NorvelCevap& cevap = norvel_ctx::CevapAl(c);
    cevap = norvel_ctx::NorvelCevap{};
    return finans_yanit::hataYaz(c, cevap, 500,
                                 norvel_hata::YeniHataKomutCalistirilirkenHata(ad, gozlem.hata()->mesaj));
  };
}

}  // namespace

Rotalar& Rotalar::Acik(std::string_view yol, FinansIsleyici isleyici) {
  grup_.Post(yol, zamanSinirli(yol, finans_cerceve::Acik(isleyici)));
  return *this;
}

Rotalar& Rotalar::Korumali(std::string_view yol, FinansIsleyici isleyici) {
  grup_.Post(yol, zamanSinirli(yol, finans_cerceve::Korumali(paket_, isleyici)));
  return *this;
}

norvel::Expected<norvel::ObjectId, web::HataOpt> SistemId(Baglam& b) {
  std::optional<norvel::ObjectId> sistemId = finans_govde::oidAl(b.govde(), "sistemId");
  if (!sistemId) return norvel::Beklenmeyen{b.hata(400, norvel_hata::YeniHataBosAlan("sistemId"))};
  return *sistemId;
}

norvel::Expected<norvel::ObjectId, web::HataOpt> SistemErisimi(Baglam& b) {
  auto sistemId = SistemId(b);
  if (!sistemId) return sistemId;
  if (!finans_yetki::sistemErisimKontrol(*sistemId, b.kullanici)) {
    return norvel::Beklenmeyen{b.hata(403, norvel_hata::YeniHataSistemErisim())};
  }
  return *sistemId;
}

}  // namespace finans_cerceve
