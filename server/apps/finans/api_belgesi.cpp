#include "apps/finans/api_belgesi.h"

#include <string>

namespace finans {
namespace {

std::string_view kirp(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool EtiketEslesir(std::string_view ifNoneMatch, std::string_view etiket) {
  while (!ifNoneMatch.empty()) {
    const std::size_t virgul = ifNoneMatch.find(',');
    std::string_view aday = kirp(ifNoneMatch.substr(0, virgul));
    ifNoneMatch = virgul == std::string_view::npos ? std::string_view() : ifNoneMatch.substr(virgul + 1);
    if (aday == "*") return true;
    if (aday.starts_with("W/")) aday.remove_prefix(2);
    if (aday == etiket) return true;
  }
  return false;
}

web::HataOpt ApiBelgesiGonder(web::Ctx& c) {
  c.Set("ETag", kApiBelgesiEtiketi);
  // Clients may keep it, but ask again each time: a new build may change it.
  c.Set("Cache-Control", "no-cache");
  if (EtiketEslesir(c.Get("If-None-Match"), kApiBelgesiEtiketi)) {
    c.Status(304);
    return std::nullopt;
  }
  c.Status(200);
  c.Send(std::string(kApiBelgesi), "application/json");
  return std::nullopt;
}

}  // namespace finans
