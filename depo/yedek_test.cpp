// Online backups and the store check: a backup taken while writers write
// holds every write acknowledged before it began and passes the check; the
// check finds damage made by hand to each part it covers.
#include "depo/yedek.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "depo/depo.h"

namespace depo {
namespace {

namespace fs = std::filesystem;
using norvel::NorvelDeger;
using norvel::NorvelListe;
using norvel::NorvelMap;

class YedekTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kok_ = (fs::temp_directory_path() / "depo_yedek_XXXXXX").string();
    ASSERT_NE(mkdtemp(kok_.data()), nullptr);
    kaynak_ = kok_ + "/veri";
  }
  void TearDown() override { fs::remove_all(kok_); }

  std::unique_ptr<Veritabani> ac(const std::string& dizin, const std::string& ad = "vt") {
    auto v = Veritabani::Ac(dizin, ad, AcmaSecenek{0});
    EXPECT_TRUE(v) << v.error().mesaj;
    return v ? std::move(*v) : nullptr;
  }

  // A collection with every kind of index the store keeps: unique,
  // compound, multikey, partial and counted.
  void doldur(Veritabani& vt, int adet) {
    auto k = vt.koleksiyon("kayit");
    ASSERT_TRUE(k->createIndexes({IndexTanim{NorvelMap{{"no", std::int32_t{1}}}, "", true, std::nullopt},
                                  IndexTanim{NorvelMap{{"g", std::int32_t{1}}, {"no", std::int32_t{-1}}}, "", false,
                                             std::nullopt},
                                  IndexTanim{NorvelMap{{"etiket", std::int32_t{1}}}, "", false, std::nullopt},
                                  IndexTanim{NorvelMap{{"tutar", std::int32_t{1}}}, "kismi", false, std::nullopt,
                                             NorvelMap{{"g", std::int32_t{0}}}},
                                  IndexTanim{NorvelMap{{"g", std::int32_t{1}}}, "sayili", false, std::nullopt,
                                             std::nullopt, true}}));
    for (int i = 0; i < adet; ++i) {
      ASSERT_TRUE(k->insertOne(NorvelMap{{"no", std::int32_t{i}},
                                         {"g", std::int32_t{i % 3}},
                                         {"etiket", NorvelListe{std::string("a"), std::to_string(i % 5)}},
                                         {"tutar", static_cast<double>(i) / 4}}));
    }
  }

  std::string kok_, kaynak_;
};

// Runs SQL on a file with SQLite itself, as damage made by hand.
void sqlCalistir(const std::string& dosya, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dosya.c_str(), &db), SQLITE_OK);
  char* mesaj = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &mesaj), SQLITE_OK) << (mesaj ? mesaj : "") << " " << sql;
  sqlite3_free(mesaj);
  sqlite3_close(db);
}

std::string tekMetin(const std::string& dosya, const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(dosya.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  std::string r;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
    r = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return r;
}

std::string hepsi(const DogrulamaSonucu& d) {
  std::string s;
  for (const auto& m : d.sorunlar) s += m + "\n";
  return s;
}

TEST_F(YedekTest, YazarkenAlinanYedekOncekiYazmalarinHepsiniTutarVeSaglamdir) {
  auto vt = ac(kaynak_);
  ASSERT_TRUE(vt);
  doldur(*vt, 500);
  auto k = vt->koleksiyon("kayit");
  std::atomic<int> onaylanan{0};
  std::atomic<bool> dur{false};
  std::vector<std::thread> yazicilar;
  for (int t = 0; t < 2; ++t) {
    yazicilar.emplace_back([&, t] {
      for (int i = 0; !dur.load(); ++i) {
        const int no = 1'000'000 * (t + 1) + i;
        auto r = k->insertOne(NorvelMap{{"no", std::int32_t{no}}, {"g", std::int32_t{i % 3}},
                                        {"etiket", NorvelListe{std::string("b")}}, {"dolgu", std::string(300, 'x')}});
        if (!r) break;
        if (t == 0) onaylanan.store(i + 1);
      }
    });
  }
  while (onaylanan.load() < 200) std::this_thread::yield();
  const int oncedenOnaylanan = onaylanan.load();
  auto ozet = yedekAl(kaynak_, kok_ + "/yedek");
  dur = true;
  for (auto& y : yazicilar) y.join();
  ASSERT_TRUE(ozet) << ozet.error().mesaj;
  EXPECT_EQ(ozet->veritabani, 1);
  EXPECT_EQ(ozet->koleksiyon, 1);
  EXPECT_GE(ozet->belge, 500 + oncedenOnaylanan);

  struct stat st {};
  ASSERT_EQ(::stat((kok_ + "/yedek").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((kok_ + "/yedek/vt.sqlite").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(tekMetin(kok_ + "/yedek/vt.sqlite", "PRAGMA journal_mode"), "wal");

  auto d = dogrula(kok_ + "/yedek");
  ASSERT_TRUE(d) << d.error().mesaj;
  EXPECT_TRUE(d->saglam()) << hepsi(*d);
  EXPECT_EQ(d->belge, ozet->belge);

  // The copy opens as a store: every write of the first writer acknowledged
  // before the backup began is there, and the unique index still holds.
  vt.reset();
  auto kopya = ac(kok_ + "/yedek");
  ASSERT_TRUE(kopya);
  auto kk = kopya->koleksiyon("kayit");
  for (int i = 0; i < oncedenOnaylanan; ++i) {
    auto b = kk->findOne(NorvelMap{{"no", std::int32_t{1'000'000 + i}}}, {});
    ASSERT_TRUE(b && *b) << "no " << i;
  }
  auto n = kk->countDocuments(NorvelMap{{"no", NorvelMap{{"$lt", std::int32_t{500}}}}});
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 500);
  auto cift = kk->insertOne(NorvelMap{{"no", std::int32_t{7}}});
  ASSERT_FALSE(cift);
  EXPECT_EQ(cift.error().mongoKodu, 11000);
}

TEST_F(YedekTest, HedefVeKaynakHatalariHicbirSeyYaratmaz) {
  {
    auto vt = ac(kaynak_);
    doldur(*vt, 3);
  }
  fs::create_directories(kok_ + "/dolu");
  sqlCalistir(kok_ + "/dolu/x.sqlite", "CREATE TABLE t(a)");
  fs::create_directories(kok_ + "/bos-kaynak");
  struct Durum {
    std::string ad, kaynak, hedef, beklenen;
  };
  const std::vector<Durum> durumlar{
      {"dolu hedef", kaynak_, kok_ + "/dolu", "not an empty directory"},
      {"hedef bir dosya", kaynak_, kok_ + "/dolu/x.sqlite", "not an empty directory"},
      {"ust dizin yok", kaynak_, kok_ + "/yok/yedek", "does not exist"},
      {"kaynak yok", kok_ + "/yok", kok_ + "/y1", "does not exist"},
      {"kaynakta veritabani yok", kok_ + "/bos-kaynak", kok_ + "/y2", "no database files"},
      {"depo olmayan dosya", kok_ + "/dolu", kok_ + "/y3", "not a store file"},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    auto r = yedekAl(d.kaynak, d.hedef);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().mesaj.find(d.beklenen), std::string::npos) << r.error().mesaj;
  }
  // Nothing new beside the targets, no half-made copy left.
  std::vector<std::string> adlar;
  for (const auto& g : fs::directory_iterator(kok_)) adlar.push_back(g.path().filename().string());
  std::sort(adlar.begin(), adlar.end());
  EXPECT_EQ(adlar, (std::vector<std::string>{"bos-kaynak", "dolu", "veri"}));
  // An empty directory is a valid target.
  fs::create_directories(kok_ + "/bos-hedef");
  auto r = yedekAl(kaynak_, kok_ + "/bos-hedef");
  ASSERT_TRUE(r) << r.error().mesaj;
  EXPECT_EQ(r->belge, 3);
}

TEST_F(YedekTest, YarimKalanYedekSahibiOlunceTemizlenir) {
  fs::create_directories(kok_ + "/.y.yarim-999999999-0");  // no such process
  fs::create_directories(kok_ + "/.z.yarim-" + std::to_string(::getpid()) + "-0");  // still running
  EXPECT_EQ(yarimYedekleriTemizle(kok_), 1);
  EXPECT_FALSE(fs::exists(kok_ + "/.y.yarim-999999999-0"));
  EXPECT_TRUE(fs::exists(kok_ + "/.z.yarim-" + std::to_string(::getpid()) + "-0"));
}

TEST_F(YedekTest, DogrulamaElleYapilanBozulmalariBulur) {
  struct Durum {
    std::string ad;
    std::function<std::string(const std::string&)> sql;  // from the file, the damage
    std::string beklenen;
  };
  // Index tables by name, from the catalog of the file.
  auto indexTablosu = [](const std::string& dosya, const std::string& ad) {
    return "i" + tekMetin(dosya, "SELECT no FROM depo_index WHERE ad = '" + ad + "'");
  };
  auto kolTablosu = [](const std::string& dosya) {
    return "k" + tekMetin(dosya, "SELECT no FROM depo_koleksiyon WHERE ad = 'kayit'");
  };
  const std::vector<Durum> durumlar{
      {"eksik index girdisi",
       [&](const std::string& f) {
         return "DELETE FROM " + indexTablosu(f, "no_1") + " WHERE rid = (SELECT min(rid) FROM " +
                indexTablosu(f, "no_1") + ")";
       },
       "index no_1 lacks its entry"},
      {"fazla index girdisi",
       [&](const std::string& f) { return "INSERT INTO " + indexTablosu(f, "g_1_no_-1") + " VALUES(x'2099', 1)"; },
       "that its document does not give"},
      {"belgeyle uyusmayan girdi",
       [&](const std::string& f) {
         const std::string t = indexTablosu(f, "etiket_1");
         return "UPDATE " + t + " SET anahtar = x'3000' || anahtar WHERE rid = 2";
       },
       "index etiket_1 lacks its entry"},
      {"kismi indexte eslesmeyen belge",
       [&](const std::string& f) { return "INSERT INTO " + indexTablosu(f, "kismi") + " VALUES(x'2001', 2)"; },
       "index kismi: an entry for row 2"},
      {"yanlis sayim",
       [&](const std::string& f) {
         return "UPDATE s" + tekMetin(f, "SELECT no FROM depo_index WHERE ad = 'sayili'") + " SET n = n + 1";
       },
       "stored count differs"},
      {"id sutunu", [&](const std::string& f) { return "UPDATE " + kolTablosu(f) + " SET id = x'10' WHERE no = 3"; },
       "does not match its id column"},
      {"bozuk belge",
       [&](const std::string& f) { return "UPDATE " + kolTablosu(f) + " SET belge = x'0500000001' WHERE no = 4"; },
       "does not decode"},
      {"kayip index tablosu",
       [&](const std::string& f) { return "DROP TABLE " + indexTablosu(f, "etiket_1"); }, "is missing"},
      {"katalogda olmayan tablo", [](const std::string&) { return std::string("CREATE TABLE k999(a)"); },
       "table k999 is not in the catalog"},
      {"cok anahtarli isaretsiz",
       [](const std::string&) { return std::string("UPDATE depo_index SET coklu = 0 WHERE ad = 'etiket_1'"); },
       "not marked multikey"},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    const std::string dizin = kok_ + "/" + std::to_string(&d - durumlar.data());
    {
      auto vt = ac(dizin);
      ASSERT_TRUE(vt);
      doldur(*vt, 20);
    }
    auto once = dogrula(dizin);
    ASSERT_TRUE(once) << once.error().mesaj;
    ASSERT_TRUE(once->saglam()) << hepsi(*once);
    EXPECT_EQ(once->belge, 20);
    EXPECT_GT(once->indexGirdisi, 20 * 5);
    const std::string dosya = dizin + "/vt.sqlite";
    sqlCalistir(dosya, d.sql(dosya));
    auto sonra = dogrula(dizin);
    ASSERT_TRUE(sonra) << sonra.error().mesaj;
    EXPECT_FALSE(sonra->saglam());
    EXPECT_NE(hepsi(*sonra).find(d.beklenen), std::string::npos) << hepsi(*sonra);
  }
}

TEST_F(YedekTest, DogrulamaBozukDosyayiBildirir) {
  {
    auto vt = ac(kaynak_);
    doldur(*vt, 2000);
  }
  // A page in the middle of the file overwritten with garbage.
  const std::string dosya = kaynak_ + "/vt.sqlite";
  sqlCalistir(dosya, "PRAGMA wal_checkpoint(TRUNCATE)");
  {
    FILE* f = std::fopen(dosya.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 4096 * 5, SEEK_SET);
    const std::string cop(4096, '\x5a');
    std::fwrite(cop.data(), 1, cop.size(), f);
    std::fclose(f);
  }
  auto d = dogrula(kaynak_);
  if (d) {
    EXPECT_FALSE(d->saglam());
  } else {
    EXPECT_FALSE(d.error().mesaj.empty());
  }
}

}  // namespace
}  // namespace depo
