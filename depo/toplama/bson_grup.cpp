// The grouping plan that reads stored BSON in place. Every document of a
// whole-collection report used to be cut down, decoded into a value tree,
// matched and evaluated; here the few elements the filter, the key and the
// accumulators name are found by one walk over the stored bytes, and only the
// scalars an accumulator takes become values (no allocation for numbers).
// Anything this reader is not sure to read exactly as the decoder would goes
// back to the caller, which takes the general path for that one document.

#include "depo/toplama/boru_hatti.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "depo/deger/karsilastir.h"
#include "norvel_map/bson_oge.h"
#include "depo/toplama/internal/bson_grup.h"
#include "norvel_map/internal/metin_yardim.h"

namespace depo {

using norvel::BsonGezgini;
using norvel::NorvelDeger;
using norvel::NorvelListe;
using norvel::NorvelMap;
using norvel::bsonDegerBoyu;
using norvel::BsonOge;

using Plan = BoruHatti::BsonPlani;

namespace toplama {
namespace {

// Paths with more parts take the general plan. Stored documents nest at
// most 100 levels, so this only bounds the walk.
constexpr std::size_t kAzamiYolParcasi = 64;
// The filter's nested $and, as deep as the matcher accepts.
constexpr int kAzamiFiltreDerinligi = 100;

std::uint32_t u32Oku(const char* p) noexcept {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(p[0])) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(p[1])) << 8) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(p[2])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(p[3])) << 24);
}
std::uint64_t u64Oku(const char* p) noexcept {
  return std::uint64_t{u32Oku(p)} | (std::uint64_t{u32Oku(p + 4)} << 32);
}

// BSON type bytes read here.
constexpr unsigned char kDouble = 0x01, kString = 0x02, kDocument = 0x03, kArray = 0x04, kObjectId = 0x07,
                        kBool = 0x08, kDate = 0x09, kNull = 0x0A, kInt32 = 0x10, kInt64 = 0x12,
                        kDecimal128 = 0x13;
// Not a BSON type: the slot of a field the document lacks.
constexpr unsigned char kEksik = 0x00;

// The text of a string element (its bytes already fit, see bsonDegerBoyu).
std::string_view metinGorunumu(std::string_view deger) noexcept {
  return deger.substr(4, deger.size() - 5);
}

// True when the decoder would read this scalar element without an error:
// the scalar types read here, a string terminated and valid UTF-8, a boolean
// of 0 or 1. Other types (and malformed values) are left to the decoder, so
// that its value or its error is what the caller sees.
bool okunurMu(unsigned char tur, std::string_view deger) noexcept {
  switch (tur) {
    case kDouble: case kObjectId: case kDate: case kNull: case kInt32: case kInt64: case kDecimal128:
      return true;
    case kString:
      return deger.back() == '\0' && norvel::internal::Utf8GecerliMi(metinGorunumu(deger));
    case kBool:
      return static_cast<unsigned char>(deger[0]) <= 1;
    default:
      return false;
  }
}

// The value of an element that okunurMu accepted (missing for kEksik).
void degerYap(unsigned char tur, std::string_view deger, Deger& cikti) {
  const char* p = deger.data();
  switch (tur) {
    case kDouble: {
      const std::uint64_t bit = u64Oku(p);
      double v = 0;
      std::memcpy(&v, &bit, sizeof v);
      cikti = NorvelDeger(v);
      return;
    }
    case kString: cikti = NorvelDeger(std::string(metinGorunumu(deger))); return;
    case kObjectId: {
      norvel::ObjectId o;
      std::memcpy(o.bayt.data(), p, 12);
      cikti = NorvelDeger(o);
      return;
    }
    case kBool: cikti = NorvelDeger(p[0] == 1); return;
    case kDate: cikti = NorvelDeger(norvel::NorvelTarih{static_cast<std::int64_t>(u64Oku(p))}); return;
    case kNull: cikti = NorvelDeger(nullptr); return;
    case kInt32: cikti = NorvelDeger(static_cast<std::int32_t>(u32Oku(p))); return;
    case kInt64: cikti = NorvelDeger(static_cast<std::int64_t>(u64Oku(p))); return;
    case kDecimal128: cikti = NorvelDeger(norvel::NorvelDecimal128{u64Oku(p), u64Oku(p + 8)}); return;
    default: cikti.reset(); return;
  }
}

// ---------------------------------------------------------------- compiling

// The plan reads few fields; one that names more takes the general path
// (whose cost stays linear in them), so the search of a node's children
// below stays short.
constexpr std::size_t kAzamiPlanDugumu = 64;

// The slot of the path, or -1 when the plan would grow past its bound.
int yolEkle(Plan& p, std::string_view yol) {
  if (p.dugumSayisi >= kAzamiPlanDugumu) return -1;
  Plan::Dugum* d = &p.kok;
  std::size_t bas = 0;
  for (;;) {
    const std::size_t nokta = yol.find('.', bas);
    const std::string_view parca = yol.substr(bas, nokta == std::string_view::npos ? nokta : nokta - bas);
    Plan::Dugum* c = nullptr;
    for (auto& a : d->alt)
      if (a.ad == parca) c = &a;
    if (c == nullptr) {
      d->alt.push_back(Plan::Dugum{std::string(parca), -1, p.dugumSayisi++, {}});
      c = &d->alt.back();
    }
    d = c;
    if (nokta == std::string_view::npos) break;
    bas = nokta + 1;
  }
  if (d->yuva < 0) d->yuva = static_cast<int>(p.yuvaSayisi++);
  return d->yuva;
}

bool yolUygun(std::string_view yol) {
  if (yol.empty() || static_cast<std::size_t>(std::count(yol.begin(), yol.end(), '.')) >= kAzamiYolParcasi) {
    return false;
  }
  std::size_t bas = 0;
  for (;;) {
    const std::size_t nokta = yol.find('.', bas);
    const std::string_view parca = yol.substr(bas, nokta == std::string_view::npos ? nokta : nokta - bas);
    if (parca.empty() || parca[0] == '$') return false;
    if (nokta == std::string_view::npos) return true;
    bas = nokta + 1;
  }
}

// The values a condition here may compare with: scalars whose comparison
// with a stored scalar is the general comparison (regexes, documents and
// arrays match differently).
bool kosulDegeriUygun(const NorvelDeger& d) {
  switch (d.tur()) {
    case DegerTuru::bos: case DegerTuru::mantiksal: case DegerTuru::int32: case DegerTuru::int64:
    case DegerTuru::ondalik: case DegerTuru::metin: case DegerTuru::oid: case DegerTuru::tarih:
    case DegerTuru::saat: case DegerTuru::decimal128:
      return true;
    default:
      return false;
  }
}

bool kosulEkle(Plan& p, int yuva, Plan::Islec islec, bool degil, const NorvelDeger& d) {
  if (!kosulDegeriUygun(d)) return false;
  Plan::Kosul k;
  k.yuva = yuva;
  k.islec = islec;
  k.degil = degil;
  k.d = d;
  k.metin = d.metin() != nullptr;
  const auto* x = d.al<double>();
  k.nan = x != nullptr && std::isnan(*x);
  p.kosullar.push_back(std::move(k));
  return true;
}

bool inEkle(Plan& p, int yuva, bool degil, const NorvelDeger& arguman) {
  const auto* l = arguman.liste();
  if (l == nullptr) return false;
  Plan::Kosul k;
  k.yuva = yuva;
  k.islec = Plan::Islec::icinde;
  k.degil = degil;
  for (const auto& e : *l) {
    if (!kosulDegeriUygun(e)) return false;
    if (const auto* m = e.metin()) {
      k.metinler.push_back(*m);
    } else {
      if (e.bosMu()) k.nullVar = true;
      k.degerler.push_back(e);
    }
  }
  std::sort(k.metinler.begin(), k.metinler.end());
  std::sort(k.degerler.begin(), k.degerler.end(),
            [](const NorvelDeger& a, const NorvelDeger& b) { return karsilastir(a, b) < 0; });
  p.kosullar.push_back(std::move(k));
  return true;
}

// Conditions on top-level fields, joined by the filter's top level and by
// $and: {a: v}, {a: {$eq|$ne|$gt|$gte|$lt|$lte: v}, ...} with scalar v, and
// $in / $nin of scalars.
// False for anything else; the pipeline then takes the general plan.
bool filtreDerle(Plan& p, const NorvelMap& filtre, int derinlik) {
  if (derinlik > kAzamiFiltreDerinligi) return false;
  for (const auto& [k, v] : filtre) {
    if (k == "$and") {
      const auto* l = v.liste();
      if (l == nullptr || l->empty()) return false;
      for (const auto& e : *l) {
        const auto* m = e.map();
        if (m == nullptr || !filtreDerle(p, *m, derinlik + 1)) return false;
      }
      continue;
    }
    if (k.empty() || k[0] == '$' || k.find('.') != std::string::npos) return false;
    const int yuva = yolEkle(p, k);
    if (yuva < 0) return false;
    const auto* m = v.map();
    if (m == nullptr) {
      if (!kosulEkle(p, yuva, Plan::Islec::esit, false, v)) return false;
      continue;
    }
    // A document without operators is a document equality.
    if (m->empty() || m->front().first.empty() || m->front().first[0] != '$') return false;
    for (const auto& [islec, arguman] : *m) {
      bool tamam = false;
      if (islec == "$eq") {
        tamam = kosulEkle(p, yuva, Plan::Islec::esit, false, arguman);
      } else if (islec == "$ne") {
        tamam = kosulEkle(p, yuva, Plan::Islec::esit, true, arguman);
      } else if (islec == "$gt") {
        tamam = kosulEkle(p, yuva, Plan::Islec::buyuk, false, arguman);
      } else if (islec == "$gte") {
        tamam = kosulEkle(p, yuva, Plan::Islec::buyukEsit, false, arguman);
      } else if (islec == "$lt") {
        tamam = kosulEkle(p, yuva, Plan::Islec::kucuk, false, arguman);
      } else if (islec == "$lte") {
        tamam = kosulEkle(p, yuva, Plan::Islec::kucukEsit, false, arguman);
      } else if (islec == "$in") {
        tamam = inEkle(p, yuva, false, arguman);
      } else if (islec == "$nin") {
        tamam = inEkle(p, yuva, true, arguman);
      }
      if (!tamam) return false;
    }
  }
  return true;
}

// The key or an accumulator's argument: a plain field path ("$a.b"), or an
// expression the compiler folded to a constant.
bool girdiDerle(Plan& p, const NorvelDeger& tanim, const DugumPtr& derlenen, Plan::Girdi& g) {
  if (const std::string* s = tanim.metin(); s != nullptr && s->size() > 1 && (*s)[0] == '$') {
    if ((*s)[1] == '$' || !yolUygun(std::string_view(*s).substr(1))) return false;
    g.yuva = yolEkle(p, std::string_view(*s).substr(1));
    return g.yuva >= 0;
  }
  if (derlenen == nullptr) return false;
  if (const NorvelDeger* c = derlenen->sabit()) {
    g.sabit = *c;
    return true;
  }
  return false;
}

// A key written as a document whose fields are plain field paths or scalar
// literals; nested documents and arrays (and operators) are left out.
bool bilesikDerle(Plan& p, const NorvelDeger& tanim) {
  const auto* m = tanim.map();
  if (m == nullptr || m->empty() || m->front().first.empty() || m->front().first[0] == '$') return false;
  for (const auto& [ad, v] : *m) {
    Plan::Girdi g;
    if (const std::string* s = v.metin(); s != nullptr && !s->empty() && (*s)[0] == '$') {
      if (s->size() < 2 || (*s)[1] == '$' || !yolUygun(std::string_view(*s).substr(1))) return false;
      g.yuva = yolEkle(p, std::string_view(*s).substr(1));
      if (g.yuva < 0) return false;
    } else if (kosulDegeriUygun(v)) {
      g.sabit = v;
    } else {
      return false;
    }
    p.anahtarAlanlari.emplace_back(ad, std::move(g));
  }
  p.bilesikAnahtar = true;
  return true;
}

// ---------------------------------------------------------------- matching

// Strings compare by their bytes, shorter first on a common prefix.
int baytKarsilastir(std::string_view a, std::string_view b) noexcept {
  const int r = a.compare(b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool islecTutar(Plan::Islec islec, int r) noexcept {
  switch (islec) {
    case Plan::Islec::esit: return r == 0;
    case Plan::Islec::buyuk: return r > 0;
    case Plan::Islec::buyukEsit: return r >= 0;
    case Plan::Islec::kucuk: return r < 0;
    case Plan::Islec::kucukEsit: return r <= 0;
    case Plan::Islec::icinde: return false;  // decided by inTutar
  }
  return false;
}

}  // namespace

std::shared_ptr<const Plan> bsonPlaniKur(const NorvelMap& filtre, const NorvelMap& grupTanimi, DugumPtr id,
                                         std::shared_ptr<const std::vector<BirikimTanimi>> tanimlar,
                                         std::shared_ptr<const std::vector<std::unique_ptr<BoruHatti::Asama>>> asamalar) {
  auto p = std::make_shared<Plan>();
  if (!filtreDerle(*p, filtre, 0)) return nullptr;
  std::size_t i = 0;
  p->girdiler.resize(tanimlar->size());
  for (const auto& [alan, tanim] : grupTanimi) {
    if (alan == "_id") {
      if (!girdiDerle(*p, tanim, id, p->anahtar) && !bilesikDerle(*p, tanim)) return nullptr;
      continue;
    }
    if (i >= tanimlar->size() || (*tanimlar)[i].alan != alan) return nullptr;
    const auto* m = tanim.map();
    if (m == nullptr || m->size() != 1) return nullptr;
    if (!girdiDerle(*p, m->front().second, (*tanimlar)[i].ifade, p->girdiler[i])) return nullptr;
    ++i;
  }
  if (i != tanimlar->size()) return nullptr;
  p->id = std::move(id);
  p->tanimlar = std::move(tanimlar);
  p->asamalar = std::move(asamalar);
  return p;
}

std::shared_ptr<const Plan> bsonSayimPlaniKur(const NorvelMap& filtre, const std::string& alan,
                                              std::shared_ptr<const std::vector<std::unique_ptr<BoruHatti::Asama>>> asamalar) {
  auto p = std::make_shared<Plan>();
  if (!filtreDerle(*p, filtre, 0)) return nullptr;
  p->sayimAlani = alan;
  p->tanimlar = std::make_shared<const std::vector<BirikimTanimi>>();
  p->asamalar = std::move(asamalar);
  return p;
}

}  // namespace toplama

// ---------------------------------------------------------------- the run

struct BsonGrup::Durum {
  struct Yuva {
    unsigned char tur = toplama::kEksik;
    std::string_view deger;
  };

  explicit Durum(const Plan& p)
      : g(p.tanimlar, "$group"), yuvalar(p.yuvaSayisi), gorulen(p.dugumSayisi), degerler(p.girdiler.size()) {}

  toplama::Gruplayici g;
  std::vector<Yuva> yuvalar;
  std::vector<unsigned char> gorulen;  // per tree node: met in this document
  std::vector<toplama::Deger> degerler;
  // The group of each stored form of a key already met (its type byte and
  // value bytes), so that a document's key is found without building it.
  // Equal bytes are an equal key; equal keys of other forms (1 and 1.0) reach
  // the same group through the grouper's own map on their first meeting.
  // Ordered, as the grouper's map is, so that stored keys cannot be chosen to
  // make lookups slow. At most about two forms per group are kept: distinct
  // forms of one value (decimal 1.0, 1.00, ...) would otherwise hold memory
  // the grouper does not count.
  // The first few forms sit in a list searched in order (a ledger has a
  // handful of types), the rest in the map.
  static constexpr std::size_t kListeBicimi = 16;
  std::vector<std::pair<std::string, std::size_t>> ilkBicimler;
  std::map<std::string, std::size_t, std::less<>> bicimler;

  std::optional<std::size_t> bicimBul(std::string_view b) const {
    for (const auto& [k, sira] : ilkBicimler)
      if (k == b) return sira;
    if (bicimler.empty()) return std::nullopt;
    auto it = bicimler.find(b);
    return it == bicimler.end() ? std::nullopt : std::optional<std::size_t>(it->second);
  }
  void bicimEkle(std::string_view b, std::size_t grup) {
    if (ilkBicimler.size() + bicimler.size() >= 2 * g.grupSayisi() + kListeBicimi) return;
    if (ilkBicimler.size() < kListeBicimi) {
      ilkBicimler.emplace_back(std::string(b), grup);
    } else {
      bicimler.emplace(std::string(b), grup);
    }
  }
  std::string anahtarTampon;
  std::optional<std::size_t> sabitGrup;
  toplama::Deger gecici;
  std::int64_t sayi = 0;  // matches, for $count
  std::int64_t baytlardan = 0;
};

namespace {

using Durum = BsonGrup::Durum;

// Finds in one walk the elements the plan's paths reach. False when the
// bytes do not decide the document: malformed bytes, a key met twice (the
// decoder keeps the last), an array or a document where a path ends, an
// array a path goes through, or a value okunurMu refuses.
bool oku(std::string_view belge, const Plan::Dugum& dugum, Durum& d) {
  BsonGezgini g(belge);
  BsonOge o;
  while (g.sonraki(o)) {
    for (const auto& c : dugum.alt) {
      if (c.ad != o.ad) continue;
      if (d.gorulen[c.no]) return false;
      d.gorulen[c.no] = 1;
      if (o.tur == toplama::kDocument && !c.alt.empty() && c.yuva < 0) {
        if (!oku(o.deger, c, d)) return false;
      } else {
        if (!toplama::okunurMu(o.tur, o.deger)) return false;
        // A scalar on the way leaves the paths below it missing.
        if (c.yuva >= 0) d.yuvalar[static_cast<std::size_t>(c.yuva)] = Durum::Yuva{o.tur, o.deger};
      }
      break;
    }
  }
  return !g.bozuk();
}

// The comparison of the matcher for one scalar (or missing) value. The same
// rules as the matcher's: a missing field stands for null, comparisons stay
// inside one type bracket, NaN equals NaN only.
// $in as the matcher decides it for one value: equal (karsilastir) to an
// element of the list; a missing field is in a list that holds null.
bool inTutar(const Plan::Kosul& k, const Durum::Yuva& y, toplama::Deger& gecici) {
  if (y.tur == toplama::kEksik) return k.nullVar;
  if (y.tur == toplama::kString) {
    return std::binary_search(k.metinler.begin(), k.metinler.end(), toplama::metinGorunumu(y.deger),
                              [](std::string_view a, std::string_view b) { return a < b; });
  }
  toplama::degerYap(y.tur, y.deger, gecici);
  const NorvelDeger& x = *gecici;
  auto it = std::lower_bound(k.degerler.begin(), k.degerler.end(), x,
                             [](const NorvelDeger& a, const NorvelDeger& b) { return karsilastir(a, b) < 0; });
  return it != k.degerler.end() && karsilastir(*it, x) == 0;
}

bool kosulTutar(const Plan::Kosul& k, const Durum::Yuva& y, toplama::Deger& gecici) {
  if (k.islec == Plan::Islec::icinde) return k.degil ? !inTutar(k, y, gecici) : inTutar(k, y, gecici);
  const bool esitlikli =
      k.islec == Plan::Islec::esit || k.islec == Plan::Islec::buyukEsit || k.islec == Plan::Islec::kucukEsit;
  bool sonuc = false;
  if (y.tur == toplama::kEksik) {
    sonuc = k.d.bosMu() && esitlikli;
  } else if (y.tur == toplama::kString) {
    // Strings compare by bytes, in place.
    sonuc = k.metin && toplama::islecTutar(k.islec, toplama::baytKarsilastir(toplama::metinGorunumu(y.deger), *k.d.metin()));
  } else {
    toplama::degerYap(y.tur, y.deger, gecici);
    const NorvelDeger& x = *gecici;
    if (turSirasi(x) != turSirasi(k.d)) {
      sonuc = false;
    } else if (k.d.sayiMi() && (k.nan || (x.al<double>() != nullptr && std::isnan(*x.al<double>())))) {
      const bool xNan = x.al<double>() != nullptr && std::isnan(*x.al<double>());
      sonuc = esitlikli && xNan && k.nan;
    } else {
      sonuc = toplama::islecTutar(k.islec, karsilastir(x, k.d));
    }
  }
  return k.degil ? !sonuc : sonuc;
}

}  // namespace

BsonGrup::BsonGrup(std::shared_ptr<const Plan> plan) : plan_(std::move(plan)), d_(std::make_unique<Durum>(*plan_)) {}
BsonGrup::BsonGrup(BsonGrup&&) noexcept = default;
BsonGrup& BsonGrup::operator=(BsonGrup&&) noexcept = default;
BsonGrup::~BsonGrup() = default;

Expected<bool> BsonGrup::ekle(std::string_view belge) {
  const Plan& p = *plan_;
  Durum& d = *d_;
  std::fill(d.yuvalar.begin(), d.yuvalar.end(), Durum::Yuva{});
  std::fill(d.gorulen.begin(), d.gorulen.end(), 0);
  if (!oku(belge, p.kok, d)) return false;
  for (const auto& k : p.kosullar) {
    if (!kosulTutar(k, d.yuvalar[static_cast<std::size_t>(k.yuva)], d.gecici)) {
      ++d.baytlardan;
      return true;
    }
  }
  if (p.sayimAlani) {
    ++d.sayi;
    ++d.baytlardan;
    return true;
  }
  // The general path charges each value a path reads against the budget of
  // one evaluation (code 146 past it); a document that could reach it is
  // left to that path, so that it fails there as it would.
  std::int64_t harcanan = 0;
  auto harca = [&](int yuva) {
    if (yuva < 0) return;
    const Durum::Yuva& y = d.yuvalar[static_cast<std::size_t>(yuva)];
    if (y.tur == toplama::kEksik) return;
    harcanan += static_cast<std::int64_t>(sizeof(NorvelDeger));
    if (y.tur == toplama::kString) harcanan += static_cast<std::int64_t>(toplama::metinGorunumu(y.deger).size());
  };
  harca(p.anahtar.yuva);
  for (const auto& [ad, g] : p.anahtarAlanlari) harca(g.yuva);
  for (const auto& g : p.girdiler) harca(g.yuva);
  if (harcanan > toplama::kIfadeIsButcesi) return false;
  // Nothing is counted until every value of the document is read, as the
  // general path sees it whole too.
  std::optional<std::size_t> grup = d.sabitGrup;
  if (p.bilesikAnahtar) {
    // Each field's type byte, length and bytes: missing stays apart from
    // null, as the key document leaves a missing field out.
    d.anahtarTampon.clear();
    for (const auto& [ad, g] : p.anahtarAlanlari) {
      if (g.yuva < 0) continue;
      const Durum::Yuva& y = d.yuvalar[static_cast<std::size_t>(g.yuva)];
      const auto n = static_cast<std::uint32_t>(y.deger.size());
      d.anahtarTampon.push_back(static_cast<char>(y.tur));
      for (int i = 0; i < 4; ++i) d.anahtarTampon.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
      d.anahtarTampon.append(y.deger);
    }
    grup = d.bicimBul(d.anahtarTampon);
  } else if (p.anahtar.yuva >= 0) {
    const Durum::Yuva& y = d.yuvalar[static_cast<std::size_t>(p.anahtar.yuva)];
    // Missing and null are one key.
    d.anahtarTampon.assign(1, static_cast<char>(y.tur == toplama::kEksik ? toplama::kNull : y.tur));
    d.anahtarTampon.append(y.deger);
    grup = d.bicimBul(d.anahtarTampon);
  }
  for (std::size_t i = 0; i < p.girdiler.size(); ++i) {
    const int yuva = p.girdiler[i].yuva;
    if (yuva >= 0) {
      const Durum::Yuva& y = d.yuvalar[static_cast<std::size_t>(yuva)];
      toplama::degerYap(y.tur, y.deger, d.degerler[i]);
    }
  }
  if (!grup) {
    NorvelDeger anahtar(nullptr);
    if (p.bilesikAnahtar) {
      NorvelMap m;
      m.reserve(p.anahtarAlanlari.size());
      for (const auto& [ad, g] : p.anahtarAlanlari) {
        if (g.yuva >= 0) {
          const Durum::Yuva& y = d.yuvalar[static_cast<std::size_t>(g.yuva)];
          toplama::degerYap(y.tur, y.deger, d.gecici);
          if (d.gecici) m.ekleSona(ad, std::move(*d.gecici));
        } else if (g.sabit) {
          m.ekleSona(ad, *g.sabit);
        }
      }
      anahtar = NorvelDeger(std::move(m));
    } else if (p.anahtar.yuva >= 0) {
      const Durum::Yuva& y = d.yuvalar[static_cast<std::size_t>(p.anahtar.yuva)];
      toplama::degerYap(y.tur, y.deger, d.gecici);
      if (d.gecici) anahtar = std::move(*d.gecici);
    } else if (p.anahtar.sabit) {
      anahtar = *p.anahtar.sabit;
    }
    grup = d.g.grupAl(std::move(anahtar));
    if (p.anahtar.yuva < 0 && !p.bilesikAnahtar) {
      d.sabitGrup = grup;
    } else {
      d.bicimEkle(d.anahtarTampon, *grup);
    }
  }
  for (std::size_t i = 0; i < p.girdiler.size(); ++i) {
    const auto& g = p.girdiler[i];
    d.g.degerEkle(*grup, i, g.yuva >= 0 ? d.degerler[i] : g.sabit);
  }
  ++d.baytlardan;
  auto sinir = d.g.sinirDenetle();
  if (!sinir) return sinir.error();
  return true;
}

Expected<Bos> BsonGrup::genelEkle(const NorvelMap& belge) {
  if (plan_->sayimAlani) {
    ++d_->sayi;
    return Bos{};
  }
  // As the $group stage itself does.
  toplama::Baglam b(belge);
  auto anahtar = plan_->id->hesapla(b);
  if (!anahtar) return anahtar.error();
  return d_->g.ekle(*anahtar ? std::move(**anahtar) : NorvelDeger(nullptr), b);
}

Expected<std::vector<NorvelMap>> BsonGrup::bitir() {
  if (plan_->sayimAlani) {
    // As the $count stage: nothing at all for no match.
    std::vector<NorvelMap> sonuc;
    if (d_->sayi > 0) {
      sonuc.emplace_back();
      sonuc.back().ekleSona(*plan_->sayimAlani, toplama::tamsayiDegeri(d_->sayi));
    }
    return toplama::asamalardanGecir(*plan_->asamalar, 1, std::move(sonuc));
  }
  return toplama::asamalardanGecir(*plan_->asamalar, 1, d_->g.belgeler());
}

std::int64_t BsonGrup::baytlardanKarar() const noexcept { return d_->baytlardan; }

}  // namespace depo
