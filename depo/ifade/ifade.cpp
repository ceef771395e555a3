// The aggregation expression language: the compiler, field paths and
// variables, built documents and arrays, and the operators that decide
// themselves which of their arguments to evaluate.

#include <algorithm>
#include <cmath>
#include <random>

#include "depo/ifade/ifade.h"
#include "depo/ifade/internal/ifade_ic.h"
#include "depo/ifade/internal/islemler.h"

namespace depo::toplama {

namespace {

// ---------------------------------------------------------------- nodes

class SabitDugum final : public Ifade::Dugum {
 public:
  explicit SabitDugum(NorvelDeger d) : d_(std::move(d)) {}
  // A DegerSonuc has three outcomes that the nodes keep apart: an error (!v), a missing value
  // (!*v) and a value, which may itself be null. Mixing up missing and null changes results.
  DegerSonuc hesapla(Baglam&) const override { return deger(d_); }
  // The pointer leads into this node and stays valid only as long as the node does.
  const NorvelDeger* sabit() const noexcept override { return &d_; }

 private:
  NorvelDeger d_;
};

// The aggregation rules of a path: an array met on the way is mapped element
// by element (documents and nested arrays only; other elements and elements
// lacking the field drop out); a numeric part does not index an array.
Deger yolIzle(const NorvelDeger& d, const std::vector<std::string>& parcalar, std::size_t i) {
  // With the path used up, the value is returned as it stands, so an array at the end of a path is
  // not mapped.
  if (i == parcalar.size()) return d;
  if (const auto* m = d.map()) {
    const auto* alt = m->bul(parcalar[i]);
    if (alt == nullptr) return std::nullopt;
    return yolIzle(*alt, parcalar, i + 1);
  }
  if (const auto* liste = d.liste()) {
    NorvelListe sonuc;
    for (const auto& e : *liste) {
      if (e.map() == nullptr && e.liste() == nullptr) continue;
      // The index i is not advanced, because an array uses up no path part. For "$a.b" with a =
      // [{b: 1}, 5, {c: 3}, [{b: 2}]] the result is [1, [2]]: 5 and {c: 3} drop out and the nested
      // array is mapped on its own.
      auto v = yolIzle(e, parcalar, i);
      if (v) sonuc.push_back(std::move(*v));
    }
    // An array always yields an array, even an empty one when no element has the field, whereas a
    // document without the field yields a missing value.
    return NorvelDeger(std::move(sonuc));
  }
  return std::nullopt;
}

// "$a.b" (kaynak -1: the current document) or "$$var.a.b" (a slot).
class YolDugumu final : public Ifade::Dugum {
 public:
  YolDugumu(int kaynak, std::vector<std::string> parcalar) : kaynak_(kaynak), parcalar_(std::move(parcalar)) {}

  DegerSonuc hesapla(Baglam& b) const override {
    Deger sonuc;
    // The first part is looked up directly in the root document, so yolIzle starts at part 1 here
    // and at part 0 for a variable, whose slot already holds the starting value.
    if (kaynak_ < 0) {
      if (parcalar_.empty()) {
        sonuc = NorvelDeger(*b.kok);
      } else if (const auto* ilk = b.kok->bul(parcalar_[0])) {
        sonuc = yolIzle(*ilk, parcalar_, 1);
      }
    } else {
      const auto slot = static_cast<std::size_t>(kaynak_);
      // A slot that was never filled, or that was bound to a missing value, reads as missing and
      // is not an error.
      if (slot < b.degiskenler.size() && b.degiskenler[slot]) {
        sonuc = yolIzle(*b.degiskenler[slot], parcalar_, 0);
      }
    }
    // Copies count against the budget: {a1: "$$ROOT", a2: "$$ROOT", ...}
    // multiplies a large document.
    if (sonuc && !b.harca(yaklasikBoyut(*sonuc))) return butceHatasi();
    return sonuc;
  }

 private:
  int kaynak_;
  std::vector<std::string> parcalar_;
};

// The node behind $$REMOVE. Its missing value makes NesneDugumu leave the field out and $setField
// delete it, while DiziDugumu turns it into null.
class EksikDugum final : public Ifade::Dugum {
 public:
  DegerSonuc hesapla(Baglam&) const override { return eksik(); }
};

// Builds a document from its compiled fields in the order they were written. The first field that
// fails ends the evaluation, and its error becomes the result.
class NesneDugumu final : public Ifade::Dugum {
 public:
  explicit NesneDugumu(std::vector<std::pair<std::string, DugumPtr>> alanlar) : alanlar_(std::move(alanlar)) {}
  DegerSonuc hesapla(Baglam& b) const override {
    NorvelMap m;
    m.reserve(alanlar_.size());
    for (const auto& [ad, ifade] : alanlar_) {
      auto v = ifade->hesapla(b);
      if (!v) return v;
      // A missing value leaves the field out.
      if (*v) m.ekleSona(ad, std::move(**v));
    }
    return deger(std::move(m));
  }

 private:
  std::vector<std::pair<std::string, DugumPtr>> alanlar_;
};

class DiziDugumu final : public Ifade::Dugum {
 public:
  explicit DiziDugumu(std::vector<DugumPtr> ogeler) : ogeler_(std::move(ogeler)) {}
  DegerSonuc hesapla(Baglam& b) const override {
    NorvelListe l;
    l.reserve(ogeler_.size());
    for (const auto& o : ogeler_) {
      auto v = o->hesapla(b);
      if (!v) return v;
      // An array has no holes: a missing element becomes null.
      l.push_back(*v ? std::move(**v) : NorvelDeger(nullptr));
    }
    return deger(std::move(l));
  }

 private:
  std::vector<DugumPtr> ogeler_;
};

// Runs an ordinary operator: every argument is evaluated first, left to right, and any error among
// them is returned before fn_ is called. Operators that must skip arguments therefore need a node
// of their own.
class IslemDugumu final : public Ifade::Dugum {
 public:
  IslemDugumu(IslemFn fn, std::vector<DugumPtr> argumanlar) : fn_(fn), argumanlar_(std::move(argumanlar)) {}
  DegerSonuc hesapla(Baglam& b) const override {
    Argumanlar a;
    a.reserve(argumanlar_.size());
    for (const auto& x : argumanlar_) {
      auto v = x->hesapla(b);
      if (!v) return v;
      // A missing argument keeps its place as an empty entry, so positions stay aligned and fn_
      // can tell it from null.
      a.push_back(std::move(*v));
    }
    return fn_(a, b);
  }

 private:
  IslemFn fn_;
  std::vector<DugumPtr> argumanlar_;
};

// ---------------------------------------------------------------- names

}  // namespace

DepoHata derinlikHatasi() {
  return DepoHata{DepoKod::sinir, 15,
                  "BSONObj exceeded maximum nested object depth: " + std::to_string(kAzamiIfadeDerinligi)};
}

// Tells whether a value nests deeper than kalan levels. A scalar needs kalan of at least 0, and
// {a: {b: 1}} needs 2. The recursion stops as soon as the allowance is spent, so its own depth is
// bounded too.
bool derinlikAsildi(const NorvelDeger& d, int kalan) noexcept {
  if (kalan < 0) return true;
  if (const auto* m = d.map()) {
    for (const auto& [k, v] : *m) {
      if (derinlikAsildi(v, kalan - 1)) return true;
    }
  } else if (const auto* l = d.liste()) {
    for (const auto& v : *l) {
      if (derinlikAsildi(v, kalan - 1)) return true;
    }
  }
  return false;
}

// Words the error for a part the caller has already rejected: an empty part gets its own code, and
// any other is taken to start with '$'.
DepoHata alanAdiHatasi(std::string_view parca) {
  if (parca.empty()) return gecersizHata("FieldPath field names may not be empty strings.", 15998);
  return gecersizHata("FieldPath field names may not start with '$'.", 16410);
}

// Splits a dotted path into its parts. "a.bc" gives "a" from position 0, then bas moves to 2 and
// the rest, "bc", ends the loop. Empty parts, as in "a..b" or an empty path, are refused.
Expected<std::vector<std::string>> alanYoluParcala(std::string_view yol) {
  std::vector<std::string> parcalar;
  // Without this test a trailing dot would still fail in the loop, but with the empty-name error
  // in place of this one.
  if (!yol.empty() && yol.back() == '.') return gecersizHata("FieldPath must not end with a '.'.", 40353);
  std::size_t bas = 0;
  while (true) {
    // Tested before a part is added, so a path of exactly kAzamiIfadeDerinligi parts is accepted.
    // The limit also bounds the steps yolIzle takes through nested documents.
    if (parcalar.size() == static_cast<std::size_t>(kAzamiIfadeDerinligi)) {
      return DepoHata{DepoKod::sinir, 15,
                      "FieldPath is too long: more than " + std::to_string(kAzamiIfadeDerinligi) + " parts"};
    }
    const std::size_t nokta = yol.find('.', bas);
    const std::string_view parca = yol.substr(bas, nokta == std::string_view::npos ? yol.npos : nokta - bas);
    if (parca.empty() || parca[0] == '$') return alanAdiHatasi(parca);
    parcalar.emplace_back(parca);
    if (nokta == std::string_view::npos) return parcalar;
    bas = nokta + 1;
  }
}

namespace {

bool asciiHarfMi(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Names a pipeline may bind (`as`, $let): a lower-case letter or a non-ASCII
// byte first, then letters, digits and '_'.
Expected<Bos> degiskenAdiDogrula(std::string_view ad) {
  if (ad.empty()) return gecersizHata("empty variable names are not allowed", 16869);
  // The byte is compared as unsigned because char may be signed, and bytes from 0x80 up would then
  // be negative and fail the test.
  const auto ilk = static_cast<unsigned char>(ad[0]);
  if (!((ilk >= 'a' && ilk <= 'z') || ilk >= 0x80)) {
    return gecersizHata("'" + std::string(ad) + "' starts with an invalid character for a user variable name",
                        16870);
  }
  for (char c : ad) {
    const auto u = static_cast<unsigned char>(c);
    if (!(asciiHarfMi(c) || (c >= '0' && c <= '9') || c == '_' || u >= 0x80)) {
      return gecersizHata("'" + std::string(ad) + "' contains an invalid character for a variable name: '" +
                              std::string(1, c) + "'",
                          16871);
    }
  }
  return Bos{};
}

// Sorts a text into a constant, a "$$" variable with an optional path, or a "$" field path. Names
// are resolved here, at compile time, so an undefined variable fails before any document is read
// and evaluation needs only the slot number.
Expected<DugumPtr> metinDerle(const std::string& s, Kapsam& kapsam) {
  if (s.empty() || s[0] != '$') return sabitDugum(NorvelDeger(s));
  if (s.size() >= 2 && s[1] == '$') {
    const std::string_view govde = std::string_view(s).substr(2);
    const std::size_t nokta = govde.find('.');
    // Without a dot, nokta is npos and substr takes the whole text: "$$v.a.b" gives the name "v"
    // and the path "a.b", while "$$v" gives "v" and no path.
    const std::string_view ad = govde.substr(0, nokta);
    std::vector<std::string> parcalar;
    if (nokta != std::string_view::npos) {
      auto p = alanYoluParcala(govde.substr(nokta + 1));
      if (!p) return p.error();
      parcalar = std::move(*p);
    }
    if (ad.empty()) return gecersizHata("empty variable names are not allowed", 16869);
    // ROOT and CURRENT both compile to the document being evaluated, with source -1.
    if (ad == "ROOT" || ad == "CURRENT") return DugumPtr(std::make_shared<YolDugumu>(-1, std::move(parcalar)));
    // Any path written after $$REMOVE is checked above and then dropped, since there is nothing to
    // walk into.
    if (ad == "REMOVE") return DugumPtr(std::make_shared<EksikDugum>());
    if (auto slot = kapsam.bul(ad)) return DugumPtr(std::make_shared<YolDugumu>(*slot, std::move(parcalar)));
    return gecersizHata("Use of undefined variable: " + std::string(ad), 17276);
  }
  if (s.size() == 1) return gecersizHata("'$' by itself is not a valid FieldPath", 16872);
  auto p = alanYoluParcala(std::string_view(s).substr(1));
  if (!p) return p.error();
  return DugumPtr(std::make_shared<YolDugumu>(-1, std::move(*p)));
}

const IslemTablosu& islemTablosu();

// ---------------------------------------------------------------- operators

Expected<DugumPtr> literalDerle(std::string_view, const NorvelDeger& arguman, Kapsam&, int derinlik) {
  // The argument does not pass through ifadeDerle, which counts depth elsewhere, so the levels
  // still left are checked here.
  if (derinlikAsildi(arguman, kAzamiIfadeDerinligi - derinlik)) return derinlikHatasi();
  return sabitDugum(arguman);
}

// {$rand: {}}: a double drawn uniformly from [0, 1), anew at every
// evaluation.
class RastgeleDugumu final : public Ifade::Dugum {
 public:
  DegerSonuc hesapla(Baglam&) const override {
    // One generator per thread: drawing a number changes its state, and this way concurrent
    // evaluations share none of it. It is seeded once, at the first use in each thread.
    thread_local std::mt19937_64 uretec{std::random_device{}()};
    return deger(std::uniform_real_distribution<double>(0.0, 1.0)(uretec));
  }
};

Expected<DugumPtr> rastgeleDerle(std::string_view, const NorvelDeger& arguman, Kapsam&, int) {
  const NorvelMap* m = arguman.map();
  // Only an empty object is accepted; an empty array has no map and is refused as well.
  if (m == nullptr || !m->empty()) return gecersizHata("$rand not expecting arguments", 3040500);
  return DugumPtr(std::make_shared<RastgeleDugumu>());
}

// Serves both $and (ve_ true) and $or (ve_ false). The result is always a boolean, never the
// argument that decided it.
class VeDugumu final : public Ifade::Dugum {
 public:
  VeDugumu(bool ve, std::vector<DugumPtr> a) : ve_(ve), a_(std::move(a)) {}
  DegerSonuc hesapla(Baglam& b) const override {
    // Stops at the first argument that decides the answer, as MongoDB does.
    for (const auto& x : a_) {
      auto v = x->hesapla(b);
      if (!v) return v;
      // For $and a false argument differs from ve_ and gives false; for $or a true argument
      // differs from ve_ and gives true. Later arguments are not evaluated, so their errors do not
      // appear.
      if (dogruMu(*v) != ve_) return deger(!ve_);
    }
    // Reached when no argument decided, which includes an empty list: $and of nothing is true and
    // $or of nothing is false.
    return deger(ve_);
  }

 private:
  bool ve_;
  std::vector<DugumPtr> a_;
};

Expected<DugumPtr> veVeyaDerle(std::string_view ad, const NorvelDeger& arguman, Kapsam& k, int derinlik) {
  auto a = argumanlariDerle(ad, arguman, k, derinlik, 0, -1);
  if (!a) return a.error();
  return DugumPtr(std::make_shared<VeDugumu>(ad == "$and", std::move(*a)));
}

// Evaluates the condition and then only the chosen branch, so a condition can shield a branch that
// would fail for some documents.
class KosulDugumu final : public Ifade::Dugum {
 public:
  KosulDugumu(DugumPtr eger, DugumPtr ise, DugumPtr degilse)
      : eger_(std::move(eger)), ise_(std::move(ise)), degilse_(std::move(degilse)) {}
  DegerSonuc hesapla(Baglam& b) const override {
    auto k = eger_->hesapla(b);
    if (!k) return k;
    return dogruMu(*k) ? ise_->hesapla(b) : degilse_->hesapla(b);
  }

 private:
  DugumPtr eger_, ise_, degilse_;
};

Expected<DugumPtr> kosulDerle(std::string_view ad, const NorvelDeger& arguman, Kapsam& k, int derinlik) {
  const auto* m = arguman.map();
  // An object whose first key does not start with '$' is the named form. An object such as {$op:
  // ...} is one positional argument and fails the count of three below; an empty object is taken
  // as the named form and reports the missing 'if'.
  if (m != nullptr && (m->empty() || m->front().first.empty() || m->front().first[0] != '$')) {
    DugumPtr parca[3];
    static constexpr const char* kAdlar[] = {"if", "then", "else"};
    for (const auto& [anahtar, v] : *m) {
      const auto* bulunan = std::find(std::begin(kAdlar), std::end(kAdlar), anahtar);
      if (bulunan == std::end(kAdlar)) return gecersizHata("Unrecognized parameter to $cond: " + anahtar, 17083);
      auto d = ifadeDerle(v, k, derinlik + 1);
      if (!d) return d.error();
      // The position of the key in kAdlar picks the slot, so kAdlar, kKodlar and the constructor
      // call below must keep the same order.
      parca[bulunan - std::begin(kAdlar)] = std::move(*d);
    }
    static constexpr int kKodlar[] = {17080, 17081, 17082};
    for (int i = 0; i < 3; ++i) {
      // A slot still null means its key was not given. A branch written as null is different: it
      // compiles to a constant node.
      if (!parca[i]) return gecersizHata("Missing '" + std::string(kAdlar[i]) + "' parameter to $cond", kKodlar[i]);
    }
    return DugumPtr(std::make_shared<KosulDugumu>(parca[0], parca[1], parca[2]));
  }
  auto a = argumanlariDerle(ad, arguman, k, derinlik, 3, 3);
  if (!a) return a.error();
  return DugumPtr(std::make_shared<KosulDugumu>((*a)[0], (*a)[1], (*a)[2]));
}

// Returns the first argument that is neither missing nor null. The last one is the fallback and is
// returned whatever it holds, null, missing or an error.
class IfNullDugumu final : public Ifade::Dugum {
 public:
  explicit IfNullDugumu(std::vector<DugumPtr> a) : a_(std::move(a)) {}
  DegerSonuc hesapla(Baglam& b) const override {
    // Written as i + 1 < size so that the last argument is left to the return below. The compiler
    // guarantees at least two arguments, which a_.back() relies on.
    for (std::size_t i = 0; i + 1 < a_.size(); ++i) {
      auto v = a_[i]->hesapla(b);
      if (!v) return v;
      if (*v && !(*v)->bosMu()) return v;
    }
    return a_.back()->hesapla(b);
  }

 private:
  std::vector<DugumPtr> a_;
};

Expected<DugumPtr> ifNullDerle(std::string_view ad, const NorvelDeger& arguman, Kapsam& k, int derinlik) {
  auto a = argumanlariDerle(ad, arguman, k, derinlik, 0, -1);
  if (!a) return a.error();
  // The count is checked here and not through argumanlariDerle, whose generic error would carry
  // another code.
  if (a->size() < 2) {
    return gecersizHata("$ifNull needs at least two arguments, had: " + std::to_string(a->size()), 1257300);
  }
  return DugumPtr(std::make_shared<IfNullDugumu>(std::move(*a)));
}

class SwitchDugumu final : public Ifade::Dugum {
 public:
  SwitchDugumu(std::vector<std::pair<DugumPtr, DugumPtr>> dallar, DugumPtr varsayilan)
      : dallar_(std::move(dallar)), varsayilan_(std::move(varsayilan)) {}
  DegerSonuc hesapla(Baglam& b) const override {
    // Branches are tried in order and the first true case wins; later cases and the other results
    // are not evaluated.
    for (const auto& [durum, sonuc] : dallar_) {
      auto v = durum->hesapla(b);
      if (!v) return v;
      if (dogruMu(*v)) return sonuc->hesapla(b);
    }
    // A null varsayilan_ means no default was written. That is accepted when compiling and becomes
    // an error only for an input that matches no branch.
    if (!varsayilan_) {
      return gecersizHata("$switch could not find a matching branch for an input, and no default was specified.",
                          40066);
    }
    return varsayilan_->hesapla(b);
  }

 private:
  std::vector<std::pair<DugumPtr, DugumPtr>> dallar_;
  DugumPtr varsayilan_;
};

Expected<DugumPtr> switchDerle(std::string_view, const NorvelDeger& arguman, Kapsam& k, int derinlik) {
  const auto* m = arguman.map();
  if (m == nullptr) {
    return gecersizHata("$switch requires an object as an argument, found: " + std::string(mongoTurAdi(arguman)),
                        40060);
  }
  std::vector<std::pair<DugumPtr, DugumPtr>> dallar;
  DugumPtr varsayilan;
  for (const auto& [anahtar, v] : *m) {
    if (anahtar == "branches") {
      const auto* liste = v.liste();
      if (liste == nullptr) {
        return gecersizHata("$switch expected an array for 'branches', found: " + std::string(mongoTurAdi(v)),
                            40061);
      }
      for (const auto& dal : *liste) {
        const auto* dm = dal.map();
        if (dm == nullptr) {
          return gecersizHata("$switch expected each branch to be an object, found: " +
                                  std::string(mongoTurAdi(dal)),
                              40062);
        }
        DugumPtr durum, sonuc;
        for (const auto& [da, dv] : *dm) {
          if (da != "case" && da != "then") {
            return gecersizHata("$switch found an unknown argument to a branch: " + da, 40063);
          }
          // Depth grows by two because the expression sits inside both the array and the branch
          // object.
          auto d = ifadeDerle(dv, k, derinlik + 2);
          if (!d) return d.error();
          (da == "case" ? durum : sonuc) = std::move(*d);
        }
        if (!durum) return gecersizHata("$switch requires each branch have a 'case' expression", 40064);
        if (!sonuc) return gecersizHata("$switch requires each branch have a 'then' expression.", 40065);
        dallar.emplace_back(std::move(durum), std::move(sonuc));
      }
    } else if (anahtar == "default") {
      auto d = ifadeDerle(v, k, derinlik + 1);
      if (!d) return d.error();
      varsayilan = std::move(*d);
    } else {
      return gecersizHata("$switch found an unknown argument: " + anahtar, 40067);
    }
  }
  // Covers both an absent 'branches' key and an empty array, whether or not a default is given.
  if (dallar.empty()) return gecersizHata("$switch requires at least one branch.", 40068);
  return DugumPtr(std::make_shared<SwitchDugumu>(std::move(dallar), std::move(varsayilan)));
}

class LetDugumu final : public Ifade::Dugum {
 public:
  LetDugumu(std::vector<std::pair<int, DugumPtr>> atamalar, DugumPtr govde)
      : atamalar_(std::move(atamalar)), govde_(std::move(govde)) {}
  DegerSonuc hesapla(Baglam& b) const override {
    // Every value is computed in the outer scope before any is bound.
    std::vector<Deger> degerler;
    degerler.reserve(atamalar_.size());
    for (const auto& [slot, ifade] : atamalar_) {
      auto v = ifade->hesapla(b);
      if (!v) return v;
      // A missing value is kept as an empty entry, so the variable is bound but reads as missing.
      degerler.push_back(std::move(*v));
    }
    for (std::size_t i = 0; i < atamalar_.size(); ++i) {
      const auto slot = static_cast<std::size_t>(atamalar_[i].first);
      // The slot vector grows on demand and may move its contents, so slots are reached by index
      // and no reference to one is held across an evaluation.
      if (b.degiskenler.size() <= slot) b.degiskenler.resize(slot + 1);
      b.degiskenler[slot] = std::move(degerler[i]);
    }
    return govde_->hesapla(b);
  }

 private:
  std::vector<std::pair<int, DugumPtr>> atamalar_;
  DugumPtr govde_;
};

Expected<DugumPtr> letDerle(std::string_view, const NorvelDeger& arguman, Kapsam& k, int derinlik) {
  const auto* m = arguman.map();
  if (m == nullptr) return gecersizHata("$let only supports an object as its argument", 16874);
  // The keys may come in any order, so both parts are only noted here and compiled later; the body
  // cannot be compiled before the names in 'vars' are in scope.
  const NorvelDeger* degiskenler = nullptr;
  const NorvelDeger* govde = nullptr;
  for (const auto& [anahtar, v] : *m) {
    if (anahtar == "vars") {
      degiskenler = &v;
    } else if (anahtar == "in") {
      govde = &v;
    } else {
      return gecersizHata("Unrecognized parameter to $let: " + anahtar, 16875);
    }
  }
  if (degiskenler == nullptr) return gecersizHata("Missing 'vars' parameter to $let", 16876);
  if (govde == nullptr) return gecersizHata("Missing 'in' parameter to $let", 16877);
  const auto* vm = degiskenler->map();
  if (vm == nullptr) return gecersizHata("invalid parameter: expected an object (vars)", 10065);
  // All values are compiled before any name enters the scope. In {x: 1, y: "$$x"} the y therefore
  // refers to an outer x, or is an undefined variable if there is none.
  std::vector<std::pair<std::string, DugumPtr>> derlenen;
  for (const auto& [ad, v] : *vm) {
    auto dogru = degiskenAdiDogrula(ad);
    if (!dogru) return dogru.error();
    auto d = ifadeDerle(v, k, derinlik + 2);
    if (!d) return d.error();
    derlenen.emplace_back(ad, std::move(*d));
  }
  std::vector<std::pair<int, DugumPtr>> atamalar;
  // Adds the names in order and keeps the slot each one receives, so evaluation never looks up a
  // name.
  for (auto& [ad, d] : derlenen) atamalar.emplace_back(k.ekle(ad), std::move(d));
  auto g = ifadeDerle(*govde, k, derinlik + 1);
  // The names leave the scope before the error test, so the scope is balanced even when the body
  // fails to compile.
  k.cikar(atamalar.size());
  if (!g) return g.error();
  return DugumPtr(std::make_shared<LetDugumu>(std::move(atamalar), std::move(*g)));
}

// $filter and $map share their shape: an input array, a variable bound to
// each element, and one expression evaluated per element.
class DonguDugumu final : public Ifade::Dugum {
 public:
  // sinir is null for $map and for a $filter written without 'limit'.
  DonguDugumu(bool filtre, DugumPtr girdi, int slot, DugumPtr govde, DugumPtr sinir)
      : filtre_(filtre), girdi_(std::move(girdi)), slot_(slot), govde_(std::move(govde)), sinir_(std::move(sinir)) {}

  DegerSonuc hesapla(Baglam& b) const override {
    auto g = girdi_->hesapla(b);
    if (!g) return g;
    if (!*g || (*g)->bosMu()) return bos();
    // The list belongs to g, so g must stay alive and unmoved until the loop has ended.
    const auto* liste = (*g)->liste();
    if (liste == nullptr) {
      return filtre_ ? gecersizHata("input to $filter must be an array not " + std::string(mongoTurAdi(*g)), 28651)
                     : gecersizHata("input to $map must be an array not " + std::string(mongoTurAdi(*g)), 16883);
    }
    std::size_t enFazla = liste->size();
    if (sinir_) {
      auto s = sinir_->hesapla(b);
      if (!s) return s;
      // A limit that evaluates to null or to a missing value means no limit.
      if (*s && !(*s)->bosMu()) {
        const auto n = (*s)->sayi();
        // The range test is negated as a whole so that NaN, for which every comparison is false,
        // is refused too. 2.0 is accepted as 2, while 2.5 differs from its truncated value and
        // fails.
        if (!n || !(*n >= -2147483648.0 && *n <= 2147483647.0) || *n != std::trunc(*n)) {
          return gecersizHata("$filter: limit must be represented as a 32-bit integral value: " + degerYazi(*s),
                              327392);
        }
        if (*n < 1) return gecersizHata("$filter: limit must be greater than 0: " + degerYazi(*s), 327391);
        // The value is known to be at least 1 here, so the cast to an unsigned size cannot wrap.
        enFazla = std::min(enFazla, static_cast<std::size_t>(*n));
      }
    }
    const auto slot = static_cast<std::size_t>(slot_);
    if (b.degiskenler.size() <= slot) b.degiskenler.resize(slot + 1);
    NorvelListe sonuc;
    for (const auto& e : *liste) {
      // Tested before the condition runs: with a limit of 2, no further element is evaluated once
      // two have been kept, and errors in later elements do not appear.
      if (filtre_ && sonuc.size() >= enFazla) break;
      // Each step is charged before the body runs, so nested loops over large arrays run out of
      // budget even when they keep nothing.
      if (!b.harca(kDonguAdimMaliyeti)) return butceHatasi();
      // The slot is indexed anew on each round because a nested $let or loop in the body may have
      // enlarged the vector.
      b.degiskenler[slot] = e;
      auto v = govde_->hesapla(b);
      if (!v) return v;
      if (filtre_) {
        // The element itself is kept, not the value of the condition.
        if (dogruMu(*v)) sonuc.push_back(e);
      } else {
        // A missing result becomes null, so $map returns as many elements as it was given.
        sonuc.push_back(*v ? std::move(**v) : NorvelDeger(nullptr));
      }
    }
    return deger(std::move(sonuc));
  }

 private:
  bool filtre_;
  DugumPtr girdi_;
  int slot_;
  DugumPtr govde_;
  DugumPtr sinir_;
};

// Compiles both operators. They differ in the name of the body key ("cond" or "in"), in the error
// codes, and in 'limit', which only $filter accepts.
Expected<DugumPtr> donguDerle(std::string_view ad, const NorvelDeger& arguman, Kapsam& k, int derinlik) {
  const bool filtre = ad == "$filter";
  const std::string islem(ad);
  const auto* m = arguman.map();
  if (m == nullptr) {
    return gecersizHata(islem + " only supports an object as its argument", filtre ? 28646 : 16878);
  }
  const NorvelDeger* girdi = nullptr;
  const NorvelDeger* govde = nullptr;
  const NorvelDeger* sinir = nullptr;
  // Without 'as' the element is reached as "$$this".
  std::string degisken = "this";
  const char* govdeAdi = filtre ? "cond" : "in";
  for (const auto& [anahtar, v] : *m) {
    if (anahtar == "input") {
      girdi = &v;
    } else if (anahtar == govdeAdi) {
      govde = &v;
    } else if (anahtar == "as") {
      if (v.metin() == nullptr) {
        return gecersizHata(islem + " requires that 'as' be a string, found: " + std::string(mongoTurAdi(v)), 16866);
      }
      degisken = *v.metin();
    } else if (filtre && anahtar == "limit") {
      sinir = &v;
    } else {
      return gecersizHata("Unrecognized parameter to " + islem + ": " + anahtar, filtre ? 28647 : 16879);
    }
  }
  if (girdi == nullptr) return gecersizHata("Missing 'input' parameter to " + islem, filtre ? 28648 : 16880);
  if (govde == nullptr) {
    return gecersizHata("Missing '" + std::string(govdeAdi) + "' parameter to " + islem, filtre ? 28650 : 16882);
  }
  auto dogru = degiskenAdiDogrula(degisken);
  if (!dogru) return dogru.error();
  // The input and the limit are compiled before the loop variable is added, so neither can refer
  // to it; at run time they are also evaluated before the slot is written.
  auto g = ifadeDerle(*girdi, k, derinlik + 1);
  if (!g) return g.error();
  DugumPtr s;
  if (sinir != nullptr) {
    auto sd = ifadeDerle(*sinir, k, derinlik + 1);
    if (!sd) return sd.error();
    s = std::move(*sd);
  }
  const int slot = k.ekle(degisken);
  auto gv = ifadeDerle(*govde, k, derinlik + 1);
  // Done before the error test, so that a failed body does not leave the variable in the scope.
  k.cikar(1);
  if (!gv) return gv.error();
  return DugumPtr(std::make_shared<DonguDugumu>(filtre, std::move(*g), slot, std::move(*gv), std::move(s)));
}

class ConvertDugumu final : public Ifade::Dugum {
 public:
  ConvertDugumu(DugumPtr girdi, DugumPtr hedef, DugumPtr hataDurumu, DugumPtr nullDurumu)
      : girdi_(std::move(girdi)),
        hedef_(std::move(hedef)),
        hataDurumu_(std::move(hataDurumu)),
        nullDurumu_(std::move(nullDurumu)) {}

  // Both the input and the target are evaluated before the null tests, so an error in 'to' shows
  // even for a null input. If both are null, the input decides and onNull applies.
  DegerSonuc hesapla(Baglam& b) const override {
    auto g = girdi_->hesapla(b);
    if (!g) return g;
    auto h = hedef_->hesapla(b);
    if (!h) return h;
    if (!*g || (*g)->bosMu()) return nullDurumu_ ? nullDurumu_->hesapla(b) : bos();
    if (!*h || (*h)->bosMu()) return bos();
    auto ad = hedefAdi(**h);
    if (!ad) return ad.error();
    auto sonuc = donustur(*g, *ad);
    // Only a failed conversion leads to onError. An error raised while evaluating the input, or an
    // unknown target type, is returned as it is.
    if (!sonuc && hataDurumu_ && sonuc.error().mongoKodu == 241) return hataDurumu_->hesapla(b);
    return sonuc;
  }

 private:
  // Turns the 'to' value into one of the names donustur knows, from a text or from a BSON type
  // number: both "int" and 16 give "int". Checking the name here reports a bad target before the
  // conversion starts.
  static Expected<std::string> hedefAdi(const NorvelDeger& h) {
    if (const auto* s = h.metin()) {
      static constexpr std::string_view kAdlar[] = {"double", "string", "objectId", "bool", "date", "int", "long", "decimal"};
      if (std::find(std::begin(kAdlar), std::end(kAdlar), *s) != std::end(kAdlar)) return *s;
      return gecersizHata("Unknown type name: " + *s, 2);
    }
    if (const auto n = h.sayi()) {
      const double v = *n;
      if (v == 1) return std::string("double");
      if (v == 2) return std::string("string");
      if (v == 7) return std::string("objectId");
      if (v == 8) return std::string("bool");
      if (v == 9) return std::string("date");
      if (v == 16) return std::string("int");
      if (v == 18) return std::string("long");
      if (v == 19) return std::string("decimal");
      return gecersizHata("In $convert, numeric value for 'to' does not correspond to a BSON type: " + degerYazi(h),
                          2);
    }
    return gecersizHata("$convert's 'to' argument must be a string or number, but is " +
                            std::string(mongoTurAdi(h)),
                        2);
  }

  DugumPtr girdi_, hedef_, hataDurumu_, nullDurumu_;
};

Expected<DugumPtr> convertDerle(std::string_view, const NorvelDeger& arguman, Kapsam& k, int derinlik) {
  const auto* m = arguman.map();
  if (m == nullptr) {
    return gecersizHata("$convert expects an object of named arguments but found: " +
                            std::string(mongoTurAdi(arguman)),
                        2);
  }
  DugumPtr girdi, hedef, hataDurumu, nullDurumu;
  for (const auto& [anahtar, v] : *m) {
    // Points at the variable the key belongs to, so the compile step below is written once for all
    // four.
    DugumPtr* yer = nullptr;
    if (anahtar == "input") yer = &girdi;
    else if (anahtar == "to") yer = &hedef;
    else if (anahtar == "onError") yer = &hataDurumu;
    else if (anahtar == "onNull") yer = &nullDurumu;
    else return gecersizHata("$convert found an unknown argument: " + anahtar, 2);
    auto d = ifadeDerle(v, k, derinlik + 1);
    if (!d) return d.error();
    *yer = std::move(*d);
  }
  // onError and onNull may stay null, which hesapla reads as not given; the input and the target
  // are used without a test and must exist.
  if (!girdi) return gecersizHata("Missing 'input' parameter to $convert", 2);
  if (!hedef) return gecersizHata("Missing 'to' parameter to $convert", 2);
  return DugumPtr(std::make_shared<ConvertDugumu>(std::move(girdi), std::move(hedef), std::move(hataDurumu),
                                                  std::move(nullDurumu)));
}

// $getField, $setField and $unsetField: a field by its literal name, which
// may hold dots or start with '$' (names a field path cannot reach).
class AlanDugumu final : public Ifade::Dugum {
 public:
  enum class Tur { al, ayarla, sil };
  AlanDugumu(Tur tur, std::string alan, DugumPtr girdi, DugumPtr deger)
      : tur_(tur), alan_(std::move(alan)), girdi_(std::move(girdi)), deger_(std::move(deger)) {}

  DegerSonuc hesapla(Baglam& b) const override {
    auto g = girdi_->hesapla(b);
    if (!g) return g;
    // $getField keeps the difference between a missing input, which stays missing, and null; the
    // other two operators return null for both.
    if (!*g || (*g)->bosMu()) return tur_ == Tur::al && !*g ? eksik() : bos();
    const NorvelMap* m = (*g)->map();
    if (m == nullptr) {
      const char* ad = tur_ == Tur::al ? "$getField" : (tur_ == Tur::ayarla ? "$setField" : "$unsetField");
      return gecersizHata(std::string(ad) + " requires 'input' to evaluate to type Object, but got " +
                              std::string(mongoTurAdi(*g)),
                          tur_ == Tur::al ? 3041705 : 4161105);
    }
    if (tur_ == Tur::al) {
      const NorvelDeger* v = m->bul(alan_);
      return v ? deger(*v) : eksik();
    }
    // The change is made on a copy, so the evaluated input is left as it was.
    NorvelMap sonuc = *m;
    Deger yeni;
    if (tur_ == Tur::ayarla) {
      auto v = deger_->hesapla(b);
      if (!v) return v;
      yeni = std::move(*v);
    }
    // yeni is empty in two cases: $unsetField, which has no value expression, and $setField whose
    // value came out missing. Both delete the field.
    if (yeni) {
      sonuc.ayarla(alan_, std::move(*yeni));
    } else {
      sonuc.sil(alan_);  // $$REMOVE, or $unsetField
    }
    // The whole new document is charged to the budget, since each use makes another full copy.
    if (!b.harca(yaklasikBoyut(sonuc))) return butceHatasi();
    return deger(NorvelDeger(std::move(sonuc)));
  }

 private:
  Tur tur_;
  std::string alan_;
  DugumPtr girdi_, deger_;
};

Expected<DugumPtr> alanIslemiDerle(std::string_view ad, const NorvelDeger& arguman, Kapsam& k, int derinlik) {
  const auto tur = ad == "$getField" ? AlanDugumu::Tur::al
                                     : (ad == "$setField" ? AlanDugumu::Tur::ayarla : AlanDugumu::Tur::sil);
  const NorvelDeger* alan = nullptr;
  const NorvelDeger* girdi = nullptr;
  // This local hides the deger() helper inside the function.
  const NorvelDeger* deger = nullptr;
  // An object with the single key $literal is not a set of named arguments but the short form
  // {$getField: {$literal: "a"}}, so it goes to the next branch. For $setField and $unsetField
  // that branch is an error.
  if (const auto* m = arguman.map(); m != nullptr && !(m->size() == 1 && m->begin()->first == "$literal")) {
    for (const auto& [anahtar, v] : *m) {
      if (anahtar == "field") alan = &v;
      else if (anahtar == "input") girdi = &v;
      else if (anahtar == "value" && tur == AlanDugumu::Tur::ayarla) deger = &v;
      else return gecersizHata(std::string(ad) + " found an unknown argument: " + anahtar, 3041701);
    }
  } else if (tur == AlanDugumu::Tur::al) {
    alan = &arguman;  // {$getField: "name"}
  } else {
    return gecersizHata(std::string(ad) + " only supports an object as its argument", 4161100);
  }
  if (alan == nullptr) return gecersizHata(std::string(ad) + " requires 'field' to be specified", 3041702);
  if (tur != AlanDugumu::Tur::al && girdi == nullptr) {
    return gecersizHata(std::string(ad) + " requires 'input' to be specified", 4161102);
  }
  if (tur == AlanDugumu::Tur::ayarla && deger == nullptr) {
    return gecersizHata("$setField requires 'value' to be specified", 4161103);
  }
  // The name is a constant: a text that is no field path, or a $literal.
  const std::string* ad_ = alan->metin();
  // $literal is the way to name a field that starts with '$': {$literal: "$price"} gives the name
  // "$price", while the bare text "$price" is refused as a field path. A $literal that holds no
  // text leaves ad_ null and is refused below.
  if (const auto* lm = alan->map(); lm != nullptr && lm->size() == 1 && lm->begin()->first == "$literal") {
    ad_ = lm->begin()->second.metin();
  } else if (ad_ != nullptr && !ad_->empty() && (*ad_)[0] == '$') {
    ad_ = nullptr;
  }
  if (ad_ == nullptr) {
    return gecersizHata(std::string(ad) + " requires 'field' to evaluate to a constant, but got a non-constant argument",
                        4161106);
  }
  // Without 'input' the field is read from the current document. Only $getField can get here that
  // way, since the other two were refused above.
  auto g = ifadeDerle(girdi ? *girdi : NorvelDeger("$$CURRENT"), k, derinlik + 1);
  if (!g) return g.error();
  DugumPtr d;
  if (deger) {
    auto dd = ifadeDerle(*deger, k, derinlik + 1);
    if (!dd) return dd.error();
    d = std::move(*dd);
  }
  return DugumPtr(std::make_shared<AlanDugumu>(tur, *ad_, std::move(*g), std::move(d)));
}

// These entries set only the compile function. nesneDerle returns through it before it looks at
// the argument bounds or fn, so the zeros and the null are not used.
void kontrolIslemleriEkle(IslemTablosu& t) {
  t["$getField"] = {nullptr, 0, 0, &alanIslemiDerle};
  t["$setField"] = {nullptr, 0, 0, &alanIslemiDerle};
  t["$unsetField"] = {nullptr, 0, 0, &alanIslemiDerle};
  t["$literal"] = {nullptr, 0, 0, &literalDerle};
  t["$rand"] = {nullptr, 0, 0, &rastgeleDerle};
  t["$and"] = {nullptr, 0, 0, &veVeyaDerle};
  t["$or"] = {nullptr, 0, 0, &veVeyaDerle};
  t["$cond"] = {nullptr, 0, 0, &kosulDerle};
  t["$ifNull"] = {nullptr, 0, 0, &ifNullDerle};
  t["$switch"] = {nullptr, 0, 0, &switchDerle};
  t["$let"] = {nullptr, 0, 0, &letDerle};
  t["$filter"] = {nullptr, 0, 0, &donguDerle};
  t["$map"] = {nullptr, 0, 0, &donguDerle};
  t["$convert"] = {nullptr, 0, 0, &convertDerle};
}

const IslemTablosu& islemTablosu() {
  // Built once, at the first call, and read-only afterwards; the language makes the initialisation
  // of a local static thread-safe. The keys live as long as the program, so views of them stay
  // valid.
  static const IslemTablosu tablo = [] {
    IslemTablosu t;
    kontrolIslemleriEkle(t);
    genelIslemleriEkle(t);
    tarihIslemleriEkle(t);
    return t;
  }();
  return tablo;
}

// The first key decides what an object is: with a leading '$' it is an operator call, otherwise a
// document to build. {a: 1, $add: [...]} is thus read as a document, and the '$' name is refused
// in the loop below.
Expected<DugumPtr> nesneDerle(const NorvelMap& m, Kapsam& kapsam, int derinlik) {
  if (!m.empty() && !m.front().first.empty() && m.front().first[0] == '$') {
    // An operator object holds the operator and nothing else, so a second key is an error whatever
    // its name.
    if (m.size() != 1) {
      return gecersizHata("an expression definition must contain exactly one field, the name of the "
                          "expression. Found " +
                              std::to_string(m.size()) + " fields in " + degerYazi(NorvelDeger(m)),
                          15983);
    }
    const auto& [ad, arguman] = m.front();
    const auto& tablo = islemTablosu();
    const auto it = tablo.find(ad);
    if (it == tablo.end()) return gecersizHata("Unrecognized expression '" + ad + "'", 168);
    const IslemTanimi& t = it->second;
    // An operator with its own compile function takes the raw argument and checks the shape
    // itself; the others get their arguments compiled and counted first.
    if (t.ozel != nullptr) return t.ozel(it->first, arguman, kapsam, derinlik);
    auto a = argumanlariDerle(it->first, arguman, kapsam, derinlik, t.enAz, t.enCok);
    if (!a) return a.error();
    return islemDugumu(t.fn, std::move(*a));
  }
  std::vector<std::pair<std::string, DugumPtr>> alanlar;
  alanlar.reserve(m.size());
  for (const auto& [ad, v] : m) {
    if (ad.empty() || ad[0] == '$') return alanAdiHatasi(ad);
    // A dotted name is refused, not expanded, so {"a.b": 1} does not build a nested document.
    if (ad.find('.') != std::string::npos) {
      return gecersizHata("FieldPath field names may not contain '.'.", 16412);
    }
    auto d = ifadeDerle(v, kapsam, derinlik + 1);
    if (!d) return d.error();
    alanlar.emplace_back(ad, std::move(*d));
  }
  return DugumPtr(std::make_shared<NesneDugumu>(std::move(alanlar)));
}

}  // namespace

DugumPtr sabitDugum(NorvelDeger d) { return std::make_shared<SabitDugum>(std::move(d)); }

DugumPtr islemDugumu(IslemFn fn, std::vector<DugumPtr> argumanlar) {
  return std::make_shared<IslemDugumu>(fn, std::move(argumanlar));
}

// Picks the wording from the bounds: equal bounds mean an exact count, a negative enCok means no
// upper bound, and anything else is a range, which has its own code.
DepoHata sayiHatasi(std::string_view ad, int enAz, int enCok, std::size_t verilen) {
  const std::string islem(ad);
  if (enAz == enCok) {
    return gecersizHata("Expression " + islem + " takes exactly " + std::to_string(enAz) + " arguments. " +
                            std::to_string(verilen) + " were passed in.",
                        16020);
  }
  if (enCok < 0) {
    return gecersizHata("Expression " + islem + " takes at least " + std::to_string(enAz) + " arguments. " +
                            std::to_string(verilen) + " were passed in.",
                        16020);
  }
  return gecersizHata("Expression " + islem + " takes at least " + std::to_string(enAz) + " arguments, and at most " +
                          std::to_string(enCok) + ", but " + std::to_string(verilen) + " were passed in.",
                      28667);
}

// Compiles an operator's arguments and checks their number. An array is the argument list, and any
// other value is a single argument, so {$op: "$a"} equals {$op: ["$a"]}. To pass one array as an
// argument it must be wrapped: {$op: [[1, 2]]}.
Expected<std::vector<DugumPtr>> argumanlariDerle(std::string_view ad, const NorvelDeger& arguman, Kapsam& kapsam,
                                                 int derinlik, int enAz, int enCok) {
  std::vector<DugumPtr> sonuc;
  auto ekle = [&](const NorvelDeger& v) -> Expected<Bos> {
    auto d = ifadeDerle(v, kapsam, derinlik + 1);
    if (!d) return d.error();
    sonuc.push_back(std::move(*d));
    return Bos{};
  };
  if (const auto* liste = arguman.liste()) {
    sonuc.reserve(liste->size());
    for (const auto& e : *liste) {
      auto r = ekle(e);
      if (!r) return r.error();
    }
  } else {
    auto r = ekle(arguman);
    if (!r) return r.error();
  }
  const auto n = static_cast<int>(sonuc.size());
  // The count is tested after compiling, so an error inside an argument is reported ahead of a
  // wrong number of them.
  if (n < enAz || (enCok >= 0 && n > enCok)) return sayiHatasi(ad, enAz, enCok, sonuc.size());
  return sonuc;
}

// The entry of the recursive compiler: objects go through nesneDerle, which comes back here for
// each nested expression with a larger derinlik. Values that are not text, object or array become
// constants.
Expected<DugumPtr> ifadeDerle(const NorvelDeger& ifade, Kapsam& kapsam, int derinlik) {
  // Bounds the recursion of the compiler, and with it the nesting of the node tree that hesapla
  // later descends.
  if (derinlik > kAzamiIfadeDerinligi) return derinlikHatasi();
  if (const auto* s = ifade.metin()) return metinDerle(*s, kapsam);
  if (const auto* m = ifade.map()) return nesneDerle(*m, kapsam, derinlik);
  if (const auto* l = ifade.liste()) {
    std::vector<DugumPtr> ogeler;
    ogeler.reserve(l->size());
    for (const auto& e : *l) {
      auto d = ifadeDerle(e, kapsam, derinlik + 1);
      if (!d) return d.error();
      ogeler.push_back(std::move(*d));
    }
    return DugumPtr(std::make_shared<DiziDugumu>(std::move(ogeler)));
  }
  return sabitDugum(ifade);
}

}  // namespace depo::toplama

namespace depo {

Expected<Ifade> Ifade::Derle(const norvel::NorvelDeger& ifade) {
  // Compilation starts with an empty scope, so at the top level only the built-in "$$" names are
  // known.
  toplama::Kapsam kapsam;
  auto d = toplama::ifadeDerle(ifade, kapsam, 0);
  if (!d) return d.error();
  Ifade sonuc;
  sonuc.kok_ = std::move(*d);
  return sonuc;
}

Expected<std::optional<norvel::NorvelDeger>> Ifade::degerlendir(const norvel::NorvelMap& belge) const {
  // An Ifade that was not filled by Derle has no root and evaluates to a missing value.
  if (!kok_) return std::optional<norvel::NorvelDeger>();
  // Each evaluation gets its own Baglam, so variables bound for one document cannot be seen while
  // evaluating the next.
  toplama::Baglam b(belge);
  return kok_->hesapla(b);
}

bool dogruMu(const std::optional<norvel::NorvelDeger>& deger) noexcept { return toplama::dogruMu(deger); }

}  // namespace depo
