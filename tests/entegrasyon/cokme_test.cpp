// Crash safety: the server is killed with SIGKILL while two clients write,
// then restarted on the same working directory. Every write whose answer
// reached a client must be there, unchanged, and the store must open again.
// NORVEL_COKME_TUR sets the number of kills (default 3; scripts/cokme.sh runs
// many more).

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "tests/entegrasyon/finans_yardimci.h"

namespace {

using namespace finans_test;

// A write the server acknowledged.
struct OnaylananKayit {
  std::string id;
  std::string sistemId;
  NorvelDeger veri;
};

struct OnaylananKullanici {
  Kullanici kullanici;
  std::vector<OnaylananKayit> kayitlar;
};

class Onaylar {
 public:
  std::size_t kullaniciEkle(const Kullanici& k) {
    std::lock_guard kilit(kilit_);
    kullanicilar_.push_back({k, {}});
    return kullanicilar_.size() - 1;
  }
  void kayitEkle(std::size_t kullanici, OnaylananKayit kayit) {
    std::lock_guard kilit(kilit_);
    kullanicilar_[kullanici].kayitlar.push_back(std::move(kayit));
  }
  std::size_t kullaniciSayisi() {
    std::lock_guard kilit(kilit_);
    return kullanicilar_.size();
  }
  std::vector<OnaylananKullanici> hepsi() {
    std::lock_guard kilit(kilit_);
    return kullanicilar_;
  }

 private:
  std::mutex kilit_;
  std::vector<OnaylananKullanici> kullanicilar_;
};

// Writes until the server goes away: a sign-up now and then, and in between
// records added directly and through a sync push. Only answers that arrived
// whole are recorded.
void yazmaYuku(const norvel_test::TestSunucusu& sunucu, Onaylar& onaylar, int isParcacigi, int tur) {
  try {
    auto istemci = sunucu.istemci();
    std::size_t ben = 0;
    Kullanici kullanici;
    for (int i = 0;; ++i) {
      if (i % 20 == 0) {
        kullanici = uyeOl(istemci, "cokme");
        ben = onaylar.kullaniciEkle(kullanici);
      }
      NorvelMap veri{{"is", static_cast<double>(isParcacigi)}, {"tur", static_cast<double>(tur)},
                     {"sira", static_cast<double>(i)}, {"metin", std::string(static_cast<std::size_t>(i % 7) * 100, 'x')}};
      if (i % 2 == 0) {
        Zarf z = gonder(istemci, "/finans/kayit/ekle",
                        NorvelMap{{"tur", "hesap"}, {"sistemId", kullanici.sistemId}, {"veri", veri}});
        if (z.durum != 201) return;
        onaylar.kayitEkle(ben, {*z.sonucMap().bul("_id")->metin(), kullanici.sistemId, veri});
      } else {
        NorvelMap degisiklik{{"islem", "ekle"},
                             {"_senkronId", benzersizAd("s")},
                             {"tur", "fatura"},
                             {"veri", veri}};
        Zarf z = gonder(istemci, "/finans/senkron/push",
                        NorvelMap{{"sistemId", kullanici.sistemId}, {"degisiklikler", NorvelListe{degisiklik}}});
        if (z.durum != 200) return;
        const NorvelListe* sonuclar = z.sonucMap().bul("sonuclar")->liste();
        if (!sonuclar || sonuclar->size() != 1) return;
        onaylar.kayitEkle(ben, {*(*sonuclar)[0].map()->bul("_id")->metin(), kullanici.sistemId, veri});
      }
    }
  } catch (const std::exception&) {
    // The connection died with the server: the write in flight is unknown.
  }
}

void onaylananlariDenetle(const norvel_test::TestSunucusu& sunucu, const std::vector<OnaylananKullanici>& hepsi) {
  auto saglik = sunucu.istemci();
  ASSERT_EQ(saglik.istek("GET", "/health").durum, 200);
  for (const auto& k : hepsi) {
    SCOPED_TRACE(k.kullanici.ad);
    auto istemci = sunucu.istemci();
    Zarf giris = gonder(istemci, "/finans/giris-yap",
                        NorvelMap{{"kullaniciAdi", k.kullanici.ad}, {"parola", "gizli-parola"}});
    ASSERT_EQ(giris.durum, 200) << norvel::JsonYaz(giris.govde);
    for (const auto& kayit : k.kayitlar) {
      SCOPED_TRACE(kayit.id);
      Zarf z = gonder(istemci, "/finans/kayit/getir", NorvelMap{{"_id", kayit.id}, {"sistemId", kayit.sistemId}});
      ASSERT_EQ(z.durum, 200) << norvel::JsonYaz(z.govde);
      EXPECT_JSON_ESIT(*z.sonucMap().bul("veri"), kayit.veri);
      EXPECT_EQ(*z.sonucMap().bul("_versiyon"), NorvelDeger(1.0));
      EXPECT_EQ(*z.sonucMap().bul("_silindi"), NorvelDeger(false));
    }
  }
}

// The embedded store's files as the kill left them pass SQLite's own check
// (opening them recovers the write-ahead log as the server would). Nothing to
// check when the tests run against a MongoDB server.
void depoDosyalariniDenetle(const std::string& dizin) {
  const std::filesystem::path veri = std::filesystem::path(dizin) / "veri";
  if (!std::filesystem::exists(veri)) return;
  for (const auto& giris : std::filesystem::directory_iterator(veri)) {
    if (giris.path().extension() != ".sqlite") continue;
    SCOPED_TRACE(giris.path().string());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(giris.path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "ok");
    sqlite3_finalize(s);
    sqlite3_close(db);
  }
}

int turSayisi() {
  const char* t = std::getenv("NORVEL_COKME_TUR");
  const int n = t ? std::atoi(t) : 0;
  return n > 0 ? n : 3;
}

TEST(Cokme, OnaylananYazmalarSigkilldenSonraKalir) {
  char kalip[] = "/tmp/norvel-cokme-XXXXXX";
  ASSERT_NE(mkdtemp(kalip), nullptr);
  const std::string dizin = kalip;
  norvel_test::SunucuSecenek secenek;
  secenek.calismaDizini = dizin;
  // One key for every start: sessions and anything sealed with it stay
  // readable across restarts.
  secenek.ayarlar["sifreleme_kiliti"] = "0123456789abcdef0123456789abcdef";

  Onaylar onaylar;
  std::mt19937 rastgele(std::random_device{}());
  const int turlar = turSayisi();
  for (int tur = 0; tur < turlar; ++tur) {
    SCOPED_TRACE("tur " + std::to_string(tur));
    norvel_test::TestSunucusu sunucu(secenek);
    onaylananlariDenetle(sunucu, onaylar.hepsi());
    if (HasFatalFailure()) break;

    const std::size_t onceki = onaylar.kullaniciSayisi();
    std::vector<std::thread> isler;
    for (int t = 0; t < 2; ++t) isler.emplace_back(yazmaYuku, std::cref(sunucu), std::ref(onaylar), t, tur);
    // Kill at a random point of the load, once both clients have signed up;
    // the clients see their connection drop and stop.
    for (int i = 0; i < 600 && onaylar.kullaniciSayisi() < onceki + 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 1500)(rastgele)));
    sunucu.durdur();
    for (auto& is : isler) is.join();
    depoDosyalariniDenetle(dizin);
  }
  if (!HasFatalFailure()) {
    norvel_test::TestSunucusu sunucu(secenek);
    auto hepsi = onaylar.hepsi();
    std::size_t kayitSayisi = 0;
    for (const auto& k : hepsi) kayitSayisi += k.kayitlar.size();
    // The load must have written something for the check to mean anything.
    EXPECT_GE(hepsi.size(), static_cast<std::size_t>(2 * turlar));
    EXPECT_GT(kayitSayisi, 0u);
    onaylananlariDenetle(sunucu, hepsi);
    std::cout << turlar << " SIGKILL turu: " << hepsi.size() << " kullanici, " << kayitSayisi
              << " onaylanan kayit denetlendi\n";
  }
  std::error_code ec;
  std::filesystem::remove_all(dizin, ec);
}

}  // namespace
