#pragma once
// Pieces shared by the matcher, the updater and the projection: MongoDB's
// names of value types, the short value text of error messages, and the walk
// of a dotted path through documents and arrays as the query language sees it.

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "depo/deger/tur.h"
#include "depo/deger/yol.h"
#include "norvel_map/norvel_map.h"

namespace depo::sorgu_ic {

using Parcalar = std::vector<std::string>;

using deger::mongoTurAdi;

// A value as MongoDB prints it in error texts ({ a: 1, b: "x" }, [ 1, 2 ]),
// cut short past a few hundred bytes so that a huge operand cannot make a
// huge message.
std::string degerMetni(const norvel::NorvelDeger& d);
// "{a: 1}": one field as MongoDB names an element in update errors.
std::string ogeMetni(std::string_view ad, const norvel::NorvelDeger& d);

using deger::dogruMu;

// The fields of the element documents of one long array, by name: built
// when the same array is crossed again while one document is matched (a
// filter of many conditions under one array), so that each further
// condition costs the elements holding its field, not the whole array.
struct DiziAlanlari {
  // Per field, the values of the elements that hold it, in element order.
  std::unordered_map<std::string_view, std::vector<const norvel::NorvelDeger*>> alanlar;
  std::size_t belgeSayisi = 0;  // elements that are documents
};

// Arrays shorter than this are searched directly.
constexpr std::size_t kDiziDiziniEsigi = 32;

// While one document is matched (see DiziOnbellegiKapsami), the fields of
// its long arrays; nullptr outside a match, where arrays are searched
// directly.
class DiziOnbellegi {
 public:
  // The fields of `liste`, once it is crossed for the second time; nullptr
  // before.
  const DiziAlanlari* alanlar(const norvel::NorvelListe& liste);

 private:
  struct Kayit {
    int ziyaret = 0;
    std::unique_ptr<DiziAlanlari> alanlar;
  };
  std::unordered_map<const norvel::NorvelListe*, Kayit> kayitlar_;
};

// The cache of the document being matched on this thread (nullptr: none).
DiziOnbellegi* etkinDiziOnbellegi() noexcept;

// Installs a cache for the match of one document on this thread, unless one
// is installed already (a match nested in another uses the outer one).
class DiziOnbellegiKapsami {
 public:
  DiziOnbellegiKapsami() noexcept;
  ~DiziOnbellegiKapsami();
  DiziOnbellegiKapsami(const DiziOnbellegiKapsami&) = delete;
  DiziOnbellegiKapsami& operator=(const DiziOnbellegiKapsami&) = delete;

 private:
  std::optional<DiziOnbellegi> onbellek_;
};

// Visits every value a query path reaches in the document, stopping as soon
// as `f` answers true. f(x, eleman): x is nullptr where the path is missing;
// eleman is true for the elements of an array that ends the path (the array
// itself is visited too, after its elements). An array met before the end is
// crossed: its document elements are searched for the rest of the path, and a
// numeric part also picks the element at that index. Arrays nested in arrays
// are not crossed implicitly, as in MongoDB.
// `f` must be a pure predicate: the values are visited in no fixed order, and
// elements lacking the field may be visited as one missing value.
template <class F>
bool yolGez(const norvel::NorvelDeger* v, const Parcalar& p, std::size_t i, F& f) {
  if (i == p.size()) {
    if (v != nullptr) {
      if (const auto* liste = v->liste()) {
        for (const auto& e : *liste) {
          if (f(&e, true)) return true;
        }
      }
    }
    return f(v, false);
  }
  if (v == nullptr) return f(nullptr, false);
  if (const auto* m = v->map()) return yolGez(m->bul(p[i]), p, i + 1, f);
  if (const auto* liste = v->liste()) {
    if (auto n = diziIndeksi(p[i]); n && *n < liste->size()) {
      if (yolGez(&(*liste)[*n], p, i + 1, f)) return true;
    }
    if (liste->size() >= kDiziDiziniEsigi) {
      if (DiziOnbellegi* o = etkinDiziOnbellegi()) {
        if (const DiziAlanlari* a = o->alanlar(*liste)) {
          auto it = a->alanlar.find(p[i]);
          const std::size_t bulunan = it == a->alanlar.end() ? 0 : it->second.size();
          if (bulunan > 0) {
            for (const auto* alt : it->second) {
              if (yolGez(alt, p, i + 1, f)) return true;
            }
          }
          // The documents without the field all see the same missing value.
          if (bulunan < a->belgeSayisi) return yolGez(nullptr, p, i + 1, f);
          return false;
        }
      }
    }
    for (const auto& e : *liste) {
      if (const auto* m = e.map()) {
        if (yolGez(m->bul(p[i]), p, i + 1, f)) return true;
      }
    }
    return false;
  }
  // A scalar in the middle of the path: the rest of the path is missing.
  return f(nullptr, false);
}

template <class F>
bool belgedeGez(const norvel::NorvelMap& belge, const Parcalar& p, F& f) {
  return yolGez(belge.bul(p[0]), p, 1, f);
}

}  // namespace depo::sorgu_ic
