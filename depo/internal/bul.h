#pragma once
// Reads: queries with their plan, sort, skip, limit and projection, and the
// counts and groups answered from index keys alone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "depo/depo.h"
#include "depo/internal/katalog.h"
#include "depo/internal/plan.h"
#include "depo/internal/sqlite.h"
#include "depo/sorgu/eslestirici.h"
#include "depo/sorgu/guncelleyici.h"
#include "norvel_map/bson.h"

namespace depo::ic {

// ---------------------------------------------------------------- covered counts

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

// ---------------------------------------------------------------- queries

struct BulIstegi {
  const Eslestirici* es;
  const NorvelMap* filtre;
  std::vector<SiraAnahtari> siralama;
  std::int64_t atla = 0;
  std::int64_t limit = 0;  // 0: none
  const Projeksiyon* projeksiyon = nullptr;
};

// Defined for NorvelMap and norvel::NorvelHamBelge.
template <class Belge>
Expected<std::vector<Belge>> bulCalistir(Baglanti& b, const Katalog& kat, std::string_view kolAd,
                                         const BulIstegi& ist, Aciklama* aciklama);

}  // namespace depo::ic
