// The behaviour both drivers owe the handlers, written once and run against
// each: the embedded store always; the libmongoc driver against norvel-depo
// (the embedded store behind the wire protocol) always, and against MongoDB
// when NORVEL_TEST_MONGO_URI names a server (each run in a database of its
// own, dropped afterwards).

#include "sistem/norvel_mongo/koleksiyon.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "norvel_map/json.h"
#include "sistem/norvel_mongo/surucu_mongoc/imlec_okuma.h"
#include "depo/tel/test_destek/depo_sureci.h"
#include "sistem/norvel_mongo/surucu_mongoc/mongoc_surucu.h"
#include "sistem/norvel_mongo/zaman_siniri.h"

namespace norvel_mongo {
namespace {

using norvel::NorvelIkili;
using norvel::NorvelSaat;
using norvel::NorvelTarih;
using norvel::ObjectId;

NorvelMap j(const char* metin) {
  auto d = norvel::JsonOku(metin);
  if (!d || !d->map()) throw std::runtime_error(std::string("test JSON'u bozuk: ") + metin);
  return *d->map();
}

NorvelListe jl(const char* metin) {
  auto d = norvel::JsonOku(metin);
  if (!d || !d->liste()) throw std::runtime_error(std::string("test JSON'u bozuk: ") + metin);
  return *d->liste();
}

// One driver with a database to itself.
struct Ortam {
  std::unique_ptr<Istemci> istemci;
  std::string db;
  std::string dizin;  // the embedded store's directory, removed afterwards
};

struct Surucu {
  const char* ad;
  // Empty optional: the driver cannot run here (the test is skipped).
  std::function<std::optional<Ortam>()> olustur;
};

std::string benzersizAd(const char* onek) {
  static std::atomic<int> sayac{0};
  return std::string(onek) + std::to_string(::getpid()) + "_" + std::to_string(sayac++);
}

std::optional<Ortam> gomuluOrtam() {
  std::string sablon = (std::filesystem::temp_directory_path() / "norvel_sozlesme_XXXXXX").string();
  if (::mkdtemp(sablon.data()) == nullptr) throw std::runtime_error("gecici dizin olusturulamadi");
  auto ist = IstemciOlustur("gomulu:" + sablon);
  if (!ist) throw std::runtime_error(ist.error().mesaj);
  return Ortam{std::move(*ist), "sozlesme", sablon};
}

std::optional<Ortam> mongoOrtam() {
  const char* uri = std::getenv("NORVEL_TEST_MONGO_URI");
  if (uri == nullptr || *uri == '\0') return std::nullopt;
  auto ist = IstemciOlustur(uri);
  if (!ist) throw std::runtime_error(ist.error().mesaj);
  return Ortam{std::move(*ist), benzersizAd("norvel_sozlesme_"), ""};
}

#ifdef NORVEL_DEPO_YOLU
// norvel-depo serves a store directory over the MongoDB wire protocol: with
// it the libmongoc driver runs the whole contract in every build, also where
// no MongoDB server is at hand. Started once for the test program.
depo_test::DepoSureci& telSunucusu() {
  static depo_test::DepoSureci t(NORVEL_DEPO_YOLU, "norvel_tel_");
  return t;
}

std::optional<Ortam> telOrtam() {
  const depo_test::DepoSureci& t = telSunucusu();
  if (!t.hata().empty()) throw std::runtime_error(t.hata());
  auto ist = IstemciOlustur(t.uri());
  if (!ist) throw std::runtime_error(ist.error().mesaj);
  return Ortam{std::move(*ist), benzersizAd("norvel_sozlesme_"), ""};
}
#else
std::optional<Ortam> telOrtam() { return std::nullopt; }
#endif

const Surucu kGomulu{"gomulu", gomuluOrtam};
const Surucu kMongo{"mongo", mongoOrtam};
const Surucu kMongocTel{"mongoc_tel", telOrtam};

// Test names carry the driver's name rather than the pointer's value.
std::string surucuAdi(const ::testing::TestParamInfo<const Surucu*>& bilgi) { return bilgi.param->ad; }

class KoleksiyonSozlesmesi : public ::testing::TestWithParam<const Surucu*> {
 protected:
  void SetUp() override {
    ortam_ = GetParam()->olustur();
    if (!ortam_) GTEST_SKIP() << GetParam()->ad << ": bu ortamda calistirilamiyor (NORVEL_TEST_MONGO_URI bos)";
    kol_ = ortam_->istemci->koleksiyon(ortam_->db, "belgeler");
  }

  void TearDown() override {
    if (!ortam_) return;
    kol_.reset();
    if (ortam_->dizin.empty()) (void)ortam_->istemci->veritabaniniSil(ortam_->db);
    ortam_->istemci.reset();
    if (!ortam_->dizin.empty()) std::filesystem::remove_all(ortam_->dizin);
  }

  KoleksiyonPtr kol(const std::string& ad) { return ortam_->istemci->koleksiyon(ortam_->db, ad); }

  void ekle(const std::vector<NorvelMap>& belgeler) {
    for (const auto& b : belgeler) ASSERT_TRUE(kol_->insertOne(b)) << norvel::JsonYaz(b);
  }

  std::vector<double> alanlar(const std::vector<NorvelMap>& belgeler, const char* alan) {
    std::vector<double> s;
    for (const auto& b : belgeler) {
      const NorvelDeger* d = b.bul(alan);
      s.push_back(d && d->sayi() ? *d->sayi() : -1);
    }
    return s;
  }

  std::optional<Ortam> ortam_;
  KoleksiyonPtr kol_;
};

TEST_P(KoleksiyonSozlesmesi, EklenenBelgeTurleriyleGeriOkunur) {
  const ObjectId oid = ObjectId::Yeni();
  const NorvelSaat saat{1'700'000'000'123'456'789, 10800};
  struct Alan {
    const char* ad;
    NorvelDeger yazilan;
    NorvelDeger okunan;
  };
  const std::vector<Alan> alanlar{
      {"i32", std::int32_t{7}, std::int32_t{7}},
      {"i64", std::int64_t{1} << 40, std::int64_t{1} << 40},
      {"ondalik", 1.5, 1.5},
      {"metin", "Kisisel Finans", "Kisisel Finans"},
      {"dogru", true, true},
      {"bos", nullptr, nullptr},
      {"oid", oid, oid},
      {"tarih", NorvelTarih{1'700'000'000'123}, NorvelTarih{1'700'000'000'123}},
      // A clock reading is stored as a date cut to the millisecond.
      {"saat", saat, NorvelTarih{1'700'000'000'123}},
      {"ikili", NorvelIkili{0, std::string("a\0b", 3)}, NorvelIkili{0, std::string("a\0b", 3)}},
      {"ic", NorvelMap{{"id", oid}, {"n", std::int32_t{1}}}, NorvelMap{{"id", oid}, {"n", std::int32_t{1}}}},
      {"liste", NorvelListe{oid, "x", std::int32_t{2}}, NorvelListe{oid, "x", std::int32_t{2}}},
  };
  NorvelMap belge;
  for (const auto& a : alanlar) belge.ekleSona(a.ad, a.yazilan);

  auto id = kol_->insertOne(belge);
  ASSERT_TRUE(id) << id.error().mesaj;
  ASSERT_NE(id->oid(), nullptr) << "a document without _id gets an ObjectId";

  auto okunan = kol_->findOne(NorvelMap{{"_id", *id}}, NorvelMap{});
  ASSERT_TRUE(okunan) << okunan.error().mesaj;
  ASSERT_TRUE(okunan->has_value());
  const NorvelMap& b = **okunan;
  EXPECT_EQ(b.front().first, "_id");
  EXPECT_EQ(b.front().second, *id);
  for (const auto& a : alanlar) {
    SCOPED_TRACE(a.ad);
    const NorvelDeger* d = b.bul(a.ad);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->tur(), a.okunan.tur());
    EXPECT_EQ(*d, a.okunan);
  }

  // A given _id is kept as it is, whatever its type.
  auto verilen = kol_->insertOne(NorvelMap{{"_id", "metin-kimlik"}, {"n", std::int32_t{1}}});
  ASSERT_TRUE(verilen);
  EXPECT_EQ(*verilen, NorvelDeger("metin-kimlik"));
}

TEST_P(KoleksiyonSozlesmesi, HamOkumaCozulenOkumaIleAyni) {
  // The stored bytes a raw read hands out write the same JSON as the
  // documents the decoding read returns, for every type a store keeps.
  const ObjectId oid = ObjectId::Yeni();
  NorvelMap zengin{
      {"i32", std::int32_t{-7}},
      {"i64", std::numeric_limits<std::int64_t>::min()},
      {"ondalik", 0.1},
      {"metin", "\xC3\xA7<&>\"\\\x01 \xE2\x80\xA8"},
      {"dogru", true},
      {"bos", nullptr},
      {"oid", oid},
      {"tarih", NorvelTarih{-1}},
      {"ikili", NorvelIkili{0x80, std::string("a\0b", 3)}},
      {"regex", norvel::NorvelRegex{"^a", "i"}},
      {"dec", *norvel::NorvelDecimal128::MetinOku("12.50")},
      {"damga", norvel::NorvelZamanDamgasi{5, 7}},
      {"kod", norvel::NorvelKod{"f()", NorvelMap{{"z", 1.0}, {"a", NorvelListe{}}}}},
      {"min", norvel::NorvelMinKey{}},
      {"ic", NorvelMap{{"z", NorvelMap{}}, {"a", NorvelListe{oid, NorvelMap{{"y", 2.5}, {"b", "x"}}}}}},
  };
  for (int i = 0; i < 6; ++i) {
    NorvelMap b = zengin;
    b.ekleSona("n", std::int32_t{i});
    b.ekleSona("g", i % 2 == 0 ? "x" : "y");
    ekle({b});
  }
  struct Durum {
    const char* ad;
    const char* filtre;
    const char* siralama;
    std::int64_t atla;
    std::int64_t limit;
  };
  const Durum durumlar[] = {
      {"all", "{}", "{}", 0, 0},
      {"sorted, skip and limit", "{}", R"({"n":-1})", 1, 3},
      {"filtered", R"({"g":"x"})", R"({"n":1})", 0, 0},
      {"none", R"({"g":"z"})", "{}", 0, 0},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    BulSecenek s;
    s.siralama = j(d.siralama);
    s.atla = d.atla;
    s.limit = d.limit;
    auto cozulen = kol_->findKismi(j(d.filtre), s);
    auto ham = kol_->findHamKismi(j(d.filtre), s);
    ASSERT_TRUE(cozulen) << cozulen.error().mesaj;
    ASSERT_TRUE(ham) << ham.error().mesaj;
    EXPECT_FALSE(ham->yarida);
    ASSERT_EQ(ham->belgeler.size(), cozulen->belgeler.size());
    for (std::size_t i = 0; i < ham->belgeler.size(); ++i) {
      EXPECT_EQ(norvel::JsonYaz(NorvelDeger(ham->belgeler[i])), norvel::JsonYaz(NorvelDeger(cozulen->belgeler[i])));
    }
  }
}

TEST_P(KoleksiyonSozlesmesi, YinelenenAnahtarCakismaOlarakDoner) {
  auto ix = kol_->createIndexes({IndexTanim{j(R"({"eposta":1})"), "", true, std::nullopt}});
  ASSERT_TRUE(ix) << ix.error().mesaj;
  ekle({j(R"({"_id":1,"eposta":"a@b.co"})"), j(R"({"_id":2,"eposta":"c@d.co"})")});

  struct Durum {
    const char* ad;
    std::function<DepoHata()> dene;
  };
  auto hataAl = [](auto sonuc) -> DepoHata {
    if (sonuc) return DepoHata{DepoKod::ic, 0, "islem basarili oldu"};
    return sonuc.error();
  };
  const std::vector<Durum> durumlar{
      {"ayni _id", [&] { return hataAl(kol_->insertOne(j(R"({"_id":1,"eposta":"x@y.co"})"))); }},
      {"tekil indexte ayni deger", [&] { return hataAl(kol_->insertOne(j(R"({"eposta":"a@b.co"})"))); }},
      {"guncelleme cakisma yaratir",
       [&] { return hataAl(kol_->updateOne(j(R"({"_id":2})"), j(R"({"$set":{"eposta":"a@b.co"}})"), false)); }},
      {"upsert cakisma yaratir",
       [&] { return hataAl(kol_->updateOne(j(R"({"_id":9})"), j(R"({"$set":{"eposta":"c@d.co"}})"), true)); }},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    DepoHata h = d.dene();
    EXPECT_EQ(h.kod, DepoKod::cakisma) << h.mesaj;
    EXPECT_EQ(h.mongoKodu, 11000);
    EXPECT_NE(h.mesaj.find("E11000"), std::string::npos) << h.mesaj;
  }
  auto n = kol_->countDocuments(NorvelMap{});
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2) << "a refused write leaves nothing behind";
}

// A unique index limited to documents with a text key: the sync identifier's
// index. Documents without one (or with another type) never collide, and the
// index keeps up when an update moves a document into or out of its filter.
TEST_P(KoleksiyonSozlesmesi, KismiTekilIndexYalnizFiltreyeUyanlariKisitlar) {
  IndexTanim tanim{j(R"({"s":1,"k":-1})"), "", true, std::nullopt};
  tanim.kismiFiltre = j(R"({"k":{"$type":"string"}})");
  auto ix = kol_->createIndexes({tanim});
  ASSERT_TRUE(ix) << ix.error().mesaj;
  ASSERT_EQ(*ix, std::vector<std::string>{"s_1_k_-1"});
  auto tekrar = kol_->createIndexes({tanim});
  EXPECT_TRUE(tekrar) << "the same partial index again is a no-op";

  ekle({j(R"({"_id":1,"s":1,"k":"a"})"), j(R"({"_id":2,"s":1})"), j(R"({"_id":3,"s":1})"),
        j(R"({"_id":4,"s":1,"k":5})"), j(R"({"_id":5,"s":1,"k":5})"), j(R"({"_id":6,"s":2,"k":"a"})")});

  struct Durum {
    const char* ad;
    std::function<bool()> dene;  // true: the write went through
    bool gecer;
  };
  const std::vector<Durum> durumlar{
      {"ayni sistemde ayni metin", [&] { return bool(kol_->insertOne(j(R"({"s":1,"k":"a"})"))); }, false},
      {"baska metin", [&] { return bool(kol_->insertOne(j(R"({"_id":7,"s":1,"k":"b"})"))); }, true},
      {"guncelleme filtreye sokar ve cakisir",
       [&] { return bool(kol_->updateOne(j(R"({"_id":2})"), j(R"({"$set":{"k":"a"}})"), false)); }, false},
      {"filtreden cikan belge yerini bosaltir",
       [&] { return bool(kol_->updateOne(j(R"({"_id":1})"), j(R"({"$set":{"k":1}})"), false)); }, true},
      {"bosalan yere baskasi girer",
       [&] { return bool(kol_->updateOne(j(R"({"_id":3})"), j(R"({"$set":{"k":"a"}})"), false)); }, true},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    EXPECT_EQ(d.dene(), d.gecer);
  }
  // Queries still find every document: the partial index never answers one.
  auto sayi = kol_->countDocuments(j(R"({"s":1,"k":{"$exists":false}})"));
  ASSERT_TRUE(sayi);
  EXPECT_EQ(*sayi, 1);
  auto bulunan = kol_->find(j(R"({"s":1,"k":"a"})"), BulSecenek{});
  ASSERT_TRUE(bulunan);
  ASSERT_EQ(bulunan->size(), 1u);
  EXPECT_EQ(*(*bulunan)[0].bul("_id"), NorvelDeger(3.0)) << norvel::JsonYaz(NorvelDeger((*bulunan)[0]));
}

TEST_P(KoleksiyonSozlesmesi, FindOneSiralamaylaIlkBelgeyiVerir) {
  ekle({j(R"({"n":2,"tur":"a"})"), j(R"({"n":9,"tur":"b"})"), j(R"({"n":5,"tur":"a"})")});
  struct Durum {
    const char* ad;
    const char* filtre;
    const char* siralama;
    std::optional<double> n;
  };
  const Durum durumlar[] = {
      {"azalan", "{}", R"({"n":-1})", 9},
      {"artan", "{}", R"({"n":1})", 2},
      {"filtre ve siralama", R"({"tur":"a"})", R"({"n":-1})", 5},
      {"eslesme yok", R"({"tur":"z"})", "{}", std::nullopt},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    auto r = kol_->findOne(j(d.filtre), j(d.siralama));
    ASSERT_TRUE(r) << r.error().mesaj;
    ASSERT_EQ(r->has_value(), d.n.has_value());
    if (d.n) {
      EXPECT_EQ((*r)->bul("n")->sayi(), d.n);
    }
  }
}

TEST_P(KoleksiyonSozlesmesi, FindSiralarAtlarVeSinirlar) {
  ekle({j(R"({"n":3,"g":"x"})"), j(R"({"n":1,"g":"y"})"), j(R"({"n":4,"g":"x"})"), j(R"({"n":2,"g":"y"})"),
        j(R"({"n":5,"g":"x"})")});
  struct Durum {
    const char* ad;
    const char* filtre;
    const char* siralama;
    std::int64_t atla;
    std::int64_t limit;
    std::vector<double> beklenen;
  };
  const Durum durumlar[] = {
      {"artan, tumu", "{}", R"({"n":1})", 0, 0, {1, 2, 3, 4, 5}},
      {"azalan, limit", "{}", R"({"n":-1})", 0, 2, {5, 4}},
      {"atla ve limit", "{}", R"({"n":1})", 1, 2, {2, 3}},
      {"atla sonu asar", "{}", R"({"n":1})", 10, 0, {}},
      {"iki anahtar", "{}", R"({"g":1,"n":-1})", 0, 0, {5, 4, 3, 2, 1}},
      {"filtreli", R"({"g":"y"})", R"({"n":1})", 0, 0, {1, 2}},
      {"$in ve $gte", R"({"n":{"$in":[1,4,5]},"g":{"$gte":"x"}})", R"({"n":1})", 0, 0, {1, 4, 5}},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    BulSecenek s;
    s.siralama = j(d.siralama);
    s.atla = d.atla;
    s.limit = d.limit;
    auto r = kol_->find(j(d.filtre), s);
    ASSERT_TRUE(r) << r.error().mesaj;
    EXPECT_EQ(alanlar(*r, "n"), d.beklenen);
  }
}

TEST_P(KoleksiyonSozlesmesi, CountDocumentsFiltreyiSayar) {
  ekle({j(R"({"tur":"a","_silindi":false})"), j(R"({"tur":"a","_silindi":true})"), j(R"({"tur":"b"})")});
  struct Durum {
    const char* filtre;
    std::int64_t n;
  };
  const Durum durumlar[] = {
      {"{}", 3},
      {R"({"tur":"a"})", 2},
      {R"({"_silindi":{"$ne":true}})", 2},
      {R"({"tur":"c"})", 0},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.filtre);
    auto r = kol_->countDocuments(j(d.filtre));
    ASSERT_TRUE(r) << r.error().mesaj;
    EXPECT_EQ(*r, d.n);
  }
}

TEST_P(KoleksiyonSozlesmesi, GuncellemeSayilariVeUpsertKimligi) {
  struct Durum {
    const char* ad;
    bool cok;  // updateMany
    const char* filtre;
    const char* guncelleme;
    bool upsert;
    GuncelleSonuc beklenen;  // eklenenId: only whether there is one
  };
  const Durum durumlar[] = {
      {"bir belge degisir", false, R"({"g":"x"})", R"({"$set":{"d":1}})", false, {1, 1, 0, std::nullopt}},
      {"ayni deger: eslesir, degismez", false, R"({"n":1})", R"({"$set":{"n":1}})", false,
       {1, 0, 0, std::nullopt}},
      {"eslesme yok, upsert yok", false, R"({"n":42})", R"({"$set":{"d":1}})", false, {0, 0, 0, std::nullopt}},
      {"eslesme yok, upsert", false, R"({"n":42})", R"({"$set":{"d":1}})", true, {0, 0, 1, NorvelDeger()}},
      {"cok belge degisir", true, R"({"g":"x"})", R"({"$set":{"e":true}})", false, {3, 3, 0, std::nullopt}},
      {"cok, eslesme yok, upsert", true, R"({"g":"q"})", R"({"$set":{"e":true}})", true,
       {0, 0, 1, NorvelDeger()}},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    ASSERT_TRUE(kol_->deleteMany(NorvelMap{}));
    ekle({j(R"({"n":1,"g":"x"})"), j(R"({"n":2,"g":"x"})"), j(R"({"n":3,"g":"x"})")});
    auto r = d.cok ? kol_->updateMany(j(d.filtre), j(d.guncelleme), d.upsert)
                   : kol_->updateOne(j(d.filtre), j(d.guncelleme), d.upsert);
    ASSERT_TRUE(r) << r.error().mesaj;
    EXPECT_EQ(r->eslesen, d.beklenen.eslesen);
    EXPECT_EQ(r->degisen, d.beklenen.degisen);
    EXPECT_EQ(r->eklenen, d.beklenen.eklenen);
    ASSERT_EQ(r->eklenenId.has_value(), d.beklenen.eklenenId.has_value());
    if (r->eklenenId) {
      // The inserted document carries the filter's equality and the $set.
      auto eklenen = kol_->findOne(NorvelMap{{"_id", *r->eklenenId}}, NorvelMap{});
      ASSERT_TRUE(eklenen && eklenen->has_value());
      EXPECT_NE(r->eklenenId->oid(), nullptr);
      NorvelMap filtre = j(d.filtre);
      EXPECT_EQ(*(*eklenen)->bul(filtre.front().first), filtre.front().second);
    }
  }
}

TEST_P(KoleksiyonSozlesmesi, UpsertFiltreninIdsiniKullanir) {
  const ObjectId id = ObjectId::Yeni();
  auto r = kol_->updateOne(NorvelMap{{"_id", id}}, j(R"({"$set":{"ad":"x"},"$inc":{"_versiyon":1}})"), true);
  ASSERT_TRUE(r) << r.error().mesaj;
  ASSERT_TRUE(r->eklenenId);
  EXPECT_EQ(*r->eklenenId, NorvelDeger(id));
  auto b = kol_->findOne(NorvelMap{{"_id", id}}, NorvelMap{});
  ASSERT_TRUE(b && b->has_value());
  EXPECT_EQ(*(*b)->bul("ad"), NorvelDeger("x"));
}

TEST_P(KoleksiyonSozlesmesi, IncSayiTurunuKorur) {
  struct Durum {
    const char* ad;
    NorvelDeger baslangic;
    NorvelDeger artis;
    NorvelDeger beklenen;
  };
  const std::vector<Durum> durumlar{
      {"int32 + int32 int32 kalir", std::int32_t{1}, std::int32_t{1}, std::int32_t{2}},
      {"int32 tasarsa int64 olur", std::int32_t{2147483647}, std::int32_t{1}, std::int64_t{2147483648LL}},
      {"int64 + int32 int64 kalir", std::int64_t{5}, std::int32_t{1}, std::int64_t{6}},
      {"int32 + double double olur", std::int32_t{1}, 0.5, 1.5},
      {"alan yoksa artis degeri", nullptr, std::int32_t{3}, std::int32_t{3}},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    NorvelMap belge;
    if (!d.baslangic.bosMu()) belge.ekleSona("_versiyon", d.baslangic);
    auto id = kol_->insertOne(belge);
    ASSERT_TRUE(id);
    auto r = kol_->updateOne(NorvelMap{{"_id", *id}}, NorvelMap{{"$inc", NorvelMap{{"_versiyon", d.artis}}}},
                             false);
    ASSERT_TRUE(r) << r.error().mesaj;
    auto b = kol_->findOne(NorvelMap{{"_id", *id}}, NorvelMap{});
    ASSERT_TRUE(b && b->has_value());
    const NorvelDeger* v = (*b)->bul("_versiyon");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->tur(), d.beklenen.tur());
    EXPECT_EQ(*v, d.beklenen);
  }
}

TEST_P(KoleksiyonSozlesmesi, AggregateEslerGruplarSiralar) {
  ekle({NorvelMap{{"tur", "gelir"}, {"tutar", std::int32_t{10}}},
        NorvelMap{{"tur", "gider"}, {"tutar", std::int32_t{4}}},
        NorvelMap{{"tur", "gelir"}, {"tutar", std::int32_t{5}}},
        NorvelMap{{"tur", "not"}, {"tutar", std::int32_t{100}}}});
  auto r = kol_->aggregate(jl(R"([
      {"$match": {"tur": {"$in": ["gelir", "gider"]}}},
      {"$group": {"_id": "$tur", "toplam": {"$sum": "$tutar"}, "adet": {"$sum": 1}}},
      {"$sort": {"toplam": -1}}])"));
  ASSERT_TRUE(r) << r.error().mesaj;
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ(*(*r)[0].bul("_id"), NorvelDeger("gelir"));
  EXPECT_EQ((*r)[0].bul("toplam")->sayi(), 15);
  EXPECT_EQ((*r)[0].bul("adet")->sayi(), 2);
  EXPECT_EQ(*(*r)[1].bul("_id"), NorvelDeger("gider"));
  EXPECT_EQ((*r)[1].bul("toplam")->sayi(), 4);

  auto bos = kol_->aggregate(jl(R"([{"$match": {"tur": "yok"}}])"));
  ASSERT_TRUE(bos);
  EXPECT_TRUE(bos->empty());
}

TEST_P(KoleksiyonSozlesmesi, CreateIndexesAdlariVerirVeTekrarZararsizdir) {
  const std::vector<IndexTanim> tanimlar{
      IndexTanim{j(R"({"tur":1})"), "", false, std::nullopt},
      IndexTanim{j(R"({"tur":1,"sistemId":1,"_silindi":1})"), "", false, std::nullopt},
      IndexTanim{j(R"({"veri.id":1,"sistemId":1})"), "", false, std::nullopt},
      IndexTanim{j(R"({"exp":1})"), "", false, 0},
      IndexTanim{j(R"({"key":1})"), "", true, std::nullopt},
  };
  const std::vector<std::string> adlar{"tur_1", "tur_1_sistemId_1__silindi_1", "veri.id_1_sistemId_1", "exp_1",
                                       "key_1"};
  for (int tur = 0; tur < 2; ++tur) {
    SCOPED_TRACE(tur == 0 ? "ilk" : "tekrar");
    auto r = kol_->createIndexes(tanimlar);
    ASSERT_TRUE(r) << r.error().mesaj;
    EXPECT_EQ(*r, adlar);
  }
  // The same name with other options is a conflict, not a silent no-op.
  auto cakisan = kol_->createIndexes({IndexTanim{j(R"({"tur":1})"), "", true, std::nullopt}});
  EXPECT_FALSE(cakisan);
}

TEST_P(KoleksiyonSozlesmesi, DeleteManySilinenleriSayar) {
  ekle({j(R"({"g":"x"})"), j(R"({"g":"x"})"), j(R"({"g":"y"})")});
  auto r = kol_->deleteMany(j(R"({"g":"x"})"));
  ASSERT_TRUE(r) << r.error().mesaj;
  EXPECT_EQ(*r, 2);
  auto kalan = kol_->countDocuments(NorvelMap{});
  ASSERT_TRUE(kalan);
  EXPECT_EQ(*kalan, 1);
}

// A sanitized build runs several times slower: a time bound stretches with it.
#ifdef __SANITIZE_ADDRESS__
constexpr int kYavaslama = 5;
#else
constexpr int kYavaslama = 1;
#endif

// Every operation stops at the time limit with MongoDB's error (a pipeline
// that multiplies documents, a plain scan whose filter is costly for each
// document, a count, the selection of an update), within a second of it, and
// the update writes nothing.
TEST_P(KoleksiyonSozlesmesi, ZamanSiniriIslemiKeser) {
  std::vector<NorvelMap> belgeler(300, j(R"({"g":"x"})"));
  ekle(belgeler);
  struct SinirGeriAl {
    ~SinirGeriAl() { SorguZamanAsimiAyarla(kVarsayilanSorguZamanAsimi); }
  } geriAl;
  constexpr auto kSinir = std::chrono::milliseconds(200);
  SorguZamanAsimiAyarla(kSinir);
  // A few milliseconds of work for each document (a range that depends on
  // the document, so it cannot be computed once): far beyond the limit over
  // all of them.
  const NorvelMap pahali = j(R"({"$expr": {"$gt": [{"$size": {"$range": [{"$strLenCP": "$g"}, 1000000]}}, 0]}})");
  const NorvelListe cogalan{j(R"({"$project": {"r": {"$range": [0, 100000]}}})"), j(R"({"$unwind": "$r"})"),
                            j(R"({"$count": "n"})")};
  struct Durum {
    const char* ad;
    std::function<std::optional<DepoHata>()> calistir;
  };
  auto hataOf = [](const auto& r) -> std::optional<DepoHata> {
    if (r) return std::nullopt;
    return r.error();
  };
  const Durum durumlar[] = {
      {"aggregate", [&] { return hataOf(kol_->aggregate(cogalan)); }},
      {"find", [&] { return hataOf(kol_->find(pahali, BulSecenek{})); }},
      {"countDocuments", [&] { return hataOf(kol_->countDocuments(pahali)); }},
      {"updateMany", [&] { return hataOf(kol_->updateMany(pahali, j(R"({"$set": {"d": 1}})"), false)); }},
  };
  const bool gomulu = std::string(GetParam()->ad) == "gomulu";
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    // Through libmongoc updates go without maxTimeMS (see the driver).
    if (!gomulu && std::string(d.ad) == "updateMany") continue;
    const auto bas = std::chrono::steady_clock::now();
    std::optional<DepoHata> h = d.calistir();
    const auto sure = std::chrono::steady_clock::now() - bas;
    ASSERT_TRUE(h) << "sinir asildigi halde islem basarili oldu";
    EXPECT_EQ(h->kod, DepoKod::zamanAsimi) << h->mesaj;
    EXPECT_EQ(h->mongoKodu, 50);
    EXPECT_NE(h->mesaj.find("operation exceeded time limit"), std::string::npos) << h->mesaj;
    EXPECT_LT(sure, kSinir + kYavaslama * std::chrono::seconds(1));
  }
  SorguZamanAsimiAyarla(kVarsayilanSorguZamanAsimi);
  // The embedded store writes nothing of an update cut short.
  if (gomulu) {
    auto yazilan = kol_->countDocuments(j(R"({"d": 1})"));
    ASSERT_TRUE(yazilan) << yazilan.error().mesaj;
    EXPECT_EQ(*yazilan, 0);
  }
}

TEST_P(KoleksiyonSozlesmesi, HataliIstekHataDegeriOlurCokmez) {
  struct Durum {
    const char* ad;
    std::function<bool()> basarili;
  };
  const std::vector<Durum> durumlar{
      {"bilinmeyen filtre islemi", [&] { return bool(kol_->find(j(R"({"$bilinmeyen":1})"), BulSecenek{})); }},
      {"bilinmeyen guncelleme islemi",
       [&] { return bool(kol_->updateOne(NorvelMap{}, j(R"({"$bilinmeyen":{"a":1}})"), false)); }},
      {"bilinmeyen asama", [&] { return bool(kol_->aggregate(jl(R"([{"$bilinmeyen":{}}])"))); }},
      {"_id degistirilemez", [&] {
         (void)kol_->insertOne(j(R"({"_id":1})"));
         return bool(kol_->updateOne(j(R"({"_id":1})"), j(R"({"$set":{"_id":2}})"), false));
       }},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    EXPECT_FALSE(d.basarili());
  }
}

// A record's payload is the client's: whatever key MongoDB stores in it (the
// empty one, one with a dot) can be added and then updated through either
// driver, and an update is never taken for a replacement of the document.
TEST_P(KoleksiyonSozlesmesi, VerideKiAnahtarlarEklenirVeGuncellenir) {
  auto id = kol_->insertOne(NorvelMap{{"veri", NorvelMap{{"", 1.0}, {"a.b", 2.0}}}, {"_versiyon", std::int32_t{1}}});
  ASSERT_TRUE(id) << id.error().mesaj;
  const NorvelMap yeniVeri{{"", 3.0}, {"a.b", 4.0}, {"c", NorvelMap{{"", true}}}};
  for (bool cok : {false, true}) {
    SCOPED_TRACE(cok ? "updateMany" : "updateOne");
    NorvelMap guncelleme{{"$set", NorvelMap{{"veri", yeniVeri}}}, {"$inc", NorvelMap{{"_versiyon", std::int32_t{1}}}}};
    auto r = cok ? kol_->updateMany(NorvelMap{{"_id", *id}}, guncelleme, false)
                 : kol_->updateOne(NorvelMap{{"_id", *id}}, guncelleme, false);
    ASSERT_TRUE(r) << r.error().mesaj;
    EXPECT_EQ(r->eslesen, 1);
  }
  auto b = kol_->findOne(NorvelMap{{"_id", *id}}, NorvelMap{});
  ASSERT_TRUE(b && b->has_value());
  EXPECT_EQ(*(*b)->bul("veri"), NorvelDeger(yeniVeri));
  EXPECT_EQ(*(*b)->bul("_versiyon"), NorvelDeger(std::int32_t{3}));

  const char* kOperatorsuz[] = {"{}", R"({"veri":{"x":1}})", R"({"$set":{"a":1},"b":2})"};
  for (const char* g : kOperatorsuz) {
    SCOPED_TRACE(g);
    for (bool upsert : {false, true}) {
      auto r = kol_->updateOne(NorvelMap{{"_id", *id}}, j(g), upsert);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kod, DepoKod::gecersiz);
      EXPECT_EQ(r.error().mongoKodu, 9) << r.error().mesaj;
    }
  }
  auto sonra = kol_->findOne(NorvelMap{{"_id", *id}}, NorvelMap{});
  ASSERT_TRUE(sonra && sonra->has_value());
  EXPECT_EQ(**sonra, **b) << "a refused update leaves the document as it was";
}

TEST_P(KoleksiyonSozlesmesi, KoleksiyonlarBirbirindenAyridir) {
  ASSERT_TRUE(kol("a")->insertOne(j(R"({"x":1})")));
  auto n = kol("b")->countDocuments(NorvelMap{});
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0);
  auto m = kol("a")->countDocuments(NorvelMap{});
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, 1);
}

#ifdef NORVEL_DEPO_YOLU
// How the libmongoc driver tells a query that failed from a read that broke
// off later, with a real cursor: norvel-depo kills it between two batches.
TEST(MongocImlec, YaridaKesilenOkumaOkunanlariVerir) {
  const depo_test::DepoSureci& t = telSunucusu();
  ASSERT_TRUE(t.hata().empty()) << t.hata();
  const std::string uri = t.uri();
  const std::string db = benzersizAd("norvel_imlec_");
  auto ist = IstemciOlustur(uri);
  ASSERT_TRUE(ist);
  auto kol = (*ist)->koleksiyon(db, "belgeler");
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(kol->insertOne(NorvelMap{{"n", std::int32_t{i}}}));

  std::unique_ptr<mongoc_client_t, void (*)(mongoc_client_t*)> istemci(mongoc_client_new(uri.c_str()),
                                                                        mongoc_client_destroy);
  ASSERT_TRUE(istemci);
  mongoc_client_set_error_api(istemci.get(), MONGOC_ERROR_API_VERSION_2);
  std::unique_ptr<mongoc_collection_t, void (*)(mongoc_collection_t*)> k(
      mongoc_client_get_collection(istemci.get(), db.c_str(), "belgeler"), mongoc_collection_destroy);
  // bson_t carries an alignment attribute that a template argument drops;
  // harmless here, where only a pointer to it is held.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
  using BsonPtr = std::unique_ptr<bson_t, void (*)(bson_t*)>;
#pragma GCC diagnostic pop
  using ImlecPtr = std::unique_ptr<mongoc_cursor_t, void (*)(mongoc_cursor_t*)>;
  auto bul = [&](const char* filtreJson, bool oldur) {
    bson_error_t e;
    BsonPtr filtre(bson_new_from_json(reinterpret_cast<const std::uint8_t*>(filtreJson), -1, &e), bson_destroy);
    BsonPtr secenek(bson_new_from_json(reinterpret_cast<const std::uint8_t*>(R"({"batchSize":2,"sort":{"n":1}})"),
                                       -1, &e),
                    bson_destroy);
    ImlecPtr imlec(mongoc_collection_find_with_opts(k.get(), filtre.get(), secenek.get(), nullptr),
                   mongoc_cursor_destroy);
    const bson_t* belge = nullptr;
    if (oldur) {
      // The first batch (n 0 and 1) arrives; n 0 is taken here, the
      // cursor for the rest dies on the server.
      EXPECT_TRUE(mongoc_cursor_next(imlec.get(), &belge));
      const std::int64_t id = mongoc_cursor_get_id(imlec.get());
      EXPECT_NE(id, 0);
      BsonPtr komut(bson_new(), bson_destroy);
      BSON_APPEND_UTF8(komut.get(), "killCursors", "belgeler");
      bson_t liste;
      BSON_APPEND_ARRAY_BEGIN(komut.get(), "cursors", &liste);
      BSON_APPEND_INT64(&liste, "0", id);
      bson_append_array_end(komut.get(), &liste);
      EXPECT_TRUE(mongoc_client_command_simple(istemci.get(), db.c_str(), komut.get(), nullptr, nullptr, &e))
          << e.message;
    }
    return surucu_mongoc::ImlecOkuKismi(imlec.get());
  };

  auto tam = bul("{}", false);
  ASSERT_TRUE(tam) << tam.error().mesaj;
  EXPECT_FALSE(tam->yarida);
  EXPECT_EQ(tam->belgeler.size(), 5u);

  auto yarim = bul("{}", true);
  ASSERT_TRUE(yarim) << "a read that broke off is no failed query";
  ASSERT_TRUE(yarim->yarida);
  EXPECT_EQ(yarim->yarida->mongoKodu, 43) << yarim->yarida->mesaj;
  ASSERT_EQ(yarim->belgeler.size(), 1u) << "the rest of the first batch is kept";
  EXPECT_EQ(yarim->belgeler[0].bul("n")->sayi(), 1);

  auto hatali = bul(R"({"$bilinmeyen":1})", false);
  EXPECT_FALSE(hatali) << "a query the server refuses fails as a whole";

  (void)(*ist)->veritabaniniSil(db);
}
#endif

INSTANTIATE_TEST_SUITE_P(Gomulu, KoleksiyonSozlesmesi, ::testing::Values(&kGomulu), surucuAdi);
INSTANTIATE_TEST_SUITE_P(Mongo, KoleksiyonSozlesmesi, ::testing::Values(&kMongo), surucuAdi);
INSTANTIATE_TEST_SUITE_P(MongocTel, KoleksiyonSozlesmesi, ::testing::Values(&kMongocTel), surucuAdi);

// --- connection strings --------------------------------------------------------

TEST(IstemciOlustur, BaglantiMetniniDenetler) {
  struct Durum {
    const char* uri;
    bool basarili;
    const char* metinde;  // a part of the error text
  };
  const Durum durumlar[] = {
      {"", false, "scheme must be"},
      {"xyz", false, "scheme must be"},
      {"http://127.0.0.1", false, "scheme must be"},
      {"MONGODB://127.0.0.1", false, "scheme must be"},
      {"gomulu:", false, "dizin"},
      {"mongodb://", false, ""},
      {"mongodb://127.0.0.1:99999999/", false, ""},
      {"mongodb://127.0.0.1:1/?serverSelectionTimeoutMS=200", true, ""},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.uri);
    auto r = IstemciOlustur(d.uri);
    ASSERT_EQ(bool(r), d.basarili) << (r ? "" : r.error().mesaj);
    if (!r) {
      EXPECT_FALSE(r.error().mesaj.empty());
      EXPECT_NE(r.error().mesaj.find(d.metinde), std::string::npos) << r.error().mesaj;
    }
  }
}

TEST(IstemciOlustur, UlasilamayanSunucuPingteSureIcindeHataVerir) {
  // Port 1 on the loopback refuses at once; the ping must say so rather
  // than wait for the driver's 30-second default.
  auto ist = IstemciOlustur("mongodb://127.0.0.1:1/");
  ASSERT_TRUE(ist);
  auto p = (*ist)->ping(1500);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().kod, DepoKod::baglanti);
  EXPECT_FALSE(p.error().mesaj.empty());
}

TEST(GomuluSurucu, AyniDizindekiIstemcilerVeriyiPaylasirVeYenidenAcilincaKorur) {
  std::string dizin = (std::filesystem::temp_directory_path() / "norvel_paylasim_XXXXXX").string();
  ASSERT_NE(::mkdtemp(dizin.data()), nullptr);
  // A directory below that does not exist yet is created.
  const std::string uri = "gomulu:" + dizin + "/alt/veri/";
  {
    auto a = IstemciOlustur(uri);
    auto b = IstemciOlustur(uri);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE((*a)->ping(1000));
    ASSERT_TRUE((*a)->koleksiyon("vt", "k")->insertOne(j(R"({"_id":"x"})")));
    auto n = (*b)->koleksiyon("vt", "k")->countDocuments(NorvelMap{});
    ASSERT_TRUE(n) << n.error().mesaj;
    EXPECT_EQ(*n, 1);
  }
  {
    auto c = IstemciOlustur(uri);
    ASSERT_TRUE(c);
    auto n = (*c)->koleksiyon("vt", "k")->countDocuments(NorvelMap{});
    ASSERT_TRUE(n) << n.error().mesaj;
    EXPECT_EQ(*n, 1) << "an acknowledged write survives closing the store";
    // A database name that would leave the directory is refused as a value.
    auto kacak = (*c)->koleksiyon("../disari", "k")->insertOne(j(R"({"a":1})"));
    EXPECT_FALSE(kacak);
  }
  std::filesystem::remove_all(dizin);
}

TEST(VarsayilanIndexAdi, MongoDbAdlandirmasi) {
  struct Durum {
    const char* anahtarlar;
    const char* ad;
  };
  const Durum durumlar[] = {
      {R"({"tur":1})", "tur_1"},
      {R"({"tur":1,"sistemId":1})", "tur_1_sistemId_1"},
      {R"({"veri.id":1,"sistemId":1})", "veri.id_1_sistemId_1"},
      {R"({"guncellemeTarihi":-1})", "guncellemeTarihi_-1"},
      {R"({"ad":"text"})", "ad_text"},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.anahtarlar);
    EXPECT_EQ(surucu_mongoc::VarsayilanIndexAdi(j(d.anahtarlar)), d.ad);
  }
  EXPECT_EQ(surucu_mongoc::VarsayilanIndexAdi(NorvelMap{{"a", std::int32_t{1}}, {"b", std::int64_t{-1}}}),
            "a_1_b_-1");
}

}  // namespace
}  // namespace norvel_mongo
