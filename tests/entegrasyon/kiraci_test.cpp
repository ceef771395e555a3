// One tenant must not take the server down for the others: requests whose
// database work has no end stop at the time limit with MongoDB's error, one
// user holds no more than its share of the handler threads while GET /health
// and other users go on being answered, and a filter of 200,000 keys costs
// linear time.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/entegrasyon/finans_yardimci.h"
#include "tests/ortak/suit_sunucusu.h"

namespace {

using namespace finans_test;
using Saat = std::chrono::steady_clock;

// A sanitized build runs several times slower: the bounds on work (not the
// ones on waiting) stretch with it.
#ifdef __SANITIZE_ADDRESS__
constexpr int kYavaslama = 5;
#else
constexpr int kYavaslama = 1;
#endif

constexpr int kIsParcacigi = 4;
constexpr int kPay = 2;
constexpr auto kSinir = std::chrono::seconds(1);

class Kiraci : public norvel_test::SuitSunucusu<Kiraci> {
 public:
  static void ayarla(norvel_test::SunucuSecenek& s) {
    s.ayarlar["is_parcacigi_sayisi"] = std::to_string(kIsParcacigi);
    s.ayarlar["kullanici_basina_is_parcacigi"] = std::to_string(kPay);
    s.ayarlar["sorgu_zaman_asimi"] = "1";
  }

 protected:
  // A signed-in client of a new user whose system holds `adet` records.
  static Kullanici doluKullanici(norvel_test::Istemci& c, int adet) {
    Kullanici k = uyeOl(c);
    NorvelListe ogeler;
    for (int i = 0; i < adet; ++i) ogeler.emplace_back(NorvelMap{{"tur", "hesap"}, {"sistemId", k.sistemId}});
    Zarf z = gonder(c, "/finans/kayit/toplu-ekle", ogeler);
    if (z.durum != 201) throw std::runtime_error("kayitlar eklenemedi: " + norvel::JsonYaz(z.govde));
    return k;
  }
  // A second connection with the same session.
  static norvel_test::Istemci ayniOturum(norvel_test::Istemci& c) {
    norvel_test::Istemci yeni = istemci();
    yeni.cerezler() = c.cerezler();
    return yeni;
  }
};

// Each of these holds a handler thread for minutes without a time limit.
NorvelDeger cogalanAggregate(const std::string& sistemId) {
  return NorvelMap{{"sistemId", sistemId},
                   {"aggregate", J(R"([{"$project": {"r": {"$range": [0, 100000]}}}, {"$unwind": "$r"},
                                       {"$count": "n"}])")}};
}

TEST_F(Kiraci, AgirIsteklerSinirdaBiterDigerleriBeklemez) {
  auto a = istemci();
  Kullanici agir = doluKullanici(a, 300);
  auto b = istemci();
  Kullanici diger = uyeOl(b);
  Zarf eklenen = gonder(b, "/finans/kayit/ekle", NorvelMap{{"tur", "hesap"}, {"sistemId", diger.sistemId}});
  ASSERT_EQ(eklenen.durum, 201);
  const std::string kayitId = *eklenen.sonucMap().bul("_id")->metin();

  // Three times the user's share: they run in three waves of kPay.
  constexpr int kAgir = 3 * kPay;
  std::atomic<bool> bitti{false};
  std::mutex kilit;
  std::vector<std::pair<Zarf, Saat::duration>> agirlar;
  std::vector<std::thread> gonderenler;
  for (int i = 0; i < kAgir; ++i) {
    gonderenler.emplace_back([&, c = ayniOturum(a)]() mutable {
      const auto bas = Saat::now();
      Zarf z = gonder(c, "/finans/kayit/aggregate", cogalanAggregate(agir.sistemId));
      std::lock_guard k(kilit);
      agirlar.emplace_back(std::move(z), Saat::now() - bas);
    });
  }
  // Meanwhile GET /health and the other user's record, on connections of
  // their own, over and over until the heavy ones are done.
  std::vector<Saat::duration> saglik, getir;
  int saglikHatasi = 0, getirHatasi = 0;
  auto saglikIstemcisi = istemci();
  while (true) {
    {
      std::lock_guard k(kilit);
      if (static_cast<int>(agirlar.size()) == kAgir) break;
    }
    auto bas = Saat::now();
    if (saglikIstemcisi.istek("GET", "/health").durum != 200) ++saglikHatasi;
    saglik.push_back(Saat::now() - bas);
    bas = Saat::now();
    Zarf z = gonder(b, "/finans/kayit/getir", NorvelMap{{"_id", kayitId}, {"sistemId", diger.sistemId}});
    if (z.durum != 200) ++getirHatasi;
    getir.push_back(Saat::now() - bas);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (auto& t : gonderenler) t.join();
  bitti = true;

  for (const auto& [z, sure] : agirlar) {
    EXPECT_EQ(z.durum, 500);
    ASSERT_EQ(z.basliklar(), std::vector<std::string>{"Komut Calistirilirken Hata"});
    const NorvelMap& kayit = *(*z.durumBlogu().bul("hatalar")->liste())[0].map();
    EXPECT_EQ(*kayit.bul("sistemMesaji")->metin(), "operation exceeded time limit");
    EXPECT_TRUE(z.sonuc().bosMu()) << "kismi sonuc: " << norvel::JsonYaz(z.sonuc());
    // Its own limit plus a second, for each wave it waited behind.
    EXPECT_LT(sure, 3 * (kSinir + std::chrono::seconds(1)));
  }
  ASSERT_FALSE(saglik.empty());
  EXPECT_EQ(saglikHatasi, 0);
  EXPECT_EQ(getirHatasi, 0);
  EXPECT_LT(*std::max_element(saglik.begin(), saglik.end()), std::chrono::seconds(1));
  EXPECT_LT(*std::max_element(getir.begin(), getir.end()), std::chrono::seconds(1));
}

// With every handler thread busy (two users at their full share), the
// health check is still answered at once.
TEST_F(Kiraci, SaglikIsleyicilerDoluykenBeklemez) {
  auto a = istemci();
  Kullanici birinci = doluKullanici(a, 300);
  auto b = istemci();
  Kullanici ikinci = doluKullanici(b, 300);
  auto saglikIstemcisi = istemci();
  ASSERT_EQ(saglikIstemcisi.istek("GET", "/health").durum, 200);  // connected before the load
  std::vector<std::thread> gonderenler;
  for (int i = 0; i < kIsParcacigi; ++i) {
    gonderenler.emplace_back([&, i, c = ayniOturum(i % 2 ? a : b)]() mutable {
      (void)gonder(c, "/finans/kayit/aggregate", cogalanAggregate(i % 2 ? birinci.sistemId : ikinci.sistemId));
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the aggregates are running
  for (int i = 0; i < 5; ++i) {
    const auto bas = Saat::now();
    EXPECT_EQ(saglikIstemcisi.istek("GET", "/health").durum, 200);
    EXPECT_LT(Saat::now() - bas, std::chrono::milliseconds(100));
  }
  for (auto& t : gonderenler) t.join();
}

TEST_F(Kiraci, IkiYuzBinAnahtarliFiltre) {
  auto c = istemci();
  Kullanici k = doluKullanici(c, 10);
  auto sayi = [](const Zarf& z) -> std::size_t {
    const NorvelListe* kayitlar = z.sonucMap().bul("kayitlar")->liste();
    return kayitlar ? kayitlar->size() : 0u;
  };
  // Every record of the system (the system's own document among them).
  const std::size_t hepsi = sayi(gonder(c, "/finans/kayit/listele", NorvelMap{{"sistemId", k.sistemId}}));
  ASSERT_GT(hepsi, 10u);
  struct Durum {
    const char* ad;
    NorvelMap (*kosul)(int);
    std::size_t beklenen;
  };
  const Durum durumlar[] = {
      {"eslesmeyen degerler", [](int i) { return NorvelMap{{"k" + std::to_string(i), double(i)}}; }, 0},
      {"veri altinda $exists false",
       [](int i) { return NorvelMap{{"veri.k" + std::to_string(i), NorvelMap{{"$exists", false}}}}; }, hepsi},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    NorvelMap filtre;
    for (int i = 0; i < 200000; ++i)
      for (auto& [anahtar, deger] : d.kosul(i)) filtre.ekleSona(anahtar, deger);
    const std::string govde = norvel::JsonYaz(NorvelMap{{"sistemId", k.sistemId}, {"filtre", std::move(filtre)}});
    const auto bas = Saat::now();
    Zarf z = gonderMetin(c, "/finans/kayit/listele", govde);
    const auto sure = Saat::now() - bas;
    ASSERT_EQ(z.durum, 200) << norvel::JsonYaz(z.durumBlogu());
    EXPECT_EQ(sayi(z), d.beklenen);
    EXPECT_LT(sure, kYavaslama * std::chrono::seconds(2));
  }
}

}  // namespace
