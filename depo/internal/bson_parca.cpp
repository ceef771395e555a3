#include "depo/internal/bson_parca.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "norvel_map/bson_oge.h"

namespace depo::ic {

using norvel::bsonDegerBoyu;

namespace {

std::int32_t i32Oku(const char* p) {
  std::uint32_t v = static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8) |
                    (static_cast<unsigned char>(p[2]) << 16) |
                    (static_cast<std::uint32_t>(static_cast<unsigned char>(p[3])) << 24);
  return static_cast<std::int32_t>(v);
}

}  // namespace

namespace {

// The paths to keep, as a tree of their parts; a node that is itself a
// whole path keeps everything below it.
struct YolAgaci {
  std::string_view ad;  // of this node under its parent
  bool butun = false;
  // A vector of the node type itself (not of pairs holding it): the
  // standard containers accept an element type that is still incomplete.
  std::vector<YolAgaci> alt;

  YolAgaci* cocuk(std::string_view ad) {
    for (auto& d : alt)
      if (d.ad == ad) return &d;
    return nullptr;
  }
  void ekle(std::string_view yol) {
    YolAgaci* d = this;
    for (;;) {
      if (d->butun) return;
      const std::size_t nokta = yol.find('.');
      const std::string_view parca = yol.substr(0, nokta);
      YolAgaci* c = d->cocuk(parca);
      if (!c) {
        d->alt.push_back(YolAgaci{parca, false, {}});
        c = &d->alt.back();
      }
      d = c;
      if (nokta == std::string_view::npos) {
        d->butun = true;
        d->alt.clear();
        return;
      }
      yol.remove_prefix(nokta + 1);
    }
  }
};

void boyYaz(std::string& cikti, std::size_t bas) {
  auto n = static_cast<std::uint32_t>(cikti.size() - bas);
  for (int i = 0; i < 4; ++i) cikti[bas + i] = static_cast<char>((n >> (8 * i)) & 0xff);
}

// Appends to `cikti` the document `belge` cut down to `agac`: elements on a
// path are copied whole where the path ends, documents on the way are cut
// down in turn, and anything else on the way (an array, a scalar) is copied
// whole, since what a path means through it depends on its contents.
bool sec(std::string_view belge, const YolAgaci& agac, std::string& cikti, int derinlik) {
  if (belge.size() < 5 || derinlik > 200) return false;
  std::int32_t boy = i32Oku(belge.data());
  if (boy < 5 || static_cast<std::size_t>(boy) != belge.size() || belge.back() != '\0') return false;
  const std::size_t bas = cikti.size();
  cikti.append(4, '\0');
  const char* p = belge.data() + 4;
  const char* son = belge.data() + belge.size() - 1;  // the terminating zero
  while (p < son) {
    auto tur = static_cast<unsigned char>(*p);
    const char* ad = p + 1;
    const void* adSonu = std::memchr(ad, '\0', static_cast<std::size_t>(son - ad));
    if (!adSonu) return false;
    std::string_view adMetni(ad, static_cast<std::size_t>(static_cast<const char*>(adSonu) - ad));
    const char* deger = static_cast<const char*>(adSonu) + 1;
    auto n = bsonDegerBoyu(tur, deger, static_cast<std::size_t>(son - deger));
    if (!n) return false;
    const char* sonraki = deger + *n;
    for (const auto& d : agac.alt) {
      if (d.ad != adMetni) continue;
      if (d.butun || tur != 0x03) {
        cikti.append(p, sonraki);
      } else {
        cikti.append(p, deger);
        if (!sec(std::string_view(deger, *n), d, cikti, derinlik + 1)) return false;
      }
      break;
    }
    p = sonraki;
  }
  cikti.push_back('\0');
  boyYaz(cikti, bas);
  return true;
}

}  // namespace

bool bsonAlanSec(std::string_view belge, const std::vector<std::string>& yollar, std::string& cikti) {
  YolAgaci agac;
  for (const auto& y : yollar) agac.ekle(y);
  cikti.clear();
  return sec(belge, agac, cikti, 1);
}

}  // namespace depo::ic
