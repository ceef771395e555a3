#pragma once
// Counts and groups answered from index keys alone, without reading a
// document (see internal/kapsam.h for when an index covers a filter).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "depo/depo.h"
#include "depo/internal/katalog.h"
#include "depo/internal/sqlite.h"

namespace depo::ic {

// The documents that match a filter, counted per distinct key of one index
// that covers the filter. The entries are counted by SQLite (GROUP BY on the
// index order needs no sort) or read from the index's counts; only distinct
// keys are decoded and matched. nullopt when no index covers the filter, or
// a key holds a value that is not decoded: the caller then reads documents.
struct KapsamliSayim {
  const IndexYapisi* index = nullptr;
  std::vector<std::pair<std::vector<NorvelDeger>, std::int64_t>> anahtarlar;  // matching keys' values, count
};

Expected<std::optional<KapsamliSayim>> kapsamliSay(Baglanti& b, const KoleksiyonYapisi& kol, const NorvelMap& filtre,
                                                   const std::optional<std::string>& gerekenAlan);
Expected<std::optional<std::vector<NorvelMap>>> kapsamliGrup(Baglanti& b, const KoleksiyonYapisi& kol,
                                                             const NorvelListe& asamalar, const NorvelMap& filtre);

}  // namespace depo::ic
