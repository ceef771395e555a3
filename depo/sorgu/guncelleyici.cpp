/*
 * Turns a MongoDB-style update document into a list of checked operations and applies that list to
 * documents. Derle validates operators, paths and operands, rejects overlapping paths and sorts
 * the operations so that fields are created in a fixed order. uygula runs them one after another
 * on a copy of the document, first expanding array placeholders into concrete paths, and moves the
 * copy back only if no step failed, an existing _id stayed the same and something changed. The
 * applying helpers share one scheme: kapBul walks to the container of a path's last part, yaprak
 * looks that part up and yaz stores it. Errors are return values, and a successful step also
 * answers whether it changed anything, which adds up to the result of uygula.
 */
#include "depo/sorgu/guncelleyici.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "depo/deger/karsilastir.h"
#include "depo/deger/ondalik.h"
#include "depo/sorgu/eslestirici.h"
#include "depo/sorgu/internal/ortak.h"
#include "depo/deger/yol.h"

namespace depo {

using norvel::DegerTuru;
using norvel::NorvelDeger;
using norvel::NorvelListe;
using norvel::NorvelMap;
using sorgu_ic::Parcalar;

namespace {

// MongoDB refuses to pad an array past this many elements; without the bound
// {$set: {"a.999999999": 1}} would allocate gigabytes of nulls.
constexpr std::size_t kAzamiDoldurma = 1'500'000;

// A new operator needs an entry here, a row in islecTuru and a case in birUygula. Without that
// case the default there passes it to diziIslemi, whose own default branches treat it as $pullAll.
enum class Tur {
  set,
  unset,
  inc,
  mul,
  min,
  max,
  currentDate,
  setOnInsert,
  rename,
  push,
  addToSet,
  pop,
  pull,
  pullAll,
};

// The compiled form of $push's $sort. butun selects which of the other members count: when true,
// artan gives the direction and alanlar is ignored; when false, only alanlar is used.
struct PushSiralama {
  bool butun = true;  // {$sort: 1}: the elements themselves
  bool artan = true;
  // Entries are in order of significance: a later field decides only when all earlier ones tie.
  // The bool is true for ascending.
  std::vector<std::pair<std::string, bool>> alanlar;  // {$sort: {a: 1, "b.c": -1}}
};

}  // namespace

// One operator on one path, so {$set: {a: 1, b: 2}} compiles into two of these. Which of the later
// members carry meaning depends on tur.
struct Guncelleyici::Islem {
  Tur tur = Tur::set;
  std::string yol;
  // The appliers call back() and uygula reads the first part without checking, so this must never
  // be empty; yolDogrula refuses the empty path for that reason.
  Parcalar parcalar;
  // The operand as given. $set, $setOnInsert, $inc, $mul, $min and $max read it when applied; the
  // array operators work from ekler, cekme or bastan instead.
  NorvelDeger deger;
  // $rename
  std::string hedef;
  // Besides being the place $rename writes to, this is the path the operation is sorted by, see
  // siraYolu.
  Parcalar hedefParcalar;
  // $push and $addToSet
  NorvelListe ekler;
  // $slice: zero or more keeps that many elements from the front, a negative number keeps that
  // many from the end. nullopt means no trimming, which is not the same as 0, since 0 empties the
  // array.
  std::optional<std::int64_t> dilim;
  // $position: where ekler goes in. A negative number counts back from the end, and nullopt
  // appends.
  std::optional<std::int64_t> konum;
  std::optional<PushSiralama> siralama;
  // $pull
  std::shared_ptr<const DegerEslestirici> cekme;
  // $pop
  bool bastan = false;
  // The path holds "$", "$[]" or "$[<id>]": expanded per document.
  bool yerTutucu = false;
};

// The compiled arrayFilters: identifier -> condition on {<id>: element}.
struct Guncelleyici::DiziFiltresi {
  // The name between the brackets of "$[<id>]". diziFiltreleriDerle keeps it non-empty and unique
  // within one update, so "$[]", whose name is empty, can never pick up a filter.
  std::string kimlik;
  Eslestirici kosul;
};

namespace {

using Islem = Guncelleyici::Islem;

// The result converts both to Expected<T> and to std::optional<DepoHata>, so functions of either
// kind can return it directly.
DepoHata hata(std::string mesaj, int kod) { return DepoHata{DepoKod::gecersiz, kod, std::move(mesaj)}; }

// The no-op test of MongoDB is binary equality: 1 and 1.0 differ (the type
// changes), and so do documents with the same fields in another order. A
// clock reading equals the date it is stored as.
bool ikiliEsit(const NorvelDeger& a, const NorvelDeger& b) {
  const auto ta = a.tur();
  const auto tb = b.tur();
  // Both date kinds are folded together before the type comparison below; otherwise a clock
  // reading would always count as a change against the date already stored.
  const bool aTarih = ta == DegerTuru::tarih || ta == DegerTuru::saat;
  const bool bTarih = tb == DegerTuru::tarih || tb == DegerTuru::saat;
  if (aTarih && bTarih) return karsilastir(a, b) == 0;
  if (ta != tb) return false;
  switch (ta) {
    case DegerTuru::ondalik: {
      const double x = *a.al<double>();
      const double y = *b.al<double>();
      // Comparing bytes instead of using == makes 0.0 and -0.0 differ, so that write is kept, and
      // makes a NaN equal to an identical NaN, so writing it again is a no-op.
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case DegerTuru::liste: {
      const auto& x = *a.liste();
      const auto& y = *b.liste();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!ikiliEsit(x[i], y[i])) return false;
      }
      return true;
    }
    case DegerTuru::map: {
      const auto& x = *a.map();
      const auto& y = *b.map();
      if (x.size() != y.size()) return false;
      // Walks both documents in step, so field order matters: {a: 1, b: 2} and {b: 2, a: 1}
      // already differ at the first name. The size check above is what lets j go without an end
      // test.
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (i->first != j->first || !ikiliEsit(i->second, j->second)) return false;
      }
      return true;
    }
    default: return a == b;
  }
}

// Joins the first n parts with dots: for a.b.c and n = 2 it gives "a.b", and for n = 0 the empty
// string. n must not exceed p.size().
std::string yolBirlestir(const Parcalar& p, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) s += '.';
    s += p[i];
  }
  return s;
}

// Splits and checks a path before anything else looks at it. Placeholders pass here whatever the
// operator; Derle applies the further rules about where they may stand.
Expected<Parcalar> yolDogrula(const std::string& yol) {
  if (yol.empty()) return hata("An empty update path is not valid.", 56);
  Parcalar p = yolParcala(yol);
  for (const auto& parca : p) {
    if (parca.empty()) {
      return hata("The update path '" + yol + "' contains an empty field name, which is not allowed.", 56);
    }
    if (parca[0] == '$') {
      // "$" (the position the query matched), "$[]" (every element) and
      // "$[<id>]" (the elements its array filter accepts) are resolved
      // against each document when the update is applied.
      if (parca == "$" || (parca.size() >= 3 && parca[1] == '[' && parca.back() == ']')) continue;
      return hata("The dollar ($) prefixed field '" + parca + "' in '" + yol + "' is not valid for storage.", 52);
    }
  }
  return p;
}

// Has to accept the same spellings as the test in yolDogrula. If the two drift apart, a part could
// pass validation and then be used as a literal field name.
bool yerTutucuMu(std::string_view parca) {
  return parca == "$" || (parca.size() >= 3 && parca[0] == '$' && parca[1] == '[' && parca.back() == ']');
}

// Computed once per operation in Derle, so that uygula can skip the expansion for ordinary paths.
bool yerTutuculu(const Parcalar& p) {
  return std::any_of(p.begin(), p.end(), [](const std::string& s) { return yerTutucuMu(s); });
}

// Paths of one update must not overlap: {$set: {a: 1}, $inc: {"a.b": 1}}
// has no order in which both make sense.
class CakismaAgaci {
 public:
  // The text names the path being added and the shorter of the two.
  std::optional<DepoHata> ekle(const Parcalar& p) {
    // Follows the parts from the root of a prefix tree. Meeting a finished path on the way means
    // an earlier path is a prefix of this one: after "a", adding "a.b" stops at i = 1 and reports
    // the conflict at "a".
    Dugum* d = &kok_;
    for (std::size_t i = 0; i < p.size(); ++i) {
      if (d->uc) return cakisma(p, yolBirlestir(p, i));
      d = &d->cocuklar[p[i]];
    }
    // The opposite case and the duplicate: after "a.b", adding "a" ends on a node that has
    // children, and adding "a.b" again ends on one already marked.
    if (d->uc || !d->cocuklar.empty()) return cakisma(p, yolBirlestir(p, p.size()));
    d->uc = true;
    return std::nullopt;
  }

 private:
  // uc marks the end of an added path. A marked node has no children, because ekle refuses to go
  // past one and refuses to mark a node that has some.
  struct Dugum {
    bool uc = false;
    std::map<std::string, Dugum> cocuklar;
  };
  static DepoHata cakisma(const Parcalar& p, const std::string& yer) {
    return hata("Updating the path '" + yolBirlestir(p, p.size()) + "' would create a conflict at '" + yer + "'", 40);
  }
  Dugum kok_;
};

// Accepts whole numbers of any of the three native number types, so 5 and 5.0 both give 5 while
// 5.5 is refused. n is left untouched when the answer is false.
bool tamSayiMi(const NorvelDeger& v, std::int64_t& n) {
  if (const auto* i = v.al<std::int32_t>()) {
    n = *i;
    return true;
  }
  if (const auto* l = v.al<std::int64_t>()) {
    n = *l;
    return true;
  }
  if (const auto* d = v.al<double>()) {
    // The bound lies just below 2^63 (about 9.22e18), so the cast that follows always fits. The
    // isfinite test comes first and rules out NaN and the infinities.
    if (std::isfinite(*d) && *d == std::trunc(*d) && std::fabs(*d) < 9.2e18) {
      n = static_cast<std::int64_t>(*d);
      return true;
    }
  }
  return false;
}

// Compiles the $push form with modifiers. The caller must have checked that $each exists, since
// the pointer is used without a test. The order of the clauses in the document does not matter:
// they are only stored here, and diziIslemi applies them as insert, sort, slice.
std::optional<DepoHata> pushDerle(Islem& is, const NorvelMap& m) {
  const auto* each = m.bul("$each");
  if (each->liste() == nullptr) {
    return hata("The argument to $each in $push must be an array but it was of type: " +
                    std::string(sorgu_ic::mongoTurAdi(*each)),
                2);
  }
  is.ekler = *each->liste();
  for (const auto& [k, v] : m) {
    if (k == "$each") continue;
    std::int64_t n = 0;
    if (k == "$slice") {
      if (!tamSayiMi(v, n)) {
        return hata("The value for $slice must be an integer value but was given type: " +
                        std::string(sorgu_ic::mongoTurAdi(v)),
                    2);
      }
      is.dilim = n;
    } else if (k == "$position") {
      if (!tamSayiMi(v, n)) {
        return hata("The value for $position must be an integer value, not of type: " +
                        std::string(sorgu_ic::mongoTurAdi(v)),
                    2);
      }
      is.konum = n;
    } else if (k == "$sort") {
      const std::string gecersiz =
          "The $sort is invalid: use 1/-1 to sort the whole element, or {field:1/-1} to sort embedded fields";
      PushSiralama s;
      std::int64_t yon = 0;
      // A number sorts whole elements; a non-empty document sorts by its fields. Anything else, {}
      // included, gets the same error text.
      if (tamSayiMi(v, yon)) {
        if (yon != 1 && yon != -1) return hata(gecersiz, 2);
        s.artan = yon == 1;
      } else if (const auto* alanlar = v.map(); alanlar != nullptr && !alanlar->empty()) {
        s.butun = false;
        for (const auto& [alan, y] : *alanlar) {
          if (!tamSayiMi(y, yon) || (yon != 1 && yon != -1)) return hata(gecersiz, 2);
          // Rejects field names that cannot be walked as a path: empty ones, ones starting with a
          // dollar, and ones with an empty part in the middle such as "a..b".
          if (alan.empty() || alan[0] == '$' || alan.find("..") != std::string::npos) return hata(gecersiz, 2);
          s.alanlar.emplace_back(alan, yon == 1);
        }
      } else {
        return hata(gecersiz, 2);
      }
      is.siralama = std::move(s);
    } else {
      return hata("Unrecognized clause in $push: " + k, 2);
    }
  }
  return std::nullopt;
}

// Checks the operand and stores it in the form the operator needs when applied, so a malformed
// update fails before it touches a document. is.tur, is.yol and is.parcalar must be set
// beforehand, as the error texts and the $rename checks read them. Operators that take any value,
// such as $set and $unset, reach the default.
std::optional<DepoHata> islenenDerle(Islem& is, const NorvelDeger& v) {
  switch (is.tur) {
    case Tur::inc:
    case Tur::mul:
      if (!v.sayiMi() && v.tur() != DegerTuru::decimal128) {
        return hata(std::string(is.tur == Tur::inc ? "Cannot increment" : "Cannot multiply") +
                        " with non-numeric argument: " + sorgu_ic::ogeMetni(is.yol, v),
                    14);
      }
      break;
    case Tur::currentDate: {
      // Tests that the operand is a boolean, not that it is true, so {$currentDate: {a: false}}
      // sets the date as well.
      if (v.mantiksal() != nullptr) break;
      const auto* m = v.map();
      const NorvelDeger* t = m != nullptr && m->size() == 1 ? m->bul("$type") : nullptr;
      if (t != nullptr && t->metin() != nullptr && *t->metin() == "date") break;
      if (t != nullptr && t->metin() != nullptr && *t->metin() == "timestamp") {
        // The value model has no BSON timestamp; storing a date instead would
        // hand back another type than the one asked for.
        return hata("$currentDate with $type 'timestamp' is not supported by the embedded store", 2);
      }
      return hata(is.yol + " is not valid type for $currentDate. Please use a boolean ('true') or a $type "
                           "expression ({$type: 'timestamp/date'}).",
                  2);
    }
    case Tur::rename: {
      const auto* hedef = v.metin();
      if (hedef == nullptr) {
        return hata("The 'to' field for $rename must be a string: " + is.yol + ": " + sorgu_ic::degerMetni(v), 2);
      }
      auto p = yolDogrula(*hedef);
      if (!p) return std::move(p).error();
      if (*hedef == is.yol) {
        return hata("The source and target field for $rename must differ: " + is.yol + ": \"" + *hedef + "\"", 2);
      }
      // Orders the two paths by length so that std::equal never reads past the shorter one.
      // Renaming "a" to "a.b" gives the prefix [a] of [a, b] and is refused, and so is the
      // reverse; in both, one field would lie inside the other.
      const auto& kisa = p->size() < is.parcalar.size() ? *p : is.parcalar;
      const auto& uzun = p->size() < is.parcalar.size() ? is.parcalar : *p;
      if (std::equal(kisa.begin(), kisa.end(), uzun.begin())) {
        return hata("The source and target field for $rename must not be on the same path: " + is.yol + ": \"" +
                        *hedef + "\"",
                    2);
      }
      is.hedef = *hedef;
      is.hedefParcalar = std::move(*p);
      break;
    }
    case Tur::push:
      if (const auto* m = v.map(); m != nullptr && m->var("$each")) return pushDerle(is, *m);
      // Without $each the operand is a single element even if it is a list: pushing [1, 2] adds
      // one nested array, not two numbers.
      is.ekler = NorvelListe{v};
      break;
    case Tur::addToSet:
      if (const auto* m = v.map(); m != nullptr && m->var("$each")) {
        const auto* each = m->bul("$each");
        if (each->liste() == nullptr) {
          return hata("The argument to $each in $addToSet must be an array but it was of type " +
                          std::string(sorgu_ic::mongoTurAdi(*each)),
                      2);
        }
        // $addToSet has no modifiers, so unlike $push it refuses anything next to $each.
        if (m->size() != 1) return hata("Found unexpected fields after $each in $addToSet: " + sorgu_ic::degerMetni(v), 2);
        is.ekler = *each->liste();
      } else {
        is.ekler = NorvelListe{v};
      }
      break;
    case Tur::pop: {
      std::int64_t n = 0;
      if (!v.sayiMi() || !tamSayiMi(v, n) || (n != 1 && n != -1)) {
        return hata("$pop expects 1 or -1, found: " + sorgu_ic::degerMetni(v), 9);
      }
      // -1 removes the first element and 1 the last.
      is.bastan = n == -1;
      break;
    }
    case Tur::pull: {
      auto e = DegerEslestirici::Derle(v);
      if (!e) return std::move(e).error();
      // Held through a shared pointer, so the per-path copies of the operation made in uygula
      // share one compiled condition.
      is.cekme = std::make_shared<const DegerEslestirici>(std::move(*e));
      break;
    }
    case Tur::pullAll:
      if (v.liste() == nullptr) {
        return hata("$pullAll requires an array argument but was given a " + std::string(sorgu_ic::mongoTurAdi(v)), 2);
      }
      // For $pullAll, ekler holds the values to remove rather than values to add.
      is.ekler = *v.liste();
      break;
    default: break;
  }
  return std::nullopt;
}

// Maps the operator name to its kind; nullopt lets Derle report the unknown modifier. Names match
// exactly, including case.
std::optional<Tur> islecTuru(std::string_view k) {
  struct Ad {
    std::string_view ad;
    Tur tur;
  };
  static constexpr Ad kIslecler[] = {
      {"$set", Tur::set},         {"$unset", Tur::unset},
      {"$inc", Tur::inc},         {"$mul", Tur::mul},
      {"$min", Tur::min},         {"$max", Tur::max},
      {"$currentDate", Tur::currentDate}, {"$setOnInsert", Tur::setOnInsert},
      {"$rename", Tur::rename},   {"$push", Tur::push},
      {"$addToSet", Tur::addToSet}, {"$pop", Tur::pop},
      {"$pull", Tur::pull},       {"$pullAll", Tur::pullAll},
  };
  for (const auto& a : kIslecler) {
    if (a.ad == k) return a.tur;
  }
  return std::nullopt;
}

// Fields of one document are created in this order: MongoDB applies an
// update's paths sorted by field name, numeric names by their number.
bool yolOnce(const Parcalar& a, const Parcalar& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    // Only the first differing part decides. When both sides are array indexes they compare as
    // numbers, so "a.2" comes before "a.10", which plain text order would reverse.
    auto x = diziIndeksi(a[i]);
    auto y = diziIndeksi(b[i]);
    if (x && y) return *x < *y;
    return a[i] < b[i];
  }
  // One path is a prefix of the other or they are equal; the shorter one goes first.
  return a.size() < b.size();
}

// $rename creates a field at its target, not at its source, so the target path sets its place in
// the creation order.
const Parcalar& siraYolu(const Islem& is) { return is.tur == Tur::rename ? is.hedefParcalar : is.parcalar; }

// ---------------------------------------------------------------- applying

// The container a path's last part lives in, with the name and value of the
// element it is (for error texts).
struct Kap {
  // Exactly one of m and l is set. Both point into the document being updated, so a Kap goes stale
  // once a container above it is changed.
  NorvelMap* m = nullptr;
  NorvelListe* l = nullptr;
  std::string ad;
  // Used only for error texts, by kapMetni.
  const NorvelDeger* deger = nullptr;  // nullptr for the document itself
};

std::string kapMetni(const Kap& k) {
  if (k.deger == nullptr) return "the document";
  return sorgu_ic::ogeMetni(k.ad, *k.deger);
}

// Reports that alan cannot be created under k, either because k is a list and alan is no index, or
// because k holds a scalar.
DepoHata olusturulamaz(const std::string& alan, const Kap& k) {
  return hata("Cannot create field '" + alan + "' in element " + kapMetni(k), 28);
}

// Makes room for index n in a list, padding with nulls like MongoDB.
std::optional<DepoHata> doldur(NorvelListe& l, std::size_t n) {
  // The first comparison keeps the unsigned subtraction from wrapping when the index already
  // exists. The limit applies to the number of added elements, not to the final size: index 5 in a
  // list of 2 has a gap of 3.
  if (n >= l.size() && n - l.size() > kAzamiDoldurma) {
    return hata("can't backfill array to larger than " + std::to_string(kAzamiDoldurma) + " elements", 2);
  }
  while (l.size() <= n) l.emplace_back(nullptr);
  return std::nullopt;
}

// Walks to the container of the last part. olustur: missing documents on the
// way are created (and list indexes padded); otherwise a missing or scalar
// step answers nullopt (nothing to do). diziYasak: the path may not cross an
// array ($rename).
Expected<std::optional<Kap>> kapBul(NorvelMap& belge, const Parcalar& p, bool olustur, bool diziYasak,
                                    std::string_view diziHatasi) {
  // Starts at the document itself and stops one part short of the end, so for a one-part path the
  // loop does not run and the document is the container.
  Kap k;
  k.m = &belge;
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    const std::string& parca = p[i];
    NorvelDeger* cocuk = nullptr;
    if (k.m != nullptr) {
      cocuk = k.m->bul(parca);
      if (cocuk == nullptr) {
        if (!olustur) return std::optional<Kap>();
        // A missing name in a document always becomes a document, even when the next part looks
        // like an index: setting "a.0" on {} gives {a: {"0": ...}}, not an array.
        k.m->ekleSona(parca, NorvelMap{});
        // Looks the field up again after inserting, because ekleSona's result is not used and a
        // pointer to the new value is needed.
        cocuk = k.m->bul(parca);
      }
    } else {
      auto n = diziIndeksi(parca);
      if (!n) {
        if (!olustur) return std::optional<Kap>();
        return olusturulamaz(parca, k);
      }
      if (*n >= k.l->size()) {
        if (!olustur) return std::optional<Kap>();
        // doldur leaves a null at index n; it is then replaced by an empty document so that the
        // walk can go on into it.
        if (auto h = doldur(*k.l, *n)) return std::move(*h);
        (*k.l)[*n] = NorvelMap{};
      }
      cocuk = &(*k.l)[*n];
    }
    Kap sonraki;
    sonraki.ad = parca;
    sonraki.deger = cocuk;
    if (auto* m = cocuk->map()) {
      sonraki.m = m;
    } else if (auto* l = cocuk->liste()) {
      // Checked for every step before the last part, so with diziYasak set, a Kap that comes back
      // always has m set. yenidenAdlandir relies on that.
      if (diziYasak) {
        return hata(std::string(diziHatasi) + ", '" + yolBirlestir(p, p.size()) + "' in doc with " +
                        sorgu_ic::ogeMetni(parca, *cocuk),
                    2);
      }
      sonraki.l = l;
    } else {
      // The value here is neither a document nor a list. Creating operators fail instead of
      // overwriting it: {a: 5} with {$set: {"a.b": 1}} is an error. A null counts as such a value
      // too.
      if (!olustur) return std::optional<Kap>();
      return olusturulamaz(p[i + 1], sonraki);
    }
    k = std::move(sonraki);
  }
  // With olustur set, every path through the function ends here or in an error, never in nullopt.
  // That is why creating callers may dereference the inner optional without testing it.
  return std::optional<Kap>(std::move(k));
}

// Looks up the last part without creating anything. In a list, a part that is no index and an
// index past the end both give nullptr, and yaz tells the two apart afterwards.
NorvelDeger* yaprak(const Kap& k, const std::string& parca) {
  if (k.m != nullptr) return k.m->bul(parca);
  auto n = diziIndeksi(parca);
  if (!n || *n >= k.l->size()) return nullptr;
  return &(*k.l)[*n];
}

// Sets the last part, creating it. Answers whether anything changed.
Expected<bool> yaz(const Kap& k, const std::string& parca, NorvelDeger v) {
  if (NorvelDeger* eski = yaprak(k, parca)) {
    // Writing an identical value reports no change, and that is how a $set of the stored value
    // ends up as a no-op for the whole update.
    if (ikiliEsit(*eski, v)) return false;
    *eski = std::move(v);
    return true;
  }
  if (k.m != nullptr) {
    k.m->ekleSona(parca, std::move(v));
    return true;
  }
  auto n = diziIndeksi(parca);
  // Fields cannot be created in a list by name, so {a: [1]} with {$set: {"a.x": 1}} fails here.
  if (!n) return olusturulamaz(parca, k);
  if (auto h = doldur(*k.l, *n)) return std::move(*h);
  (*k.l)[*n] = std::move(v);
  return true;
}

std::string idMetni(const NorvelMap& belge) {
  const auto* id = belge.bul("_id");
  return id == nullptr ? "{}" : "{_id: " + sorgu_ic::degerMetni(*id) + "}";
}

// Precondition: d holds an int32 or an int64. The second access is dereferenced without a test, so
// aritmetik handles the double and decimal128 cases before calling it.
std::int64_t tamsayi(const NorvelDeger& d) {
  if (const auto* i = d.al<std::int32_t>()) return *i;
  return *d.al<std::int64_t>();
}

// int32 stays int32 until it overflows (then int64), int64 until it
// overflows (then double); a double on either side gives a double; a
// decimal128 on either side gives a decimal128 (a double enters with its 15
// leading digits, as MongoDB converts it).
NorvelDeger aritmetik(const NorvelDeger& a, const NorvelDeger& b, bool carp) {
  // Both operands must be numeric. islenenDerle has checked the one from the update and birUygula
  // the stored one.
  if (a.tur() == DegerTuru::decimal128 || b.tur() == DegerTuru::decimal128) {
    const Ondalik x = ondalikSayidan(a);
    const Ondalik y = ondalikSayidan(b);
    return carp ? ondalikCarp(x, y) : ondalikTopla(x, y);
  }
  if (a.tur() == DegerTuru::ondalik || b.tur() == DegerTuru::ondalik) {
    return carp ? *a.sayi() * *b.sayi() : *a.sayi() + *b.sayi();
  }
  const std::int64_t x = tamsayi(a);
  const std::int64_t y = tamsayi(b);
  std::int64_t r = 0;
  // The builtins compute in 64 bits and report overflow without undefined behaviour. On overflow r
  // is discarded and the result is computed again in doubles.
  const bool tasti = carp ? __builtin_mul_overflow(x, y, &r) : __builtin_add_overflow(x, y, &r);
  if (tasti) {
    return carp ? static_cast<double>(x) * static_cast<double>(y) : static_cast<double>(x) + static_cast<double>(y);
  }
  // Narrows back only when both inputs were int32: 2147483647 + 1 gives the int64 2147483648,
  // while int64 1 + int32 1 stays int64.
  if (a.tur() == DegerTuru::int32 && b.tur() == DegerTuru::int32 && r >= std::numeric_limits<std::int32_t>::min() &&
      r <= std::numeric_limits<std::int32_t>::max()) {
    return static_cast<std::int32_t>(r);
  }
  return r;
}

// What $mul stores in a missing field: a zero of the multiplier's type, so multiplying by an int64
// creates an int64 0. The default covers doubles.
NorvelDeger sifir(const NorvelDeger& tur) {
  switch (tur.tur()) {
    case DegerTuru::int32: return std::int32_t{0};
    case DegerTuru::int64: return std::int64_t{0};
    // 0 times the multiplier, which keeps its exponent (0 * 1.50 is 0.00).
    case DegerTuru::decimal128: return ondalikCarp(Ondalik::IntDen(0), *tur.al<Ondalik>());
    default: return 0.0;
  }
}

// Uses karsilastir, the ordering comparison, and not the stricter ikiliEsit: membership is about
// equal values, not about identical stored form.
bool listedeVar(const NorvelListe& l, const NorvelDeger& v) {
  for (const auto& e : l) {
    if (karsilastir(e, v) == 0) return true;
  }
  return false;
}

void pushSirala(NorvelListe& l, const PushSiralama& s) {
  if (s.butun) {
    // A stable sort keeps elements that compare equal in their array order, with newly pushed ones
    // wherever the insertion put them.
    std::stable_sort(l.begin(), l.end(), [&](const NorvelDeger& a, const NorvelDeger& b) {
      const int r = karsilastir(a, b);
      return s.artan ? r < 0 : r > 0;
    });
    return;
  }
  auto anahtar = [](const NorvelDeger& e, const std::string& alan) -> NorvelDeger {
    const auto* m = e.map();
    // Elements that are not documents, and documents without the field, sort as null instead of
    // failing.
    if (m == nullptr) return nullptr;
    auto v = siralamaDegeri(*m, alan);
    return v ? std::move(*v) : NorvelDeger(nullptr);
  };
  std::stable_sort(l.begin(), l.end(), [&](const NorvelDeger& a, const NorvelDeger& b) {
    for (const auto& [alan, artan] : s.alanlar) {
      const int r = siralamaKarsilastir(anahtar(a, alan), anahtar(b, alan), artan);
      // siralamaKarsilastir receives the direction itself, so a negative result means "a first"
      // for descending fields too and must not be flipped again here.
      if (r != 0) return r < 0;
    }
    return false;
  });
}

void dilimle(NorvelListe& l, std::int64_t n) {
  const auto boyut = static_cast<std::int64_t>(l.size());
  // With five elements, 2 keeps the first two and -2 erases the first 5 - 2 = 3, which keeps the
  // last two. A count at or beyond the size leaves the list alone.
  if (n >= 0) {
    if (n < boyut) l.resize(static_cast<std::size_t>(n));
  } else if (-n < boyut) {
    l.erase(l.begin(), l.begin() + (boyut + n));
  }
}

// Runs $push, $addToSet, $pop, $pull and $pullAll. Only the first two create a missing array; for
// the others an absent field means there is nothing to do. An existing value that is not an array
// is an error for all five.
Expected<bool> diziIslemi(NorvelMap& belge, const Islem& is) {
  const bool olustur = is.tur == Tur::push || is.tur == Tur::addToSet;
  auto kap = kapBul(belge, is.parcalar, olustur, false, "");
  if (!kap) return std::move(kap).error();
  if (!*kap) return false;
  const Kap& k = **kap;
  const std::string& son = is.parcalar.back();
  NorvelDeger* hedef = yaprak(k, son);
  if (hedef == nullptr) {
    if (!olustur) return false;
    auto r = yaz(k, son, NorvelListe{});
    if (!r) return r;
    // Fetched again because yaz reports only whether it changed something, not where the new list
    // lives.
    hedef = yaprak(k, son);
  }
  NorvelListe* l = hedef->liste();
  if (l == nullptr) {
    const std::string tur(sorgu_ic::mongoTurAdi(*hedef));
    switch (is.tur) {
      case Tur::push:
        return hata("The field '" + son + "' must be an array but is of type " + tur + " in document " +
                        idMetni(belge),
                    2);
      case Tur::addToSet:
        return hata("Cannot apply $addToSet to non-array field. Field named '" + son + "' has non-array type " + tur,
                    2);
      case Tur::pop:
        return hata("Path '" + is.yol + "' contains an element of non-array type '" + tur + "'", 14);
      case Tur::pull: return hata("Cannot apply $pull to a non-array value", 2);
      default: return hata("Cannot apply $pullAll to a non-array value", 2);
    }
  }
  const std::size_t onceki = l->size();
  switch (is.tur) {
    case Tur::push: {
      // Sorting or slicing can change the content while the size stays the same, so the old list
      // is kept for an element-wise comparison. Pushing 5 onto [1, 2] with $slice 2 gives [1, 2]
      // again and counts as no change. Without these modifiers the copy is skipped and the size is
      // enough.
      const NorvelListe eski = is.siralama || is.dilim ? *l : NorvelListe{};
      std::size_t yer = l->size();
      if (is.konum) {
        const auto boyut = static_cast<std::int64_t>(l->size());
        std::int64_t p = *is.konum;
        // With five elements, -2 inserts at index 3 and -9 is clamped to 0; the next line clamps 7
        // to 5, which appends.
        if (p < 0) p = std::max<std::int64_t>(0, boyut + p);
        yer = static_cast<std::size_t>(std::min(p, boyut));
      }
      l->insert(l->begin() + static_cast<std::ptrdiff_t>(yer), is.ekler.begin(), is.ekler.end());
      // Sorting must come before slicing, so that the slice keeps the lowest or highest elements
      // rather than whichever were inserted first.
      if (is.siralama) pushSirala(*l, *is.siralama);
      if (is.dilim) dilimle(*l, *is.dilim);
      if (is.siralama || is.dilim) {
        if (eski.size() != l->size()) return true;
        for (std::size_t i = 0; i < eski.size(); ++i) {
          if (!ikiliEsit(eski[i], (*l)[i])) return true;
        }
        return false;
      }
      return l->size() != onceki;
    }
    case Tur::addToSet:
      for (const auto& v : is.ekler) {
        // Checks against the growing list, so duplicates inside $each collapse as well: adding [2,
        // 2] to [1] gives [1, 2]. Duplicates already stored remain.
        if (!listedeVar(*l, v)) l->push_back(v);
      }
      return l->size() != onceki;
    case Tur::pop:
      if (l->empty()) return false;
      if (is.bastan) {
        l->erase(l->begin());
      } else {
        l->pop_back();
      }
      return true;
    case Tur::pull:
      l->erase(std::remove_if(l->begin(), l->end(), [&](const NorvelDeger& e) { return is.cekme->eslesir(e); }),
               l->end());
      return l->size() != onceki;
    default:
      l->erase(std::remove_if(l->begin(), l->end(), [&](const NorvelDeger& e) { return listedeVar(is.ekler, e); }),
               l->end());
      return l->size() != onceki;
  }
}

// Takes the value out of the source before walking to the target. The target walk may add fields
// to the same container, which could make v stale, so the value is moved to a local first. If the
// target then fails, the document has already lost the source field; uygula copes by working on a
// copy.
Expected<bool> yenidenAdlandir(NorvelMap& belge, const Islem& is) {
  auto kaynak = kapBul(belge, is.parcalar, false, true, "The source field cannot be an array element");
  if (!kaynak) return std::move(kaynak).error();
  if (!*kaynak) return false;
  const std::string& son = is.parcalar.back();
  NorvelDeger* v = yaprak(**kaynak, son);
  if (v == nullptr) return false;
  NorvelDeger deger = std::move(*v);
  (*kaynak)->m->sil(son);
  auto hedef = kapBul(belge, is.hedefParcalar, true, true, "The destination field cannot be an array element");
  if (!hedef) return std::move(hedef).error();
  auto r = yaz(**hedef, is.hedefParcalar.back(), std::move(deger));
  // The removal alone is a change, so the answer is true even when the target already held an
  // identical value.
  if (!r) return r;
  return true;
}

// Applies one operation whose path has no placeholders left. The result tells whether belge
// changed. On an error belge may be partly changed, for instance by parents kapBul created, so the
// caller has to discard it.
Expected<bool> birUygula(NorvelMap& belge, const Islem& is, bool ekleme, norvel::NorvelTarih simdi) {
  switch (is.tur) {
    case Tur::setOnInsert:
      // Returns before kapBul, so that no empty parent documents are created when the update is
      // not an insert.
      if (!ekleme) return false;
      [[fallthrough]];
    case Tur::set:
    case Tur::currentDate: {
      auto kap = kapBul(belge, is.parcalar, true, false, "");
      if (!kap) return std::move(kap).error();
      // simdi comes from the caller, so every $currentDate in one call stores the same moment.
      NorvelDeger v = is.tur == Tur::currentDate ? NorvelDeger(simdi) : is.deger;
      return yaz(**kap, is.parcalar.back(), std::move(v));
    }
    case Tur::unset: {
      auto kap = kapBul(belge, is.parcalar, false, false, "");
      if (!kap) return std::move(kap).error();
      if (!*kap) return false;
      const Kap& k = **kap;
      // Removing a document field that is not there reports no change through the result of sil.
      if (k.m != nullptr) return k.m->sil(is.parcalar.back());
      // An array element is not removed (that would shift the others): it
      // becomes null, as in MongoDB.
      NorvelDeger* e = yaprak(k, is.parcalar.back());
      if (e == nullptr || e->bosMu()) return false;
      *e = nullptr;
      return true;
    }
    case Tur::inc:
    case Tur::mul: {
      auto kap = kapBul(belge, is.parcalar, true, false, "");
      if (!kap) return std::move(kap).error();
      const std::string& son = is.parcalar.back();
      const NorvelDeger* eski = yaprak(**kap, son);
      // A missing field counts as zero: $inc stores the increment itself, $mul the typed zero from
      // sifir.
      if (eski == nullptr) return yaz(**kap, son, is.tur == Tur::inc ? is.deger : sifir(is.deger));
      if (!eski->sayiMi() && eski->tur() != DegerTuru::decimal128) {
        return hata(std::string("Cannot apply ") + (is.tur == Tur::inc ? "$inc" : "$mul") +
                        " to a value of non-numeric type. " + idMetni(belge) + " has the field '" + son +
                        "' of non-numeric type " + std::string(sorgu_ic::mongoTurAdi(*eski)),
                    14);
      }
      return yaz(**kap, son, aritmetik(*eski, is.deger, is.tur == Tur::mul));
    }
    case Tur::min:
    case Tur::max: {
      auto kap = kapBul(belge, is.parcalar, true, false, "");
      if (!kap) return std::move(kap).error();
      const std::string& son = is.parcalar.back();
      const NorvelDeger* eski = yaprak(**kap, son);
      if (eski != nullptr) {
        const int r = karsilastir(is.deger, *eski);
        // An equal value is not written, so a stored 5 keeps its type when $min or $max brings an
        // equal number of another type. A missing field skips the comparison and takes the
        // operand.
        if (is.tur == Tur::min ? r >= 0 : r <= 0) return false;
      }
      return yaz(**kap, son, is.deger);
    }
    case Tur::rename: return yenidenAdlandir(belge, is);
    default: return diziIslemi(belge, is);
  }
}

}  // namespace

namespace {

// arrayFilters: every filter names one identifier (the first part of each of
// its top-level fields), a lower-case letter followed by letters and digits.
Expected<std::vector<Guncelleyici::DiziFiltresi>> diziFiltreleriDerle(const NorvelListe& filtreler) {
  std::vector<Guncelleyici::DiziFiltresi> sonuc;
  for (const auto& f : filtreler) {
    const NorvelMap* m = f.map();
    if (m == nullptr) {
      return hata("BSON field 'arrayFilters' element must be an object, found: " + sorgu_ic::degerMetni(f), 14);
    }
    std::string kimlik;
    for (const auto& [alan, deger] : *m) {
      if (!alan.empty() && alan[0] == '$') {
        return hata("Cannot use an expression without a top-level field name in arrayFilters", 2);
      }
      // Everything before the first dot: {"e.x": 1, "e.y": 2} names e twice and passes, while
      // {"e.x": 1, "f": 2} names two identifiers and fails.
      const std::string ilk = alan.substr(0, alan.find('.'));
      if (kimlik.empty()) {
        kimlik = ilk;
      } else if (ilk != kimlik) {
        return hata("Error parsing array filter :: caused by :: Expected a single top-level field name, found '" +
                        kimlik + "' and '" + ilk + "'",
                    9);
      }
    }
    // Catches the empty filter {} and also makes the access to kimlik[0] below valid.
    if (kimlik.empty()) return hata("Cannot use an expression without a top-level field name in arrayFilters", 2);
    bool gecerli = kimlik[0] >= 'a' && kimlik[0] <= 'z';
    for (char c : kimlik) {
      gecerli = gecerli && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    }
    if (!gecerli) {
      return hata("Error parsing array filter :: caused by :: The top-level field name must be an alphanumeric "
                  "string beginning with a lowercase letter, found '" +
                      kimlik + "'",
                  2);
    }
    for (const auto& d : sonuc) {
      if (d.kimlik == kimlik) {
        return hata("Found multiple array filters with the same top-level field name " + kimlik, 9);
      }
    }
    // The whole filter is compiled with its identifier still in the field names. yollariAc
    // therefore wraps the tested element as {<id>: element} before matching.
    auto kosul = Eslestirici::Derle(*m);
    if (!kosul) return std::move(kosul).error();
    sonuc.push_back(Guncelleyici::DiziFiltresi{kimlik, std::move(*kosul)});
  }
  return sonuc;
}

// The prefix of `p` before its first "$" part, joined; nullopt without one.
std::optional<std::string> konumOnEki(const Parcalar& p) {
  // For "a.b.$.c" this gives "a.b". "$[]" and "$[<id>]" do not count, as they need no position
  // from the query.
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == "$") return yolBirlestir(p, i);
  }
  return std::nullopt;
}

// Expands the placeholders of `p` against the document: every concrete path
// the update reaches. An array placeholder needs an array at its prefix.
std::optional<DepoHata> yollariAc(const NorvelMap& belge, const Parcalar& p, std::size_t i, Parcalar& simdiki,
                                  const NorvelDeger* deger, std::optional<std::size_t> konum,
                                  const std::vector<Guncelleyici::DiziFiltresi>& filtreler,
                                  std::vector<Parcalar>& cikti) {
  // i is the next part to resolve, simdiki the concrete path so far and deger the value found
  // there, or nullptr if the document has none. Once every part is resolved, the path is copied
  // into cikti.
  if (i == p.size()) {
    cikti.push_back(simdiki);
    return std::nullopt;
  }
  const std::string& parca = p[i];
  auto ileri = [&](std::string ad, const NorvelDeger* alt) -> std::optional<DepoHata> {
    // One path buffer serves the whole recursion, so what is pushed has to be popped again, on
    // errors too.
    simdiki.push_back(std::move(ad));
    auto h = yollariAc(belge, p, i + 1, simdiki, alt, konum, filtreler, cikti);
    simdiki.pop_back();
    return h;
  };
  auto altDeger = [](const NorvelDeger* d, const std::string& ad) -> const NorvelDeger* {
    // A missing value stays missing further down. Plain names and "$" can go on past it, because
    // kapBul may create them later; only the array placeholders insist on an existing list.
    if (d == nullptr) return nullptr;
    if (const NorvelMap* m = d->map()) return m->bul(ad);
    if (const NorvelListe* l = d->liste()) {
      if (auto n = diziIndeksi(ad); n && *n < l->size()) return &(*l)[*n];
    }
    return nullptr;
  };
  if (parca == "$") {
    if (!konum) return hata("The positional operator did not find the match needed from the query.", 2);
    const std::string ad = std::to_string(*konum);
    return ileri(ad, altDeger(deger, ad));
  }
  if (yerTutucuMu(parca)) {
    const NorvelListe* l = deger != nullptr ? deger->liste() : nullptr;
    if (l == nullptr) {
      return hata("The path '" + yolBirlestir(simdiki, simdiki.size()) +
                      "' must exist in the document in order to apply array updates.",
                  2);
    }
    // Cuts "$[" and "]" off: "$[e]" has 4 characters, so one is taken from index 2. "$[]" gives
    // the empty name, finds no filter and therefore accepts every element.
    const std::string kimlik = parca.substr(2, parca.size() - 3);
    const Guncelleyici::DiziFiltresi* filtre = nullptr;
    for (const auto& f : filtreler) {
      if (f.kimlik == kimlik) filtre = &f;
    }
    for (std::size_t j = 0; j < l->size(); ++j) {
      if (filtre != nullptr && !filtre->kosul.eslesir(NorvelMap{{kimlik, (*l)[j]}})) continue;
      // Each accepted element opens its own branch: "a.$[].b" over a two-element array gives a.0.b
      // and a.1.b. An empty array, or one whose elements are all rejected, gives no paths, and the
      // operation does nothing.
      if (auto h = ileri(std::to_string(j), &(*l)[j])) return h;
    }
    return std::nullopt;
  }
  return ileri(parca, altDeger(deger, parca));
}

}  // namespace

Expected<Guncelleyici> Guncelleyici::Derle(const NorvelMap& guncelleme) { return Derle(guncelleme, NorvelListe{}); }

// Compiles in one pass over operators and fields, stopping at the first error. The filters come
// first because each "$[<id>]" is looked up among them.
Expected<Guncelleyici> Guncelleyici::Derle(const NorvelMap& guncelleme, const NorvelListe& diziFiltreleri) {
  if (guncelleme.empty()) return hata("Update document requires atomic operators", 9);
  auto filtreler = diziFiltreleriDerle(diziFiltreleri);
  if (!filtreler) return std::move(filtreler).error();
  // Runs parallel to filtreler and marks the filters some path refers to; the check after the loop
  // rejects leftovers.
  std::vector<bool> kullanildi(filtreler->size(), false);
  std::optional<std::string> konumYolu;
  auto islemler = std::make_shared<std::vector<Islem>>();
  CakismaAgaci agac;
  for (const auto& [islec, islenen] : guncelleme) {
    if (islec.empty() || islec[0] != '$') {
      // A document without operators replaces the stored one: that is
      // replaceOne, not an update.
      return hata("Update document requires atomic operators", 9);
    }
    auto tur = islecTuru(islec);
    if (!tur) return hata("Unknown modifier: " + islec, 9);
    const auto* alanlar = islenen.map();
    if (alanlar == nullptr) {
      return hata("Modifiers operate on fields but we found type " + std::string(sorgu_ic::mongoTurAdi(islenen)) +
                      " instead. For example: {$mod: {<field>: ...}} not {" + islec + ": " +
                      sorgu_ic::degerMetni(islenen) + "}",
                  9);
    }
    for (const auto& [yol, deger] : *alanlar) {
      auto p = yolDogrula(yol);
      if (!p) return std::move(p).error();
      Islem is;
      is.tur = *tur;
      is.yol = yol;
      is.parcalar = std::move(*p);
      is.deger = deger;
      if (auto h = islenenDerle(is, deger)) return std::move(*h);
      is.yerTutucu = yerTutuculu(is.parcalar);
      // Placed after islenenDerle because that call fills hedefParcalar, and before the general
      // placeholder rules because $rename allows no placeholder on either side.
      if (is.tur == Tur::rename && (is.yerTutucu || yerTutuculu(is.hedefParcalar))) {
        return hata("The source field for $rename may not be dynamic: " + yol, 2);
      }
      if (is.yerTutucu) {
        // A placeholder needs an array in front of it. This rule also lets uygula take the first
        // part as a plain field name and start expanding at index 1.
        if (yerTutucuMu(is.parcalar[0])) {
          return hata("Cannot have positional (i.e. '$') element in the first position in path '" + yol + "'", 2);
        }
        if (std::count(is.parcalar.begin(), is.parcalar.end(), "$") > 1) {
          return hata("Too many positional (i.e. '$') elements found in path '" + yol + "'", 2);
        }
        for (const auto& parca : is.parcalar) {
          if (parca == "$" || parca == "$[]" || !yerTutucuMu(parca)) continue;
          const std::string kimlik = parca.substr(2, parca.size() - 3);
          bool bulundu = false;
          for (std::size_t k = 0; k < filtreler->size(); ++k) {
            if ((*filtreler)[k].kimlik == kimlik) {
              kullanildi[k] = true;
              bulundu = true;
            }
          }
          if (!bulundu) {
            return hata("No array filter found for identifier '" + kimlik + "' in path '" + yol + "'", 2);
          }
        }
        // Kept from the first path that holds a "$"; operations without one leave it unset.
        if (!konumYolu) konumYolu = konumOnEki(is.parcalar);
      }
      // Runs on the unsorted operations, so the conflict text names whichever path comes later in
      // the update document.
      if (auto h = agac.ekle(is.parcalar)) return std::move(*h);
      if (is.tur == Tur::rename) {
        // Both ends of a rename occupy their path, so {$rename: {a: "b"}, $set: {b: 1}} is refused
        // at "b".
        if (auto h = agac.ekle(is.hedefParcalar)) return std::move(*h);
      }
      islemler->push_back(std::move(is));
    }
  }
  for (std::size_t k = 0; k < filtreler->size(); ++k) {
    if (!kullanildi[k]) {
      return hata("The array filter for identifier '" + (*filtreler)[k].kimlik + "' was not used in the update " +
                      sorgu_ic::degerMetni(NorvelDeger(guncelleme)),
                  9);
    }
  }
  // The order in the update document no longer matters after this: {$set: {b: 1, a: 2}} on {}
  // creates a before b. Because paths do not overlap, moving operations around does not change
  // what they compute.
  std::stable_sort(islemler->begin(), islemler->end(),
                   [](const Islem& a, const Islem& b) { return yolOnce(siraYolu(a), siraYolu(b)); });
  Guncelleyici g;
  g.islemler_ = std::move(islemler);
  g.filtreler_ = std::make_shared<const std::vector<DiziFiltresi>>(std::move(*filtreler));
  g.konumYolu_ = std::move(konumYolu);
  return g;
}

Expected<bool> Guncelleyici::uygula(NorvelMap& belge, bool ekleme, norvel::NorvelTarih simdi,
                                    std::optional<std::size_t> konum) const {
  // An object without a compiled list has nothing to apply and reports no change.
  if (islemler_ == nullptr) return false;
  // Work on a copy: a failure half way must leave the document as it was.
  NorvelMap yeni = belge;
  bool degisti = false;
  static const std::vector<DiziFiltresi> kBos;
  for (const auto& is : *islemler_) {
    if (!is.yerTutucu) {
      auto r = birUygula(yeni, is, ekleme, simdi);
      if (!r) return r;
      // birUygula has already run when this is evaluated, so the short circuit skips no work; it
      // only keeps an earlier true.
      degisti = *r || degisti;
      continue;
    }
    // The placeholders name elements of the document as it was before this
    // update, as MongoDB resolves them once per document.
    std::vector<Parcalar> yollar;
    Parcalar simdiki;
    // The expansion reads belge while the writes go to yeni, so an earlier operation of this
    // update cannot shift or add the elements a later placeholder selects.
    const NorvelDeger* ilk = belge.bul(is.parcalar[0]);
    simdiki.push_back(is.parcalar[0]);
    if (auto h = yollariAc(belge, is.parcalar, 1, simdiki, ilk, konum, filtreler_ ? *filtreler_ : kBos, yollar)) {
      return *h;
    }
    for (auto& yol : yollar) {
      // A copy for each concrete path, since the compiled operation is reused for other documents.
      // yol is rebuilt so that error texts show the real index, and yerTutucu is cleared because
      // the path is now final.
      Islem somut = is;
      somut.parcalar = std::move(yol);
      somut.yol = yolBirlestir(somut.parcalar, somut.parcalar.size());
      somut.yerTutucu = false;
      auto r = birUygula(yeni, somut, ekleme, simdi);
      if (!r) return r;
      degisti = *r || degisti;
    }
  }
  // Compared once at the end, so it covers every operator and also changes below _id. Setting _id
  // to its identical value passes, while 1 to 1.0 fails because ikiliEsit compares types. A
  // document that had no _id may gain one.
  if (const auto* eskiId = belge.bul("_id")) {
    const auto* yeniId = yeni.bul("_id");
    if (yeniId == nullptr || !ikiliEsit(*eskiId, *yeniId)) {
      return hata("Performing an update on the path '_id' would modify the immutable field '_id'", 66);
    }
  }
  // The only place belge is written. Every earlier return leaves it as it came in.
  if (degisti) belge = std::move(yeni);
  return degisti;
}

}  // namespace depo
