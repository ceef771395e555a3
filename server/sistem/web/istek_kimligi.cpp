// Request identifier: the client's X-Request-ID is echoed unchanged, a
// request without one gets a random version-4 UUID.

#include <openssl/rand.h>

#include <array>
#include <random>
#include <stdexcept>
#include <string>

#include "sistem/web/web.h"

namespace web {

std::string UuidV4() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    throw std::runtime_error("rastgele bayt uretilemedi");
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kOnaltilik[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(kOnaltilik[b[i] >> 4]);
    s.push_back(kOnaltilik[b[i] & 0x0f]);
  }
  return s;
}

Isleyici IstekKimligi() {
  return [](Ctx& c) -> HataOpt {
    std::string kimlik(c.Get("X-Request-ID"));
    if (kimlik.empty()) kimlik = UuidV4();
    c.Set("X-Request-ID", kimlik);
    c.SetLocal("requestid", std::move(kimlik));
    return c.Next();
  };
}

}  // namespace web
