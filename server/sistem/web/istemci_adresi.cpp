// The client's address behind trusted reverse proxies.

#include <arpa/inet.h>

#include <string>
#include <string_view>
#include <vector>

#include "sistem/web/internal/cekirdek.h"
#include "sistem/web/web.h"

namespace web {
namespace {

// Four decimal parts of 0 to 255, one to three digits each, nothing else.
std::optional<std::uint32_t> ipv4Coz(std::string_view s) {
  std::uint32_t adres = 0;
  for (int parca = 0; parca < 4; ++parca) {
    if (parca > 0) {
      if (s.empty() || s.front() != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    std::size_t n = 0;
    unsigned deger = 0;
    while (n < s.size() && n < 4 && s[n] >= '0' && s[n] <= '9') deger = deger * 10 + (s[n++] - '0');
    if (n == 0 || n > 3 || deger > 255) return std::nullopt;
    adres = (adres << 8) | deger;
    s.remove_prefix(n);
  }
  if (!s.empty()) return std::nullopt;
  return adres;
}

std::string ipv4Yaz(std::uint32_t a) {
  return std::to_string(a >> 24) + '.' + std::to_string((a >> 16) & 0xff) + '.' + std::to_string((a >> 8) & 0xff) +
         '.' + std::to_string(a & 0xff);
}

bool guvenilir(std::uint32_t adres, const std::vector<IpAraligi>& vekiller) {
  for (const auto& v : vekiller) {
    if (v.icerir(adres)) return true;
  }
  return false;
}

// One entry of X-Forwarded-For in canonical form, or nullopt when it is not
// an address; `v4` is set for an IPv4 one.
std::optional<std::string> adresGirdisi(std::string_view s, std::optional<std::uint32_t>& v4) {
  v4 = ipv4Coz(s);
  if (v4) return ipv4Yaz(*v4);
  if (s.empty() || s.size() > INET6_ADDRSTRLEN) return std::nullopt;
  std::string metin(s);
  in6_addr a6{};
  if (inet_pton(AF_INET6, metin.c_str(), &a6) != 1) return std::nullopt;
  char yazi[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET6, &a6, yazi, sizeof yazi) == nullptr) return std::nullopt;
  return std::string(yazi);
}

}  // namespace

std::optional<IpAraligi> IpAraligiCoz(std::string_view metin) {
  IpAraligi aralik;
  std::string_view adres = metin;
  if (auto egik = metin.find('/'); egik != std::string_view::npos) {
    adres = metin.substr(0, egik);
    std::string_view onek = metin.substr(egik + 1);
    if (onek.empty() || onek.size() > 2) return std::nullopt;
    int n = 0;
    for (char c : onek) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (n > 32) return std::nullopt;
    aralik.onek = n;
  }
  auto a = ipv4Coz(adres);
  if (!a) return std::nullopt;
  aralik.ag = *a;
  // "10.0.0.7/8" is refused: it is a typing error for one of two meanings.
  const std::uint32_t maske = aralik.onek == 0 ? 0 : ~std::uint32_t{0} << (32 - aralik.onek);
  if ((aralik.ag & ~maske) != 0) return std::nullopt;
  return aralik;
}

std::optional<std::vector<IpAraligi>> IpAraliklariCoz(std::string_view metin, std::string* hatali) {
  std::vector<IpAraligi> liste;
  while (!metin.empty()) {
    const std::size_t virgul = metin.find(',');
    std::string_view girdi = internal::Kirp(metin.substr(0, virgul));
    metin = virgul == std::string_view::npos ? std::string_view() : metin.substr(virgul + 1);
    if (girdi.empty()) continue;
    auto aralik = IpAraligiCoz(girdi);
    if (!aralik) {
      if (hatali) *hatali = std::string(girdi);
      return std::nullopt;
    }
    liste.push_back(*aralik);
  }
  return liste;
}

std::string IstemciAdresiBul(std::string_view esAdresi, std::string_view yonlendirilen,
                             const std::vector<IpAraligi>& vekiller) {
  auto es = ipv4Coz(esAdresi);
  if (!es || !guvenilir(*es, vekiller)) return std::string(esAdresi);
  std::string sonGuvenilir(esAdresi);
  while (!yonlendirilen.empty()) {
    const std::size_t virgul = yonlendirilen.rfind(',');
    std::string_view girdi =
        internal::Kirp(virgul == std::string_view::npos ? yonlendirilen : yonlendirilen.substr(virgul + 1));
    yonlendirilen = virgul == std::string_view::npos ? std::string_view() : yonlendirilen.substr(0, virgul);
    if (girdi.empty()) continue;
    std::optional<std::uint32_t> v4;
    auto adres = adresGirdisi(girdi, v4);
    if (!adres) break;
    if (!v4 || !guvenilir(*v4, vekiller)) return *adres;
    sonGuvenilir = std::move(*adres);
  }
  return sonGuvenilir;
}

std::string Ctx::ClientIp() const {
  const auto& vekiller = TrustedProxies();
  std::string es = PeerIp();
  // Without trusted proxies the headers are never read.
  if (vekiller.empty()) return es;
  return IstemciAdresiBul(es, GetAll("X-Forwarded-For"), vekiller);
}

}  // namespace web
