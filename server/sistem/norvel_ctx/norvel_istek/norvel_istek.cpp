#include "sistem/norvel_ctx/norvel_istek/norvel_istek.h"

namespace norvel_istek {
namespace {

constexpr std::string_view kNapiOneki = "/napi";

std::string_view kirp(std::string_view s) {
  constexpr std::string_view kBosluk = " \t\n\v\f\r";
  const std::size_t bas = s.find_first_not_of(kBosluk);
  if (bas == std::string_view::npos) return {};
  const std::size_t son = s.find_last_not_of(kBosluk);
  return s.substr(bas, son - bas + 1);
}

// The first address a proxy chain reports, else the peer. The headers are
// taken as sent: nothing checks them against trusted proxies, which is why no
// decision may rest on this value.
std::string istemciIp(web::Ctx& c) {
  std::string_view baslik = c.Get("X-Forwarded-For");
  if (baslik.empty()) baslik = c.Get("X-Real-IP");
  if (!baslik.empty()) return std::string(kirp(baslik.substr(0, baslik.find(','))));
  std::string es = c.PeerIp();
  if (auto iki = es.find(':'); iki != std::string::npos) es.resize(iki);
  return es;
}

}  // namespace

NorvelIstek Yeni(web::Ctx& c) {
  NorvelIstek istek;
  // The parsed body moves into the record, which is its only reader from
  // here on: a body may be large, and a copy would double it. The locals keep
  // their keys with empty values.
  if (auto* json = c.LocalAs<norvel::NorvelDeger>("json")) {
    // A scalar body stays in the local value only; Json is for objects.
    if (norvel::NorvelMap* nesne = json->map()) istek.Json = std::move(*nesne);
  }
  if (auto* dizi = c.LocalAs<norvel::NorvelListe>("jsonArray")) istek.JsonArray = std::move(*dizi);
  if (const auto* tip = c.LocalAs<std::string>("jsonTip")) istek.JsonTip = *tip;

  istek.Ip = istemciIp(c);
  c.SetLocal("ip_adresi", istek.Ip);

  // Byte-exact and case-sensitive, unlike routing: "/NAPI/x" has no command.
  std::string_view yol = c.Path();
  if (yol.starts_with(kNapiOneki)) istek.NapiKomut = std::string(yol.substr(kNapiOneki.size()));
  return istek;
}

}  // namespace norvel_istek
