#pragma once
// A collection that answers every operation with one fixed failure. Handed
// out where a handle has to be returned but no storage stands behind it (no
// client published yet, or a database file that cannot be opened), so that a
// caller meets an ordinary error value instead of a null pointer.

#include <string>
#include <utility>
#include <vector>

#include "sistem/norvel_mongo/koleksiyon.h"

namespace norvel_mongo {

class HataKoleksiyon final : public Koleksiyon {
 public:
  explicit HataKoleksiyon(DepoHata hata) : hata_(std::move(hata)) {}

  Expected<NorvelDeger> insertOne(const NorvelMap&) override { return hata_; }
  Expected<std::optional<NorvelMap>> findOne(const NorvelMap&, const NorvelMap&) override { return hata_; }
  Expected<std::vector<NorvelMap>> find(const NorvelMap&, const BulSecenek&) override { return hata_; }
  Expected<std::int64_t> countDocuments(const NorvelMap&) override { return hata_; }
  Expected<GuncelleSonuc> updateOne(const NorvelMap&, const NorvelMap&, bool) override { return hata_; }
  Expected<GuncelleSonuc> updateMany(const NorvelMap&, const NorvelMap&, bool) override { return hata_; }
  Expected<std::vector<NorvelMap>> aggregate(const NorvelListe&) override { return hata_; }
  Expected<std::int64_t> deleteMany(const NorvelMap&) override { return hata_; }
  Expected<std::vector<std::string>> createIndexes(const std::vector<IndexTanim>&) override { return hata_; }

 private:
  DepoHata hata_;
};

}  // namespace norvel_mongo
