#pragma once
// Test scaffolding: a real driver's collection with failures injected, for
// the paths a healthy store never takes (a save refused, a read that breaks
// off after its first documents). Everything not set passes straight to the
// wrapped collection. Not thread-safe: one test thread sets and reads it.

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sistem/norvel_mongo/koleksiyon.h"

namespace norvel_mongo::test_destek {

class ArizaliKoleksiyon final : public Koleksiyon {
 public:
  explicit ArizaliKoleksiyon(KoleksiyonPtr ic) : ic_(std::move(ic)) {}

  std::optional<DepoHata> guncellemeHatasi;  // updateOne and updateMany fail
  std::optional<DepoHata> silmeHatasi;       // deleteMany fails
  std::optional<DepoHata> sorguHatasi;       // findOne, find and aggregate fail to start
  // find and aggregate hand out this many documents, then reading breaks
  // off with yaridaHata (the plain forms then fail as a whole, as the
  // drivers' do).
  std::optional<std::size_t> yaridaKes;
  DepoHata yaridaHata{DepoKod::baglanti, 43, "cursor id 7 not found"};
  int silmeSayisi = 0;  // deleteMany calls that reached the store

  Expected<NorvelDeger> insertOne(const NorvelMap& belge) override { return ic_->insertOne(belge); }
  Expected<std::optional<NorvelMap>> findOne(const NorvelMap& filtre, const NorvelMap& siralama) override {
    if (sorguHatasi) return *sorguHatasi;
    return ic_->findOne(filtre, siralama);
  }
  Expected<std::vector<NorvelMap>> find(const NorvelMap& filtre, const BulSecenek& secenek) override {
    return butun(findKismi(filtre, secenek));
  }
  Expected<KismiOkuma> findKismi(const NorvelMap& filtre, const BulSecenek& secenek) override {
    if (sorguHatasi) return *sorguHatasi;
    return kes(ic_->findKismi(filtre, secenek));
  }
  Expected<std::int64_t> countDocuments(const NorvelMap& filtre) override { return ic_->countDocuments(filtre); }
  Expected<GuncelleSonuc> updateOne(const NorvelMap& filtre, const NorvelMap& guncelleme, bool upsert) override {
    if (guncellemeHatasi) return *guncellemeHatasi;
    return ic_->updateOne(filtre, guncelleme, upsert);
  }
  Expected<GuncelleSonuc> updateMany(const NorvelMap& filtre, const NorvelMap& guncelleme, bool upsert) override {
    if (guncellemeHatasi) return *guncellemeHatasi;
    return ic_->updateMany(filtre, guncelleme, upsert);
  }
  Expected<std::vector<NorvelMap>> aggregate(const NorvelListe& boruHatti) override {
    return butun(aggregateKismi(boruHatti));
  }
  Expected<KismiOkuma> aggregateKismi(const NorvelListe& boruHatti) override {
    if (sorguHatasi) return *sorguHatasi;
    return kes(ic_->aggregateKismi(boruHatti));
  }
  Expected<std::int64_t> deleteMany(const NorvelMap& filtre) override {
    if (silmeHatasi) return *silmeHatasi;
    ++silmeSayisi;
    return ic_->deleteMany(filtre);
  }
  Expected<std::vector<std::string>> createIndexes(const std::vector<IndexTanim>& tanimlar) override {
    return ic_->createIndexes(tanimlar);
  }

 private:
  Expected<KismiOkuma> kes(Expected<KismiOkuma> r) const {
    if (!r || !yaridaKes || r->belgeler.size() <= *yaridaKes) return r;
    r->belgeler.resize(*yaridaKes);
    r->yarida = yaridaHata;
    return r;
  }
  static Expected<std::vector<NorvelMap>> butun(Expected<KismiOkuma> r) {
    if (!r) return std::move(r).error();
    if (r->yarida) return std::move(*r->yarida);
    return std::move(r->belgeler);
  }

  KoleksiyonPtr ic_;
};

// A client whose collections are ArizaliKoleksiyon wrappers, one per name for
// the client's life, so a test sets faults on the handle every later caller
// of that collection gets.
class ArizaliIstemci final : public Istemci {
 public:
  explicit ArizaliIstemci(std::unique_ptr<Istemci> ic) : ic_(std::move(ic)) {}

  Expected<depo::Bos> ping(int zamanAsimiMs) override { return ic_->ping(zamanAsimiMs); }
  KoleksiyonPtr koleksiyon(const std::string& veritabani, const std::string& ad) override {
    return ariza(veritabani, ad);
  }
  std::shared_ptr<ArizaliKoleksiyon> ariza(const std::string& veritabani, const std::string& ad) {
    auto& k = koleksiyonlar_[veritabani + "." + ad];
    if (!k) k = std::make_shared<ArizaliKoleksiyon>(ic_->koleksiyon(veritabani, ad));
    return k;
  }

 private:
  std::unique_ptr<Istemci> ic_;
  std::map<std::string, std::shared_ptr<ArizaliKoleksiyon>> koleksiyonlar_;
};

}  // namespace norvel_mongo::test_destek
