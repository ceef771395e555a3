#include "depo/sorgu/eslestirici.h"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "depo/deger/karsilastir.h"
#include "depo/sorgu/internal/ortak.h"
#include "depo/sorgu/internal/regex.h"
#include "depo/deger/yol.h"
#include "depo/ifade/ifade.h"

namespace depo {

using norvel::DegerTuru;
using norvel::NorvelDeger;
using norvel::NorvelListe;
using norvel::NorvelMap;
using norvel::NorvelRegex;
using sorgu_ic::Parcalar;

struct Eslestirici::Dugum {
  virtual ~Dugum() = default;
  virtual bool eslesir(const NorvelMap& belge) const = 0;
};

namespace {

// A filter nested deeper than this is refused before it is compiled: the
// compiler and the matcher recurse once per level, and a client could send
// thousands of nested $and or $elemMatch.
constexpr int kAzamiAgacDerinligi = 100;

// One condition on the values a path reaches.
class Sart {
 public:
  virtual ~Sart() = default;
  // x: one value the path yields (nullptr: missing); eleman: x is an element
  // of the array that ends the path.
  virtual bool tek(const NorvelDeger* x, bool eleman) const = 0;
  // The condition over a whole path: by default some value the path yields
  // satisfies it.
  virtual bool yolda(const NorvelMap& belge, const Parcalar& p) const {
    auto f = [this](const NorvelDeger* x, bool e) { return tek(x, e); };
    return sorgu_ic::belgedeGez(belge, p, f);
  }
};
using SartPtr = std::unique_ptr<Sart>;
using Sartlar = std::vector<SartPtr>;
using DugumPtr = std::unique_ptr<Eslestirici::Dugum>;

bool hepsiTek(const Sartlar& s, const NorvelDeger* x, bool eleman) {
  for (const auto& k : s) {
    if (!k->tek(x, eleman)) return false;
  }
  return true;
}

bool sayiNanMi(const NorvelDeger& d) {
  const auto* x = d.al<double>();
  return x != nullptr && std::isnan(*x);
}

enum class Islec { esit, buyuk, buyukEsit, kucuk, kucukEsit };

class KarsilastirmaSarti final : public Sart {
 public:
  KarsilastirmaSarti(Islec islec, NorvelDeger d) : islec_(islec), d_(std::move(d)), nan_(sayiNanMi(d_)) {}
  bool tek(const NorvelDeger* x, bool) const override {
    const bool esitlikli = islec_ == Islec::esit || islec_ == Islec::buyukEsit || islec_ == Islec::kucukEsit;
    // A missing field stands for null: {a: null}, {$gte: null} and
    // {$lte: null} match it.
    if (x == nullptr) return d_.bosMu() && esitlikli;
    // Comparisons stay inside one type bracket: {$gt: 1} never matches "5".
    if (turSirasi(*x) != turSirasi(d_)) return false;
    if (d_.sayiMi()) {
      const bool xNan = sayiNanMi(*x);
      // NaN equals NaN and is neither above nor below any number.
      if (xNan || nan_) return esitlikli && xNan && nan_;
    }
    const int r = karsilastir(*x, d_);
    switch (islec_) {
      case Islec::esit: return r == 0;
      case Islec::buyuk: return r > 0;
      case Islec::buyukEsit: return r >= 0;
      case Islec::kucuk: return r < 0;
      case Islec::kucukEsit: return r <= 0;
    }
    return false;
  }

 private:
  Islec islec_;
  NorvelDeger d_;
  bool nan_;
};

class RegexSarti final : public Sart {
 public:
  RegexSarti(std::shared_ptr<const RE2> re, NorvelRegex kaynak) : re_(std::move(re)), kaynak_(std::move(kaynak)) {}
  bool tek(const NorvelDeger* x, bool) const override {
    if (x == nullptr) return false;
    if (const auto* s = x->metin()) return RE2::PartialMatch(*s, *re_);
    // A stored regex matches a regex query with the same pattern and flags.
    if (const auto* r = x->al<NorvelRegex>()) return *r == kaynak_;
    return false;
  }

 private:
  std::shared_ptr<const RE2> re_;
  NorvelRegex kaynak_;
};

class InSarti final : public Sart {
 public:
  InSarti(std::vector<NorvelDeger> degerler, std::vector<std::unique_ptr<RegexSarti>> regexler)
      : degerler_(std::move(degerler)), regexler_(std::move(regexler)) {
    // Sorted once, searched per value: a long $in list of ids costs a few
    // comparisons per document, not one per entry.
    std::sort(degerler_.begin(), degerler_.end(),
              [](const NorvelDeger& a, const NorvelDeger& b) { return karsilastir(a, b) < 0; });
    nullVar_ = std::any_of(degerler_.begin(), degerler_.end(), [](const NorvelDeger& d) { return d.bosMu(); });
  }
  bool tek(const NorvelDeger* x, bool eleman) const override {
    if (x == nullptr) return nullVar_;
    auto it = std::lower_bound(degerler_.begin(), degerler_.end(), *x,
                               [](const NorvelDeger& a, const NorvelDeger& b) { return karsilastir(a, b) < 0; });
    if (it != degerler_.end() && karsilastir(*it, *x) == 0) return true;
    for (const auto& r : regexler_) {
      if (r->tek(x, eleman)) return true;
    }
    return false;
  }

 private:
  std::vector<NorvelDeger> degerler_;
  std::vector<std::unique_ptr<RegexSarti>> regexler_;
  bool nullVar_ = false;
};

class VarSarti final : public Sart {
 public:
  bool tek(const NorvelDeger* x, bool) const override { return x != nullptr; }
};

// MongoDB's numeric BSON type codes of the value model's types.
int bsonTurKodu(const NorvelDeger& d) {
  switch (d.tur()) {
    case DegerTuru::ondalik: return 1;
    case DegerTuru::metin: return 2;
    case DegerTuru::map: return 3;
    case DegerTuru::liste: return 4;
    case DegerTuru::ikili: return 5;
    case DegerTuru::oid: return 7;
    case DegerTuru::mantiksal: return 8;
    case DegerTuru::tarih:
    case DegerTuru::saat: return 9;
    case DegerTuru::bos: return 10;
    case DegerTuru::regex: return 11;
    case DegerTuru::int32: return 16;
    case DegerTuru::int64: return 18;
    case DegerTuru::decimal128: return 19;
    case DegerTuru::zamanDamgasi: return 17;
    case DegerTuru::kod: return d.al<norvel::NorvelKod>()->kapsam ? 15 : 13;
    case DegerTuru::minKey: return -1;
    case DegerTuru::maxKey: return 127;
    case DegerTuru::hamBelge: break;  // only answers carry one; the store is never given it
  }
  return 0;
}

class TurSarti final : public Sart {
 public:
  TurSarti(std::vector<int> kodlar, bool sayi) : kodlar_(std::move(kodlar)), sayi_(sayi) {}
  bool tek(const NorvelDeger* x, bool eleman) const override {
    if (x == nullptr) return false;
    // {$type: "array"} asks about the field itself, not about arrays nested
    // in it.
    const int kod = bsonTurKodu(*x);
    if (eleman && kod == 4) return false;
    if (sayi_ && x->sayiMi()) return true;
    return std::find(kodlar_.begin(), kodlar_.end(), kod) != kodlar_.end();
  }

 private:
  std::vector<int> kodlar_;
  bool sayi_;
};

class ElemMatchBelgeSarti final : public Sart {
 public:
  explicit ElemMatchBelgeSarti(DugumPtr alt) : alt_(std::move(alt)) {}
  bool tek(const NorvelDeger* x, bool eleman) const override {
    if (x == nullptr || eleman) return false;
    const auto* liste = x->liste();
    if (liste == nullptr) return false;
    for (const auto& e : *liste) {
      if (const auto* m = e.map(); m != nullptr && alt_->eslesir(*m)) return true;
    }
    return false;
  }

 private:
  DugumPtr alt_;
};

class ElemMatchDegerSarti final : public Sart {
 public:
  explicit ElemMatchDegerSarti(Sartlar sartlar) : sartlar_(std::move(sartlar)) {}
  bool tek(const NorvelDeger* x, bool eleman) const override {
    if (x == nullptr || eleman) return false;
    const auto* liste = x->liste();
    if (liste == nullptr) return false;
    for (const auto& e : *liste) {
      if (hepsiTek(sartlar_, &e, false)) return true;
    }
    return false;
  }

 private:
  Sartlar sartlar_;
};

class BoyutSarti final : public Sart {
 public:
  explicit BoyutSarti(std::int64_t n) : n_(n) {}
  bool tek(const NorvelDeger* x, bool eleman) const override {
    if (x == nullptr || eleman) return false;
    const auto* liste = x->liste();
    return liste != nullptr && static_cast<std::int64_t>(liste->size()) == n_;
  }

 private:
  std::int64_t n_;
};

class HepsiSarti final : public Sart {
 public:
  explicit HepsiSarti(Sartlar parcalar) : parcalar_(std::move(parcalar)) {}
  bool yolda(const NorvelMap& belge, const Parcalar& p) const override {
    // {$all: []} matches nothing.
    if (parcalar_.empty()) return false;
    for (const auto& s : parcalar_) {
      if (!s->yolda(belge, p)) return false;
    }
    return true;
  }
  bool tek(const NorvelDeger* x, bool eleman) const override {
    if (parcalar_.empty()) return false;
    for (const auto& s : parcalar_) {
      bool tamam = s->tek(x, eleman);
      if (!tamam && x != nullptr) {
        if (const auto* liste = x->liste()) {
          for (const auto& e : *liste) {
            if (s->tek(&e, true)) {
              tamam = true;
              break;
            }
          }
        }
      }
      if (!tamam) return false;
    }
    return true;
  }

 private:
  Sartlar parcalar_;
};

class ModSarti final : public Sart {
 public:
  ModSarti(std::int64_t bolen, std::int64_t kalan) : bolen_(bolen), kalan_(kalan) {}
  bool tek(const NorvelDeger* x, bool) const override {
    if (x == nullptr || !x->sayiMi()) return false;
    std::int64_t n;
    if (const auto* i = x->al<std::int32_t>()) {
      n = *i;
    } else if (const auto* l = x->al<std::int64_t>()) {
      n = *l;
    } else {
      const double d = *x->al<double>();
      if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return false;
      n = static_cast<std::int64_t>(d);  // toward zero, as MongoDB truncates
    }
    // INT64_MIN % -1 overflows; every integer is divisible by -1.
    const std::int64_t k = bolen_ == -1 ? 0 : n % bolen_;
    return k == kalan_;
  }

 private:
  std::int64_t bolen_;
  std::int64_t kalan_;
};

class DegilSarti final : public Sart {
 public:
  explicit DegilSarti(Sartlar ic) : ic_(std::move(ic)) {}
  // Negation applies to the whole path: {a: {$ne: 1}} refuses [1, 2], it
  // does not accept it for the element 2.
  bool yolda(const NorvelMap& belge, const Parcalar& p) const override {
    for (const auto& s : ic_) {
      if (!s->yolda(belge, p)) return true;
    }
    return false;
  }
  bool tek(const NorvelDeger* x, bool eleman) const override { return !hepsiTek(ic_, x, eleman); }

 private:
  Sartlar ic_;
};

Sartlar tekli(SartPtr s) {
  Sartlar v;
  v.push_back(std::move(s));
  return v;
}

class VeDugum final : public Eslestirici::Dugum {
 public:
  std::vector<DugumPtr> cocuklar;
  bool eslesir(const NorvelMap& belge) const override {
    for (const auto& c : cocuklar) {
      if (!c->eslesir(belge)) return false;
    }
    return true;
  }
};

class VeyaDugum final : public Eslestirici::Dugum {
 public:
  std::vector<DugumPtr> cocuklar;
  bool eslesir(const NorvelMap& belge) const override {
    for (const auto& c : cocuklar) {
      if (c->eslesir(belge)) return true;
    }
    return false;
  }
};

class HicbiriDugum final : public Eslestirici::Dugum {
 public:
  std::vector<DugumPtr> cocuklar;
  bool eslesir(const NorvelMap& belge) const override {
    for (const auto& c : cocuklar) {
      if (c->eslesir(belge)) return false;
    }
    return true;
  }
};

class AlanDugum final : public Eslestirici::Dugum {
 public:
  AlanDugum(std::string_view yol, Sartlar sartlar) : parcalar_(yolParcala(yol)), sartlar_(std::move(sartlar)) {}
  bool eslesir(const NorvelMap& belge) const override {
    for (const auto& s : sartlar_) {
      if (!s->yolda(belge, parcalar_)) return false;
    }
    return true;
  }

 private:
  Parcalar parcalar_;
  Sartlar sartlar_;
};

class IfadeDugum final : public Eslestirici::Dugum {
 public:
  explicit IfadeDugum(Ifade ifade) : ifade_(std::move(ifade)) {}
  bool eslesir(const NorvelMap& belge) const override {
    // An expression that fails on this document ($divide by zero, ...) does
    // not select it; the matcher has no channel for a per-document error.
    auto r = ifade_.degerlendir(belge);
    if (!r || !*r) return false;
    return sorgu_ic::dogruMu(&**r);
  }

 private:
  Ifade ifade_;
};

bool dolarlaBaslar(std::string_view s) { return !s.empty() && s[0] == '$'; }

// An operator document ({$gt: 1}) as opposed to a document value ({b: 1}):
// MongoDB decides by the first key alone.
bool islecBelgesiMi(const NorvelDeger& v) {
  const auto* m = v.map();
  return m != nullptr && !m->empty() && dolarlaBaslar(m->front().first);
}

bool ustDuzeyIslecMi(std::string_view k) {
  return k == "$and" || k == "$or" || k == "$nor" || k == "$expr" || k == "$where" || k == "$text" ||
         k == "$comment" || k == "$jsonSchema";
}

Expected<DugumPtr> belgeDerle(const NorvelMap& filtre, int derinlik);
Expected<Sartlar> islecleriDerle(const NorvelMap& islecler, int derinlik);

Expected<std::unique_ptr<RegexSarti>> regexSarti(const NorvelRegex& r) {
  auto re = sorgu_ic::regexDerle(r.desen, r.secenekler);
  if (!re) return std::move(re).error();
  return std::make_unique<RegexSarti>(std::move(*re), r);
}

// The condition a plain value stands for: a regex matches, anything else is
// equality.
Expected<SartPtr> esitlikSarti(const NorvelDeger& v) {
  if (const auto* r = v.al<NorvelRegex>()) {
    auto s = regexSarti(*r);
    if (!s) return std::move(s).error();
    return SartPtr(std::move(*s));
  }
  return SartPtr(std::make_unique<KarsilastirmaSarti>(Islec::esit, v));
}

Expected<SartPtr> inDerle(const NorvelDeger& v, std::string_view islec) {
  const auto* liste = v.liste();
  if (liste == nullptr) return gecersizHata(std::string(islec) + " needs an array");
  std::vector<NorvelDeger> degerler;
  std::vector<std::unique_ptr<RegexSarti>> regexler;
  for (const auto& e : *liste) {
    if (islecBelgesiMi(e)) return gecersizHata("cannot nest $ under " + std::string(islec));
    if (const auto* r = e.al<NorvelRegex>()) {
      auto s = regexSarti(*r);
      if (!s) return std::move(s).error();
      regexler.push_back(std::move(*s));
    } else {
      degerler.push_back(e);
    }
  }
  return SartPtr(std::make_unique<InSarti>(std::move(degerler), std::move(regexler)));
}

std::optional<int> turTakmaAdi(std::string_view ad) {
  struct Ad {
    std::string_view ad;
    int kod;
  };
  static constexpr Ad kAdlar[] = {
      {"double", 1},      {"string", 2},     {"object", 3},      {"array", 4},   {"binData", 5},
      {"undefined", 6},   {"objectId", 7},   {"bool", 8},        {"date", 9},    {"null", 10},
      {"regex", 11},      {"dbPointer", 12}, {"javascript", 13}, {"symbol", 14}, {"javascriptWithScope", 15},
      {"int", 16},        {"timestamp", 17}, {"long", 18},       {"decimal", 19}, {"minKey", -1},
      {"maxKey", 127},
  };
  for (const auto& a : kAdlar) {
    if (a.ad == ad) return a.kod;
  }
  return std::nullopt;
}

// One entry of $type: a code or an alias. `sayi` collects "number".
Expected<Bos> turGirdisi(const NorvelDeger& v, std::vector<int>& kodlar, bool& sayi) {
  if (const auto* s = v.metin()) {
    if (*s == "number") {
      sayi = true;
      return Bos{};
    }
    auto kod = turTakmaAdi(*s);
    if (!kod) return gecersizHata("Unknown type name alias: " + *s);
    kodlar.push_back(*kod);
    return Bos{};
  }
  if (v.sayiMi()) {
    const double d = *v.sayi();
    const bool gecerli = d == std::trunc(d) && ((d >= 1 && d <= 19) || d == -1 || d == 127);
    if (!gecerli) return gecersizHata("Invalid numerical type code: " + sorgu_ic::degerMetni(v));
    kodlar.push_back(static_cast<int>(d));
    return Bos{};
  }
  return gecersizHata("type must be represented as a number or a string");
}

Expected<SartPtr> turDerle(const NorvelDeger& v) {
  std::vector<int> kodlar;
  bool sayi = false;
  if (const auto* liste = v.liste()) {
    if (liste->empty()) return gecersizHata("$type must match at least one type");
    for (const auto& e : *liste) {
      auto r = turGirdisi(e, kodlar, sayi);
      if (!r) return std::move(r).error();
    }
  } else {
    auto r = turGirdisi(v, kodlar, sayi);
    if (!r) return std::move(r).error();
  }
  return SartPtr(std::make_unique<TurSarti>(std::move(kodlar), sayi));
}

Expected<SartPtr> boyutDerle(const NorvelDeger& v) {
  if (!v.sayiMi()) return gecersizHata("$size needs a number");
  std::int64_t n;
  if (const auto* i = v.al<std::int32_t>()) {
    n = *i;
  } else if (const auto* l = v.al<std::int64_t>()) {
    n = *l;
  } else {
    const double d = *v.al<double>();
    if (!std::isfinite(d) || d != std::trunc(d)) return gecersizHata("$size must be a whole number");
    if (d < 0) return gecersizHata("$size may not be negative");
    // No array is this long; any larger size simply matches nothing.
    n = d > 1e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(d);
  }
  if (n < 0) return gecersizHata("$size may not be negative");
  return SartPtr(std::make_unique<BoyutSarti>(n));
}

std::optional<std::int64_t> modSayisi(const NorvelDeger& v) {
  if (const auto* i = v.al<std::int32_t>()) return *i;
  if (const auto* l = v.al<std::int64_t>()) return *l;
  const double d = *v.al<double>();
  if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

Expected<SartPtr> modDerle(const NorvelDeger& v) {
  const auto* liste = v.liste();
  if (liste == nullptr) return gecersizHata("malformed mod, needs to be an array");
  if (liste->size() < 2) return gecersizHata("malformed mod, not enough elements");
  if (liste->size() > 2) return gecersizHata("malformed mod, too many elements");
  if (!(*liste)[0].sayiMi()) return gecersizHata("malformed mod, divisor not a number");
  if (!(*liste)[1].sayiMi()) return gecersizHata("malformed mod, remainder not a number");
  auto bolen = modSayisi((*liste)[0]);
  if (!bolen) return gecersizHata("malformed mod, divisor value is invalid");
  auto kalan = modSayisi((*liste)[1]);
  if (!kalan) return gecersizHata("malformed mod, remainder value is invalid");
  if (*bolen == 0) return gecersizHata("divisor cannot be 0");
  return SartPtr(std::make_unique<ModSarti>(*bolen, *kalan));
}

Expected<SartPtr> elemMatchDerle(const NorvelDeger& v, int derinlik) {
  const auto* m = v.map();
  if (m == nullptr) return gecersizHata("$elemMatch needs an Object");
  if (!m->empty() && dolarlaBaslar(m->front().first) && !ustDuzeyIslecMi(m->front().first)) {
    auto sartlar = islecleriDerle(*m, derinlik + 1);
    if (!sartlar) return std::move(sartlar).error();
    return SartPtr(std::make_unique<ElemMatchDegerSarti>(std::move(*sartlar)));
  }
  auto alt = belgeDerle(*m, derinlik + 1);
  if (!alt) return std::move(alt).error();
  return SartPtr(std::make_unique<ElemMatchBelgeSarti>(std::move(*alt)));
}

Expected<SartPtr> hepsiDerle(const NorvelDeger& v, int derinlik) {
  const auto* liste = v.liste();
  if (liste == nullptr) return gecersizHata("$all needs an array");
  Sartlar parcalar;
  for (const auto& e : *liste) {
    if (islecBelgesiMi(e)) {
      const auto& [k, ic] = e.map()->front();
      if (k != "$elemMatch" || e.map()->size() != 1) return gecersizHata("no $ expressions in $all");
      auto s = elemMatchDerle(ic, derinlik);
      if (!s) return std::move(s).error();
      parcalar.push_back(std::move(*s));
      continue;
    }
    auto s = esitlikSarti(e);
    if (!s) return std::move(s).error();
    parcalar.push_back(std::move(*s));
  }
  return SartPtr(std::make_unique<HepsiSarti>(std::move(parcalar)));
}

Expected<SartPtr> regexIslecDerle(const NorvelDeger& desen, const NorvelDeger* secenek) {
  NorvelRegex r;
  if (const auto* s = desen.metin()) {
    r.desen = *s;
  } else if (const auto* re = desen.al<NorvelRegex>()) {
    r = *re;
  } else {
    return gecersizHata("$regex has to be a string");
  }
  if (secenek != nullptr) {
    const auto* s = secenek->metin();
    if (s == nullptr) return gecersizHata("$options has to be a string");
    if (!s->empty()) {
      if (!r.secenekler.empty()) return gecersizHata("options set in both $regex and $options", 51075);
      r.secenekler = *s;
    }
  }
  auto s = regexSarti(r);
  if (!s) return std::move(s).error();
  return SartPtr(std::move(*s));
}

Expected<Sartlar> islecleriDerle(const NorvelMap& islecler, int derinlik) {
  if (derinlik > kAzamiAgacDerinligi) {
    return gecersizHata("exceeded maximum query tree depth of " + std::to_string(kAzamiAgacDerinligi));
  }
  const NorvelDeger* desen = islecler.bul("$regex");
  const NorvelDeger* secenek = islecler.bul("$options");
  Sartlar sartlar;
  auto ekle = [&](Expected<SartPtr> s) -> std::optional<DepoHata> {
    if (!s) return std::move(s).error();
    sartlar.push_back(std::move(*s));
    return std::nullopt;
  };
  for (const auto& [k, v] : islecler) {
    std::optional<DepoHata> hata;
    if (k == "$eq") {
      hata = ekle(SartPtr(std::make_unique<KarsilastirmaSarti>(Islec::esit, v)));
    } else if (k == "$ne") {
      if (v.al<NorvelRegex>() != nullptr) return gecersizHata("Can't have regex as arg to $ne.");
      hata = ekle(SartPtr(std::make_unique<DegilSarti>(tekli(std::make_unique<KarsilastirmaSarti>(Islec::esit, v)))));
    } else if (k == "$gt") {
      hata = ekle(SartPtr(std::make_unique<KarsilastirmaSarti>(Islec::buyuk, v)));
    } else if (k == "$gte") {
      hata = ekle(SartPtr(std::make_unique<KarsilastirmaSarti>(Islec::buyukEsit, v)));
    } else if (k == "$lt") {
      hata = ekle(SartPtr(std::make_unique<KarsilastirmaSarti>(Islec::kucuk, v)));
    } else if (k == "$lte") {
      hata = ekle(SartPtr(std::make_unique<KarsilastirmaSarti>(Islec::kucukEsit, v)));
    } else if (k == "$in") {
      hata = ekle(inDerle(v, "$in"));
    } else if (k == "$nin") {
      auto s = inDerle(v, "$nin");
      if (!s) return std::move(s).error();
      hata = ekle(SartPtr(std::make_unique<DegilSarti>(tekli(std::move(*s)))));
    } else if (k == "$exists") {
      SartPtr var = std::make_unique<VarSarti>();
      if (sorgu_ic::dogruMu(&v)) {
        hata = ekle(std::move(var));
      } else {
        hata = ekle(SartPtr(std::make_unique<DegilSarti>(tekli(std::move(var)))));
      }
    } else if (k == "$type") {
      hata = ekle(turDerle(v));
    } else if (k == "$not") {
      if (const auto* r = v.al<NorvelRegex>()) {
        auto s = regexSarti(*r);
        if (!s) return std::move(s).error();
        hata = ekle(SartPtr(std::make_unique<DegilSarti>(tekli(std::move(*s)))));
      } else if (const auto* m = v.map()) {
        if (m->empty()) return gecersizHata("$not cannot be empty");
        auto ic = islecleriDerle(*m, derinlik + 1);
        if (!ic) return std::move(ic).error();
        hata = ekle(SartPtr(std::make_unique<DegilSarti>(std::move(*ic))));
      } else {
        return gecersizHata("$not needs a regex or a document");
      }
    } else if (k == "$regex") {
      hata = ekle(regexIslecDerle(v, secenek));
    } else if (k == "$options") {
      if (desen == nullptr) return gecersizHata("$options needs a $regex");
    } else if (k == "$elemMatch") {
      hata = ekle(elemMatchDerle(v, derinlik));
    } else if (k == "$size") {
      hata = ekle(boyutDerle(v));
    } else if (k == "$all") {
      hata = ekle(hepsiDerle(v, derinlik));
    } else if (k == "$mod") {
      hata = ekle(modDerle(v));
    } else {
      return gecersizHata("unknown operator: " + k);
    }
    if (hata) return std::move(*hata);
  }
  return sartlar;
}

Expected<DugumPtr> alanDerle(const std::string& yol, const NorvelDeger& v, int derinlik) {
  Sartlar sartlar;
  if (islecBelgesiMi(v)) {
    auto s = islecleriDerle(*v.map(), derinlik);
    if (!s) return std::move(s).error();
    sartlar = std::move(*s);
  } else {
    auto s = esitlikSarti(v);
    if (!s) return std::move(s).error();
    sartlar.push_back(std::move(*s));
  }
  return DugumPtr(std::make_unique<AlanDugum>(yol, std::move(sartlar)));
}

template <class D>
Expected<DugumPtr> mantiksalDerle(const NorvelDeger& v, int derinlik) {
  const auto* liste = v.liste();
  if (liste == nullptr || liste->empty()) return gecersizHata("$and/$or/$nor must be a nonempty array");
  auto d = std::make_unique<D>();
  for (const auto& e : *liste) {
    const auto* m = e.map();
    if (m == nullptr) return gecersizHata("$or/$and/$nor entries need to be full objects");
    auto c = belgeDerle(*m, derinlik + 1);
    if (!c) return std::move(c).error();
    d->cocuklar.push_back(std::move(*c));
  }
  return DugumPtr(std::move(d));
}

// nullptr: an operator that selects nothing out ($comment).
Expected<DugumPtr> ustIslecDerle(const std::string& k, const NorvelDeger& v, int derinlik) {
  if (k == "$and") return mantiksalDerle<VeDugum>(v, derinlik);
  if (k == "$or") return mantiksalDerle<VeyaDugum>(v, derinlik);
  if (k == "$nor") return mantiksalDerle<HicbiriDugum>(v, derinlik);
  if (k == "$comment") return DugumPtr();
  if (k == "$expr") {
    auto ifade = Ifade::Derle(v);
    if (!ifade) return std::move(ifade).error();
    return DugumPtr(std::make_unique<IfadeDugum>(std::move(*ifade)));
  }
  // The store runs no JavaScript and keeps no text indexes.
  if (k == "$where") return gecersizHata("$where is not allowed in this context");
  if (k == "$text") return gecersizHata("text index required for $text query", 27);
  return gecersizHata("unknown top level operator: " + k);
}

Expected<DugumPtr> belgeDerle(const NorvelMap& filtre, int derinlik) {
  if (derinlik > kAzamiAgacDerinligi) {
    return gecersizHata("exceeded maximum query tree depth of " + std::to_string(kAzamiAgacDerinligi));
  }
  auto ve = std::make_unique<VeDugum>();
  for (const auto& [k, v] : filtre) {
    auto c = dolarlaBaslar(k) ? ustIslecDerle(k, v, derinlik) : alanDerle(k, v, derinlik);
    if (!c) return std::move(c).error();
    if (*c) ve->cocuklar.push_back(std::move(*c));
  }
  return DugumPtr(std::move(ve));
}

void esitlikleriTopla(const NorvelMap& filtre, std::vector<std::pair<std::string, NorvelDeger>>& cikti) {
  for (const auto& [k, v] : filtre) {
    if (k == "$and" || k == "$or") {
      const auto* liste = v.liste();
      if (liste == nullptr) continue;
      // A single-clause $or is as binding as $and.
      if (k == "$or" && liste->size() != 1) continue;
      for (const auto& e : *liste) {
        if (const auto* m = e.map()) esitlikleriTopla(*m, cikti);
      }
      continue;
    }
    if (dolarlaBaslar(k)) continue;
    if (islecBelgesiMi(v)) {
      const auto* m = v.map();
      if (const auto* eq = m->bul("$eq")) {
        cikti.emplace_back(k, *eq);
      } else if (const auto* in = m->bul("$in")) {
        const auto* liste = in->liste();
        if (liste != nullptr && liste->size() == 1 && (*liste)[0].al<NorvelRegex>() == nullptr) {
          cikti.emplace_back(k, (*liste)[0]);
        }
      }
      continue;
    }
    if (v.al<NorvelRegex>() != nullptr) continue;
    cikti.emplace_back(k, v);
  }
}

}  // namespace

Expected<Eslestirici> Eslestirici::Derle(const NorvelMap& filtre) {
  auto kok = belgeDerle(filtre, 0);
  if (!kok) return std::move(kok).error();
  Eslestirici e;
  e.kok_ = std::shared_ptr<const Dugum>(std::move(*kok));
  e.filtre_ = filtre;
  return e;
}

bool Eslestirici::eslesir(const NorvelMap& belge) const {
  if (kok_ == nullptr) return true;
  // Many conditions under one long array search it through an index of its
  // element fields, built for this document only.
  sorgu_ic::DiziOnbellegiKapsami onbellek;
  return kok_->eslesir(belge);
}

namespace {

// The value at the concrete path `p` (map keys and array indexes).
NorvelDeger* yoldakiDeger(NorvelMap& belge, const Parcalar& p) {
  NorvelDeger* d = belge.bul(p[0]);
  for (std::size_t i = 1; d != nullptr && i < p.size(); ++i) {
    if (NorvelMap* m = d->map()) {
      d = m->bul(p[i]);
    } else if (NorvelListe* l = d->liste()) {
      auto n = diziIndeksi(p[i]);
      d = n && *n < l->size() ? &(*l)[*n] : nullptr;
    } else {
      d = nullptr;
    }
  }
  return d;
}

}  // namespace

std::optional<std::size_t> Eslestirici::konum(const NorvelMap& belge, std::string_view diziYolu) const {
  const Parcalar p = yolParcala(diziYolu);
  if (p.empty()) return std::nullopt;
  NorvelMap kopya = belge;
  NorvelDeger* d = yoldakiDeger(kopya, p);
  if (d == nullptr || d->liste() == nullptr) return std::nullopt;
  const NorvelListe dizi = *d->liste();
  for (std::size_t j = 0; j < dizi.size(); ++j) {
    *d = NorvelListe{dizi[j]};
    if (eslesir(kopya)) return j;
  }
  return std::nullopt;
}

bool Eslestirici::hepsiMi() const noexcept {
  const auto* ve = dynamic_cast<const VeDugum*>(kok_.get());
  return kok_ == nullptr || (ve != nullptr && ve->cocuklar.empty());
}

std::vector<std::pair<std::string, NorvelDeger>> Eslestirici::esitlikler() const {
  std::vector<std::pair<std::string, NorvelDeger>> cikti;
  esitlikleriTopla(filtre_, cikti);
  return cikti;
}

struct DegerEslestirici::Kosul {
  Sartlar sartlar;  // value form and plain values
  DugumPtr belge;   // document form
};

Expected<DegerEslestirici> DegerEslestirici::Derle(const NorvelDeger& kosul) {
  auto k = std::make_shared<Kosul>();
  if (const auto* m = kosul.map()) {
    if (!m->empty() && dolarlaBaslar(m->front().first) && !ustDuzeyIslecMi(m->front().first)) {
      auto s = islecleriDerle(*m, 1);
      if (!s) return std::move(s).error();
      k->sartlar = std::move(*s);
    } else {
      auto d = belgeDerle(*m, 1);
      if (!d) return std::move(d).error();
      k->belge = std::move(*d);
    }
  } else {
    auto s = esitlikSarti(kosul);
    if (!s) return std::move(s).error();
    k->sartlar.push_back(std::move(*s));
  }
  DegerEslestirici d;
  d.kosul_ = std::move(k);
  return d;
}

bool DegerEslestirici::eslesir(const NorvelDeger& deger) const {
  if (kosul_ == nullptr) return false;
  if (kosul_->belge != nullptr) {
    const auto* m = deger.map();
    return m != nullptr && kosul_->belge->eslesir(*m);
  }
  return hepsiTek(kosul_->sartlar, &deger, false);
}

}  // namespace depo
