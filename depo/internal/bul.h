#pragma once
// Queries with their plan, sort, skip, limit and projection.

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

namespace depo::ic {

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
