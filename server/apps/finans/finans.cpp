#include "apps/finans/finans.h"

#include <algorithm>
#include <cctype>

#include "apps/finans/api_belgesi.h"
#include "apps/finans/api_v1/fsistem/fsistem.h"
#include "apps/finans/api_v1/kayit/kayit.h"
#include "apps/finans/api_v1/kullanici/kullanici.h"
#include "apps/finans/api_v1/senkron/senkron.h"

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

}  // namespace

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
  grup.Use(web::Cors(CorsAyari(alanAdi)));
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
