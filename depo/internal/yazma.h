#pragma once
// Document writes inside a write transaction: a document and its index
// entries together, and building or counting an index over what is stored.

#include <cstdint>
#include <string>
#include <vector>

#include "depo/depo.h"
#include "depo/internal/cekirdek.h"
#include "depo/internal/katalog.h"

namespace depo::ic {

Expected<std::int64_t> belgeEkle(YazmaBaglami& y, const KoleksiyonYapisi& kol, const NorvelMap& belge,
                                 const std::string& blob);
Expected<Bos> belgeDegistir(YazmaBaglami& y, const KoleksiyonYapisi& kol, std::int64_t rowid, const NorvelMap& eski,
                            const NorvelMap& yeni, const std::string& blob);
Expected<Bos> belgeKaldir(YazmaBaglami& y, const KoleksiyonYapisi& kol, std::int64_t rowid, const NorvelMap& belge);
Expected<std::int64_t> satirlariKaldir(YazmaBaglami& y, const KoleksiyonYapisi& kol,
                                       const std::vector<std::int64_t>& rowidler);
Expected<Bos> indexOlustur(YazmaBaglami& y, const KoleksiyonYapisi& kol, IndexYapisi& idx);
Expected<Bos> sayimEkle(YazmaBaglami& y, const KoleksiyonYapisi& kol, const IndexYapisi& idx);

}  // namespace depo::ic
