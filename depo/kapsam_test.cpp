// Counts and groups answered from index keys must agree with the answers
// that read every document, whatever the data holds; and they must really
// leave the documents unread.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>

#include "depo/depo.h"
#include "depo/test_belge.h"
#include "depo/toplama/boru_hatti.h"

namespace depo {
namespace {

using norvel::NorvelMap;
using test::duz::belge;
using test::duz::deger;

IndexTanim tanim(std::string_view anahtarlar, bool sayimli) {
  IndexTanim t;
  t.anahtarlar = belge(anahtarlar);
  t.sayimli = sayimli;
  return t;
}

class KapsamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string sablon = (std::filesystem::temp_directory_path() / "kapsam_test_XXXXXX").string();
    ASSERT_TRUE(mkdtemp(sablon.data()));
    dizin_ = sablon;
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
  std::shared_ptr<Koleksiyon> kol(std::string_view ad) { return vt_->koleksiyon(ad); }
  std::string dosya() const { return dizin_ + "/test.sqlite"; }

  // Runs SQL on the store's file behind its back (the store is closed).
  void sql(const std::string& metin) {
    vt_.reset();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dosya().c_str(), &db), SQLITE_OK);
    char* hata = nullptr;
    const int rc = sqlite3_exec(db, metin.c_str(), nullptr, nullptr, &hata);
    const std::string mesaj = hata ? hata : "";
    sqlite3_free(hata);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << mesaj;
    ac();
  }

  static std::string grupla(Koleksiyon& k, std::string_view boruHatti) {
    auto r = k.aggregate(*deger(boruHatti).liste());
    if (!r) return "hata: " + r.error().mesaj;
    std::string s;
    for (const auto& b : *r) s += test::duz::json(b) + "\n";
    return s;
  }

  std::string dizin_;
  std::unique_ptr<Veritabani> vt_;
};

const char* const kSayimFiltreleri[] = {
    R"({"sistemId": "a"})",
    R"({"sistemId": "a", "_silindi": {"$ne": true}})",
    R"({"sistemId": "a", "_silindi": false})",
    R"({"sistemId": "a", "_silindi": null})",
    R"({"sistemId": "a", "_silindi": {"$ne": null}})",
    R"({"sistemId": {"$in": ["a", "b"]}, "tur": {"$in": ["hesap", "fatura"]}})",
    R"({"sistemId": "b", "tur": {"$nin": ["hesap"]}})",
    R"({"sistemId": {"$gte": "b"}, "tur": {"$gt": "f", "$lt": "i"}})",
    R"({"$and": [{"sistemId": "a"}, {"tur": "hesap"}]})",
    R"({"sistemId": {"$gte": 2}})",
    R"({"_silindi": {"$ne": true}})",
    R"({"tur": 7})",
    R"({"sistemId": 3, "tur": {"$numberDecimal": "7.000"}})",
    R"({"sistemId": 3, "tur": {"$gte": {"$numberDecimal": "6.99"}, "$lt": {"$numberDecimal": "7.0000000001"}}})",
    R"({"sistemId": {"$oid": "aaaaaaaaaaaaaaaaaaaaaaa1"}})",
    R"({"sistemId": "a", "tur": {"$exists": true}})",
    R"({"sistemId": "a", "veri.tutar": {"$gt": 5}})",
};

const char* const kGruplar[] = {
    R"([{"$match": {"sistemId": "a", "_silindi": {"$ne": true}}},
        {"$group": {"_id": "$tur", "sayi": {"$sum": {"$int": 1}}}}, {"$sort": {"_id": 1}}])",
    R"([{"$match": {"sistemId": "b"}}, {"$group": {"_id": "$tur", "n": {"$sum": 2.0}, "m": {"$sum": {"$long": 3}}}},
        {"$sort": {"_id": -1}}, {"$limit": 2}])",
    R"([{"$match": {"sistemId": {"$in": ["a", "b"]}}}, {"$group": {"_id": null, "n": {"$sum": 1}}}])",
    R"([{"$match": {"sistemId": "a"}}, {"$group": {"_id": "$_silindi", "n": {"$sum": 1}}}, {"$sort": {"_id": 1}}])",
    R"([{"$match": {"sistemId": "a"}}, {"$group": {"_id": "$tur", "n": {"$sum": 1}}}, {"$sort": {"_id": 1}},
        {"$match": {"n": {"$gt": 2}}}])",
    R"([{"$match": {"sistemId": 3}}, {"$group": {"_id": "$tur", "n": {"$sum": 1}}}, {"$sort": {"_id": 1}}])",
    R"([{"$match": {"sistemId": 9}}, {"$group": {"_id": "$tur", "n": {"$sum": 1}}}, {"$sort": {"_id": 1}}])",
};

// Three collections hold the same documents: one with a counted index, one
// with the same index uncounted, one with none. Every count and group must
// agree, also after updates and deletions move keys and after a value turns
// the index multikey.
TEST_F(KapsamTest, KapsamliSayimVeGrupBelgeOkuyanlaAyni) {
  auto sayimli = kol("sayimli");
  auto indexli = kol("indexli");
  auto duz = kol("duz");
  ASSERT_TRUE(sayimli->createIndexes({tanim(R"({"sistemId": 1, "_silindi": 1, "tur": 1})", true)}));
  ASSERT_TRUE(indexli->createIndexes({tanim(R"({"sistemId": 1, "_silindi": -1, "tur": 1})", false)}));
  const char* kTurler[] = {R"("hesap")", R"("fatura")", R"("gider")", R"("")", R"("a\u0000b")", "null", ""};
  const char* kSilindi[] = {"false", "true", "null", ""};
  const char* kSistemler[] = {R"("a")", R"("b")", R"({"$long": 2})", "3",
                              R"({"$oid": "aaaaaaaaaaaaaaaaaaaaaaa1"})", R"({"$numberDecimal": "3.0000000000000000000001"})"};
  int n = 0;
  auto hepsineEkle = [&](const std::string& json) {
    for (auto* k : {sayimli.get(), indexli.get(), duz.get()}) ASSERT_TRUE(k->insertOne(belge(json)));
  };
  for (const char* s : kSistemler) {
    for (const char* t : kTurler) {
      for (const char* d : kSilindi) {
        std::string json = R"({"no": )" + std::to_string(n++) + R"(, "sistemId": )" + s;
        if (*t) json += std::string(R"(, "tur": )") + t;
        if (*d) json += std::string(R"(, "_silindi": )") + d;
        json += R"(, "veri": {"tutar": )" + std::to_string(n % 9) + "}}";
        hepsineEkle(json);
      }
    }
  }
  hepsineEkle(R"({"no": 1000, "sistemId": 3, "tur": 7})");
  hepsineEkle(R"({"no": 1001, "sistemId": 3, "tur": 7.0})");
  // Decimals equal to those in value, in other encodings, and one just above.
  hepsineEkle(R"({"no": 1002, "sistemId": 3, "tur": {"$numberDecimal": "7.00"}})");
  hepsineEkle(R"({"no": 1003, "sistemId": 3, "tur": {"$numberDecimal": "7E+0"}, "_silindi": false})");
  hepsineEkle(R"({"no": 1004, "sistemId": 3, "tur": {"$numberDecimal": "7.000000000000000000000000000000001"}})");

  auto karsilastir = [&](const char* asama) {
    for (const char* f : kSayimFiltreleri) {
      SCOPED_TRACE(std::string(asama) + ": " + f);
      auto beklenen = duz->countDocuments(belge(f));
      ASSERT_TRUE(beklenen);
      EXPECT_EQ(*sayimli->countDocuments(belge(f)), *beklenen);
      EXPECT_EQ(*indexli->countDocuments(belge(f)), *beklenen);
    }
    for (const char* g : kGruplar) {
      SCOPED_TRACE(std::string(asama) + ": " + g);
      const std::string beklenen = grupla(*duz, g);
      EXPECT_EQ(grupla(*sayimli, g), beklenen);
      EXPECT_EQ(grupla(*indexli, g), beklenen);
    }
  };
  karsilastir("ekleme");
  for (auto* k : {sayimli.get(), indexli.get(), duz.get()}) {
    ASSERT_TRUE(k->updateMany(belge(R"({"tur": "gider"})"), belge(R"({"$set": {"_silindi": true}})"), false));
    ASSERT_TRUE(k->updateMany(belge(R"({"tur": "fatura", "sistemId": "a"})"), belge(R"({"$set": {"tur": "hesap"}})"),
                              false));
    ASSERT_TRUE(k->deleteMany(belge(R"({"sistemId": "b", "_silindi": false})")));
    ASSERT_TRUE(k->updateOne(belge(R"({"no": 3})"), belge(R"({"$unset": {"sistemId": ""}})"), false));
  }
  karsilastir("guncelleme");
  hepsineEkle(R"({"no": 2000, "sistemId": "a", "tur": ["hesap", "fatura"], "_silindi": false})");
  karsilastir("coklu");
}

// The covered plans leave documents unread: with every stored document
// destroyed behind the store's back, the counted index still answers, while
// a query that needs the documents fails.
TEST_F(KapsamTest, KapsamliSayimBelgeOkumaz) {
  auto k = kol("finans");
  ASSERT_TRUE(k->createIndexes({tanim(R"({"sistemId": 1, "_silindi": 1, "tur": 1})", true),
                                tanim(R"({"tur": 1, "sistemId": 1})", false)}));
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(k->insertOne(belge(R"({"sistemId": "s)" + std::to_string(i % 2) + R"(", "tur": ")" +
                                   (i % 5 ? "hesap" : "islem") + R"(", "_silindi": )" + (i % 7 ? "false" : "true") +
                                   "}")));
  }
  const std::string grup = R"([{"$match": {"sistemId": "s0", "_silindi": {"$ne": true}}},
      {"$group": {"_id": "$tur", "sayi": {"$sum": {"$int": 1}}}}, {"$sort": {"_id": 1}}])";
  const std::string once = grupla(*k, grup);
  ASSERT_EQ(once, "{\"_id\":\"hesap\",\"sayi\":17}\n{\"_id\":\"islem\",\"sayi\":4}\n");

  k.reset();
  sql("UPDATE k1 SET belge = x'00'");
  k = kol("finans");
  EXPECT_EQ(grupla(*k, grup), once);
  EXPECT_EQ(*k->countDocuments(belge(R"({"sistemId": "s0", "_silindi": {"$ne": true}})")), 21);
  // The uncounted index answers from its entries too.
  EXPECT_EQ(*k->countDocuments(belge(R"({"tur": "islem", "sistemId": "s1"})")), 5);
  EXPECT_FALSE(k->countDocuments(belge(R"({"sistemId": "s0", "veri": null})")));
}

// Counts added to an index that exists, and a file of the layout before
// counted indexes, which is upgraded when opened.
TEST_F(KapsamTest, SayimSonradanEklenirEskiDosyaYukseltilir) {
  auto k = kol("finans");
  ASSERT_TRUE(k->createIndexes({tanim(R"({"sistemId": 1, "tur": 1})", false)}));
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(k->insertOne(belge(R"({"sistemId": "s", "tur": ")" + std::string(i % 4 ? "a" : "b") + "\"}")));
  }
  k.reset();
  sql("UPDATE depo_meta SET deger = 1 WHERE anahtar = 'surum'; ALTER TABLE depo_index DROP COLUMN sayimli");
  k = kol("finans");
  EXPECT_EQ(*k->countDocuments(belge(R"({"sistemId": "s", "tur": "b"})")), 5);
  auto ix = k->createIndexes({tanim(R"({"sistemId": 1, "tur": 1})", true)});
  ASSERT_TRUE(ix) << ix.error().mesaj;
  auto liste = k->listIndexes();
  ASSERT_TRUE(liste);
  ASSERT_EQ(liste->size(), 2u);
  EXPECT_TRUE((*liste)[1].sayimli);
  ASSERT_TRUE(k->insertOne(belge(R"({"sistemId": "s", "tur": "b"})")));
  ASSERT_TRUE(k->deleteOne(belge(R"({"tur": "a"})")));

  k.reset();
  sql("UPDATE k1 SET belge = x'00'");
  k = kol("finans");
  EXPECT_EQ(*k->countDocuments(belge(R"({"sistemId": "s", "tur": "b"})")), 6);
  EXPECT_EQ(*k->countDocuments(belge(R"({"sistemId": "s", "tur": "a"})")), 14);
}

// Aggregations that start with $match + $group decode only the paths they
// read; the answers must be those of the whole documents, whatever shape the
// data on those paths has.
TEST_F(KapsamTest, KismiCozumluToplamaTumBelgeyleAyni) {
  auto k = kol("finans");
  const char* kVeriler[] = {
      R"({"tutar": 5, "kod": "a", "x": {"y": 1}, "ad": "uzun bir ad"})",
      R"({"tutar": 2.5, "kod": "b", "x": {"y": [3, 4]}})",
      R"([{"tutar": 1}, {"tutar": 2}, 7])",
      R"(7)",
      R"({"x": "y"})",
      R"(null)",
      "",
  };
  int n = 0;
  for (const char* v : kVeriler) {
    for (const char* tur : {"hesap", "fatura"}) {
      std::string json = R"({"n": )" + std::to_string(n++) + R"(, "tur": ")" + tur + R"(", "s": 1)";
      if (*v) json += std::string(R"(, "veri": )") + v;
      ASSERT_TRUE(k->insertOne(belge(json + "}")));
    }
  }
  const char* kBoruHatlari[] = {
      R"([{"$match": {"s": 1}}, {"$group": {"_id": "$tur", "t": {"$sum": "$veri.tutar"}, "n": {"$sum": 1}}}])",
      R"([{"$match": {"s": 1}}, {"$group": {"_id": "$veri.kod", "m": {"$max": "$veri.x.y"}, "p": {"$push": "$veri.0"}}}])",
      R"([{"$match": {"s": 1}}, {"$group": {"_id": {"t": "$tur", "k": "$veri.kod"}, "a": {"$addToSet": "$veri"}}}])",
      R"([{"$match": {"veri.tutar": {"$gt": 1}}}, {"$group": {"_id": "$veri.1.tutar", "n": {"$sum": 1}}}])",
      R"([{"$match": {"s": 1}}, {"$count": "n"}])",
      R"([{"$match": {"s": 1}}, {"$group": {"_id": null, "k": {"$first": "$$ROOT.veri.kod"}}}])",
  };
  for (const char* bh : kBoruHatlari) {
    SCOPED_TRACE(bh);
    const auto asamalar = *deger(bh).liste();
    // The reference: the pipeline over the whole matching documents.
    auto derlenen = BoruHatti::Derle(asamalar);
    ASSERT_TRUE(derlenen) << derlenen.error().mesaj;
    BulSecenek secenek;
    auto tumu = k->find(derlenen->baslangicFiltresi(), secenek);
    ASSERT_TRUE(tumu);
    std::size_t i = 0;
    BelgeKaynagi kaynak = [&]() -> Expected<std::optional<NorvelMap>> {
      if (i == tumu->size()) return std::optional<NorvelMap>();
      return std::optional<NorvelMap>((*tumu)[i++]);
    };
    auto beklenen = derlenen->calistir(kaynak);
    ASSERT_TRUE(beklenen) << beklenen.error().mesaj;
    std::string b;
    for (const auto& d : *beklenen) b += test::duz::json(d) + "\n";
    EXPECT_EQ(grupla(*k, bh), b);
  }
}

}  // namespace
}  // namespace depo
