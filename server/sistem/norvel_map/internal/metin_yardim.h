#pragma once
// Helpers shared by the JSON and BSON codecs of this module: UTF-8 checking
// with U+FFFD replacement, and the object builder that merges repeated keys.
// Not part of the module's public API.

#include <algorithm>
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
// first position and takes the last value. Pairs are collected first and
// merged when the object closes: small objects compare keys pairwise, larger
// ones sort an index, so no input (not even keys chosen to collide in a hash)
// costs more than O(n log n) comparisons.
class NorvelMapKurucu {
 public:
  void ekle(std::string anahtar, NorvelDeger deger) {
    ogeler_.emplace_back(std::move(anahtar), std::move(deger));
  }

  NorvelMap bitir() {
    NorvelMap m;
    const std::size_t n = ogeler_.size();
    m.reserve(n);
    if (n <= kEsik) {
      for (auto& [k, v] : ogeler_) {
        if (NorvelDeger* var = m.bul(k)) {
          *var = std::move(v);
        } else {
          m.ekleSona(std::move(k), std::move(v));
        }
      }
      ogeler_.clear();
      return m;
    }
    std::vector<std::uint32_t> sira(n);
    for (std::size_t i = 0; i < n; ++i) sira[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(sira.begin(), sira.end(), [this](std::uint32_t a, std::uint32_t b) {
      return ogeler_[a].first < ogeler_[b].first;
    });
    // kaynak[i]: for the first occurrence i of a key, the index of its last
    // occurrence; n for every later occurrence.
    std::vector<std::uint32_t> kaynak(n, static_cast<std::uint32_t>(n));
    for (std::size_t g = 0; g < n;) {
      std::size_t h = g + 1;
      while (h < n && ogeler_[sira[h]].first == ogeler_[sira[g]].first) ++h;
      kaynak[sira[g]] = sira[h - 1];  // stable: sira[g] is the first, sira[h-1] the last
      g = h;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (kaynak[i] == n) continue;
      m.ekleSona(std::move(ogeler_[i].first), std::move(ogeler_[kaynak[i]].second));
    }
    ogeler_.clear();
    return m;
  }

 private:
  static constexpr std::size_t kEsik = 16;
  std::vector<NorvelMap::Oge> ogeler_;
};

}  // namespace norvel::internal
