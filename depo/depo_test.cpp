// The store through its public API: documents, indexes and the plans that
// use them, unique keys, upserts, sort orders, expiry and limits.
#include "depo/depo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "depo/test_belge.h"
#include "norvel_map/bson.h"

namespace depo {
namespace {

using norvel::NorvelDeger;
using norvel::NorvelMap;
using norvel::NorvelTarih;
using test::duz::belge;
using test::duz::deger;

IndexTanim tanim(std::string_view anahtarlar, std::string ad = "", bool tekil = false,
                 std::optional<std::int64_t> ttl = std::nullopt) {
  IndexTanim t;
  t.anahtarlar = belge(anahtarlar);
  t.ad = std::move(ad);
  t.tekil = tekil;
  t.ttlSaniye = ttl;
  return t;
}

std::string geciciDizin() {
  std::string sablon = (std::filesystem::temp_directory_path() / "depo_test_XXXXXX").string();
  if (!mkdtemp(sablon.data())) throw std::runtime_error("mkdtemp failed");
  return sablon;
}

class DepoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dizin_ = geciciDizin();
    ac();
  }
  void TearDown() override {
    vt_.reset();
    std::filesystem::remove_all(dizin_);
  }
  void ac() {
    vt_.reset();
    auto v = Veritabani::Ac(dizin_, "test", AcmaSecenek{0});
    ASSERT_TRUE(v) << v.error().mesaj;
    vt_ = std::move(*v);
  }
  std::shared_ptr<Koleksiyon> kol(std::string_view ad = "k") {
    auto k = vt_->koleksiyon(ad);
    if (!k) throw std::runtime_error("invalid collection name in a test");
    return k;
  }
  static NorvelDeger ekle(Koleksiyon& k, std::string_view json) {
    auto r = k.insertOne(belge(json));
    if (!r) throw std::runtime_error("insert failed: " + r.error().mesaj);
    return *r;
  }
  static std::vector<NorvelMap> bul(Koleksiyon& k, std::string_view filtre, std::string_view siralama = "{}",
                                    std::int64_t limit = 0, std::int64_t atla = 0) {
    BulSecenek s;
    s.siralama = belge(siralama);
    s.limit = limit;
    s.atla = atla;
    auto r = k.find(belge(filtre), s);
    if (!r) throw std::runtime_error("find failed: " + r.error().mesaj);
    return *r;
  }
  // The values of one field of each document, as a JSON list ("-" for missing).
  static std::string alanlar(const std::vector<NorvelMap>& belgeler, const char* alan = "ad") {
    std::string s;
    for (const auto& b : belgeler) {
      if (!s.empty()) s += ",";
      const NorvelDeger* v = b.bul(alan);
      s += v ? test::duz::json(*v) : "-";
    }
    return s;
  }
  static void indexler(Koleksiyon& k, std::vector<IndexTanim> t) {
    auto r = k.createIndexes(t);
    if (!r) throw std::runtime_error("createIndexes failed: " + r.error().mesaj);
  }

  std::string dizin_;
  std::unique_ptr<Veritabani> vt_;
};

TEST_F(DepoTest, DosyalarYalnizSahibineAcik) {
  // The store's files hold whatever its users keep there (password hashes,
  // sessions): a new store is closed to other users of the machine, whatever
  // the process's umask lets through.
  const mode_t eski = ::umask(022);
  const std::string ic = dizin_ + "/alt/veri";
  auto v = Veritabani::Ac(ic, "gizli", AcmaSecenek{0});
  ::umask(eski);
  ASSERT_TRUE(v) << v.error().mesaj;
  ekle(*(*v)->koleksiyon("k"), R"({"a":1})");
  namespace fs = std::filesystem;
  for (const std::string& d : {dizin_ + "/alt", ic}) {
    SCOPED_TRACE(d);
    EXPECT_EQ(fs::status(d).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  int dosyalar = 0;
  for (const auto& g : fs::directory_iterator(ic)) {
    SCOPED_TRACE(g.path().string());
    ++dosyalar;
    EXPECT_EQ(g.status().permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_GE(dosyalar, 2) << "the database and its write-ahead log";
}

// ---------------------------------------------------------------- documents

TEST_F(DepoTest, EklemeIdyiIlkAnahtarYaparVeDondurur) {
  auto k = kol();
  auto id = k->insertOne(belge(R"({"a": 1, "b": "x"})"));
  ASSERT_TRUE(id);
  ASSERT_TRUE(id->oid());
  auto okunan = k->findOne(belge("{}"), {});
  ASSERT_TRUE(okunan && *okunan);
  EXPECT_EQ((*okunan)->front().first, "_id");
  EXPECT_EQ((*okunan)->front().second, *id);
  EXPECT_EQ(*(*okunan)->bul("b"), NorvelDeger("x"));

  // A given _id moves to the front, as MongoDB stores it.
  ekle(*k, R"({"a": 2, "_id": "kendi"})");
  auto b = bul(*k, R"({"_id": "kendi"})");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].front().first, "_id");
}

// Several documents in one call: each lands or fails on its own, in order,
// and a counter is numbered inside the insert per group, from the index's
// end or from a scan alike, skipping what failed.
TEST_F(DepoTest, TopluEklemeTekTekSonuclarVeGrupSayaci) {
  const depo::Sayac sayac{"n", "g"};
  for (bool indexli : {true, false}) {
    SCOPED_TRACE(indexli ? "indexli" : "taramayla");
    auto k = kol(indexli ? "i" : "t");
    if (indexli) indexler(*k, {tanim(R"({"g": 1, "n": 1, "_id": 1})")});
    ekle(*k, R"({"_id": 1, "g": "a", "n": {"$long": 5}})");
    ekle(*k, R"({"_id": 2, "g": "a", "n": {"$int": 3}})");
    ekle(*k, R"({"_id": 3, "g": "c", "n": "metin"})");
    ASSERT_TRUE(
        k->insertOne(NorvelMap{{"_id", std::int32_t{4}}, {"g", "d"}, {"n", std::numeric_limits<std::int64_t>::max()}}));
    std::vector<NorvelMap> belgeler;
    for (const char* b :
         {R"({"_id": 10, "g": "a"})", R"({"_id": 11, "g": "b"})", R"({"_id": 1, "g": "a"})", R"({"_id": 12, "g": "a"})",
          R"({"_id": 13})", R"({"_id": 14, "g": "c"})", R"({"_id": 15, "g": "d"})"})
      belgeler.push_back(belge(b));
    auto r = k->tekTekEkle(belgeler, &sayac);
    ASSERT_TRUE(r) << r.error().mesaj;
    ASSERT_EQ(r->size(), 7u);
    for (std::size_t i : {0, 1, 3, 4}) EXPECT_TRUE((*r)[i]) << i;
    ASSERT_FALSE((*r)[2]);
    EXPECT_EQ((*r)[2].error().kod, DepoKod::cakisma);
    for (std::size_t i : {5, 6}) {  // a text and the largest int64 have no next number
      ASSERT_FALSE((*r)[i]) << i;
      EXPECT_EQ((*r)[i].error().kod, DepoKod::gecersiz);
    }
    EXPECT_EQ(alanlar(bul(*k, R"({"_id": {"$gte": 10}})", R"({"_id": 1})"), "n"), "6,1,7,-");
    EXPECT_EQ(*k->countDocuments({}), 8);
    // Without a counter the documents are stored as given.
    auto duz = k->tekTekEkle({belge(R"({"_id": 20, "g": "a"})"), belge(R"({"_id": 20})")}, nullptr);
    ASSERT_TRUE(duz);
    EXPECT_TRUE((*duz)[0]);
    EXPECT_FALSE((*duz)[1]);
    EXPECT_EQ(alanlar(bul(*k, R"({"_id": 20})"), "n"), "-");
  }
}

TEST_F(DepoTest, YinelenenIdReddedilir) {
  auto k = kol("kisiler");
  ekle(*k, R"({"_id": {"$int": 1}, "v": 1})");
  struct Durum {
    const char* ad;
    const char* belge;
    const char* dupKey;
  };
  const Durum kDurumlar[] = {
      {"ayni int32", R"({"_id": {"$int": 1}})", "{ _id: 1 }"},
      {"esit double", R"({"_id": 1.0})", "{ _id: 1.0 }"},  // numbers equal in value are one key
      {"esit int64", R"({"_id": {"$long": 1}})", "{ _id: 1 }"},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    auto r = k->insertOne(belge(d.belge));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kod, DepoKod::cakisma);
    EXPECT_EQ(r.error().mongoKodu, 11000);
    EXPECT_EQ(r.error().mesaj,
              std::string("E11000 duplicate key error collection: test.kisiler index: _id_ dup key: ") + d.dupKey);
  }
  EXPECT_EQ(*k->countDocuments({}), 1);
}

TEST_F(DepoTest, DiziIdReddedilir) {
  auto r = kol()->insertOne(belge(R"({"_id": [1, 2]})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().mongoKodu, 53);
}

TEST_F(DepoTest, GuncellemeSayilariVeDogalSira) {
  auto k = kol();
  for (const char* ad : {"a", "b", "c", "d"}) ekle(*k, std::string(R"({"ad": ")") + ad + R"(", "n": 1})");

  struct Durum {
    const char* ad;
    bool hepsi;
    const char* filtre;
    const char* guncelleme;
    std::int64_t eslesen, degisen;
    const char* sonra;  // the field n of a,b,c,d afterwards
  };
  const Durum kDurumlar[] = {
      {"tek", false, R"({"n": 1})", R"({"$set": {"n": 2}})", 1, 1, "2,1,1,1"},
      {"degismeyen yazilmaz", false, R"({"ad": "a"})", R"({"$set": {"n": 2}})", 1, 0, "2,1,1,1"},
      {"hepsi", true, R"({"n": 1})", R"({"$inc": {"n": 10}})", 3, 3, "2,11,11,11"},
      {"eslesmeyen", true, R"({"n": 99})", R"({"$inc": {"n": 1}})", 0, 0, "2,11,11,11"},
      {"kismen degisen", true, R"({})", R"({"$set": {"n": 2}})", 4, 3, "2,2,2,2"},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    auto r = d.hepsi ? k->updateMany(belge(d.filtre), belge(d.guncelleme), false)
                     : k->updateOne(belge(d.filtre), belge(d.guncelleme), false);
    ASSERT_TRUE(r) << r.error().mesaj;
    EXPECT_EQ(r->eslesen, d.eslesen);
    EXPECT_EQ(r->degisen, d.degisen);
    EXPECT_FALSE(r->eklenenId);
    // Natural order stays insertion order through rewrites.
    auto hepsi = bul(*k, "{}");
    EXPECT_EQ(alanlar(hepsi), R"("a","b","c","d")");
    EXPECT_EQ(alanlar(hepsi, "n"), d.sonra);
  }
}

TEST_F(DepoTest, HataliGuncellemeHicbirSeyYazmaz) {
  auto k = kol();
  ekle(*k, R"({"_id": 1, "n": 1})");
  ekle(*k, R"({"_id": 2, "n": "metin"})");
  // The second document cannot take $inc: the first must keep its value.
  auto r = k->updateMany(belge("{}"), belge(R"({"$inc": {"n": 1}})"), false);
  ASSERT_FALSE(r);
  EXPECT_EQ(alanlar(bul(*k, "{}"), "n"), R"(1,"metin")");
}

TEST_F(DepoTest, ReplaceOne) {
  auto k = kol();
  ekle(*k, R"({"_id": 1, "a": 1, "b": 2})");
  auto r = k->replaceOne(belge(R"({"_id": 1})"), belge(R"({"c": 3})"), false);
  ASSERT_TRUE(r) << r.error().mesaj;
  EXPECT_EQ(r->eslesen, 1);
  EXPECT_EQ(r->degisen, 1);
  EXPECT_EQ(bul(*k, "{}")[0], belge(R"({"_id": 1, "c": 3})"));

  auto baskaId = k->replaceOne(belge(R"({"_id": 1})"), belge(R"({"_id": 2, "c": 3})"), false);
  ASSERT_FALSE(baskaId);
  EXPECT_EQ(baskaId.error().mongoKodu, 66);
  EXPECT_EQ(bul(*k, "{}")[0], belge(R"({"_id": 1, "c": 3})"));
}

TEST_F(DepoTest, SilmeVeSayma) {
  auto k = kol();
  for (int i = 0; i < 6; ++i) ekle(*k, R"({"t": )" + std::to_string(i % 3) + "}");
  EXPECT_EQ(*k->countDocuments(belge(R"({"t": 1})")), 2);
  EXPECT_EQ(*k->deleteOne(belge(R"({"t": 1})")), 1);
  EXPECT_EQ(*k->countDocuments(belge(R"({"t": 1})")), 1);
  EXPECT_EQ(*k->deleteMany(belge(R"({"t": {"$lt": 2}})")), 3);
  EXPECT_EQ(*k->countDocuments({}), 2);
  EXPECT_EQ(*k->deleteMany(belge(R"({"t": 9})")), 0);
}

TEST_F(DepoTest, OlmayanKoleksiyonBosOkunur) {
  auto k = kol("yok");
  EXPECT_TRUE(bul(*k, "{}").empty());
  EXPECT_EQ(*k->countDocuments({}), 0);
  EXPECT_FALSE(*k->findOne({}, {}));
  auto g = k->updateMany({}, belge(R"({"$set": {"a": 1}})"), false);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->eslesen, 0);
  auto agg = k->aggregate(*deger(R"([{"$group": {"_id": null, "n": {"$sum": 1}}}])").liste());
  ASSERT_TRUE(agg) << agg.error().mesaj;
  EXPECT_TRUE(agg->empty());
  auto li = k->listIndexes();
  ASSERT_FALSE(li);
  EXPECT_EQ(li.error().mongoKodu, 26);
  EXPECT_TRUE(k->drop());
  EXPECT_TRUE(vt_->koleksiyonlar()->empty());
}

TEST_F(DepoTest, KoleksiyonAdlari) {
  for (const std::string& ad : {std::string(), std::string("a$b"), std::string("system.users"),
                               std::string("a\0b", 3), std::string(300, 'x')}) {
    SCOPED_TRACE(ad);
    EXPECT_EQ(vt_->koleksiyon(ad), nullptr);
  }
  ekle(*kol("b"), "{}");
  ekle(*kol("a"), "{}");
  EXPECT_EQ(*vt_->koleksiyonlar(), (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(kol("a")->drop());
  EXPECT_EQ(*vt_->koleksiyonlar(), (std::vector<std::string>{"b"}));
  EXPECT_TRUE(bul(*kol("a"), "{}").empty());
  ekle(*kol("a"), R"({"yeni": true})");  // recreated by its first write
  EXPECT_EQ(bul(*kol("a"), "{}").size(), 1u);
}

TEST_F(DepoTest, AtlaLimitVeProjeksiyon) {
  auto k = kol();
  for (int i = 0; i < 5; ++i) ekle(*k, R"({"ad": )" + std::to_string(i) + R"(, "gizli": 1})");
  EXPECT_EQ(alanlar(bul(*k, "{}", "{}", 2, 1)), "1,2");
  EXPECT_EQ(alanlar(bul(*k, "{}", "{}", -2, 0)), "0,1");  // a negative limit counts as its size
  EXPECT_EQ(alanlar(bul(*k, "{}", "{}", 0, 4)), "4");
  EXPECT_EQ(alanlar(bul(*k, "{}", "{}", 0, 9)), "");
  EXPECT_EQ(alanlar(bul(*k, "{}", R"({"ad": -1})", 2, 1)), "3,2");

  BulSecenek s;
  s.projeksiyon = belge(R"({"gizli": 0, "_id": 0})");
  auto r = k->find(belge(R"({"ad": 0})"), s);
  ASSERT_TRUE(r) << r.error().mesaj;
  EXPECT_EQ((*r)[0], belge(R"({"ad": 0})"));

  s = {};
  s.atla = -1;
  EXPECT_FALSE(k->find({}, s));
}

TEST_F(DepoTest, GecersizSorgularHataDoner) {
  auto k = kol();
  ekle(*k, R"({"a": 1})");
  BulSecenek sirali;
  sirali.siralama = belge(R"({"a": "yukari"})");
  EXPECT_EQ(k->find({}, sirali).error().mongoKodu, 15975);
  EXPECT_EQ(k->find(belge(R"({"a": {"$foo": 1}})"), {}).error().kod, DepoKod::gecersiz);
  EXPECT_EQ(k->countDocuments(belge(R"({"$foo": 1})")).error().kod, DepoKod::gecersiz);
  EXPECT_FALSE(k->updateOne({}, belge(R"({"a": 2})"), false));  // not an operator update
  EXPECT_FALSE(k->aggregate(*deger(R"([{"$foo": {}}])").liste()));
}

// ---------------------------------------------------------------- indexes

TEST_F(DepoTest, IndexTanimlari) {
  auto k = kol();
  auto adlar = k->createIndexes({tanim(R"({"a": 1, "b": -1})"), tanim(R"({"c.d": 1})", "cd")});
  ASSERT_TRUE(adlar) << adlar.error().mesaj;
  EXPECT_EQ(*adlar, (std::vector<std::string>{"a_1_b_-1", "cd"}));

  // Again with the same keys and options: nothing to do.
  auto tekrar = k->createIndexes({tanim(R"({"a": 1, "b": -1})")});
  ASSERT_TRUE(tekrar) << tekrar.error().mesaj;

  struct Durum {
    const char* ad;
    IndexTanim tanim;
    int kod;
    const char* mesajBasi;
  };
  const Durum kDurumlar[] = {
      {"ayni ad baska anahtar", tanim(R"({"x": 1})", "cd"), 86,
       "An existing index has the same name as the requested index."},
      {"ayni ad baska secenek", tanim(R"({"c.d": 1})", "cd", true), 86,
       "An existing index has the same name as the requested index."},
      {"ayni anahtar baska ad", tanim(R"({"a": 1, "b": -1})", "baska"), 85,
       "Index already exists with a different name: a_1_b_-1"},
      {"bos anahtar", tanim("{}"), 67, "Index keys cannot be empty."},
      {"metin indexi", tanim(R"({"a": "text"})"), 67, "Unknown index plugin 'text'"},
      {"sifir yon", tanim(R"({"a": 0})"), 67, "Values in v:2 index key pattern"},
      {"dolar alan", tanim(R"({"$a": 1})"), 67, "Index key contains an illegal field name"},
      {"negatif ttl", tanim(R"({"t": 1})", "", false, -1), 67, "TTL index 'expireAfterSeconds'"},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    auto r = k->createIndexes({d.tanim});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mongoKodu, d.kod);
    EXPECT_EQ(r.error().mesaj.rfind(d.mesajBasi, 0), 0u) << r.error().mesaj;
  }

  // One failing index in a call creates none of them.
  auto karisik = k->createIndexes({tanim(R"({"z": 1})"), tanim("{}")});
  EXPECT_FALSE(karisik);

  auto liste = k->listIndexes();
  ASSERT_TRUE(liste);
  std::vector<std::string> gorulen;
  for (const auto& i : *liste) gorulen.push_back(i.ad);
  EXPECT_EQ(gorulen, (std::vector<std::string>{"_id_", "a_1_b_-1", "cd"}));
  EXPECT_EQ((*liste)[1].anahtarlar, belge(R"({"a": 1, "b": -1})"));
}

// The finance collection's indexes, as the server creates them.
std::vector<IndexTanim> finansIndexleri() {
  std::vector<IndexTanim> t;
  for (const char* a : {R"({"tur": 1})", R"({"sistemId": 1})", R"({"sahipId": 1})", R"({"tur": 1, "sistemId": 1})",
                        R"({"sistemId": 1, "sahipId": 1})", R"({"guncellemeTarihi": 1})", R"({"_silindi": 1})",
                        R"({"tur": 1, "sistemId": 1, "_silindi": 1})", R"({"veri.id": 1, "sistemId": 1})"}) {
    t.push_back(tanim(a));
  }
  return t;
}

constexpr const char* kSistem1 = "aaaaaaaaaaaaaaaaaaaaaaa1";
constexpr const char* kSistem2 = "aaaaaaaaaaaaaaaaaaaaaaa2";

class PlanTest : public DepoTest {
 protected:
  void SetUp() override {
    DepoTest::SetUp();
    k_ = kol("finans");
    indexler(*k_, finansIndexleri());
    // 3 systems x 40 records, updated at distinct times.
    for (int i = 0; i < 120; ++i) {
      std::string sistem = i % 3 == 0 ? kSistem1 : (i % 3 == 1 ? kSistem2 : "aaaaaaaaaaaaaaaaaaaaaaa3");
      ekle(*k_, R"({"tur": ")" + std::string(i % 2 ? "hesap" : "islem") + R"(", "sistemId": {"$oid": ")" + sistem +
                    R"("}, "_silindi": )" + (i % 10 == 0 ? "true" : "false") + R"(, "guncellemeTarihi": {"$date": )" +
                    std::to_string(1000 + (i * 37) % 120) + R"(}, "veri": {"id": )" + std::to_string(i) + "}}");
    }
  }
  Aciklama acikla(std::string_view filtre, std::string_view siralama = "{}", std::int64_t limit = 0) {
    BulSecenek s;
    s.siralama = belge(siralama);
    s.limit = limit;
    auto a = k_->acikla(belge(filtre), s);
    if (!a) throw std::runtime_error("explain failed: " + a.error().mesaj);
    return *a;
  }
  std::shared_ptr<Koleksiyon> k_;
};

TEST_F(PlanTest, SorguPlanlari) {
  const std::string s1 = std::string(R"({"$oid": ")") + kSistem1 + R"("})";
  struct Durum {
    std::string filtre;
    std::string siralama;
    std::int64_t limit;
    const char* plan;
    std::int64_t donen;
  };
  const Durum kDurumlar[] = {
      {R"({})", "{}", 0, "COLLSCAN", 120},
      {R"({"_silindi": {"$ne": true}, "x": null})", "{}", 0, "COLLSCAN", 108},
      {R"({"sistemId": )" + s1 + "}", "{}", 0, "IXSCAN sistemId_1", 40},
      {R"({"sistemId": )" + s1 + R"(, "_silindi": {"$ne": true}})", "{}", 0, "IXSCAN sistemId_1", 36},
      {R"({"$and": [{"sistemId": )" + s1 + R"(}, {"x": {"$exists": false}}]})", "{}", 0, "IXSCAN sistemId_1", 40},
      {R"({"tur": "hesap", "sistemId": )" + s1 + "}", "{}", 0, "IXSCAN tur_1_sistemId_1", 20},
      {R"({"tur": {"$in": ["hesap", "islem"]}, "sistemId": )" + s1 + "}", "{}", 0, "IXSCAN tur_1_sistemId_1", 40},
      {R"({"tur": "hesap", "sistemId": )" + s1 + R"(, "_silindi": false})", "{}", 0,
       "IXSCAN tur_1_sistemId_1__silindi_1", 20},
      {R"({"veri.id": 7})", "{}", 0, "IXSCAN veri.id_1_sistemId_1", 1},
      {R"({"guncellemeTarihi": {"$gt": {"$date": 1100}}})", "{}", 0, "IXSCAN guncellemeTarihi_1", 19},
      {R"({"sistemId": )" + s1 + "}", R"({"guncellemeTarihi": -1})", 5, "IXSCAN sistemId_1 SORT", 5},
      {R"({})", R"({"guncellemeTarihi": -1})", 5, "IXSCAN guncellemeTarihi_1", 5},
      {R"({"$or": [{"tur": "hesap"}, {"x": 1}]})", "{}", 0, "COLLSCAN", 60},
      {R"({"tur": {"$in": []}})", "{}", 0, "EOF", 0},
      {R"({"tur": "hesap", "$and": [{"tur": "islem"}]})", "{}", 0, "EOF", 0},
      {R"({"_id": 5})", "{}", 0, "IXSCAN _id_", 0},
      {R"({"x": 1})", R"({"ad": 1})", 0, "COLLSCAN SORT", 0},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.filtre + " sort " + d.siralama);
    auto a = acikla(d.filtre, d.siralama, d.limit);
    EXPECT_EQ(a.plan, d.plan);
    EXPECT_EQ(a.donen, d.donen);
  }
}

TEST_F(PlanTest, IdIleBulmaTekBelgeOkur) {
  auto hepsi = bul(*k_, "{}");
  NorvelMap f;
  f.ekleSona("_id", *hepsi[77].bul("_id"));
  auto a = k_->acikla(f, {});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->plan, "IXSCAN _id_");
  EXPECT_EQ(a->incelenen, 1);
  EXPECT_EQ(a->donen, 1);
}

TEST_F(PlanTest, BilesikIndexSiralamayiKarsilarVeLimitKadarOkur) {
  const std::string s1 = std::string(R"({"sistemId": {"$oid": ")") + kSistem1 + R"("}})";
  const auto bellekte = bul(*k_, s1, R"({"guncellemeTarihi": -1})", 7);
  EXPECT_EQ(acikla(s1, R"({"guncellemeTarihi": -1})", 7).incelenen, 40);

  indexler(*k_, {tanim(R"({"sistemId": 1, "guncellemeTarihi": 1})")});
  for (const char* yon : {R"({"guncellemeTarihi": -1})", R"({"guncellemeTarihi": 1})"}) {
    SCOPED_TRACE(yon);
    auto a = acikla(s1, yon, 7);
    EXPECT_EQ(a.plan, "IXSCAN sistemId_1_guncellemeTarihi_1");
    EXPECT_EQ(a.incelenen, 7);  // not every record of the system
  }
  EXPECT_EQ(bul(*k_, s1, R"({"guncellemeTarihi": -1})", 7), bellekte);

  // The pull of a sync: a range after the system's equality, in index order.
  const std::string cekme = std::string(R"({"sistemId": {"$oid": ")") + kSistem1 +
                            R"("}, "guncellemeTarihi": {"$gt": {"$date": 1050}}})";
  auto a = acikla(cekme, R"({"guncellemeTarihi": 1})", 3);
  EXPECT_EQ(a.plan, "IXSCAN sistemId_1_guncellemeTarihi_1");
  EXPECT_EQ(a.incelenen, 3);

  // The record list hides deleted records: the index still gives the order,
  // and only the deleted ones met on the way are read besides the page.
  const std::string liste = std::string(R"({"sistemId": {"$oid": ")") + kSistem1 + R"("}, "_silindi": {"$ne": true}})";
  a = acikla(liste, R"({"guncellemeTarihi": -1})", 7);
  EXPECT_EQ(a.plan, "IXSCAN sistemId_1_guncellemeTarihi_1");
  EXPECT_EQ(a.donen, 7);
  EXPECT_LT(a.incelenen, 10);

  // A push finds a change's record by its sync identifier within the system.
  ekle(*k_, std::string(R"({"sistemId": {"$oid": ")") + kSistem1 + R"("}, "_senkronId": "cihaz-1"})");
  indexler(*k_, {tanim(R"({"sistemId": 1, "_senkronId": 1})")});
  a = acikla(std::string(R"({"_senkronId": "cihaz-1", "sistemId": {"$oid": ")") + kSistem1 + R"("}})");
  EXPECT_EQ(a.plan, "IXSCAN sistemId_1__senkronId_1");
  EXPECT_EQ(a.incelenen, 1);
}

// Every filter and sort must give the same documents in the same order with
// and without indexes, whatever types and arrays the data holds.
TEST_F(DepoTest, IndexliVeIndekssizSonuclarAyni) {
  auto indexli = kol("indexli");
  auto duz = kol("duz");
  indexler(*indexli, {tanim(R"({"a": 1})"), tanim(R"({"a": -1, "b": 1})"),
                      tanim(R"({"b": 1, "a": 1})")});
  const char* kTekDegerler[] = {
      R"(5)", R"({"$int": 5})", R"(2.5)", R"(-3)", R"({"$long": 7})", R"("x")", R"("m")", R"("")", R"(null)",
      R"(true)", R"(false)", R"({"$date": 10})", R"({"$date": -10})", R"({"c": 1})",
      R"({"$oid": "aaaaaaaaaaaaaaaaaaaaaaa1"})",
  };
  const char* kDiziler[] = {R"([1, 9])", R"([])", R"(["x", 5])", R"([[5], 2])", R"([null])", R"([{"c": 1}])"};
  struct Sorgu {
    const char* filtre;
    const char* siralama;
    std::int64_t limit;
    std::int64_t atla;
  };
  const Sorgu kSorgular[] = {
      {R"({"a": 5})", "{}", 0, 0},
      {R"({"a": null})", "{}", 0, 0},
      {R"({"a": {"$gt": 2}})", "{}", 0, 0},
      {R"({"a": {"$gte": 2, "$lt": 6}})", "{}", 0, 0},
      {R"({"a": {"$gt": 6, "$lt": 3}})", "{}", 0, 0},
      {R"({"a": {"$lt": "n"}})", "{}", 0, 0},
      {R"({"a": {"$lte": {"$date": 0}}})", "{}", 0, 0},
      {R"({"a": {"$in": [5, "x", null, true]}})", "{}", 0, 0},
      {R"({"a": {"$ne": 5}})", "{}", 0, 0},
      {R"({"a": {"$exists": false}})", "{}", 0, 0},
      {R"({"a": {"$gte": -3}, "b": {"$gt": 1}})", "{}", 0, 0},
      {R"({"b": 2, "a": {"$gt": 0}})", R"({"a": 1})", 0, 0},
      {R"({"b": 2})", R"({"a": -1})", 3, 1},
      {R"({"$and": [{"a": {"$gte": 1}}, {"a": {"$lte": 7}}]})", "{}", 0, 0},
      {R"({"a": {"$eq": 2.5}})", "{}", 0, 0},
      {R"({"a": {"c": 1}})", "{}", 0, 0},
      {R"({})", R"({"a": 1})", 0, 0},
      {R"({})", R"({"a": -1})", 0, 0},
      {R"({})", R"({"a": -1, "b": 1})", 5, 2},
      {R"({})", R"({"a": 1, "b": -1})", 0, 0},
      {R"({"a": {"$gt": 1}})", R"({"a": 1})", 4, 0},
      {R"({"a": {"$in": [5, "x"]}})", R"({"a": -1})", 0, 0},
      {R"({})", R"({"b": 1, "a": 1})", 0, 0},
  };
  int sayac = 0;
  auto ikisineEkle = [&](const std::string& a) {
    std::string json = R"({"ad": )" + std::to_string(sayac) + ", \"b\": " + std::to_string(sayac % 4) +
                       (a.empty() ? "" : ", \"a\": " + a) + "}";
    ++sayac;
    ekle(*indexli, json);
    ekle(*duz, json);
  };
  // Without a sort an index gives its own order (as MongoDB's does): the
  // same documents, compared as sets.
  auto sonuc = [&](Koleksiyon& k, const Sorgu& s) {
    auto b = bul(k, s.filtre, s.siralama, s.limit, s.atla);
    if (belge(s.siralama).empty()) {
      std::sort(b.begin(), b.end(), [](const NorvelMap& x, const NorvelMap& y) {
        return *x.bul("ad")->sayi() < *y.bul("ad")->sayi();
      });
    }
    return alanlar(b);
  };
  auto karsilastir = [&](const char* asama) {
    for (const auto& s : kSorgular) {
      SCOPED_TRACE(std::string(asama) + ": " + s.filtre + " sort " + s.siralama);
      EXPECT_EQ(sonuc(*indexli, s), sonuc(*duz, s));
      EXPECT_EQ(*indexli->countDocuments(belge(s.filtre)), *duz->countDocuments(belge(s.filtre)));
    }
  };
  for (const char* v : kTekDegerler) ikisineEkle(v);
  ikisineEkle("");  // missing field
  for (const char* v : kTekDegerler) ikisineEkle(v);  // ties
  karsilastir("tek degerler");
  for (const char* v : kDiziler) ikisineEkle(v);
  karsilastir("diziler");
  // Updates move index entries: the answers must still agree.
  for (auto* k : {indexli.get(), duz.get()}) {
    ASSERT_TRUE(k->updateMany(belge(R"({"b": 1})"), belge(R"({"$set": {"a": [3, "y"]}})"), false));
    ASSERT_TRUE(k->updateMany(belge(R"({"b": 3})"), belge(R"({"$unset": {"a": ""}})"), false));
    ASSERT_TRUE(k->deleteMany(belge(R"({"a": 5})")));
  }
  karsilastir("guncellemelerden sonra");
}

TEST_F(DepoTest, TekilIndexCakismalari) {
  auto k = kol("kullanicilar");
  indexler(*k, {tanim(R"({"kullaniciAdi": 1})", "", true),
                tanim(R"({"a": 1, "b": 1})", "ab", true), tanim(R"({"etiket": 1})", "", true)});
  ekle(*k, R"({"_id": 1, "kullaniciAdi": "ali", "a": 1, "b": "x", "etiket": ["p", "p"]})");
  ekle(*k, R"({"_id": 2, "a": 1, "b": "y", "etiket": "e"})");

  const std::string bas = "E11000 duplicate key error collection: test.kullanicilar index: ";
  struct Durum {
    const char* ad;
    const char* belge;
    std::string mesaj;
  };
  const Durum kDurumlar[] = {
      {"ayni ad", R"({"kullaniciAdi": "ali", "etiket": "n1"})",
       bas + R"(kullaniciAdi_1 dup key: { kullaniciAdi: "ali" })"},
      {"eksik alan null sayilir", R"({"etiket": "n2"})", bas + "kullaniciAdi_1 dup key: { kullaniciAdi: null }"},
      {"bilesik", R"({"kullaniciAdi": "can", "a": 1, "b": "x", "etiket": "n3"})",
       bas + R"(ab dup key: { a: 1.0, b: "x" })"},
      {"dizi elemani", R"({"kullaniciAdi": "cem", "etiket": ["q", "p"]})",
       bas + R"(etiket_1 dup key: { etiket: "p" })"},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    auto r = k->insertOne(belge(d.belge));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kod, DepoKod::cakisma);
    EXPECT_EQ(r.error().mongoKodu, 11000);
    EXPECT_EQ(r.error().mesaj, d.mesaj);
  }
  EXPECT_EQ(*k->countDocuments({}), 2);

  // An update into a taken key writes nothing, also in an updateMany that
  // already changed other documents.
  auto g = k->updateOne(belge(R"({"_id": 2})"), belge(R"({"$set": {"kullaniciAdi": "ali", "z": 1}})"), false);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().mongoKodu, 11000);
  auto gm = k->updateMany({}, belge(R"({"$set": {"b": "x", "z": 1}})"), false);
  ASSERT_FALSE(gm);
  EXPECT_EQ(*k->countDocuments(belge(R"({"z": 1})")), 0);
  // Moving a key within one document is no conflict.
  ASSERT_TRUE(k->updateOne(belge(R"({"_id": 1})"), belge(R"({"$set": {"etiket": ["p", "r"]}})"), false));

  // An index over data that already breaks it is refused and not created.
  auto yeni = k->createIndexes({tanim(R"({"a": 1})", "", true)});
  ASSERT_FALSE(yeni);
  EXPECT_EQ(yeni.error().mesaj, bas + "a_1 dup key: { a: 1.0 }");
  EXPECT_EQ(k->listIndexes()->size(), 4u);
}

TEST_F(DepoTest, TekilOlmayanIndexVarOlanVeriyleKurulur) {
  auto k = kol();
  for (int i = 0; i < 50; ++i) ekle(*k, R"({"g": )" + std::to_string(i % 5) + R"(, "h": [)" + std::to_string(i) + "]}");
  indexler(*k, {tanim(R"({"g": 1})"), tanim(R"({"h": 1})")});
  BulSecenek s;
  auto a = k->acikla(belge(R"({"g": 3})"), s);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->plan, "IXSCAN g_1");
  EXPECT_EQ(a->donen, 10);
  EXPECT_EQ(a->incelenen, 10);
  auto h = k->acikla(belge(R"({"h": {"$gte": 45}})"), s);
  EXPECT_EQ(h->plan, "IXSCAN h_1");
  EXPECT_EQ(h->donen, 5);
}

TEST_F(DepoTest, YenidenAcinacaVeriVeIndexlerKalir) {
  auto k = kol();
  indexler(*k, {tanim(R"({"a": 1})", "", true)});
  ekle(*k, R"({"_id": 1, "a": "x"})");
  ac();
  k = kol();
  EXPECT_EQ(bul(*k, "{}").size(), 1u);
  EXPECT_EQ(k->listIndexes()->size(), 2u);
  EXPECT_EQ(k->acikla(belge(R"({"a": "x"})"), {})->plan, "IXSCAN a_1");
  EXPECT_EQ(k->insertOne(belge(R"({"a": "x"})")).error().mongoKodu, 11000);
}

// A partial index outlives a reopen with its filter, also in a file written
// before partial indexes existed (whose catalog lacks the column), and never
// answers a query: it lacks the documents its filter leaves out.
TEST_F(DepoTest, KismiIndexYenidenAcilincaKalirVeSorguyaKullanilmaz) {
  auto k = kol();
  ekle(*k, R"({"_id": 0, "a": "eski"})");
  k.reset();  // the last handle closes the file
  vt_.reset();
  {
    // The catalog as the previous layout wrote it.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dizin_ + "/test.sqlite").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "ALTER TABLE depo_index DROP COLUMN kismi", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  ac();
  k = kol();
  IndexTanim t = tanim(R"({"a": 1})", "", true);
  t.kismiFiltre = belge(R"({"a": {"$type": "string"}})");
  indexler(*k, {t});
  ekle(*k, R"({"_id": 1, "a": "x"})");
  ekle(*k, R"({"_id": 2, "a": 5})");
  ekle(*k, R"({"_id": 3, "a": 5})");
  ekle(*k, R"({"_id": 4})");
  k.reset();
  ac();
  k = kol();
  auto liste = k->listIndexes();
  ASSERT_TRUE(liste);
  ASSERT_EQ(liste->size(), 2u);
  ASSERT_TRUE((*liste)[1].kismiFiltre.has_value());
  EXPECT_EQ(test::duz::json(NorvelDeger(*(*liste)[1].kismiFiltre)), R"({"a":{"$type":"string"}})");
  EXPECT_EQ(k->insertOne(belge(R"({"a": "x"})")).error().mongoKodu, 11000);
  EXPECT_EQ(k->insertOne(belge(R"({"a": "eski"})")).error().mongoKodu, 11000) << "documents before the index count";
  EXPECT_TRUE(k->insertOne(belge(R"({"_id": 5, "a": 5})")));
  EXPECT_EQ(k->acikla(belge(R"({"a": 5})"), {})->plan, "COLLSCAN");
  EXPECT_EQ(bul(*k, R"({"a": 5})").size(), 3u);
  // Same keys and options but another filter is another index under the
  // same name: refused like MongoDB.
  IndexTanim baska = t;
  baska.kismiFiltre = belge(R"({"a": {"$exists": true}})");
  auto r = k->createIndexes({baska});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().mongoKodu, 86);
}

// findHam hands out the stored bytes of the documents find decodes: the same
// documents in the same order for every plan (an index in order, an index
// and a sort in memory, a scan), with skip, limit and projection, and the
// same failure for a stored document that does not decode.
TEST_F(DepoTest, HamBulmaCozulenBulmaIleAyni) {
  auto k = kol();
  indexler(*k, {tanim(R"({"g": 1, "n": 1})")});
  for (int i = 0; i < 40; ++i) {
    ekle(*k, "{\"n\": " + std::to_string(i % 7) + ", \"g\": \"" + (i % 3 == 0 ? "x" : "y") +
                 "\", \"veri\": {\"b\": [1, {\"c\": " + std::to_string(i) + "}], \"a\": \"\\u00e7<\"}, \"t\": {\"$date\": " +
                 std::to_string(i * 1000 - 20000) + "}}");
  }
  struct Durum {
    const char* ad;
    const char* filtre;
    const char* siralama;
    std::int64_t atla;
    std::int64_t limit;
    const char* projeksiyon;  // nullptr: none
  };
  const Durum durumlar[] = {
      {"scan", "{}", "{}", 0, 0, nullptr},
      {"index in order", R"({"g": "x"})", R"({"n": 1})", 0, 0, nullptr},
      {"index, skip and limit", R"({"g": "y"})", R"({"n": 1})", 3, 5, nullptr},
      {"sort in memory", R"({"g": "y"})", R"({"t": -1})", 0, 0, nullptr},
      {"sort in memory with limit", "{}", R"({"veri.b.1.c": -1})", 2, 4, nullptr},
      {"dotted filter", R"({"veri.b.c": {"$gte": 30}})", "{}", 0, 0, nullptr},
      {"filter on the whole document", R"({"$expr": {"$gt": ["$n", 4]}})", "{}", 0, 0, nullptr},
      {"$or over fields", R"({"$or": [{"n": 1}, {"g": "x", "n": {"$gt": 5}}]})", R"({"n": -1})", 0, 0, nullptr},
      {"projection", R"({"g": "x"})", R"({"n": 1})", 0, 3, R"({"veri.a": 1, "n": 1})"},
      {"nothing matches", R"({"g": "z"})", R"({"n": 1})", 0, 0, nullptr},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    BulSecenek s;
    s.siralama = belge(d.siralama);
    s.atla = d.atla;
    s.limit = d.limit;
    if (d.projeksiyon) s.projeksiyon = belge(d.projeksiyon);
    auto cozulen = k->find(belge(d.filtre), s);
    auto ham = k->findHam(belge(d.filtre), s);
    ASSERT_TRUE(cozulen) << cozulen.error().mesaj;
    ASSERT_TRUE(ham) << ham.error().mesaj;
    ASSERT_EQ(ham->size(), cozulen->size());
    for (std::size_t i = 0; i < ham->size(); ++i) {
      EXPECT_EQ(test::duz::json(NorvelDeger((*ham)[i])), test::duz::json(NorvelDeger((*cozulen)[i]))) << i;
    }
  }

  // A stored document whose bytes do not decode (invalid UTF-8 in a text
  // outside the filter's fields): both fail alike, whichever plan runs.
  k.reset();
  vt_.reset();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dizin_ + "/test.sqlite").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT no FROM depo_koleksiyon WHERE ad = 'k'", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    const std::string tablo = "k" + std::to_string(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    // {"n": 3, "g": "x", "s": "\xFF"} written by hand.
    const std::string bozuk = std::string("\x1E\0\0\0\x10n\0\x03\0\0\0\x02g\0\x02\0\0\0x\0\x02s\0\x02\0\0\0\xFF\0\0", 30);
    ASSERT_EQ(sqlite3_prepare_v2(db, ("UPDATE " + tablo + " SET belge = ?1 WHERE no = 4").c_str(), -1, &st, nullptr),
              SQLITE_OK);
    sqlite3_bind_blob(st, 1, bozuk.data(), static_cast<int>(bozuk.size()), SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  ac();
  k = kol();
  for (const char* siralama : {"{}", R"({"t": 1})"}) {
    SCOPED_TRACE(siralama);
    BulSecenek s;
    s.siralama = belge(siralama);
    auto cozulen = k->find(belge("{}"), s);
    auto ham = k->findHam(belge("{}"), s);
    ASSERT_FALSE(cozulen);
    ASSERT_FALSE(ham);
    EXPECT_EQ(ham.error().mesaj, cozulen.error().mesaj);
    EXPECT_EQ(ham.error().kod, cozulen.error().kod);
    EXPECT_NE(ham.error().mesaj.find("stored document is corrupt: string is not valid UTF-8"), std::string::npos)
        << ham.error().mesaj;
  }
}

// ---------------------------------------------------------------- upserts

TEST_F(DepoTest, UpsertFiltredenBaslar) {
  struct Durum {
    const char* ad;
    const char* filtre;
    const char* guncelleme;
    bool degistirme;
    const char* beklenen;  // without _id unless the filter gives it
    bool idVerilir;
  };
  const Durum kDurumlar[] = {
      {"esitlikler ve nokta yolu", R"({"a": 1, "b.c": 2, "d": {"$exists": false}, "e": {"$eq": "x"}})",
       R"({"$set": {"f": 3}})", false, R"({"a": 1, "b": {"c": 2}, "e": "x", "f": 3})", false},
      {"$and icindeki esitlik", R"({"$and": [{"a": 1}, {"b": 2}]})", R"({"$inc": {"n": 1}})", false,
       R"({"a": 1, "b": 2, "n": 1})", false},
      {"filtredeki _id", R"({"_id": 7})", R"({"$inc": {"n": 1}})", false, R"({"_id": 7, "n": 1})", true},
      {"yalniz eklerken", R"({"a": 9})", R"({"$setOnInsert": {"ilk": true}})", false, R"({"a": 9, "ilk": true})",
       false},
      {"degistirme _id alir", R"({"_id": 5, "v": {"$exists": true}})", R"({"v": 1})", true,
       R"({"_id": 5, "v": 1})", true},
  };
  int sira = 0;
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    auto k = kol("u" + std::to_string(sira++));
    auto r = d.degistirme ? k->replaceOne(belge(d.filtre), belge(d.guncelleme), true)
                          : k->updateOne(belge(d.filtre), belge(d.guncelleme), true);
    ASSERT_TRUE(r) << r.error().mesaj;
    EXPECT_EQ(r->eslesen, 0);
    ASSERT_TRUE(r->eklenenId);
    auto hepsi = bul(*k, "{}");
    ASSERT_EQ(hepsi.size(), 1u);
    EXPECT_EQ(hepsi[0].front().first, "_id");
    EXPECT_EQ(*hepsi[0].bul("_id"), *r->eklenenId);
    NorvelMap govde = hepsi[0];
    if (!d.idVerilir) {
      EXPECT_TRUE(r->eklenenId->oid());
      govde.sil("_id");
    }
    EXPECT_EQ(test::duz::json(govde), test::duz::json(belge(d.beklenen)));

    // Now the filter matches: no second document, $setOnInsert stays out.
    auto ikinci = d.degistirme ? k->replaceOne(belge(d.filtre), belge(d.guncelleme), true)
                               : k->updateOne(belge(d.filtre), belge(d.guncelleme), true);
    ASSERT_TRUE(ikinci) << ikinci.error().mesaj;
    EXPECT_EQ(ikinci->eslesen, 1);
    EXPECT_FALSE(ikinci->eklenenId);
    EXPECT_EQ(*k->countDocuments({}), 1);
  }
}

TEST_F(DepoTest, UpsertCakismasiHicbirSeyYazmaz) {
  auto k = kol();
  indexler(*k, {tanim(R"({"e": 1})", "", true)});
  ekle(*k, R"({"e": "x"})");
  auto r = k->updateMany(belge(R"({"yok": 1})"), belge(R"({"$set": {"e": "x"}})"), true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().mongoKodu, 11000);
  EXPECT_EQ(*k->countDocuments({}), 1);
}

// ---------------------------------------------------------------- sort order

TEST_F(DepoTest, KarisikTurSiralamasiVeEsitlerEklemeSirasinda) {
  // MongoDB's order: empty array, null/missing, numbers, strings, objects,
  // arrays (by their smallest/largest element), ObjectId, booleans, dates.
  const char* kBelgeler[] = {
      R"({"ad": "tarih", "v": {"$date": 5}})", R"({"ad": "metin", "v": "a"})",
      R"({"ad": "uc", "v": 3})",               R"({"ad": "null", "v": null})",
      R"({"ad": "yok"})",                      R"({"ad": "bir-bucuk", "v": 1.5})",
      R"({"ad": "uc-int", "v": {"$int": 3}})", R"({"ad": "dogru", "v": true})",
      R"({"ad": "dizi", "v": [2, 9]})",        R"({"ad": "bos-dizi", "v": []})",
      R"({"ad": "nesne", "v": {"x": 1}})",     R"({"ad": "oid", "v": {"$oid": "aaaaaaaaaaaaaaaaaaaaaaa1"}})",
  };
  const char* kArtan =
      R"("bos-dizi","null","yok","bir-bucuk","dizi","uc","uc-int","metin","nesne","oid","dogru","tarih")";
  const char* kAzalan =
      R"("tarih","dogru","oid","nesne","metin","dizi","uc","uc-int","bir-bucuk","null","yok","bos-dizi")";
  for (bool indexli : {false, true}) {
    SCOPED_TRACE(indexli ? "indexli" : "indekssiz");
    auto k = kol(indexli ? "i" : "d");
    if (indexli) indexler(*k, {tanim(R"({"v": 1})")});
    for (const char* b : kBelgeler) ekle(*k, b);
    EXPECT_EQ(alanlar(bul(*k, "{}", R"({"v": 1})")), kArtan);
    EXPECT_EQ(alanlar(bul(*k, "{}", R"({"v": -1})")), kAzalan);
    EXPECT_EQ(alanlar(bul(*k, "{}", R"({"v": 1})", 3, 1)), R"("null","yok","bir-bucuk")");
  }
}

TEST_F(DepoTest, EsitAnahtarlarEklemeSirasindaKalirIndexlerIleDe) {
  // A descending walk over an ascending index must still keep ties in
  // insertion order.
  auto k = kol();
  indexler(*k, {tanim(R"({"t": 1})")});
  for (int i = 0; i < 12; ++i) ekle(*k, R"({"ad": )" + std::to_string(i) + R"(, "t": )" + std::to_string(i % 3) + "}");
  EXPECT_EQ(alanlar(bul(*k, "{}", R"({"t": -1})")), "2,5,8,11,1,4,7,10,0,3,6,9");
  EXPECT_EQ(alanlar(bul(*k, "{}", R"({"t": 1})")), "0,3,6,9,1,4,7,10,2,5,8,11");
  EXPECT_EQ(alanlar(bul(*k, "{}", R"({"t": -1})", 4, 2)), "8,11,1,4");  // across the edge of a run
  EXPECT_EQ(alanlar(bul(*k, R"({"t": {"$lte": 1}})", R"({"t": -1})")), "1,4,7,10,0,3,6,9");
  EXPECT_EQ(k->acikla({}, BulSecenek{belge(R"({"t": -1})"), 0, 0, std::nullopt})->plan, "IXSCAN t_1");
  // Runs beside keys held once, at the ends of ranges: after each run the
  // walk goes on below it, within the range it walks.
  for (const char* b : {R"({"ad": 20, "t": 1.5})", R"({"ad": 21, "t": 3})", R"({"ad": 22, "t": -1})"}) ekle(*k, b);
  EXPECT_EQ(alanlar(bul(*k, "{}", R"({"t": -1})")), "21,2,5,8,11,20,1,4,7,10,0,3,6,9,22");
  EXPECT_EQ(alanlar(bul(*k, R"({"t": {"$lt": 3, "$gt": 0}})", R"({"t": -1})")), "2,5,8,11,20,1,4,7,10");
  EXPECT_EQ(alanlar(bul(*k, R"({"t": {"$in": [0, 2, 3]}})", R"({"t": -1})")), "21,2,5,8,11,0,3,6,9");
  EXPECT_EQ(alanlar(bul(*k, R"({"t": {"$in": [0, 2, 3]}})", R"({"t": -1})", 3, 3)), "8,11,0");
}

// ---------------------------------------------------------------- time to live

TEST_F(DepoTest, TtlGecmisBelgeleriSiler) {
  const std::int64_t simdi = norvel::NorvelSaat::Simdi().Tarih().ms;
  auto tarih = [&](std::int64_t fark) { return R"({"$date": )" + std::to_string(simdi + fark) + "}"; };
  auto k = kol("oturumlar");
  indexler(*k, {tanim(R"({"key": 1})", "", true), tanim(R"({"exp": 1})", "", false, 0)});
  auto s = kol("saatlik");
  indexler(*s, {tanim(R"({"t": -1})", "", false, 3600)});

  ekle(*k, R"({"key": "gecmis", "exp": )" + tarih(-10'000) + "}");
  ekle(*k, R"({"key": "gelecek", "exp": )" + tarih(3'600'000) + "}");
  ekle(*k, R"({"key": "tarih-degil", "exp": 5})");
  ekle(*k, R"({"key": "exp-yok"})");
  ekle(*k, R"({"key": "dizi", "exp": [)" + tarih(3'600'000) + ", " + tarih(-5'000) + "]}");
  ekle(*s, R"({"ad": "yeni", "t": )" + tarih(-600'000) + "}");
  ekle(*s, R"({"ad": "eski", "t": )" + tarih(-7'200'000) + "}");

  auto silinen = vt_->ttlTemizle();
  ASSERT_TRUE(silinen) << silinen.error().mesaj;
  EXPECT_EQ(*silinen, 3);
  EXPECT_EQ(alanlar(bul(*k, "{}"), "key"), R"("gelecek","tarih-degil","exp-yok")");
  EXPECT_EQ(alanlar(bul(*s, "{}")), R"("yeni")");
  EXPECT_EQ(*vt_->ttlTemizle(), 0);
  // The unique key index still answers for the expired keys: free again.
  EXPECT_TRUE(k->insertOne(belge(R"({"key": "gecmis"})")));
}

TEST_F(DepoTest, TtlIzleyicisiKendiCalisir) {
  vt_.reset();
  auto v = Veritabani::Ac(dizin_, "izlenen", AcmaSecenek{1});
  ASSERT_TRUE(v);
  auto k = (*v)->koleksiyon("k");
  ASSERT_TRUE(k->createIndexes({tanim(R"({"exp": 1})", "", false, 0)}));
  ekle(*k, R"({"exp": {"$date": 0}})");
  // Waits for the monitor's pass; the bound is generous and only guards a
  // monitor that never runs.
  for (int i = 0; i < 300 && *k->countDocuments({}) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(*k->countDocuments({}), 0);
  v->reset();  // stops and joins the monitor
}

// ---------------------------------------------------------------- limits

// A document with `derinlik` levels of embedded documents below the top one.
std::string derinBelge(int derinlik) {
  std::string s;
  for (int i = 0; i <= derinlik; ++i) s += R"({"a": )";
  s += "1";
  for (int i = 0; i <= derinlik; ++i) s += "}";
  return s;
}

TEST_F(DepoTest, BoyutVeDerinlikSinirlari) {
  auto k = kol();
  NorvelMap buyuk;
  buyuk.ekleSona("v", std::string(17 * 1024 * 1024, 'x'));
  auto r = k->insertOne(buyuk);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().kod, DepoKod::ic);

  EXPECT_TRUE(k->insertOne(belge(derinBelge(100))));
  auto derin = k->insertOne(belge(derinBelge(101)));
  ASSERT_FALSE(derin);
  EXPECT_NE(derin.error().kod, DepoKod::ic);

  // An update that would grow a document past the limit changes nothing.
  auto id = ekle(*k, R"({"n": 1})");
  NorvelMap f;
  f.ekleSona("_id", id);
  NorvelMap g;
  g.ekleSona("$set", NorvelMap{{"v", std::string(17 * 1024 * 1024, 'x')}});
  EXPECT_FALSE(k->updateOne(f, g, false));
  EXPECT_FALSE(bul(*k, R"({"v": {"$exists": true}})").size());
  EXPECT_EQ(*k->countDocuments({}), 2);
}

TEST_F(DepoTest, BellekSinirlari) {
  auto k = kol();
  // 7 x 15 MiB: more than a blocking stage may hold.
  for (int i = 0; i < 7; ++i) {
    NorvelMap b;
    b.ekleSona("s", std::string(15 * 1024 * 1024, static_cast<char>('a' + i)));
    ASSERT_TRUE(k->insertOne(b));
  }
  auto grup = k->aggregate(*deger(R"([{"$group": {"_id": null, "hepsi": {"$push": "$s"}}}])").liste());
  ASSERT_FALSE(grup);
  EXPECT_EQ(grup.error().mongoKodu, 292);

  BulSecenek s;
  s.siralama = belge(R"({"s": 1})");
  auto sirali = k->find({}, s);
  ASSERT_FALSE(sirali);
  EXPECT_EQ(sirali.error().mongoKodu, 292);
  // With a limit only the best few are held.
  s.limit = 2;
  auto ilkIki = k->find({}, s);
  ASSERT_TRUE(ilkIki) << ilkIki.error().mesaj;
  EXPECT_EQ(ilkIki->size(), 2u);
}

// ---------------------------------------------------------------- aggregation

TEST_F(DepoTest, ToplamaIndeksliEslemeIle) {
  auto k = kol("finans");
  indexler(*k, finansIndexleri());
  for (int i = 0; i < 30; ++i) {
    ekle(*k, R"({"sistemId": )" + std::to_string(i % 2) + R"(, "tur": ")" + (i % 3 ? "hesap" : "islem") +
                 R"(", "_silindi": )" + (i == 4 ? "true" : "false") + "}");
  }
  auto r = k->aggregate(*deger(R"([
      {"$match": {"sistemId": 0, "_silindi": {"$ne": true}}},
      {"$group": {"_id": "$tur", "sayi": {"$sum": 1}}},
      {"$sort": {"_id": 1}}])")
                            .liste());
  ASSERT_TRUE(r) << r.error().mesaj;
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ(test::duz::json((*r)[0]), R"({"_id":"hesap","sayi":9})");
  EXPECT_EQ(test::duz::json((*r)[1]), R"({"_id":"islem","sayi":5})");
}

// ---------------------------------------------------------------- files

TEST(DepoAcma, BozukDosyaVeGecersizAd) {
  const std::string dizin = geciciDizin();
  {
    std::ofstream(dizin + "/bozuk.sqlite") << std::string(8192, 'z');
  }
  auto r = Veritabani::Ac(dizin, "bozuk");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kod, DepoKod::baglanti);

  for (const char* ad : {"", "a/b", "../x", "a.b"}) {
    auto g = Veritabani::Ac(dizin, ad);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().mongoKodu, 73);
  }
  // A file where the directory should be.
  { std::ofstream(dizin + "/dosya") << "x"; }
  auto dosyaAltinda = Veritabani::Ac(dizin + "/dosya/alt", "vt");
  ASSERT_FALSE(dosyaAltinda);
  EXPECT_EQ(dosyaAltinda.error().kod, DepoKod::baglanti);

  // A directory that is missing is created, with its parents.
  auto yeni = Veritabani::Ac(dizin + "/alt/dizin", "vt");
  ASSERT_TRUE(yeni) << yeni.error().mesaj;
  EXPECT_TRUE(std::filesystem::exists(dizin + "/alt/dizin/vt.sqlite"));
  yeni->reset();
  std::filesystem::remove_all(dizin);
}

// Readers that always overlap keep SQLite's passive checkpoint from ever
// emptying the write-ahead log; the store must still keep it near its bound
// instead of letting it grow with every write.
TEST_F(DepoTest, GunlukSurekliOkumaAltindaSinirliKalir) {
  constexpr int kSinirSayfa = 1000;
  const std::string dizin = geciciDizin();
  {
    auto vt = Veritabani::Ac(dizin, "gunluk", AcmaSecenek{0, kSinirSayfa});
    ASSERT_TRUE(vt) << vt.error().mesaj;
    auto k = (*vt)->koleksiyon("k");
    ASSERT_TRUE(k->createIndexes({IndexTanim{belge(R"({"n": 1})"), "", false, std::nullopt}}));
    const std::string yuk(4000, 'y');
    for (int i = 0; i < 200; ++i) ekle(*k, R"({"n": )" + std::to_string(i) + R"(, "y": ")" + yuk + R"("})");

    std::atomic<bool> dur{false};
    std::vector<std::thread> okuyucular;
    for (int t = 0; t < 3; ++t) {
      okuyucular.emplace_back([&] {
        BulSecenek sayfa;
        sayfa.siralama = belge(R"({"n": -1})");
        sayfa.limit = 20;
        while (!dur) (void)k->find(belge(R"({"n": {"$gte": 0}})"), sayfa);
      });
    }
    const auto wal = std::filesystem::path(dizin) / "gunluk.sqlite-wal";
    std::uintmax_t enBuyuk = 0;
    for (int i = 0; i < 6000; ++i) {
      ekle(*k, R"({"n": )" + std::to_string(i) + R"(, "y": ")" + yuk + R"("})");
      if (i % 100 == 0) enBuyuk = std::max(enBuyuk, std::filesystem::file_size(wal));
    }
    dur = true;
    for (auto& t : okuyucular) t.join();
    enBuyuk = std::max(enBuyuk, std::filesystem::file_size(wal));
    // About three pages per insert: ~18,000 pages (70 MB) unchecked.
    EXPECT_LT(enBuyuk, std::uintmax_t{4} * kSinirSayfa * 4096 + 4096) << "WAL bytes";
    auto n = k->countDocuments({});
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 6200);
  }
  std::filesystem::remove_all(dizin);
}


// A report the store runs on stored bytes ($match + $group or $count) gives
// byte for byte what the same pipeline gives on the general path (a no-op
// $skip keeps it there), through an index scan and a collection scan, with
// documents the bytes cannot decide among the others.
TEST_F(DepoTest, BaytlardanRaporGenelYolaEsit) {
  auto k = kol();
  ASSERT_TRUE(k->createIndexes({tanim(R"({"tur": 1})")}));
  const char* kBelgeler[] = {
      R"({"tur": "gelir", "_silindi": false, "veri": {"tutar": 5}})",
      R"({"tur": "gelir", "veri": {"tutar": 2147483647}})",
      R"({"tur": "gelir", "_silindi": true, "veri": {"tutar": 1000}})",
      R"({"tur": "gider", "veri": {"tutar": 2.5, "not": "x"}})",
      R"({"tur": "gider", "veri": {"tutar": {"$numberLong": "9223372036854775807"}}})",
      R"({"tur": "gider", "veri": {"tutar": {"$numberDecimal": "0.1"}}})",
      R"({"tur": null, "veri": {"tutar": 3}})",
      R"({"veri": {"tutar": 4}})",
      R"({"tur": 1, "veri": {"tutar": "7"}})",
      R"({"tur": 1.0, "veri": {"tutar": 1}})",
      R"({"tur": "gelir", "veri": [{"tutar": 1}, {"tutar": 2}]})",
      R"({"tur": ["gelir", "gider"], "veri": {"tutar": 6}})",
      R"({"tur": "gelir", "veri": {"tutar": 9}, "_silindi": [true]})",
      R"({"tur": "gelir", "veri": 12})",
  };
  for (int tekrar = 0; tekrar < 3; ++tekrar) {
    for (const char* b : kBelgeler) ASSERT_TRUE(k->insertOne(belge(b)));
  }
  const char* kBorular[] = {
      R"([{"$match": {"_silindi": {"$ne": true}}},
          {"$group": {"_id": "$tur", "n": {"$sum": 1}, "t": {"$sum": "$veri.tutar"}}}])",
      R"([{"$match": {"tur": "gelir"}}, {"$match": {"_silindi": {"$ne": true}}},
          {"$group": {"_id": null, "t": {"$sum": "$veri.tutar"}, "a": {"$avg": "$veri.tutar"}}}])",
      R"([{"$match": {"tur": {"$in": ["gider", 1]}}}, {"$group": {"_id": "$tur", "m": {"$max": "$veri.tutar"}}},
          {"$sort": {"_id": 1}}])",
      R"([{"$match": {"_silindi": {"$ne": true}}}, {"$count": "n"}])",
      R"([{"$group": {"_id": {"t": "$tur", "s": "$_silindi"}, "n": {"$sum": 1}, "t": {"$sum": "$veri.tutar"}}}])",
  };
  auto bayt = [](const Expected<std::vector<NorvelMap>>& r) {
    if (!r) return "error: " + r.error().mesaj;
    std::string c;
    for (const auto& m : *r) c += norvel::BsonYaz(m);
    return c;
  };
  for (const char* b : kBorular) {
    SCOPED_TRACE(b);
    const NorvelDeger boru = deger(b);
    norvel::NorvelListe genel = *boru.liste();
    auto ilk = std::find_if(genel.begin(), genel.end(),
                            [](const NorvelDeger& a) { return a.map()->front().first != "$match"; });
    genel.insert(ilk, NorvelDeger(NorvelMap{{"$skip", 0}}));
    const auto hizli = k->aggregate(*boru.liste());
    ASSERT_TRUE(hizli) << hizli.error().mesaj;
    EXPECT_FALSE(hizli->empty());
    EXPECT_EQ(bayt(hizli), bayt(k->aggregate(genel)));
  }
}

}  // namespace
}  // namespace depo

namespace depo {
namespace {

const DepoIstatistik* istatistikBul(const std::vector<DepoIstatistik>& v, const std::string& dizin) {
  for (const auto& s : v) {
    if (s.dosya.rfind(std::filesystem::weakly_canonical(dizin).string(), 0) == 0) return &s;
  }
  return nullptr;
}

TEST_F(DepoTest, IstatistiklerCommitleriSayarVeTamCheckpointGunluguBosaltir) {
  auto once = Istatistikler();
  const DepoIstatistik* ilk = istatistikBul(once, dizin_);
  ASSERT_NE(ilk, nullptr);
  const DepoIstatistik a = *ilk;
  constexpr int kAdet = 25;
  for (int i = 0; i < kAdet; ++i) ASSERT_TRUE(kol()->insertOne(belge(R"({"n": 1})")));
  // A duplicate _id is refused: no commit and no write.
  ASSERT_TRUE(kol()->insertOne(belge(R"({"_id": 7})")));
  ASSERT_FALSE(kol()->insertOne(belge(R"({"_id": 7})")));
  const DepoIstatistik b = *istatistikBul(Istatistikler(), dizin_);
  // One write at a time: each is a commit of its own.
  EXPECT_EQ(b.commitSayisi - a.commitSayisi, kAdet + 1u);
  EXPECT_EQ(b.yazmaSayisi - a.yazmaSayisi, kAdet + 1u);
  EXPECT_EQ(b.grupKovalari[0] - a.grupKovalari[0], kAdet + 1u);  // at most one write
  EXPECT_GT(b.gunlukBayt, 0);
  EXPECT_GT(b.dosyaBayt, 0);

  ASSERT_TRUE(HepsiniCheckpointle(1000));
  const DepoIstatistik c = *istatistikBul(Istatistikler(), dizin_);
  EXPECT_EQ(c.gunlukBayt, 0);
  EXPECT_GT(c.checkpointSayisi, b.checkpointSayisi);
  // The file alone holds every write: a copy of it without its log reads
  // them all.
  const std::string kopyaDizin = geciciDizin();
  std::filesystem::copy_file(c.dosya, kopyaDizin + "/test.sqlite");
  {
    auto kopya = Veritabani::Ac(kopyaDizin, "test", AcmaSecenek{0});
    ASSERT_TRUE(kopya) << kopya.error().mesaj;
    auto n = (*kopya)->koleksiyon("k")->countDocuments({});
    ASSERT_TRUE(n) << n.error().mesaj;
    EXPECT_EQ(*n, kAdet + 1);
  }
  std::filesystem::remove_all(kopyaDizin);
}

}  // namespace
}  // namespace depo
