#include "depo/internal/bson_parca.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

namespace depo::ic {

namespace {

std::int32_t i32Oku(const char* p) {
  std::uint32_t v = static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8) |
                    (static_cast<unsigned char>(p[2]) << 16) |
                    (static_cast<std::uint32_t>(static_cast<unsigned char>(p[3])) << 24);
  return static_cast<std::int32_t>(v);
}

// The size of an element's value starting at `p`, with `kalan` bytes left;
// nullopt for a malformed or unknown element.
std::optional<std::size_t> degerBoyu(unsigned char tur, const char* p, std::size_t kalan) {
  auto sabit = [&](std::size_t n) -> std::optional<std::size_t> {
    return n <= kalan ? std::optional<std::size_t>(n) : std::nullopt;
  };
  auto uzunluklu = [&](std::size_t ek, std::size_t enAz) -> std::optional<std::size_t> {
    if (kalan < 4) return std::nullopt;
    std::int32_t n = i32Oku(p);
    if (n < 0 || static_cast<std::size_t>(n) < enAz) return std::nullopt;
    std::size_t toplam = static_cast<std::size_t>(n) + ek;
    return toplam <= kalan ? std::optional<std::size_t>(toplam) : std::nullopt;
  };
  auto cMetin = [&](std::size_t bas) -> std::optional<std::size_t> {
    if (bas > kalan) return std::nullopt;
    const void* son = std::memchr(p + bas, '\0', kalan - bas);
    if (!son) return std::nullopt;
    return static_cast<std::size_t>(static_cast<const char*>(son) - p) + 1;
  };
  switch (tur) {
    case 0x01: case 0x09: case 0x11: case 0x12: return sabit(8);  // double, date, timestamp, int64
    case 0x02: case 0x0D: case 0x0E: return uzunluklu(4, 1);      // string, code, symbol
    case 0x03: case 0x04: return uzunluklu(0, 5);                 // document, array
    case 0x05: return uzunluklu(5, 0);                            // binary: length, subtype, bytes
    case 0x06: case 0x0A: case 0x7F: case 0xFF: return sabit(0);  // undefined, null, max/min key
    case 0x07: return sabit(12);
    case 0x08: return sabit(1);
    case 0x0B: {                                                  // regex: two C strings
      auto a = cMetin(0);
      if (!a) return std::nullopt;
      return cMetin(*a);
    }
    case 0x0C: {                                                  // DBPointer: string + ObjectId
      auto s = uzunluklu(4, 1);
      if (!s) return std::nullopt;
      return *s + 12 <= kalan ? std::optional<std::size_t>(*s + 12) : std::nullopt;
    }
    case 0x0F: return uzunluklu(0, 14);                           // code with scope
    case 0x10: return sabit(4);
    case 0x13: return sabit(16);
    default: return std::nullopt;
  }
}

}  // namespace

bool bsonAlanSec(std::string_view belge, const std::vector<std::string>& alanlar, std::string& cikti) {
  if (belge.size() < 5) return false;
  std::int32_t boy = i32Oku(belge.data());
  if (boy < 5 || static_cast<std::size_t>(boy) != belge.size() || belge.back() != '\0') return false;
  cikti.assign(4, '\0');
  const char* p = belge.data() + 4;
  const char* son = belge.data() + belge.size() - 1;  // the terminating zero
  while (p < son) {
    auto tur = static_cast<unsigned char>(*p);
    const char* ad = p + 1;
    const void* adSonu = std::memchr(ad, '\0', static_cast<std::size_t>(son - ad));
    if (!adSonu) return false;
    std::string_view adMetni(ad, static_cast<std::size_t>(static_cast<const char*>(adSonu) - ad));
    const char* deger = static_cast<const char*>(adSonu) + 1;
    auto n = degerBoyu(tur, deger, static_cast<std::size_t>(son - deger));
    if (!n) return false;
    const char* sonraki = deger + *n;
    if (std::find(alanlar.begin(), alanlar.end(), adMetni) != alanlar.end()) cikti.append(p, sonraki);
    p = sonraki;
  }
  cikti.push_back('\0');
  auto n = static_cast<std::uint32_t>(cikti.size());
  for (int i = 0; i < 4; ++i) cikti[i] = static_cast<char>((n >> (8 * i)) & 0xff);
  return true;
}

}  // namespace depo::ic
