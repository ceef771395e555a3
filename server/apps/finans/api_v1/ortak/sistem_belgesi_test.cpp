#include "apps/finans/api_v1/ortak/sistem_belgesi.h"

#include <gtest/gtest.h>

#include "apps/finans/api_v1/ortak/test_destek/isleyici_ortami.h"

#include <cstdint>
#include <vector>

namespace {

using norvel::DegerTuru;
using norvel::NorvelMap;
using norvel::ObjectId;

// The stored types are part of the contract with sync clients and with the
// queries that select systems ({uyeler: ObjectId}, {sahipId: ObjectId}).
TEST(YeniSistemBelgesi, AlanlarVeTurleri) {
  const ObjectId sistem = ObjectId::Yeni();
  const ObjectId sahip = ObjectId::Yeni();
  const NorvelMap belge = finans_belge::YeniSistemBelgesi(sistem, sahip, {"Ev", "", "#1890ff", "wallet"});

  const finans_test_destek::AlanTuru kAlanlar[] = {
      {"_id", DegerTuru::oid},
      {"tur", DegerTuru::metin},
      {"sistemId", DegerTuru::oid},
      {"sahipId", DegerTuru::oid},
      {"veri", DegerTuru::map},
      {"uyeler", DegerTuru::liste},
      {"olusturulmaTarihi", DegerTuru::saat},
      {"guncellemeTarihi", DegerTuru::saat},
      {"_silindi", DegerTuru::mantiksal},
      {"_versiyon", DegerTuru::int32},
  };
  ASSERT_TRUE(finans_test_destek::alanTurleriDenetle(belge, kAlanlar));

  EXPECT_EQ(*belge.bul("_id"), norvel::NorvelDeger(sistem));
  EXPECT_EQ(*belge.bul("sistemId"), norvel::NorvelDeger(sistem));
  EXPECT_EQ(*belge.bul("sahipId"), norvel::NorvelDeger(sahip));
  EXPECT_EQ(*belge.bul("tur"), norvel::NorvelDeger("sistem"));
  EXPECT_EQ(*belge.bul("uyeler"), norvel::NorvelDeger(norvel::NorvelListe{sahip}));
  EXPECT_EQ(*belge.bul("_silindi"), norvel::NorvelDeger(false));
  EXPECT_EQ(*belge.bul("_versiyon"), norvel::NorvelDeger(std::int32_t{1}));
  EXPECT_EQ(*belge.bul("veri"),
            norvel::NorvelDeger(NorvelMap{{"ad", "Ev"}, {"aciklama", ""}, {"renk", "#1890ff"}, {"ikon", "wallet"}}));

  // Real clock readings, not zero values left unset.
  EXPECT_GT(belge.bul("olusturulmaTarihi")->al<norvel::NorvelSaat>()->ns, 0);
  EXPECT_GT(belge.bul("guncellemeTarihi")->al<norvel::NorvelSaat>()->ns, 0);
}

// Only a document whose sistemId names itself is a system; the list of a
// user's systems keeps those and drops the rest in order.
TEST(GercekSistem, KendiniAdlandiranSistemBelgesi) {
  const ObjectId a = ObjectId::Yeni();
  const ObjectId b = ObjectId::Yeni();
  struct Durum {
    const char* ad;
    NorvelMap belge;
    bool sistem;
  };
  const Durum kDurumlar[] = {
      {"olusturulan sistem", finans_belge::YeniSistemBelgesi(a, b, {"Ev", "", "#1890ff", "wallet"}), true},
      {"baska sisteme eklenen sistem kaydi", NorvelMap{{"_id", a}, {"tur", "sistem"}, {"sistemId", b}}, false},
      {"kendini adlandiran baska tur", NorvelMap{{"_id", a}, {"tur", "hesap"}, {"sistemId", a}}, false},
      {"sistemId yok", NorvelMap{{"_id", a}, {"tur", "sistem"}}, false},
      {"metin kimlikler", NorvelMap{{"_id", a.Hex()}, {"tur", "sistem"}, {"sistemId", a.Hex()}}, false},
  };
  std::vector<NorvelMap> belgeler;
  norvel::NorvelListe beklenen;
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    EXPECT_EQ(finans_belge::GercekSistemMi(d.belge), d.sistem);
    belgeler.push_back(d.belge);
    if (d.sistem) beklenen.emplace_back(d.belge);
  }
  EXPECT_EQ(finans_belge::GercekSistemler(belgeler), beklenen);
  EXPECT_EQ(finans_belge::SistemFiltresi(a), (NorvelMap{{"_id", a}, {"tur", "sistem"}, {"sistemId", a}}));
}

}  // namespace
