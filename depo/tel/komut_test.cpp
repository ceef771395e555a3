// Commands as the wire server runs them, without a socket: what drivers and
// mongosh send, and what a client may send wrongly.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "depo/sorgu/test_json.h"
#include "depo/tel/tel.h"
#include "norvel_map/bson.h"
#include "norvel_map/json.h"

namespace depo::tel {
namespace {

using norvel::NorvelDeger;
using norvel::NorvelListe;
using norvel::NorvelMap;
using test::belge;

class Komut : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* bilgi = ::testing::UnitTest::GetInstance()->current_test_info();
    dizin_ = std::filesystem::temp_directory_path() /
             ("norvel-komut-" + std::to_string(::getpid()) + "-" + bilgi->name());
    std::filesystem::remove_all(dizin_);
    AcmaSecenek s;
    s.ttlAraligiSaniye = 0;
    isleyici_ = std::make_unique<KomutIsleyici>(dizin_.string(), s);
  }
  void TearDown() override {
    isleyici_.reset();
    std::error_code hk;
    std::filesystem::remove_all(dizin_, hk);
  }
  NorvelMap calistir(std::string_view json, const std::string& vt = "vt") { return isleyici_->komut(vt, belge(json)); }
  // The command must succeed; its reply.
  NorvelMap basarili(std::string_view json, const std::string& vt = "vt") {
    NorvelMap c = calistir(json, vt);
    EXPECT_EQ(c.bul("ok") ? c.bul("ok")->sayi().value_or(0) : 0, 1.0) << json << " -> " << norvel::JsonYaz(c);
    return c;
  }
  static std::vector<NorvelDeger> ilkParti(const NorvelMap& c) {
    const NorvelListe& l = *c.bul("cursor")->map()->bul("firstBatch")->liste();
    return {l.begin(), l.end()};
  }

  std::filesystem::path dizin_;
  std::unique_ptr<KomutIsleyici> isleyici_;
};

// Everything a server refuses comes back as an error reply with its code.
TEST_F(Komut, ReddedilenlerHataCevabiylaGelir) {
  const std::string uzun(260, 'x');
  struct Durum {
    std::string komut;
    int kod;
    const char* mesaj;  // the start of errmsg
  };
  const Durum durumlar[] = {
      {R"({"insert": "system.x", "documents": [{}]})", 73, "Invalid system namespace: vt.system.x"},
      {R"({"insert": "a$b", "documents": [{}]})", 73, "Invalid namespace specified 'vt.a$b'"},
      {R"({"find": "a$b"})", 73, "Invalid namespace specified 'vt.a$b'"},
      {R"({"count": "a$b"})", 73, "Invalid namespace specified 'vt.a$b'"},
      {R"({"find": ")" + uzun + R"("})", 73, "Fully qualified namespace is too long."},
      {R"({"listIndexes": ")" + uzun + R"("})", 73, "Fully qualified namespace is too long."},
      {R"({"listIndexes": "system.x"})", 26, "ns does not exist: vt.system.x"},
      {R"({"a$b": 1})", 59, "no such command: 'a$b'"},
      {R"({"insert": 5, "documents": []})", 2, "collection name has invalid type number"},
      {R"({"find": "k", "filter": {}, "txnNumber": 1, "startTransaction": true, "autocommit": false})", 20,
       "Transaction numbers are only allowed on a replica set member or mongos"},
      {R"({"abortTransaction": 1})", 20, "Transaction numbers are only allowed"},
      {R"({"find": "k", "collation": {"locale": "en", "strength": 2}})", 115, "collation other than"},
      {R"({"aggregate": "k", "pipeline": [{"$out": "y"}, {"$match": {}}], "cursor": {}})", 40601,
       "$out can only be the final stage in the pipeline"},
      {R"({"aggregate": "k", "pipeline": [{"$out": "system.y"}], "cursor": {}})", 73, "Invalid system namespace"},
      {R"({"aggregate": "k", "pipeline": [{"$merge": {"into": "y", "on": "a"}}], "cursor": {}})", 51183,
       "Cannot find index to verify that join fields will be unique"},
      {R"({"aggregate": "k", "pipeline": [{"$merge": {"into": "y", "whenMatched": [{"$set": {"a": 1}}]}}],
          "cursor": {}})", 115, "$merge with a pipeline for whenMatched is not supported"},
      {R"({"aggregate": "k", "pipeline": [{"$merge": {"into": "y", "bogus": 1}}], "cursor": {}})", 40415,
       "BSON field '$merge.bogus' is an unknown field."},
      {R"({"findAndModify": "k", "query": {}})", 9, "Either an update or remove=true must be specified"},
      {R"({"findAndModify": "k", "remove": true, "update": {"$set": {"a": 1}}})", 9,
       "Cannot specify both an update and remove=true"},
      {R"({"findAndModify": "k", "remove": true, "new": true})", 9, "Cannot specify both new=true and remove=true"},
      {R"({"distinct": "k"})", 14, "BSON field 'distinct.key' is missing"},
      {R"({"dropIndexes": "k", "index": "yok_1"})", 26, "ns does not exist: vt.k"},
      {R"({"create": "k", "capped": true, "size": 10})", 115, "collection option 'capped' is not supported"},
      {R"({"find": "k", "filter": {"$expr": {"$eq": ["$a", "$$x"]}}, "let": {"X": 1}})", 16870,
       "'X' starts with an invalid character for a user variable name"},
      {R"({"renameCollection": "vt.k", "to": "baska.k"})", 115, "renaming a collection across databases"},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.komut.substr(0, 120));
    NorvelMap c = calistir(d.komut);
    ASSERT_TRUE(c.bul("ok"));
    EXPECT_EQ(*c.bul("ok")->sayi(), 0.0);
    ASSERT_TRUE(c.bul("code"));
    EXPECT_EQ(*c.bul("code")->sayi(), d.kod);
    ASSERT_TRUE(c.bul("errmsg") && c.bul("errmsg")->metin());
    EXPECT_EQ(c.bul("errmsg")->metin()->rfind(d.mesaj, 0), 0u) << *c.bul("errmsg")->metin();
  }
  // Reads of a system collection find nothing rather than failing.
  EXPECT_TRUE(ilkParti(basarili(R"({"find": "system.x"})")).empty());
}

// A body that frames correctly but holds a BSON type the store does not
// carry gets an error reply; the connection is not dropped.
TEST_F(Komut, CozulemeyenBsonHataCevabiAlir) {
  // {find: "k", x: undefined, $db: "vt"}
  std::string govde;
  govde += '\x02';
  govde += std::string("find\0", 5);
  govde += std::string("\x02\0\0\0k\0", 6);
  govde += '\x06';
  govde += std::string("x\0", 2);
  govde += '\x02';
  govde += std::string("$db\0", 4);
  govde += std::string("\x03\0\0\0vt\0", 7);
  const std::uint32_t n = static_cast<std::uint32_t>(govde.size() + 5);
  std::string belgeBayt{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                        static_cast<char>(n >> 24)};
  belgeBayt += govde;
  belgeBayt += '\0';
  std::string mesaj(16, '\0');
  mesaj[12] = static_cast<char>(2013 & 0xFF);
  mesaj[13] = static_cast<char>(2013 >> 8);
  mesaj += std::string(4, '\0');  // flags
  mesaj += '\0';                  // body section
  mesaj += belgeBayt;
  const std::uint32_t u = static_cast<std::uint32_t>(mesaj.size());
  for (int i = 0; i < 4; ++i) mesaj[static_cast<std::size_t>(i)] = static_cast<char>(u >> (8 * i));
  auto cevap = isleyici_->mesajIsle(mesaj);
  ASSERT_TRUE(cevap) << cevap.error().mesaj;
  ASSERT_TRUE(*cevap);
  auto c = norvel::BsonOku(std::string_view(**cevap).substr(21));
  ASSERT_TRUE(c);
  EXPECT_EQ(*c->bul("code")->sayi(), 22);
  EXPECT_NE(c->bul("errmsg")->metin()->find("undefined"), std::string::npos);
}

TEST_F(Komut, BulVeDegistirSiraylaIlkBelgeyiDegistirir) {
  basarili(R"({"insert": "k", "documents": [{"_id": 1, "n": 5}, {"_id": 2, "n": 9}, {"_id": 3, "n": 7}]})");
  // The first in sort order, returned as it was.
  NorvelMap c = basarili(R"({"findAndModify": "k", "query": {"n": {"$gt": 0}}, "sort": {"n": -1},
                             "update": {"$inc": {"n": 1}}, "fields": {"_id": 1}})");
  EXPECT_EQ(*c.bul("value"), NorvelDeger(belge(R"({"_id": 2})")));
  EXPECT_EQ(*c.bul("lastErrorObject"), NorvelDeger(belge(R"({"n": 1, "updatedExisting": true})")));
  // The replacement, returned as it became.
  c = basarili(R"({"findAndModify": "k", "query": {"_id": 3}, "update": {"m": 1}, "new": true})");
  EXPECT_EQ(*c.bul("value"), NorvelDeger(belge(R"({"_id": 3, "m": 1})")));
  // An upsert reports the new _id; without new it returns null.
  c = basarili(R"({"findAndModify": "k", "query": {"_id": 4}, "update": {"$set": {"n": 0}}, "upsert": true})");
  EXPECT_TRUE(c.bul("value")->bosMu());
  EXPECT_EQ(*c.bul("lastErrorObject"), NorvelDeger(belge(R"({"n": 1, "updatedExisting": false, "upserted": 4})")));
  // Removal returns the removed document.
  c = basarili(R"({"findAndModify": "k", "query": {}, "sort": {"_id": 1}, "remove": true})");
  EXPECT_EQ(*c.bul("value"), NorvelDeger(belge(R"({"_id": 1, "n": 5})")));
  c = basarili(R"({"findAndModify": "k", "query": {"_id": 99}, "remove": true})");
  EXPECT_TRUE(c.bul("value")->bosMu());
  EXPECT_EQ(*c.bul("lastErrorObject"), NorvelDeger(belge(R"({"n": 0})")));
  const auto kalan = ilkParti(basarili(R"({"find": "k", "sort": {"_id": 1}})"));
  EXPECT_EQ(NorvelDeger(NorvelListe(kalan.begin(), kalan.end())),
            test::deger(R"([{"_id": 2, "n": 10}, {"_id": 3, "m": 1}, {"_id": 4, "n": 0}])"));
}

TEST_F(Komut, KonumsalVeBoruHattiGuncellemeleri) {
  basarili(R"({"insert": "k", "documents": [{"_id": 1, "a": [{"x": 1}, {"x": 2}, {"x": 3}], "t": 1}]})");
  struct Durum {
    const char* ifade;
    const char* beklenen;
  };
  const Durum durumlar[] = {
      {R"({"q": {"a.x": 2}, "u": {"$set": {"a.$.y": 1}}})",
       R"({"_id": 1, "a": [{"x": 1}, {"x": 2, "y": 1}, {"x": 3}], "t": 1})"},
      {R"({"q": {"a": {"$elemMatch": {"x": {"$gte": 3}}}}, "u": {"$inc": {"a.$.x": 10}}})",
       R"({"_id": 1, "a": [{"x": 1}, {"x": 2, "y": 1}, {"x": 13}], "t": 1})"},
      {R"({"q": {}, "u": {"$unset": {"a.$[e].y": 1}}, "arrayFilters": [{"e.y": {"$exists": true}}]})",
       R"({"_id": 1, "a": [{"x": 1}, {"x": 2}, {"x": 13}], "t": 1})"},
      {R"({"q": {}, "u": [{"$set": {"t": {"$add": ["$t", {"$size": "$a"}]}}}, {"$unset": "a"}]})",
       R"({"_id": 1, "t": 4})"},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ifade);
    NorvelMap c = basarili(std::string(R"({"update": "k", "updates": [)") + d.ifade + "]}");
    EXPECT_FALSE(c.var("writeErrors")) << norvel::JsonYaz(c);
    NorvelMap b = basarili(R"({"find": "k"})");
    EXPECT_EQ(ilkParti(b).front(), NorvelDeger(belge(d.beklenen)));
  }
  // A "$" the filter gives no position for, and a stage an update cannot run.
  NorvelMap c = basarili(R"({"update": "k", "updates": [{"q": {}, "u": {"$set": {"a.$": 1}}},
                                                        {"q": {}, "u": [{"$match": {}}]}], "ordered": false})");
  EXPECT_EQ(norvel::JsonYaz(*c.bul("writeErrors")),
            norvel::JsonYaz(test::deger(R"([{"index": 0, "code": 2, "errmsg": "The positional operator did not find the match needed from the query."},
                            {"index": 1, "code": 72, "errmsg": "$match is not allowed to be used within an update"}])")));
}

TEST_F(Komut, KatalogKomutlari) {
  basarili(R"({"create": "k"})");
  NorvelMap c = calistir(R"({"create": "k"})");
  EXPECT_EQ(*c.bul("code")->sayi(), 48);
  basarili(R"({"insert": "l", "documents": [{"_id": 1, "a": "x"}, {"_id": 2, "a": ["x", "y"]}, {"_id": 3}]})");
  basarili(R"({"createIndexes": "l", "indexes": [{"key": {"a": 1}, "name": "a_1"}]})");

  EXPECT_EQ(NorvelDeger(*basarili(R"({"distinct": "l", "key": "a"})").bul("values")), test::deger(R"(["x", "y"])"));
  auto adlar = [&](std::string_view json) {
    std::vector<std::string> s;
    for (const auto& b : ilkParti(basarili(json))) s.push_back(*b.map()->bul("name")->metin());
    return s;
  };
  EXPECT_EQ(adlar(R"({"listCollections": 1, "filter": {"name": {"$regex": "^l"}}, "nameOnly": true})"),
            std::vector<std::string>{"l"});
  basarili(R"({"renameCollection": "vt.l", "to": "vt.m"})", "admin");
  EXPECT_EQ(adlar(R"({"listCollections": 1})"), (std::vector<std::string>{"k", "m"}));
  EXPECT_EQ(adlar(R"({"listIndexes": "m"})"), (std::vector<std::string>{"_id_", "a_1"}));
  EXPECT_EQ(*calistir(R"({"renameCollection": "vt.k", "to": "vt.m"})", "admin").bul("code")->sayi(), 48);
  basarili(R"({"dropIndexes": "m", "index": "a_1"})");
  EXPECT_EQ(adlar(R"({"listIndexes": "m"})"), std::vector<std::string>{"_id_"});
  EXPECT_EQ(*calistir(R"({"dropIndexes": "m", "index": "_id_"})").bul("code")->sayi(), 72);
  EXPECT_EQ(*basarili(R"({"collStats": "m"})").bul("count")->sayi(), 3);

  std::vector<std::string> vtler;
  const NorvelMap liste = basarili(R"({"listDatabases": 1})", "admin");
  for (const auto& b : *liste.bul("databases")->liste()) {
    vtler.push_back(*b.map()->bul("name")->metin());
  }
  EXPECT_EQ(vtler, std::vector<std::string>{"vt"});
  basarili(R"({"dropDatabase": 1})");
  EXPECT_TRUE(basarili(R"({"listDatabases": 1})", "admin").bul("databases")->liste()->empty());
}

// "$"-prefixed field names are stored (insert, pipeline update); a
// replacement document refuses them at its top level, where they would read
// as operators, and _id never holds one.
TEST_F(Komut, DolarliAlanAdlari) {
  basarili(R"({"insert": "k", "documents": [{"_id": 1, "$a": 1, "b": {"$c": 2}}]})");
  basarili(R"({"update": "k", "updates": [{"q": {"_id": 1}, "u": [{"$replaceWith":
              {"$setField": {"field": {"$literal": "$d"}, "value": 3, "input": "$$ROOT"}}}]}]})");
  EXPECT_EQ(ilkParti(basarili(R"({"find": "k"})")).front(),
            NorvelDeger(belge(R"({"_id": 1, "$a": 1, "b": {"$c": 2}, "$d": 3})")));
  struct Durum {
    const char* komut;
    int kod;
    const char* mesaj;
  };
  const Durum durumlar[] = {
      {R"({"update": "k", "updates": [{"q": {"_id": 1}, "u": {"x": 1, "$a": 2}}]})", 52,
       "The dollar ($) prefixed field '$a' in '$a' is not allowed in the context of an update's replacement "
       "document."},
      {R"({"update": "k", "updates": [{"q": {"_id": 5}, "u": {"x": 1, "$a": 2}, "upsert": true}]})", 52,
       "The dollar ($) prefixed field '$a' in '$a' is not allowed"},
      {R"({"update": "k", "updates": [{"q": {"_id": 1}, "u": {"$set": {"$e": 1}}}]})", 52,
       "The dollar ($) prefixed field '$e' in '$e' is not valid for storage."},
      {R"({"insert": "k", "documents": [{"_id": {"$a": 1}}]})", 53, "_id fields may not contain '$'-prefixed fields"},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.komut);
    NorvelMap c = basarili(d.komut);
    ASSERT_TRUE(c.bul("writeErrors")) << norvel::JsonYaz(c);
    const NorvelMap& h = *c.bul("writeErrors")->liste()->front().map();
    EXPECT_EQ(*h.bul("code")->sayi(), d.kod);
    EXPECT_EQ(h.bul("errmsg")->metin()->rfind(d.mesaj, 0), 0u) << *h.bul("errmsg")->metin();
  }
  NorvelMap c = calistir(R"({"findAndModify": "k", "query": {"_id": 1}, "update": {"x": 1, "$a": 2}})");
  EXPECT_EQ(*c.bul("code")->sayi(), 52);
  // Nothing of the refused writes stayed.
  const auto hepsi = ilkParti(basarili(R"({"find": "k"})"));
  EXPECT_EQ(NorvelDeger(NorvelListe(hepsi.begin(), hepsi.end())),
            test::deger(R"([{"_id": 1, "$a": 1, "b": {"$c": 2}, "$d": 3}])"));
}

// A duplicate key names the index's key pattern and the refused values, in
// a write error as in a command error.
TEST_F(Komut, YinelenenAnahtarDeseniVeDegeri) {
  basarili(R"({"createIndexes": "k", "indexes": [{"key": {"a": 1, "b": -1}, "name": "ab", "unique": true}]})");
  basarili(R"({"insert": "k", "documents": [{"_id": 1, "a": "x", "b": 2}]})");
  NorvelMap c = basarili(R"({"insert": "k", "documents": [{"_id": 2, "a": "x", "b": 2}, {"_id": 1}]})");
  const NorvelListe& hatalar = *c.bul("writeErrors")->liste();
  ASSERT_EQ(hatalar.size(), 1u);
  const NorvelMap& h = *hatalar.front().map();
  EXPECT_EQ(*h.bul("code")->sayi(), 11000);
  EXPECT_EQ(*h.bul("keyPattern"), NorvelDeger(belge(R"({"a": 1, "b": -1})")));
  EXPECT_EQ(*h.bul("keyValue"), NorvelDeger(belge(R"({"a": "x", "b": 2})")));
  c = basarili(R"({"insert": "k", "documents": [{"_id": 1}]})");
  EXPECT_EQ(*c.bul("writeErrors")->liste()->front().map()->bul("keyValue"), NorvelDeger(belge(R"({"_id": 1})")));
  // A missing field of the key is null, as the index stores it.
  basarili(R"({"insert": "k", "documents": [{"_id": 3}]})");
  c = calistir(R"({"findAndModify": "k", "query": {"_id": 4}, "update": {"$set": {"c": 1}}, "upsert": true})");
  EXPECT_EQ(*c.bul("code")->sayi(), 11000);
  EXPECT_EQ(*c.bul("codeName"), NorvelDeger("DuplicateKey"));
  EXPECT_EQ(*c.bul("keyPattern"), NorvelDeger(belge(R"({"a": 1, "b": -1})")));
  EXPECT_EQ(*c.bul("keyValue"), NorvelDeger(belge(R"({"a": null, "b": null})")));
}

// Every connection has its own number, which hello reports.
TEST_F(Komut, HelloBaglantininNumarasiniVerir) {
  const std::int32_t birinci = isleyici_->baglantiAc();
  const std::int32_t ikinci = isleyici_->baglantiAc();
  EXPECT_GT(birinci, 0);
  EXPECT_NE(birinci, ikinci);
  for (const char* komut : {R"({"hello": 1})", R"({"isMaster": 1})"}) {
    EXPECT_EQ(*isleyici_->komut("admin", belge(komut), ikinci).bul("connectionId"), NorvelDeger(ikinci));
    EXPECT_EQ(*isleyici_->komut("admin", belge(komut), birinci).bul("connectionId"), NorvelDeger(birinci));
  }
}

// $out replaces the target's documents in one step and keeps its indexes;
// a document the indexes refuse leaves the target as it was.
TEST_F(Komut, OutHedefiTekAdimdaDegistirir) {
  basarili(R"({"insert": "k", "documents": [{"_id": 1, "a": 1}, {"_id": 2, "a": 2}, {"_id": 3, "a": 2}]})");
  basarili(R"({"insert": "h", "documents": [{"_id": 9, "eski": true}]})");
  basarili(R"({"createIndexes": "h", "indexes": [{"key": {"b": 1}, "name": "b_1", "unique": true}]})");
  NorvelMap c = basarili(R"({"aggregate": "k", "pipeline": [{"$match": {"a": 2}}, {"$set": {"b": "$_id"}},
                             {"$out": "h"}], "cursor": {"batchSize": 1}})");
  EXPECT_TRUE(ilkParti(c).empty());
  EXPECT_EQ(*c.bul("cursor")->map()->bul("id"), NorvelDeger(std::int64_t{0}));
  auto hepsi = [&](const char* kol) {
    auto l = ilkParti(basarili(std::string(R"({"find": ")") + kol + R"(", "sort": {"_id": 1}})"));
    return NorvelDeger(NorvelListe(l.begin(), l.end()));
  };
  EXPECT_EQ(hepsi("h"), test::deger(R"([{"_id": 2, "a": 2, "b": 2}, {"_id": 3, "a": 2, "b": 3}])"));
  const auto indexler = ilkParti(basarili(R"({"listIndexes": "h"})"));
  ASSERT_EQ(indexler.size(), 2u);
  EXPECT_EQ(*indexler[1].map()->bul("name"), NorvelDeger("b_1"));
  // Two documents with the same b: the unique index refuses, h stays.
  c = calistir(R"({"aggregate": "k", "pipeline": [{"$set": {"b": 0}}, {"$out": "h"}], "cursor": {}})");
  EXPECT_EQ(*c.bul("code")->sayi(), 11000);
  EXPECT_EQ(hepsi("h"), test::deger(R"([{"_id": 2, "a": 2, "b": 2}, {"_id": 3, "a": 2, "b": 3}])"));
  // No temporary collection is left behind; another database is reachable.
  std::vector<std::string> adlar;
  for (const auto& b : ilkParti(basarili(R"({"listCollections": 1, "nameOnly": true})"))) {
    adlar.push_back(*b.map()->bul("name")->metin());
  }
  std::sort(adlar.begin(), adlar.end());
  EXPECT_EQ(adlar, (std::vector<std::string>{"h", "k"}));
  basarili(R"({"aggregate": "k", "pipeline": [{"$match": {"_id": 1}}, {"$out": {"db": "baska", "coll": "x"}}],
               "cursor": {}})");
  EXPECT_EQ(NorvelDeger(NorvelListe(ilkParti(basarili(R"({"find": "x"})", "baska")))),
            test::deger(R"([{"_id": 1, "a": 1}])"));
}

// $merge matches on _id or on fields a unique index covers, then merges,
// replaces, keeps or fails, and inserts, discards or fails when nothing
// matches.
TEST_F(Komut, MergeEslesmeKurallari) {
  basarili(R"({"insert": "k", "documents": [{"_id": 1, "a": 1, "y": "k1"}, {"_id": 2, "a": 2, "y": "k2"}]})");
  struct Durum {
    const char* merge;
    const char* beklenen;  // the target afterwards, sorted by _id; null: the error code below
    int kod;
  };
  const Durum durumlar[] = {
      {R"("h")", R"([{"_id": 1, "x": "h1", "a": 1, "y": "k1"}, {"_id": 2, "a": 2, "y": "k2"}])", 0},
      {R"({"into": "h", "whenMatched": "replace"})", R"([{"_id": 1, "a": 1, "y": "k1"}, {"_id": 2, "a": 2, "y": "k2"}])", 0},
      {R"({"into": "h", "whenMatched": "keepExisting", "whenNotMatched": "discard"})", R"([{"_id": 1, "x": "h1"}])", 0},
      {R"({"into": "h", "whenMatched": "fail"})", nullptr, 11000},
      {R"({"into": "h", "whenNotMatched": "fail"})", nullptr, 13113},
      {R"({"into": "h", "on": ["a"]})", nullptr, 51183},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.merge);
    calistir(R"({"drop": "h"})");
    basarili(R"({"insert": "h", "documents": [{"_id": 1, "x": "h1"}]})");
    NorvelMap c = calistir(std::string(R"({"aggregate": "k", "pipeline": [{"$merge": )") + d.merge + R"(}], "cursor": {}})");
    if (d.beklenen == nullptr) {
      ASSERT_TRUE(c.bul("code")) << norvel::JsonYaz(c);
      EXPECT_EQ(*c.bul("code")->sayi(), d.kod);
      continue;
    }
    EXPECT_EQ(*c.bul("ok")->sayi(), 1.0) << norvel::JsonYaz(c);
    auto l = ilkParti(basarili(R"({"find": "h", "sort": {"_id": 1}})"));
    EXPECT_EQ(NorvelDeger(NorvelListe(l.begin(), l.end())), test::deger(d.beklenen));
  }
  // On a uniquely indexed field: the target keeps its own _id.
  basarili(R"({"drop": "h"})");
  basarili(R"({"insert": "h", "documents": [{"_id": 7, "a": 2, "z": 1}]})");
  basarili(R"({"createIndexes": "h", "indexes": [{"key": {"a": 1}, "name": "a_1", "unique": true}]})");
  basarili(R"({"aggregate": "k", "pipeline": [{"$project": {"_id": 0}}, {"$merge": {"into": "h", "on": "a"}}],
               "cursor": {}})");
  auto l = ilkParti(basarili(R"({"find": "h", "sort": {"a": 1}})"));
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(*l[0].map()->bul("a"), NorvelDeger(1));
  EXPECT_EQ(l[1], NorvelDeger(belge(R"({"_id": 7, "a": 2, "z": 1, "y": "k2"})")));
}

// A database-level aggregate runs over the documents of its $documents
// stage; other database-level sources stay refused.
TEST_F(Komut, BelgelerAsamasiylaVeritabaniToplamasi) {
  NorvelMap c = basarili(R"({"aggregate": 1, "pipeline": [{"$documents": [{"a": 1}, {"a": 2}, {"a": 3}]},
                             {"$match": {"a": {"$gte": 2}}}, {"$project": {"b": {"$multiply": ["$a", "$$k"]}}}],
                             "cursor": {}, "let": {"k": 10}})");
  EXPECT_EQ(NorvelDeger(NorvelListe(ilkParti(c))), test::deger(R"([{"b": 20}, {"b": 30}])"));
  basarili(R"({"insert": "k", "documents": [{"_id": 2}]})");
  c = calistir(R"({"aggregate": 1, "pipeline": [{"$documents": [{"_id": 2, "x": 1}]},
                   {"$merge": {"into": "k", "whenMatched": "fail"}}], "cursor": {}})");
  EXPECT_EQ(*c.bul("code")->sayi(), 11000);
  EXPECT_EQ(*c.bul("keyValue"), NorvelDeger(belge(R"({"_id": 2})")));
  EXPECT_EQ(*calistir(R"({"aggregate": 1, "pipeline": [{"$documents": 5}], "cursor": {}})").bul("code")->sayi(),
            5858203);
  EXPECT_EQ(*calistir(R"({"aggregate": 1, "pipeline": [{"$currentOp": {}}], "cursor": {}})").bul("code")->sayi(), 115);
}

// The sessions clients name are listed until they end; a command still runs
// on its own.
// Clients name databases freely: the server keeps only a bounded number of
// them open (their SQLite files, caches and threads), and one that was
// closed opens again with its documents.
TEST_F(Komut, AcikVeritabanlariSinirliKalirKapananYenidenAcilir) {
  auto acikDosyalar = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  basarili(R"({"insert": "k", "documents": [{"_id": 1, "ad": "ilk"}]})", "vt0");
  const std::size_t once = acikDosyalar();
  for (int i = 1; i <= 300; ++i) {
    basarili(R"({"insert": "k", "documents": [{"_id": 1}]})", "vt" + std::to_string(i));
  }
  // A database holds a few descriptors (file, log, shared memory, per
  // connection): 300 left open would hold at least 900.
  EXPECT_LT(acikDosyalar(), once + 600);
  NorvelMap c = basarili(R"({"find": "k", "filter": {}})", "vt0");
  ASSERT_EQ(ilkParti(c).size(), 1u);
  EXPECT_EQ(*ilkParti(c)[0].map()->bul("ad"), NorvelDeger("ilk"));
  c = basarili(R"({"listDatabases": 1, "nameOnly": true})", "admin");
  EXPECT_EQ(c.bul("databases")->liste()->size(), 301u);
}

TEST_F(Komut, YerelOturumlarListelenir) {
  const norvel::NorvelIkili id{4, std::string(16, '\x07')};
  NorvelMap ping{{"ping", 1}, {"lsid", NorvelMap{{"id", id}}}};
  EXPECT_EQ(*isleyici_->komut("admin", ping).bul("ok"), NorvelDeger(1.0));
  auto oturumlar = [&](std::string_view secenek) {
    return ilkParti(basarili(std::string(R"({"aggregate": 1, "pipeline": [{"$listLocalSessions": )") +
                             std::string(secenek) + R"(}, {"$project": {"_id": 0, "id": "$_id.id"}}], "cursor": {}})",
                             "admin"));
  };
  const auto liste = oturumlar("{}");
  ASSERT_EQ(liste.size(), 1u);
  EXPECT_EQ(*liste[0].map()->bul("id"), NorvelDeger(id));
  EXPECT_EQ(oturumlar(R"({"allUsers": true})").size(), 1u);
  EXPECT_TRUE(oturumlar(R"({"users": [{"user": "u", "db": "admin"}]})").empty());
  NorvelMap bitir{{"endSessions", NorvelListe{NorvelMap{{"id", id}}}}};
  EXPECT_EQ(*isleyici_->komut("admin", bitir).bul("ok"), NorvelDeger(1.0));
  EXPECT_TRUE(oturumlar("{}").empty());
}

TEST_F(Komut, LetDegiskenleriIfadelereBaglanir) {
  basarili(R"({"insert": "k", "documents": [{"_id": 1, "a": 5}, {"_id": 2, "a": 6}]})");
  NorvelMap c = basarili(R"({"find": "k", "filter": {"$expr": {"$eq": ["$a", "$$hedef"]}}, "let": {"hedef": 6}})");
  EXPECT_EQ(NorvelDeger(NorvelListe(ilkParti(c))), test::deger(R"([{"_id": 2, "a": 6}])"));
  c = basarili(R"({"aggregate": "k", "pipeline": [{"$project": {"b": "$$v.x"}}], "cursor": {}, "let": {"v": {"x": 1}}})");
  EXPECT_EQ(NorvelDeger(NorvelListe(ilkParti(c))), test::deger(R"([{"_id": 1, "b": 1}, {"_id": 2, "b": 1}])"));
}

}  // namespace
}  // namespace depo::tel
