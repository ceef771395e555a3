#pragma once
// Helpers shared by the JSON and BSON codecs of this module: UTF-8 checking
// with U+FFFD replacement, and the object builder that merges repeated keys.
// Not part of the module's public API.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "norvel_map/norvel_map.h"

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

// The elements of a reader's open containers, kept on two stacks shared by
// all of them, so that each container is allocated once, at its final size,
// when it closes. A key that appears twice in one object keeps its first
// position and takes the last value: small objects compare keys pairwise,
// larger ones sort an index, so no input (not even keys chosen to collide in
// a hash) costs more than O(n log n) comparisons.
class AcikOgeler {
 public:
  std::size_t ogeBasi() const noexcept { return ogeler_.size(); }
  std::size_t degerBasi() const noexcept { return degerler_.size(); }

  // Starts an object member; its value is set when it is complete.
  std::string& yeniAnahtar() {
    ogeler_.emplace_back();
    return ogeler_.back().first;
  }
  void ogeDegeri(NorvelDeger deger) { ogeler_.back().second = std::move(deger); }
  void listeDegeri(NorvelDeger deger) { degerler_.push_back(std::move(deger)); }

  NorvelMap mapKapat(std::size_t bas) {
    const std::size_t n = ogeler_.size() - bas;
    const auto ilk = ogeler_.begin() + static_cast<std::ptrdiff_t>(bas);
    NorvelMap m;
    m.reserve(n);
    if (n <= kEsik) {
      for (auto it = ilk; it != ogeler_.end(); ++it) {
        if (NorvelDeger* var = m.bul(it->first)) {
          *var = std::move(it->second);
        } else {
          m.ekleSona(std::move(it->first), std::move(it->second));
        }
      }
    } else {
      sira_.resize(n);
      for (std::size_t i = 0; i < n; ++i) sira_[i] = static_cast<std::uint32_t>(i);
      std::stable_sort(sira_.begin(), sira_.end(), [ilk](std::uint32_t a, std::uint32_t b) {
        return ilk[a].first < ilk[b].first;
      });
      // kaynak_[i]: for the first occurrence i of a key, the index of its
      // last occurrence; n for every later occurrence.
      kaynak_.assign(n, static_cast<std::uint32_t>(n));
      for (std::size_t g = 0; g < n;) {
        std::size_t h = g + 1;
        while (h < n && ilk[sira_[h]].first == ilk[sira_[g]].first) ++h;
        kaynak_[sira_[g]] = sira_[h - 1];  // stable: first and last occurrence
        g = h;
      }
      for (std::size_t i = 0; i < n; ++i) {
        if (kaynak_[i] == n) continue;
        m.ekleSona(std::move(ilk[i].first), std::move(ilk[kaynak_[i]].second));
      }
    }
    ogeler_.erase(ilk, ogeler_.end());
    return m;
  }

  NorvelListe listeKapat(std::size_t bas) {
    const auto ilk = degerler_.begin() + static_cast<std::ptrdiff_t>(bas);
    NorvelListe l(std::make_move_iterator(ilk), std::make_move_iterator(degerler_.end()));
    degerler_.erase(ilk, degerler_.end());
    return l;
  }

 private:
  static constexpr std::size_t kEsik = 16;
  std::vector<NorvelMap::Oge> ogeler_;
  std::vector<NorvelDeger> degerler_;
  std::vector<std::uint32_t> sira_, kaynak_;
};

}  // namespace norvel::internal
