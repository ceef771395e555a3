#include "depo/internal/bson_parca.h"

#include <cstdint>
#include <functional>
#include <unordered_map>

#include "norvel_map/bson_oge.h"

namespace depo::ic {

namespace {

struct MetinOzeti {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Below this many children a node is searched in order: for the few fields
// of an ordinary filter that beats hashing.
constexpr std::size_t kDizinEsigi = 8;

}  // namespace

// The paths as a tree of their parts; a node that is itself a whole path
// keeps everything below it.
struct YolSecici::Dugum {
  std::string ad;  // of this node under its parent
  bool butun = false;
  // A vector of the node type itself (not of pairs holding it): the
  // standard containers accept an element type that is still incomplete.
  std::vector<Dugum> alt;
  // Positions in `alt` by name, once there are many children.
  std::unordered_map<std::string, std::size_t, MetinOzeti, std::equal_to<>> dizin;

  const Dugum* cocuk(std::string_view aranan) const {
    if (alt.size() < kDizinEsigi) {
      for (const auto& d : alt)
        if (d.ad == aranan) return &d;
      return nullptr;
    }
    auto it = dizin.find(aranan);
    return it == dizin.end() ? nullptr : &alt[it->second];
  }

  Dugum* cocukEkle(std::string_view parca) {
    if (const Dugum* c = cocuk(parca)) return const_cast<Dugum*>(c);
    alt.push_back(Dugum{std::string(parca), false, {}, {}});
    if (alt.size() == kDizinEsigi) {
      for (std::size_t i = 0; i < alt.size(); ++i) dizin.emplace(alt[i].ad, i);
    } else if (alt.size() > kDizinEsigi) {
      dizin.emplace(alt.back().ad, alt.size() - 1);
    }
    return &alt.back();
  }

  void ekle(std::string_view yol) {
    Dugum* d = this;
    for (;;) {
      if (d->butun) return;
      const std::size_t nokta = yol.find('.');
      d = d->cocukEkle(yol.substr(0, nokta));
      if (nokta == std::string_view::npos) {
        d->butun = true;
        d->alt.clear();
        d->dizin.clear();
        return;
      }
      yol.remove_prefix(nokta + 1);
    }
  }
};

namespace {

void boyYaz(std::string& cikti, std::size_t bas) {
  auto n = static_cast<std::uint32_t>(cikti.size() - bas);
  for (int i = 0; i < 4; ++i) cikti[bas + i] = static_cast<char>((n >> (8 * i)) & 0xff);
}

// Appends to `cikti` the document `belge` cut down to `agac`: elements on a
// path are copied whole where the path ends, documents on the way are cut
// down in turn, and anything else on the way (an array, a scalar) is copied
// whole, since what a path means through it depends on its contents.
bool kes(std::string_view belge, const YolSecici::Dugum& agac, std::string& cikti, int derinlik) {
  if (derinlik > 200) return false;
  norvel::BsonGezgini gezgin(belge);
  const std::size_t bas = cikti.size();
  cikti.append(4, '\0');
  norvel::BsonOge oge;
  while (gezgin.sonraki(oge)) {
    const YolSecici::Dugum* d = agac.cocuk(oge.ad);
    if (d == nullptr) continue;
    const char* ogeBasi = oge.ad.data() - 1;  // the type byte
    if (d->butun || oge.tur != 0x03) {
      cikti.append(ogeBasi, oge.deger.data() + oge.deger.size());
    } else {
      cikti.append(ogeBasi, oge.deger.data());
      if (!kes(oge.deger, *d, cikti, derinlik + 1)) return false;
    }
  }
  if (gezgin.bozuk()) return false;
  cikti.push_back('\0');
  boyYaz(cikti, bas);
  return true;
}

}  // namespace

YolSecici::YolSecici(const std::vector<std::string>& yollar) : kok_(std::make_unique<Dugum>()) {
  for (const auto& y : yollar) kok_->ekle(y);
}
YolSecici::YolSecici(YolSecici&&) noexcept = default;
YolSecici& YolSecici::operator=(YolSecici&&) noexcept = default;
YolSecici::~YolSecici() = default;

bool YolSecici::sec(std::string_view belge, std::string& cikti) const {
  cikti.clear();
  return kes(belge, *kok_, cikti, 1);
}

bool bsonAlanSec(std::string_view belge, const std::vector<std::string>& yollar, std::string& cikti) {
  return YolSecici(yollar).sec(belge, cikti);
}

}  // namespace depo::ic
