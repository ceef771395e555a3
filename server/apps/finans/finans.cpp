#include "apps/finans/finans.h"

#include <algorithm>
#include <cctype>

#include "apps/finans/api_belgesi.h"
#include "apps/finans/api_v1/fsistem/fsistem.h"
#include "apps/finans/api_v1/kayit/kayit.h"
#include "apps/finans/api_v1/kullanici/kullanici.h"
#include "apps/finans/api_v1/senkron/senkron.h"
#include "sistem/gunluk/gunluk.h"
#include "sistem/norvel_ctx/norvel_ctx.h"
#include "sistem/norvel_ctx/norvel_hata/norvel_hata.h"

namespace finans {
namespace {

// Key order is part of the answer, so the body is fixed text rather than a
// map (which the JSON writer would sort).
constexpr std::string_view kSaglikGovdesi = R"({"durum":"calisiyor","servis":"norvel-finans"})";

web::HataOpt saglik(web::Ctx& c) {
  c.Status(200);
  c.Send(std::string(kSaglikGovdesi), "application/json");
  return std::nullopt;
}

std::string kucuk(std::string_view s) {
  std::string k(s);
  std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return k;
}

bool caprazSiteMi(std::string_view secFetchSite) { return kucuk(secFetchSite) == "cross-site"; }

// Printable ASCII only, and short: the text comes from the client.
std::string gunlukMetni(std::string_view s) {
  std::string t;
  for (char c : s.substr(0, 128)) t.push_back(c >= 0x20 && c < 0x7f && c != '"' ? c : '?');
  if (s.size() > 128) t += "...";
  return t;
}

}  // namespace

std::string KaynakAl(std::string_view url) {
  const std::size_t sema = url.find("://");
  if (sema == std::string_view::npos || sema == 0) return {};
  const std::size_t sonu = url.find_first_of("/?#", sema + 3);
  std::string_view kaynak = url.substr(0, sonu);
  if (kaynak.size() == sema + 3) return {};
  return kucuk(kaynak);
}

web::Isleyici CaprazSiteKorumasi(std::vector<std::string> izinliKaynaklar) {
  return [izinli = std::move(izinliKaynaklar)](web::Ctx& c) -> web::HataOpt {
    if (c.Method() != "POST") return c.Next();
    std::string kaynak;
    if (std::string_view o = c.Get("Origin"); !o.empty()) {
      kaynak = kucuk(o);
    } else if (std::string_view r = c.Get("Referer"); !r.empty()) {
      // A Referer that names no origin proves nothing either way.
      kaynak = KaynakAl(r);
    }
    bool reddet = caprazSiteMi(c.Get("Sec-Fetch-Site"));
    if (!kaynak.empty() && !reddet) {
      const std::string kendi = "https://" + kucuk(c.Get("Host"));
      reddet = kaynak != kendi && std::find(izinli.begin(), izinli.end(), kaynak) == izinli.end();
    }
    if (!reddet) return c.Next();
    const std::string ad = kaynak.empty() ? std::string("cross-site") : kaynak;
    gunluk::Yaz("capraz site istegi reddedildi: kaynak=\"" + gunlukMetni(ad) + "\" yol=\"" +
                gunlukMetni(c.Path()) + "\" adres=" + c.ClientIp());
    norvel_ctx::NorvelCevap& cevap = norvel_ctx::CevapAl(c);
    cevap.Durum.Hatalar.Ekle(norvel_hata::YeniHataCaprazSite(ad));
    cevap.Durum.Kodu = 403;
    c.Status(403);
    return norvel_ctx::JsonYaz(c, cevap);
  };
}

web::CorsAyar CorsAyari(const std::string& alanAdi) {
  // Origins are compared with the request's lower-cased Origin, so they are
  // kept in lower case too.
  std::string alan = alanAdi;
  std::transform(alan.begin(), alan.end(), alan.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  web::CorsAyar ayar;
  ayar.izinliKaynaklar = {
      "https://localhost:4200", "https://localhost:444", "https://localhost:450",
      "https://localhost:9010", "https://0.0.0.0:444",   "https://0.0.0.0:450",
      "https://" + alan + ":444", "https://" + alan + ":450", "https://" + alan + ":4200",
  };
  ayar.izinliMetodlar = "GET, POST, PUT, DELETE, PATCH, OPTIONS";
  // X-Sistem-Id is only admitted; handlers take the system from the body.
  ayar.izinliBasliklar = "*, Content-Type, Authorization, X-Sistem-Id";
  ayar.kimlikBilgisi = true;
  ayar.gosterilenBasliklar = "Content-Length, Content-Type";
  return ayar;
}

void Ayarla(web::App& app, const std::string& alanAdi) {
  web::Grup grup = app.Group("/finans");
  web::CorsAyar cors = CorsAyari(alanAdi);
  grup.Use(web::Cors(cors));
  grup.Use(CaprazSiteKorumasi(cors.izinliKaynaklar));
  kullanici::Ayarla(grup);
  fsistem::Ayarla(grup);
  kayit::Ayarla(grup);
  senkron::Ayarla(grup);
  // Outside the group: no cross-origin headers, no session needed; answered
  // on the network threads, so it never waits behind busy handler threads.
  app.HafifGet("/health", saglik);
  // The API reference; like the health answer, open to anyone.
  app.Get("/openapi.json", ApiBelgesiGonder);
}

}  // namespace finans
