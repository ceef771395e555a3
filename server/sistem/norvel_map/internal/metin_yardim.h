#pragma once
// Helpers shared by the JSON and BSON codecs of this module: UTF-8 checking
// with U+FFFD replacement, and a key index that keeps duplicate-key detection
// linear for objects with many keys. Not part of the module's public API.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sistem/norvel_map/norvel_map.h"

namespace norvel::internal {

inline constexpr std::string_view kYerineKarakter = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence that starts at p (p < son, *p >=
// 0x80), or 0 when it is ill-formed. In that case `atla` is the length of the
// maximal subpart (the lead byte and the continuation bytes that could still
// have started a valid sequence), which is replaced by one U+FFFD: the
// practice recommended by Unicode, so a truncated sequence never swallows
// the ASCII that follows it.
inline std::size_t Utf8Dizisi(const unsigned char* p, const unsigned char* son,
                              std::size_t& atla) noexcept {
  const unsigned char b0 = p[0];
  std::size_t gerekli = 0;
  unsigned char alt = 0x80, ust = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    gerekli = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    gerekli = 3;
    if (b0 == 0xE0) alt = 0xA0;        // no overlong forms
    else if (b0 == 0xED) ust = 0x9F;   // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    gerekli = 4;
    if (b0 == 0xF0) alt = 0x90;        // no overlong forms
    else if (b0 == 0xF4) ust = 0x8F;   // nothing above U+10FFFF
  } else {
    atla = 1;
    return 0;
  }
  std::size_t i = 1;
  for (; i < gerekli; ++i) {
    if (p + i >= son) break;
    const unsigned char b = p[i];
    const unsigned char a = i == 1 ? alt : 0x80;
    const unsigned char u = i == 1 ? ust : 0xBF;
    if (b < a || b > u) break;
  }
  if (i == gerekli) return gerekli;
  atla = i;
  return 0;
}

// Appends `metin` to `cikti`, each ill-formed subpart replaced by U+FFFD.
inline void Utf8Temizle(std::string_view metin, std::string& cikti) {
  const auto* p = reinterpret_cast<const unsigned char*>(metin.data());
  const auto* son = p + metin.size();
  while (p < son) {
    const auto* bas = p;
    while (p < son && *p < 0x80) ++p;
    while (p < son) {
      if (*p < 0x80) {
        ++p;
        continue;
      }
      std::size_t atla = 0;
      const std::size_t n = Utf8Dizisi(p, son, atla);
      if (n == 0) break;
      p += n;
    }
    cikti.append(reinterpret_cast<const char*>(bas), static_cast<std::size_t>(p - bas));
    if (p < son) {
      std::size_t atla = 0;
      Utf8Dizisi(p, son, atla);
      cikti.append(kYerineKarakter);
      p += atla;
    }
  }
}

inline bool Utf8GecerliMi(std::string_view metin) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(metin.data());
  const auto* son = p + metin.size();
  while (p < son) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    std::size_t atla = 0;
    const std::size_t n = Utf8Dizisi(p, son, atla);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

// Appends the UTF-8 form of a code point (<= U+10FFFF, not a surrogate).
inline void Utf8Ekle(std::uint32_t kod, std::string& cikti) {
  if (kod < 0x80) {
    cikti.push_back(static_cast<char>(kod));
  } else if (kod < 0x800) {
    cikti.push_back(static_cast<char>(0xC0 | (kod >> 6)));
    cikti.push_back(static_cast<char>(0x80 | (kod & 0x3F)));
  } else if (kod < 0x10000) {
    cikti.push_back(static_cast<char>(0xE0 | (kod >> 12)));
    cikti.push_back(static_cast<char>(0x80 | ((kod >> 6) & 0x3F)));
    cikti.push_back(static_cast<char>(0x80 | (kod & 0x3F)));
  } else {
    cikti.push_back(static_cast<char>(0xF0 | (kod >> 18)));
    cikti.push_back(static_cast<char>(0x80 | ((kod >> 12) & 0x3F)));
    cikti.push_back(static_cast<char>(0x80 | ((kod >> 6) & 0x3F)));
    cikti.push_back(static_cast<char>(0x80 | (kod & 0x3F)));
  }
}

// Builds a NorvelMap from (key, value) pairs where a repeated key keeps its
// first position and takes the last value. Small maps search linearly; from
// kEsik keys on an open-addressing index over the map's own entries takes
// over, so an object of n distinct keys costs O(n), not O(n^2).
class NorvelMapKurucu {
 public:
  void ekle(std::string anahtar, NorvelDeger deger) {
    if (map_.size() < kEsik) {
      if (NorvelDeger* var = map_.bul(anahtar)) {
        *var = std::move(deger);
        return;
      }
      map_.ekleSona(std::move(anahtar), std::move(deger));
      if (map_.size() == kEsik) yenidenKur(kEsik * 4);
      return;
    }
    const std::size_t h = std::hash<std::string_view>{}(anahtar);
    std::size_t maske = yuva_.size() - 1;
    for (std::size_t i = h & maske;; i = (i + 1) & maske) {
      const std::uint32_t y = yuva_[i];
      if (y == 0) break;
      auto& oge = map_.begin()[y - 1];
      if (oge.first == anahtar) {
        oge.second = std::move(deger);
        return;
      }
    }
    map_.ekleSona(std::move(anahtar), std::move(deger));
    if (map_.size() * 2 > yuva_.size()) {
      yenidenKur(yuva_.size() * 2);
    } else {
      yerlestir(h, map_.size() - 1);
    }
  }

  NorvelMap bitir() {
    yuva_.clear();
    return std::move(map_);
  }

 private:
  static constexpr std::size_t kEsik = 16;

  void yerlestir(std::size_t h, std::size_t indeks) {
    const std::size_t maske = yuva_.size() - 1;
    std::size_t i = h & maske;
    while (yuva_[i] != 0) i = (i + 1) & maske;
    yuva_[i] = static_cast<std::uint32_t>(indeks + 1);
  }

  void yenidenKur(std::size_t boyut) {
    yuva_.assign(boyut, 0);
    std::size_t indeks = 0;
    for (const auto& oge : map_) {
      yerlestir(std::hash<std::string_view>{}(oge.first), indeks++);
    }
  }

  NorvelMap map_;
  std::vector<std::uint32_t> yuva_;  // 0: empty, else index + 1
};

}  // namespace norvel::internal
