#include "depo/internal/plan.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace depo::ic {

using norvel::DegerTuru;
using norvel::NorvelDeger;
using norvel::NorvelMap;

namespace {

// At most this many key ranges from the cartesian product of $in lists over
// compound index fields; past it the plan uses fewer fields.
constexpr std::size_t kAzamiAralik = 1000;

// One end of a range of values, as the ascending encoding of the value.
struct Sinir {
  std::string bayt;
  bool dahil = true;
};

// Values of one type bracket between two ends; a missing end is the edge of
// the bracket ($gt: 5 reaches every larger number, and no string).
struct DegerAraligi {
  std::uint8_t braket = 0;
  std::optional<Sinir> alt;
  std::optional<Sinir> ust;
  bool nokta() const { return alt && ust && alt->dahil && ust->dahil && alt->bayt == ust->bayt; }
};
using DegerKumesi = std::vector<DegerAraligi>;  // a union of disjoint ranges

bool operatorBelgesi(const NorvelDeger& v) {
  const NorvelMap* m = v.map();
  return m && !m->empty() && !m->front().first.empty() && m->front().first[0] == '$';
}

// Equality with these values means more than equality of index keys: a regex
// matches by pattern, an array or document also matches arrays holding it.
std::optional<DegerAraligi> nokta(const NorvelDeger& v) {
  switch (v.tur()) {
    case DegerTuru::liste:
    case DegerTuru::map:
    case DegerTuru::regex: return std::nullopt;
    default: break;
  }
  std::string b = anahtar(v);
  return DegerAraligi{braket(v), Sinir{b, true}, Sinir{std::move(b), true}};
}

bool aralikDegeri(const NorvelDeger& v) {
  switch (v.tur()) {
    case DegerTuru::int32:
    case DegerTuru::int64:
    case DegerTuru::metin:
    case DegerTuru::oid:
    case DegerTuru::mantiksal:
    case DegerTuru::tarih:
    case DegerTuru::saat:
    case DegerTuru::ikili: return true;
    case DegerTuru::ondalik: return !std::isnan(*v.al<double>());
    default: return false;
  }
}

void normallestir(DegerKumesi& k) {
  auto altBayt = [](const DegerAraligi& a) {
    return a.alt ? a.alt->bayt : std::string(1, static_cast<char>(a.braket));
  };
  std::sort(k.begin(), k.end(), [&](const DegerAraligi& a, const DegerAraligi& b) { return altBayt(a) < altBayt(b); });
  k.erase(std::unique(k.begin(), k.end(),
                      [](const DegerAraligi& a, const DegerAraligi& b) {
                        return a.nokta() && b.nokta() && a.alt->bayt == b.alt->bayt;
                      }),
          k.end());
}

// The conditions one filter entry puts on its field, each a set of values
// the field must hold one of. Operators that no index can answer ($ne,
// $exists, $regex, ...) add nothing: the filter check after the index does.
std::vector<DegerKumesi> kosullar(const NorvelDeger& v) {
  std::vector<DegerKumesi> sonuc;
  if (!operatorBelgesi(v)) {
    if (auto n = nokta(v)) sonuc.push_back({*n});
    return sonuc;
  }
  for (const auto& [op, a] : *v.map()) {
    if (op == "$eq") {
      if (auto n = nokta(a)) sonuc.push_back({*n});
    } else if (op == "$in") {
      const auto* l = a.liste();
      if (!l) continue;
      DegerKumesi k;
      bool hepsi = true;
      for (const auto& e : *l) {
        auto n = nokta(e);
        if (!n) {
          hepsi = false;
          break;
        }
        k.push_back(std::move(*n));
      }
      if (!hepsi) continue;
      normallestir(k);
      sonuc.push_back(std::move(k));
    } else if (op == "$gt" || op == "$gte" || op == "$lt" || op == "$lte") {
      if (!aralikDegeri(a)) continue;
      DegerAraligi r;
      r.braket = braket(a);
      // Number bounds stay inclusive: a stored decimal128 may share the key
      // of a bound it differs from (see the key encoding); the matcher drops
      // the documents equal to an exclusive bound.
      Sinir s{anahtar(a), op.size() == 4 || a.sayiMi()};
      if (op[1] == 'g') {
        r.alt = std::move(s);
      } else {
        r.ust = std::move(s);
      }
      sonuc.push_back({std::move(r)});
    }
  }
  return sonuc;
}

void filtreyiTopla(const NorvelMap& filtre, std::map<std::string, std::vector<DegerKumesi>>& alanlar) {
  for (const auto& [k, v] : filtre) {
    if (k == "$and") {
      if (const auto* l = v.liste()) {
        for (const auto& e : *l)
          if (const auto* m = e.map()) filtreyiTopla(*m, alanlar);
      }
      continue;
    }
    if (!k.empty() && k[0] == '$') continue;  // $or, $nor, $expr...: left to the filter check
    for (auto& kume : kosullar(v)) alanlar[k].push_back(std::move(kume));
  }
}

// The tighter of two lower ends (a missing end is the loosest).
std::optional<Sinir> buyukAlt(const std::optional<Sinir>& a, const std::optional<Sinir>& b) {
  if (!a) return b;
  if (!b) return a;
  if (a->bayt != b->bayt) return a->bayt > b->bayt ? a : b;
  return Sinir{a->bayt, a->dahil && b->dahil};
}

std::optional<Sinir> kucukUst(const std::optional<Sinir>& a, const std::optional<Sinir>& b) {
  if (!a) return b;
  if (!b) return a;
  if (a->bayt != b->bayt) return a->bayt < b->bayt ? a : b;
  return Sinir{a->bayt, a->dahil && b->dahil};
}

DegerKumesi kesisim(const DegerKumesi& x, const DegerKumesi& y) {
  DegerKumesi sonuc;
  for (const auto& a : x) {
    for (const auto& b : y) {
      if (a.braket != b.braket) continue;
      DegerAraligi r{a.braket, buyukAlt(a.alt, b.alt), kucukUst(a.ust, b.ust)};
      if (r.alt && r.ust) {
        if (r.alt->bayt > r.ust->bayt) continue;
        if (r.alt->bayt == r.ust->bayt && !(r.alt->dahil && r.ust->dahil)) continue;
      }
      sonuc.push_back(std::move(r));
    }
  }
  normallestir(sonuc);
  return sonuc;
}

bool hepsiNokta(const DegerKumesi& k) {
  return std::all_of(k.begin(), k.end(), [](const DegerAraligi& a) { return a.nokta(); });
}

// The value set an index can use for one field. Without arrays in the index
// every document has one value per field, so all conditions hold at once
// and their ranges intersect. In a multikey index different elements may
// satisfy different conditions ({a: [1, 20]} matches {$gt: 5, $lt: 10}), so
// only one condition narrows: the one with fewest points.
std::optional<DegerKumesi> alanKumesi(const std::vector<DegerKumesi>& kosul, bool coklu) {
  if (kosul.empty()) return std::nullopt;
  if (!coklu) {
    DegerKumesi k = kosul[0];
    for (std::size_t i = 1; i < kosul.size(); ++i) k = kesisim(k, kosul[i]);
    return k;
  }
  const DegerKumesi* secilen = &kosul[0];
  for (const auto& k : kosul) {
    bool kNokta = hepsiNokta(k), sNokta = hepsiNokta(*secilen);
    if (k.empty() || (kNokta && (!sNokta || k.size() < secilen->size()))) secilen = &k;
    if (secilen->empty()) break;
  }
  return *secilen;
}

// The part of the key bytes for one value of a field, in the field's direction.
std::string parca(const std::string& artan, bool azalan) {
  std::string s = artan;
  if (azalan) tersCevir(s);
  return s;
}

// The key range of one value range after the prefix `p` of the fields
// before it. A descending field stores complemented bytes, so its upper end
// comes first.
Aralik aralikYap(const std::string& p, const DegerAraligi& r, bool azalan) {
  Aralik a;
  if (!azalan) {
    if (r.alt) {
      a.alt = r.alt->dahil ? p + r.alt->bayt : ardil(p + r.alt->bayt).value_or(std::string());
    } else {
      a.alt = p + static_cast<char>(r.braket);
    }
    if (r.ust) {
      a.ust = r.ust->dahil ? ardil(p + r.ust->bayt) : std::optional<std::string>(p + r.ust->bayt);
    } else {
      a.ust = p + static_cast<char>(r.braket + 1);
    }
  } else {
    if (r.ust) {
      std::string t = p + parca(r.ust->bayt, true);
      a.alt = r.ust->dahil ? t : ardil(t).value_or(std::string());
    } else {
      a.alt = p + static_cast<char>(static_cast<std::uint8_t>(~r.braket));
    }
    if (r.alt) {
      std::string t = p + parca(r.alt->bayt, true);
      a.ust = r.alt->dahil ? ardil(t) : std::optional<std::string>(t);
    } else {
      a.ust = p + static_cast<char>(static_cast<std::uint8_t>(~r.braket) + 1);
    }
  }
  return a;
}

struct Aday {
  Plan plan;
  bool kosulVar = false;
  bool tekilTam = false;
  std::size_t noktaAlan = 0;
  bool aralikVar = false;
  std::size_t sira = 0;

  auto puan() const {
    return std::make_tuple(kosulVar, tekilTam, noktaAlan, aralikVar, plan.siraliIndexten,
                           -static_cast<std::ptrdiff_t>(plan.index->alanlar.size()),
                           -static_cast<std::ptrdiff_t>(sira));
  }
};

Aday indexPlani(const IndexYapisi& idx, std::size_t sira,
                const std::map<std::string, std::vector<DegerKumesi>>& kosul,
                const std::vector<SiraAnahtari>& siralama) {
  Aday a;
  a.sira = sira;
  a.plan.tur = Plan::Tur::index;
  a.plan.index = &idx;

  // Most indexes have nothing to offer: no condition on their first field
  // and no sort to serve.
  if (siralama.empty() && !kosul.count(idx.alanlar[0].yol)) return a;

  std::vector<DegerKumesi> kumeler;
  for (const auto& alan : idx.alanlar) {
    auto it = kosul.find(alan.yol);
    if (it == kosul.end()) break;
    auto k = alanKumesi(it->second, idx.coklu);
    if (!k) break;
    kumeler.push_back(std::move(*k));
  }

  // Leading fields held to points, as long as their combinations stay few
  // (a long $in on the first field alone is as long as the query itself),
  // then at most one more field with its ranges.
  const std::size_t sinir = std::max(kAzamiAralik, kumeler.empty() ? std::size_t{0} : kumeler[0].size());
  std::size_t nokta = 0, birlesim = 1;
  while (nokta < kumeler.size() && hepsiNokta(kumeler[nokta]) &&
         birlesim * std::max<std::size_t>(kumeler[nokta].size(), 1) <= sinir) {
    birlesim *= std::max<std::size_t>(kumeler[nokta].size(), 1);
    ++nokta;
  }
  std::size_t kullanilan = nokta;
  bool aralikAlani = false;
  if (nokta < kumeler.size() && birlesim * std::max<std::size_t>(kumeler[nokta].size(), 1) <= sinir) {
    aralikAlani = true;
    kullanilan = nokta + 1;
  }

  for (std::size_t i = 0; i < kullanilan; ++i) {
    if (kumeler[i].empty()) {
      a.plan.tur = Plan::Tur::bos;
      a.kosulVar = true;
      a.tekilTam = true;
      return a;
    }
  }

  a.kosulVar = kullanilan > 0;
  a.noktaAlan = nokta;
  a.aralikVar = aralikAlani;
  a.tekilTam = idx.tekil && nokta == idx.alanlar.size();

  // Single-point prefix: the fields whose value is fixed for every match.
  std::size_t tekNokta = 0;
  while (tekNokta < nokta && kumeler[tekNokta].size() == 1) ++tekNokta;

  if (!siralama.empty() && !idx.coklu) {
    std::vector<const SiraAnahtari*> kalan;
    for (const auto& s : siralama) {
      bool sabit = false;
      for (std::size_t i = 0; i < tekNokta; ++i) sabit = sabit || idx.alanlar[i].yol == s.yol;
      if (!sabit) kalan.push_back(&s);
    }
    // The sort must be exactly the fields after the fixed prefix: a shorter
    // sort would break its ties by the trailing fields instead of by
    // insertion order. Several points ($in) on those fields are fine: the
    // ranges are walked in key order.
    bool uyar = tekNokta + kalan.size() == idx.alanlar.size();
    bool ileri = true, geri = true;
    for (std::size_t i = 0; uyar && i < kalan.size(); ++i) {
      const auto& alan = idx.alanlar[tekNokta + i];
      if (alan.yol != kalan[i]->yol) uyar = false;
      if (alan.azalan == kalan[i]->azalan) {
        geri = false;
      } else {
        ileri = false;
      }
    }
    if (uyar && (ileri || geri)) {
      a.plan.siraliIndexten = true;
      a.plan.ters = !ileri;
    }
  }

  // The key ranges: the cartesian product of the point fields, then the
  // ranges of the next field.
  std::vector<std::string> onekler{std::string()};
  for (std::size_t i = 0; i < nokta; ++i) {
    std::vector<std::string> yeni;
    for (const auto& o : onekler)
      for (const auto& n : kumeler[i]) yeni.push_back(o + parca(n.alt->bayt, idx.alanlar[i].azalan));
    onekler = std::move(yeni);
  }
  if (aralikAlani) {
    for (const auto& o : onekler)
      for (const auto& r : kumeler[nokta]) a.plan.araliklar.push_back(aralikYap(o, r, idx.alanlar[nokta].azalan));
  } else {
    for (auto& o : onekler) {
      auto ust = ardil(o);
      a.plan.araliklar.push_back(Aralik{std::move(o), std::move(ust)});
    }
  }
  std::sort(a.plan.araliklar.begin(), a.plan.araliklar.end(),
            [](const Aralik& x, const Aralik& y) { return x.alt < y.alt; });

  if (idx.no == 0 && kullanilan == 1 && nokta == 1) {
    for (const auto& n : kumeler[0]) a.plan.idNoktalari.push_back(n.alt->bayt);
    std::sort(a.plan.idNoktalari.begin(), a.plan.idNoktalari.end());
  }
  return a;
}

}  // namespace

std::string Plan::ad(bool siralamaVar) const {
  std::string s;
  switch (tur) {
    case Tur::bos: return "EOF";
    case Tur::tarama: s = "COLLSCAN"; break;
    case Tur::index: s = "IXSCAN " + index->ad; break;
  }
  if (siralamaVar && !siraliIndexten) s += " SORT";
  return s;
}

Plan planla(const KoleksiyonYapisi& kol, const NorvelMap& filtre, const std::vector<SiraAnahtari>& siralama) {
  std::map<std::string, std::vector<DegerKumesi>> kosul;
  filtreyiTopla(filtre, kosul);

  std::optional<Aday> en;
  auto dene = [&](const IndexYapisi& idx, std::size_t sira) {
    Aday a = indexPlani(idx, sira, kosul, siralama);
    if (!a.kosulVar && !a.plan.siraliIndexten) return;
    if (!en || a.puan() > en->puan()) en = std::move(a);
  };
  dene(idIndexi(), 0);
  for (std::size_t i = 0; i < kol.indexler.size(); ++i) {
    // A partial index lacks the documents its filter leaves out: it only
    // constrains (unique), it never answers a query.
    if (kol.indexler[i].kismiFiltre) continue;
    dene(kol.indexler[i], i + 1);
  }
  if (en) return std::move(en->plan);
  return Plan{};
}

std::vector<Aralik> indexAraliklari(const IndexYapisi& index, const NorvelMap& filtre) {
  std::map<std::string, std::vector<DegerKumesi>> kosul;
  filtreyiTopla(filtre, kosul);
  Aday a = indexPlani(index, 0, kosul, {});
  if (a.plan.tur == Plan::Tur::bos) return {};
  if (!a.kosulVar) return {Aralik{std::string(), std::nullopt}};
  return std::move(a.plan.araliklar);
}

Plan tarihOncesiPlani(const IndexYapisi& index, std::int64_t sinirMs) {
  DegerAraligi r;
  r.braket = kBraketTarih;
  r.ust = Sinir{anahtar(NorvelDeger(norvel::NorvelTarih{sinirMs})), false};
  Plan p;
  p.tur = Plan::Tur::index;
  p.index = &index;
  p.araliklar.push_back(aralikYap(std::string(), r, index.alanlar[0].azalan));
  return p;
}

}  // namespace depo::ic
