#include "sistem/norvel_mongo/norvel_mongo.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "sistem/gunluk/gunluk.h"
#include "sistem/norvel_mongo/hata_koleksiyon.h"
#include "sistem/norvel_mongo/zaman_siniri.h"

namespace norvel_mongo {
namespace {

using Saat = std::chrono::steady_clock;

// Set during start-up, before the server listens, and only read afterwards.
std::unique_ptr<Istemci> gIstemci;
std::string gDBName;
std::unique_ptr<Istemci> gOturumIstemci;
std::unique_ptr<OturumDeposu> gOturumDeposu;

constexpr std::chrono::seconds kBaglantiSuresi{10};
constexpr std::chrono::seconds kOturumKurulumSuresi{20};
// The drivers cut their own time-outs to the deadline and then report a
// more telling error than ours; the watchdog only catches what they miss.
constexpr std::chrono::milliseconds kBekciPayi{500};
// Set by the session middleware: this request may fetch its session.
constexpr std::string_view kOturumBekliyor = "sessionPending";

std::string ortam(const char* ad) {
  const char* d = std::getenv(ad);
  return d ? std::string(d) : std::string();
}

int kalanMs(Saat::time_point son) {
  auto kalan = std::chrono::duration_cast<std::chrono::milliseconds>(son - Saat::now()).count();
  return kalan < 1 ? 1 : static_cast<int>(kalan);
}

// Runs `is` on a thread of its own and waits for it until `son`. False when
// time ran out; the caller then ends the process, and the thread with it
// (a hung connect cannot be cancelled from outside).
bool sureIcinde(std::function<void()> is, Saat::time_point son) {
  auto gorev = std::make_shared<std::packaged_task<void()>>(std::move(is));
  auto gelecek = gorev->get_future();
  std::thread t([gorev] { (*gorev)(); });
  if (gelecek.wait_until(son) != std::future_status::ready) {
    t.detach();
    return false;
  }
  t.join();
  gelecek.get();
  return true;
}

IndexTanim artan(std::initializer_list<const char*> yollar, bool tekil = false) {
  IndexTanim t;
  for (const char* y : yollar) t.anahtarlar.ekleSona(y, std::int32_t{1});
  t.tekil = tekil;
  return t;
}

IndexTanim sayimli(IndexTanim t) {
  t.sayimli = true;
  return t;
}

}  // namespace

void Init(web::App& app) {
  const std::string uri = ortam("mongo_uri");
  std::string db = ortam("mongo_db");
  if (db.empty()) db = "norvel_finans";

  const Saat::time_point son = Saat::now() + kBaglantiSuresi;
  std::atomic<bool> pingde{false};
  std::string hata;
  std::unique_ptr<Istemci> istemci;
  bool bitti = sureIcinde(
      [&] {
        auto olusan = IstemciOlustur(uri);
        if (!olusan) {
          hata = "MongoDB baglanti hatasi:" + olusan.error().mesaj;
          return;
        }
        pingde = true;
        auto ping = (*olusan)->ping(kalanMs(son));
        if (!ping) {
          hata = "MongoDB ping hatasi:" + ping.error().mesaj;
          return;
        }
        istemci = std::move(*olusan);
      },
      son + kBekciPayi);
  if (!bitti) {
    gunluk::Olumcul(std::string(pingde ? "MongoDB ping hatasi:" : "MongoDB baglanti hatasi:") +
                        "sunucu 10 saniye icinde yanit vermedi",
                    1);
  }
  if (!hata.empty()) gunluk::Olumcul(hata, 1);

  gIstemci = std::move(istemci);
  gDBName = db;
  gunluk::Yaz("MongoDB baglanildi: " + gDBName);

  setMiddleWare(app);
  setSessionMotor(app);
  ensureIndexes();
}

void setMiddleWare(web::App& app) {
  app.Use([](web::Ctx& c) -> web::HataOpt {
    c.SetLocal(kOturumBekliyor, true);
    return c.Next();
  });
}

std::shared_ptr<Oturum> RequestSession(web::Ctx& c) {
  if (auto* yerel = c.LocalAs<std::shared_ptr<Oturum>>("session")) return *yerel;
  std::shared_ptr<Oturum> oturum;
  if (c.Local(kOturumBekliyor) == nullptr) return oturum;
  // A session that cannot be loaded is not the request's failure: it goes
  // on without one, and handlers that need a user answer 401.
  if (OturumDeposu* d = GetSession()) {
    auto yuklenen = d->Getir(c);
    if (yuklenen) oturum = std::move(*yuklenen);
  }
  c.SetLocal("session", oturum);
  return oturum;
}

void setSessionMotor(web::App&) {
  const Saat::time_point son = Saat::now() + kOturumKurulumSuresi;
  const std::string uri = ortam("mongo_uri");
  const std::string db = gDBName;
  std::string hata;
  std::unique_ptr<Istemci> istemci;
  std::unique_ptr<OturumDeposu> depo;
  // The storage keeps a client of its own (for MongoDB a second pool; over
  // the embedded store it shares the opened database file).
  bool bitti = sureIcinde(
      [&] {
        auto olusan = IstemciOlustur(uri);
        if (!olusan) {
          hata = olusan.error().mesaj;
          return;
        }
        auto ping = (*olusan)->ping(kalanMs(son));
        if (!ping) {
          hata = ping.error().mesaj;
          return;
        }
        auto yeni = std::make_unique<OturumDeposu>((*olusan)->koleksiyon(db, std::string(kOturumKoleksiyonu)));
        auto indexler = yeni->IndexleriOlustur();
        if (!indexler) {
          hata = indexler.error().mesaj;
          return;
        }
        istemci = std::move(*olusan);
        depo = std::move(yeni);
      },
      son);
  if (!bitti) gunluk::Olumcul("Oturum deposu kurulamadi: 20 saniye icinde tamamlanamadi", 2);
  if (!hata.empty()) gunluk::Olumcul("Oturum deposu kurulamadi: " + hata, 2);
  gOturumIstemci = std::move(istemci);
  gOturumDeposu = std::move(depo);
}

void ensureIndexes() {
  // The order of the table the queries were planned with; one call.
  std::vector<IndexTanim> finans{
      artan({"tur"}),
      artan({"sistemId"}),
      artan({"sahipId"}),
      artan({"tur", "sistemId"}),
      artan({"sistemId", "sahipId"}),
      artan({"guncellemeTarihi"}),
      artan({"_silindi"}),
      artan({"tur", "sistemId", "_silindi"}),
      artan({"veri.id", "sistemId"}),
      // Without these two, the record list's default order, a pull since a
      // given time and a push's lookup by sync identifier each read every
      // record of the system.
      artan({"sistemId", "guncellemeTarihi"}),
      artan({"sistemId", "_senkronId"}),
      // Cursor-mode pulls walk a system in (change number, _id) order and read
      // its largest number from the end of this index.
      artan({"sistemId", "_degisim", "_id"}),
      // The documents whose change is not numbered yet.
      artan({"sistemId", "_degisimBekliyor"}),
      // A system's records that are not deleted, per type: the record list's
      // total and the sync status count them from this index alone, and the
      // embedded store keeps its counts so that they cost the number of
      // types, not of records.
      sayimli(artan({"sistemId", "_silindi", "tur"})),
  };
  auto sonuc = GetFinansCollection()->createIndexes(finans);
  if (!sonuc) {
    gunluk::Yaz("Index olusturma uyarisi: " + sonuc.error().mesaj);
  } else {
    gunluk::Yaz("MongoDB indexleri hazir");
  }
  // One record per sync identifier and system, for records that have one.
  // A call of its own: a database that already holds twins refuses it, and
  // that must not keep the indexes above from being built. The key is
  // descending on _senkronId only to differ from the plain index above (some
  // MongoDB versions refuse two indexes on one key pattern); it still starts
  // with sistemId, as a unique index on a collection sharded by sistemId
  // must.
  IndexTanim senkronTekil = artan({"sistemId"}, true);
  senkronTekil.anahtarlar.ekleSona("_senkronId", std::int32_t{-1});
  senkronTekil.kismiFiltre = NorvelMap{{"_senkronId", NorvelMap{{"$type", "string"}}}};
  if (auto r = GetFinansCollection()->createIndexes({senkronTekil}); !r) {
    gunluk::Yaz("Index olusturma uyarisi: " + r.error().mesaj);
  }
  // Sign-up checks both itself; these indexes only close the race between
  // two sign-ups, so a failure here is not reported.
  (void)GetCollection("kullanicilar")->createIndexes({artan({"kullaniciAdi"}, true), artan({"eposta"}, true)});
}

const std::string& DBName() { return gDBName; }

namespace {

// A collection whose failures the request's ZamanAsimiGozlemi sees, so that
// a request answers an operation that ran out of time as such, whatever its
// handler did with the failure (a lookup that reads any failure as "not
// found", a read kept up to where it broke off).
class GozlenenKoleksiyon final : public Koleksiyon {
 public:
  explicit GozlenenKoleksiyon(KoleksiyonPtr ic) : ic_(std::move(ic)) {}

  Expected<NorvelDeger> insertOne(const NorvelMap& belge) override { return gozle(ic_->insertOne(belge)); }
  Expected<std::vector<Expected<NorvelDeger>>> tekTekEkle(const std::vector<NorvelMap>& belgeler,
                                                           const depo::Sayac* sayac) override {
    auto r = gozle(ic_->tekTekEkle(belgeler, sayac));
    if (r) {
      for (const auto& e : *r)
        if (!e) ZamanAsimiGozlemi::Bildir(e.error());
    }
    return r;
  }
  bool sayacYazar() const override { return ic_->sayacYazar(); }
  Expected<std::optional<NorvelMap>> findOne(const NorvelMap& filtre, const NorvelMap& siralama) override {
    return gozle(ic_->findOne(filtre, siralama));
  }
  Expected<std::vector<NorvelMap>> find(const NorvelMap& filtre, const BulSecenek& secenek) override {
    return gozle(ic_->find(filtre, secenek));
  }
  Expected<std::int64_t> countDocuments(const NorvelMap& filtre) override {
    return gozle(ic_->countDocuments(filtre));
  }
  Expected<GuncelleSonuc> updateOne(const NorvelMap& filtre, const NorvelMap& guncelleme, bool upsert) override {
    return gozle(ic_->updateOne(filtre, guncelleme, upsert));
  }
  Expected<GuncelleSonuc> updateMany(const NorvelMap& filtre, const NorvelMap& guncelleme, bool upsert) override {
    return gozle(ic_->updateMany(filtre, guncelleme, upsert));
  }
  Expected<std::vector<NorvelMap>> aggregate(const NorvelListe& boruHatti) override {
    return gozle(ic_->aggregate(boruHatti));
  }
  Expected<std::int64_t> deleteMany(const NorvelMap& filtre) override { return gozle(ic_->deleteMany(filtre)); }
  Expected<KismiOkuma> findKismi(const NorvelMap& filtre, const BulSecenek& secenek) override {
    return yaridaGozle(ic_->findKismi(filtre, secenek));
  }
  Expected<KismiOkuma> aggregateKismi(const NorvelListe& boruHatti) override {
    return yaridaGozle(ic_->aggregateKismi(boruHatti));
  }
  Expected<HamOkuma> findHamKismi(const NorvelMap& filtre, const BulSecenek& secenek) override {
    return yaridaGozle(ic_->findHamKismi(filtre, secenek));
  }
  Expected<std::vector<std::string>> createIndexes(const std::vector<IndexTanim>& tanimlar) override {
    return gozle(ic_->createIndexes(tanimlar));
  }

 private:
  template <class T>
  static Expected<T> gozle(Expected<T> r) {
    if (!r) ZamanAsimiGozlemi::Bildir(r.error());
    return r;
  }
  template <class T>
  static Expected<T> yaridaGozle(Expected<T> r) {
    if (!r) {
      ZamanAsimiGozlemi::Bildir(r.error());
    } else if (r->yarida) {
      ZamanAsimiGozlemi::Bildir(*r->yarida);
    }
    return r;
  }

  KoleksiyonPtr ic_;
};

}  // namespace

KoleksiyonPtr GetCollection(const std::string& ad) {
  if (!gIstemci) {
    return std::make_shared<HataKoleksiyon>(DepoHata{DepoKod::baglanti, 6, "veritabani baglantisi kurulmadi"});
  }
  return std::make_shared<GozlenenKoleksiyon>(gIstemci->koleksiyon(gDBName, ad));
}

KoleksiyonPtr NorvelCollection(const std::string& ad) { return GetCollection(ad); }

KoleksiyonPtr GetFinansCollection() {
  std::string ad = ortam("finans_koleksiyon");
  return GetCollection(ad.empty() ? std::string("finans") : ad);
}

OturumDeposu* GetSession() { return gOturumDeposu.get(); }

void IstemciAyarla(std::unique_ptr<Istemci> istemci, std::string dbAdi) {
  gIstemci = std::move(istemci);
  gDBName = std::move(dbAdi);
}

void OturumDeposuAyarla(std::unique_ptr<OturumDeposu> depo) { gOturumDeposu = std::move(depo); }

}  // namespace norvel_mongo
