#include "sistem/norvel_mongo/surucu_gomulu/gomulu_surucu.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "depo/depo.h"
#include "depo/deger/sure.h"
#include "sistem/norvel_mongo/hata_koleksiyon.h"
#include "sistem/norvel_mongo/zaman_siniri.h"

namespace norvel_mongo::surucu_gomulu {
namespace {

namespace fs = std::filesystem;

// The store's collection handle is only valid while its Veritabani lives, so
// the adapter keeps the database alive too.
class GomuluKoleksiyon final : public Koleksiyon {
 public:
  GomuluKoleksiyon(std::shared_ptr<depo::Veritabani> vt, std::shared_ptr<depo::Koleksiyon> kol)
      : vt_(std::move(vt)), kol_(std::move(kol)) {}

  Expected<NorvelDeger> insertOne(const NorvelMap& belge) override {
    const depo::SureSiniri sinir(bitis());
    return kol_->insertOne(belge);
  }
  Expected<std::vector<Expected<NorvelDeger>>> tekTekEkle(const std::vector<NorvelMap>& belgeler,
                                                          const depo::Sayac* sayac) override {
    const depo::SureSiniri sinir(bitis());
    return kol_->tekTekEkle(belgeler, sayac);
  }
  // One process owns an embedded store, and its writes are serialised.
  bool sayacYazar() const override { return true; }

  Expected<std::optional<NorvelMap>> findOne(const NorvelMap& filtre, const NorvelMap& siralama) override {
    const depo::SureSiniri sinir(bitis());
    return kol_->findOne(filtre, siralama);
  }

  Expected<std::vector<NorvelMap>> find(const NorvelMap& filtre, const BulSecenek& secenek) override {
    depo::BulSecenek s;
    s.siralama = secenek.siralama;
    s.atla = secenek.atla;
    s.limit = secenek.limit;
    const depo::SureSiniri sinir(bitis());
    return kol_->find(filtre, s);
  }

  // The store runs a query and reads its whole result inside one read
  // transaction: it hands back all of it or fails as a whole, so every
  // failure here is one of the query and nothing is left half read.
  Expected<KismiOkuma> findKismi(const NorvelMap& filtre, const BulSecenek& secenek) override {
    auto r = find(filtre, secenek);
    if (!r) return std::move(r).error();
    return KismiOkuma{std::move(*r), std::nullopt};
  }
  Expected<HamOkuma> findHamKismi(const NorvelMap& filtre, const BulSecenek& secenek) override {
    depo::BulSecenek s;
    s.siralama = secenek.siralama;
    s.atla = secenek.atla;
    s.limit = secenek.limit;
    const depo::SureSiniri sinir(bitis());
    auto r = kol_->findHam(filtre, s);
    if (!r) return std::move(r).error();
    return HamOkuma{std::move(*r), std::nullopt};
  }
  Expected<KismiOkuma> aggregateKismi(const NorvelListe& boruHatti) override {
    auto r = aggregate(boruHatti);
    if (!r) return std::move(r).error();
    return KismiOkuma{std::move(*r), std::nullopt};
  }

  Expected<std::int64_t> countDocuments(const NorvelMap& filtre) override {
    const depo::SureSiniri sinir(bitis());
    return kol_->countDocuments(filtre);
  }

  Expected<GuncelleSonuc> updateOne(const NorvelMap& filtre, const NorvelMap& guncelleme, bool upsert) override {
    const depo::SureSiniri sinir(bitis());
    return sonucCevir(kol_->updateOne(filtre, guncelleme, upsert));
  }

  Expected<GuncelleSonuc> updateMany(const NorvelMap& filtre, const NorvelMap& guncelleme, bool upsert) override {
    const depo::SureSiniri sinir(bitis());
    return sonucCevir(kol_->updateMany(filtre, guncelleme, upsert));
  }

  Expected<std::vector<NorvelMap>> aggregate(const NorvelListe& boruHatti) override {
    const depo::SureSiniri sinir(bitis());
    return kol_->aggregate(boruHatti);
  }

  Expected<std::int64_t> deleteMany(const NorvelMap& filtre) override {
    const depo::SureSiniri sinir(bitis());
    return kol_->deleteMany(filtre);
  }

  Expected<std::vector<std::string>> createIndexes(const std::vector<IndexTanim>& tanimlar) override {
    return kol_->createIndexes(tanimlar);
  }

 private:
  // Each operation's own deadline: the time limit from its start.
  static std::chrono::steady_clock::time_point bitis() { return std::chrono::steady_clock::now() + SorguZamanAsimi(); }

  static Expected<GuncelleSonuc> sonucCevir(Expected<depo::GuncelleSonuc> r) {
    if (!r) return std::move(r).error();
    GuncelleSonuc s;
    s.eslesen = r->eslesen;
    s.degisen = r->degisen;
    s.eklenen = r->eklenenId ? 1 : 0;
    s.eklenenId = std::move(r->eklenenId);
    return s;
  }

  std::shared_ptr<depo::Veritabani> vt_;
  std::shared_ptr<depo::Koleksiyon> kol_;
};

// MongoDB's rules for a database name; here they also keep the name a plain
// file name inside the directory (no "/" or "..").
bool gecerliVeritabaniAdi(const std::string& ad) {
  if (ad.empty() || ad.size() >= 64) return false;
  for (char c : ad) {
    if (std::strchr("/\\. \"$*<>:|?", c) != nullptr || c == '\0') return false;
  }
  return true;
}

// Databases opened in this process, by directory and name. Weak references:
// a database closes when its last client and handle are gone (a test that
// reopens the directory then really reopens the file).
std::mutex& kayitKilidi() {
  static std::mutex m;
  return m;
}
std::map<std::string, std::weak_ptr<depo::Veritabani>>& acikVeritabanlari() {
  static std::map<std::string, std::weak_ptr<depo::Veritabani>> m;
  return m;
}

Expected<std::shared_ptr<depo::Veritabani>> veritabaniAc(const std::string& dizin, const std::string& ad) {
  if (!gecerliVeritabaniAdi(ad)) {
    return DepoHata{DepoKod::gecersiz, 73, "Invalid database name: '" + ad + "'"};
  }
  std::string anahtar = dizin;
  anahtar.push_back('\0');
  anahtar += ad;
  std::lock_guard kilit(kayitKilidi());
  auto& acik = acikVeritabanlari();
  if (auto it = acik.find(anahtar); it != acik.end()) {
    if (auto vt = it->second.lock()) return vt;
  }
  auto acilan = depo::Veritabani::Ac(dizin, ad);
  if (!acilan) return std::move(acilan).error();
  std::shared_ptr<depo::Veritabani> vt(std::move(*acilan));
  acik[anahtar] = vt;
  return vt;
}

class GomuluIstemci final : public Istemci {
 public:
  explicit GomuluIstemci(std::string dizin) : dizin_(std::move(dizin)) {}

  // Nothing to reach over a network: the check is that the directory is
  // still there and writable, which is what every later write needs.
  Expected<depo::Bos> ping(int) override {
    if (::access(dizin_.c_str(), R_OK | W_OK | X_OK) != 0) {
      return DepoHata{DepoKod::baglanti, 6, "gomulu depo dizinine erisilemiyor: " + dizin_ + ": " +
                                                std::strerror(errno)};
    }
    return depo::Bos{};
  }

  KoleksiyonPtr koleksiyon(const std::string& veritabani, const std::string& ad) override {
    auto vt = veritabaniAc(dizin_, veritabani);
    if (!vt) return std::make_shared<HataKoleksiyon>(std::move(vt).error());
    std::shared_ptr<depo::Koleksiyon> kol = (*vt)->koleksiyon(ad);
    if (!kol) {
      return std::make_shared<HataKoleksiyon>(
          DepoHata{DepoKod::gecersiz, 73, "Invalid collection name: '" + ad + "'"});
    }
    return std::make_shared<GomuluKoleksiyon>(std::move(*vt), std::move(kol));
  }

  Expected<depo::Bos> veritabaniniSil(const std::string& veritabani) override {
    auto vt = veritabaniAc(dizin_, veritabani);
    if (!vt) return std::move(vt).error();
    auto adlar = (*vt)->koleksiyonlar();
    if (!adlar) return std::move(adlar).error();
    for (const std::string& ad : *adlar) {
      auto silinen = (*vt)->koleksiyon(ad)->drop();
      if (!silinen) return std::move(silinen).error();
    }
    return depo::Bos{};
  }

 private:
  std::string dizin_;
};

}  // namespace

Expected<std::unique_ptr<Istemci>> IstemciOlustur(const std::string& dizin) {
  if (dizin.empty()) {
    return DepoHata{DepoKod::baglanti, 6, "gomulu depo icin dizin verilmedi (gomulu:<dizin>)"};
  }
  std::error_code ec;
  fs::path yol = fs::absolute(fs::path(dizin), ec);
  if (ec) return DepoHata{DepoKod::baglanti, 6, "gomulu depo dizini cozulemedi: " + dizin + ": " + ec.message()};
  yol = yol.lexically_normal();
  ec = depo::GizliDizinOlustur(yol.string());
  if (ec || !fs::is_directory(yol, ec)) {
    std::string neden = ec ? ec.message() : "bir dizin degil";
    return DepoHata{DepoKod::baglanti, 6, "gomulu depo dizini olusturulamadi: " + yol.string() + ": " + neden};
  }
  std::string metin = yol.string();
  // lexically_normal keeps a trailing separator; drop it so that "veri" and
  // "veri/" name the same databases.
  while (metin.size() > 1 && metin.back() == '/') metin.pop_back();
  return std::unique_ptr<Istemci>(std::make_unique<GomuluIstemci>(std::move(metin)));
}

}  // namespace norvel_mongo::surucu_gomulu
