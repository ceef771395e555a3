#pragma once
// Reading the elements of BSON in place, without decoding values: raw
// documents read single fields with it, the store cuts documents down with
// it, and the pipeline's grouping plan reads the few fields it needs straight
// from the stored bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace norvel {

// The size of an element's value of BSON type `tur` starting at `p`, with
// `kalan` bytes left; nullopt for a value that does not fit, a bad length or
// an unknown type. Only lengths are checked, not the contents (a string's
// terminator and UTF-8 are left to whoever reads the string).
std::optional<std::size_t> bsonDegerBoyu(unsigned char tur, const char* p, std::size_t kalan) noexcept;

// One element of a document: its type byte, key and value bytes (a view into
// the document).
struct BsonOge {
  unsigned char tur = 0;
  std::string_view ad;
  std::string_view deger;
};

// Walks the elements of one document that fills `belge` exactly, in stored
// order. The views it hands out point into `belge`.
class BsonGezgini {
 public:
  explicit BsonGezgini(std::string_view belge) noexcept;
  // The next element; false at the end and at the first malformed byte
  // (bozuk() then tells the two apart).
  bool sonraki(BsonOge& oge) noexcept;
  bool bozuk() const noexcept { return bozuk_; }

 private:
  const char* p_ = nullptr;
  const char* son_ = nullptr;  // the terminating zero
  bool bozuk_ = false;
};

// Inline: the walk runs once per element of every document a report reads.

namespace bson_oge_ic {

inline std::int32_t i32Oku(const char* p) noexcept {
  std::uint32_t v = static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8) |
                    (static_cast<unsigned char>(p[2]) << 16) |
                    (static_cast<std::uint32_t>(static_cast<unsigned char>(p[3])) << 24);
  return static_cast<std::int32_t>(v);
}

}  // namespace bson_oge_ic

inline std::optional<std::size_t> bsonDegerBoyu(unsigned char tur, const char* p, std::size_t kalan) noexcept {
  auto sabit = [&](std::size_t n) -> std::optional<std::size_t> {
    return n <= kalan ? std::optional<std::size_t>(n) : std::nullopt;
  };
  auto uzunluklu = [&](std::size_t ek, std::size_t enAz) -> std::optional<std::size_t> {
    if (kalan < 4) return std::nullopt;
    std::int32_t n = bson_oge_ic::i32Oku(p);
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

inline BsonGezgini::BsonGezgini(std::string_view belge) noexcept {
  // The same checks as the cutting of bsonAlanSec: the length fills the
  // buffer exactly and the last byte is the terminating zero.
  if (belge.size() < 5 || static_cast<std::size_t>(bson_oge_ic::i32Oku(belge.data())) != belge.size() ||
      bson_oge_ic::i32Oku(belge.data()) < 5 || belge.back() != '\0') {
    bozuk_ = true;
    return;
  }
  p_ = belge.data() + 4;
  son_ = belge.data() + belge.size() - 1;
}

inline bool BsonGezgini::sonraki(BsonOge& oge) noexcept {
  if (bozuk_ || p_ >= son_) return false;
  const auto tur = static_cast<unsigned char>(*p_);
  const char* ad = p_ + 1;
  const void* adSonu = std::memchr(ad, '\0', static_cast<std::size_t>(son_ - ad));
  if (!adSonu) {
    bozuk_ = true;
    return false;
  }
  const char* deger = static_cast<const char*>(adSonu) + 1;
  const auto kalan = static_cast<std::size_t>(son_ - deger);
  // The common fixed sizes without the general switch; the same checks.
  std::size_t n = 0;
  switch (tur) {
    case 0x01: case 0x09: case 0x12: n = 8; break;
    case 0x10: n = 4; break;
    case 0x08: n = 1; break;
    case 0x07: n = 12; break;
    case 0x0A: n = 0; break;
    default: {
      auto b = bsonDegerBoyu(tur, deger, kalan);
      if (!b) {
        bozuk_ = true;
        return false;
      }
      n = *b;
    }
  }
  if (n > kalan) {
    bozuk_ = true;
    return false;
  }
  oge.tur = tur;
  oge.ad = std::string_view(ad, static_cast<std::size_t>(static_cast<const char*>(adSonu) - ad));
  oge.deger = std::string_view(deger, n);
  p_ = deger + n;
  return true;
}

}  // namespace norvel
