// The process-wide handles and the index set-up, over the embedded driver.
// (Init itself ends the process on failure; the start-up tests under
// tests/entegrasyon run it in the real executable.)

#include "sistem/norvel_mongo/norvel_mongo.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace norvel_mongo {
namespace {

class NorvelMongoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dizin_ = (std::filesystem::temp_directory_path() / "norvel_mongo_XXXXXX").string();
    ASSERT_NE(::mkdtemp(dizin_.data()), nullptr);
    auto ist = IstemciOlustur("gomulu:" + dizin_);
    ASSERT_TRUE(ist) << ist.error().mesaj;
    IstemciAyarla(std::move(*ist), "norvel_finans");
    ::unsetenv("finans_koleksiyon");
  }
  void TearDown() override {
    IstemciAyarla(nullptr, "");
    ::unsetenv("finans_koleksiyon");
    std::filesystem::remove_all(dizin_);
  }

  std::string dizin_;
};

TEST(NorvelMongoBaglantisiz, KoleksiyonHataVerirCokmez) {
  IstemciAyarla(nullptr, "");
  auto r = GetCollection("kullanicilar")->countDocuments(NorvelMap{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kod, DepoKod::baglanti);
  EXPECT_FALSE(GetFinansCollection()->insertOne(NorvelMap{{"a", std::int32_t{1}}}));
}

TEST_F(NorvelMongoTest, FinansKoleksiyonuHerCagridaOrtamdanOkunur) {
  struct Durum {
    const char* ortam;  // nullptr: unset
    const char* koleksiyon;
  };
  const Durum durumlar[] = {
      {nullptr, "finans"},
      {"", "finans"},
      {"defter", "defter"},
      {"ikinci_defter", "ikinci_defter"},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ortam ? d.ortam : "(yok)");
    if (d.ortam) {
      ::setenv("finans_koleksiyon", d.ortam, 1);
    } else {
      ::unsetenv("finans_koleksiyon");
    }
    auto once = GetCollection(d.koleksiyon)->countDocuments(NorvelMap{});
    ASSERT_TRUE(once) << once.error().mesaj;
    ASSERT_TRUE(GetFinansCollection()->insertOne(NorvelMap{{"tur", "sistem"}}));
    auto sonra = GetCollection(d.koleksiyon)->countDocuments(NorvelMap{});
    ASSERT_TRUE(sonra);
    EXPECT_EQ(*sonra, *once + 1);
  }
  EXPECT_EQ(DBName(), "norvel_finans");
  auto ayni = NorvelCollection("defter")->countDocuments(NorvelMap{});
  ASSERT_TRUE(ayni);
  EXPECT_EQ(*ayni, 1);
}

TEST_F(NorvelMongoTest, EnsureIndexesHazirDerVeTekrarlanabilir) {
  ::setenv("finans_koleksiyon", "defter", 1);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "ilk baslangic" : "yeniden baslangic");
    ::testing::internal::CaptureStderr();
    ensureIndexes();
    std::string gunluk = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(gunluk.find("MongoDB indexleri hazir"), std::string::npos) << gunluk;
    EXPECT_EQ(gunluk.find("uyarisi"), std::string::npos) << gunluk;
  }
  // The finance indexes are on the collection the environment names, under
  // MongoDB's default names: the same names with other options collide.
  struct Durum {
    const char* ad;
    IndexTanim tanim;
  };
  const Durum durumlar[] = {
      {"tur_1", IndexTanim{NorvelMap{{"tur", std::int32_t{1}}}, "", true, std::nullopt}},
      {"veri.id_1_sistemId_1",
       IndexTanim{NorvelMap{{"veri.id", std::int32_t{1}}, {"sistemId", std::int32_t{1}}}, "", true, std::nullopt}},
      {"sistemId_1_guncellemeTarihi_1",
       IndexTanim{NorvelMap{{"sistemId", std::int32_t{1}}, {"guncellemeTarihi", std::int32_t{1}}}, "", true,
                  std::nullopt}},
      {"sistemId_1__senkronId_1",
       IndexTanim{NorvelMap{{"sistemId", std::int32_t{1}}, {"_senkronId", std::int32_t{1}}}, "", true, std::nullopt}},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    EXPECT_FALSE(GetCollection("defter")->createIndexes({d.tanim}));
    EXPECT_TRUE(GetCollection("finans")->createIndexes({d.tanim})) << "not on the default collection";
  }
  // The user indexes are unique.
  auto kul = GetCollection("kullanicilar");
  ASSERT_TRUE(kul->insertOne(NorvelMap{{"kullaniciAdi", "ayse"}, {"eposta", "a@b.co"}}));
  struct Tekil {
    const char* ad;
    NorvelMap belge;
  };
  const Tekil tekiller[] = {
      {"ayni kullanici adi", NorvelMap{{"kullaniciAdi", "ayse"}, {"eposta", "x@y.co"}}},
      {"ayni eposta", NorvelMap{{"kullaniciAdi", "fatma"}, {"eposta", "a@b.co"}}},
  };
  for (const auto& t : tekiller) {
    SCOPED_TRACE(t.ad);
    auto r = kul->insertOne(t.belge);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kod, DepoKod::cakisma);
  }
}

TEST_F(NorvelMongoTest, CakisanIndexUyariOlarakGunluklenir) {
  ASSERT_TRUE(GetCollection("finans")->createIndexes(
      {IndexTanim{NorvelMap{{"sahipId", std::int32_t{1}}}, "", true, std::nullopt}}));
  ::testing::internal::CaptureStderr();
  ensureIndexes();
  std::string gunluk = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(gunluk.find("Index olusturma uyarisi: "), std::string::npos) << gunluk;
  EXPECT_EQ(gunluk.find("MongoDB indexleri hazir"), std::string::npos) << gunluk;
}

}  // namespace
}  // namespace norvel_mongo
