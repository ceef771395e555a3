#include "sistem/norvel_map/norvel_map.h"

#include <gtest/gtest.h>

namespace norvel {
namespace {

TEST(ObjectIdTest, HexGidisDonus) {
  auto o = ObjectId::HexOku("65A1B2C3D4E5F60718293A4B");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->Hex(), "65a1b2c3d4e5f60718293a4b");
  EXPECT_FALSE(ObjectId::HexOku("65a1b2c3d4e5f60718293a4g"));
  EXPECT_FALSE(ObjectId::HexOku("65a1b2c3d4e5f60718293a4"));
  EXPECT_FALSE(ObjectId::HexOku("65a1b2c3d4e5f60718293a4bb"));
}

TEST(ObjectIdTest, YeniKimliklerFarkliVeArtan) {
  auto a = ObjectId::Yeni();
  auto b = ObjectId::Yeni();
  EXPECT_NE(a, b);
  EXPECT_FALSE(a.SifirMi());
  EXPECT_TRUE(ObjectId{}.SifirMi());
}

TEST(NorvelMapTest, AyarlaYerindeDegistirirSilSiraKorur) {
  NorvelMap m{{"b", 1.0}, {"a", "x"}, {"c", nullptr}};
  m.ayarla("a", 2.0);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m.begin()->first, "b");
  EXPECT_EQ((m.begin() + 1)->first, "a");
  EXPECT_EQ(*m.bul("a"), NorvelDeger(2.0));
  EXPECT_TRUE(m.sil("b"));
  EXPECT_FALSE(m.sil("b"));
  EXPECT_EQ(m.begin()->first, "a");
}

TEST(NorvelMapTest, IsleObjectIdHerDerinlikte) {
  const std::string hex = "65a1b2c3d4e5f60718293a4b";
  NorvelMap veri{{"id", "65A1B2C3D4E5F60718293A4B"}};
  NorvelMap m{{"sistemId", hex},
              {"ad", "kisa"},
              {"g", "65a1b2c3d4e5f60718293a4g"},
              {"idler", NorvelListe{hex, "kisa", NorvelListe{hex}}},
              {"veri", veri},
              {"n", 1.0}};
  m.IsleObjectId();
  auto beklenen = *ObjectId::HexOku(hex);
  EXPECT_EQ(*m.bul("sistemId"), NorvelDeger(beklenen));
  EXPECT_EQ(*m.bul("ad"), NorvelDeger("kisa"));
  EXPECT_EQ(*m.bul("g"), NorvelDeger("65a1b2c3d4e5f60718293a4g"));
  const auto* idler = m.bul("idler")->liste();
  ASSERT_NE(idler, nullptr);
  EXPECT_EQ((*idler)[0], NorvelDeger(beklenen));
  EXPECT_EQ((*idler)[1], NorvelDeger("kisa"));
  EXPECT_EQ((*(*idler)[2].liste())[0], NorvelDeger(beklenen));
  EXPECT_EQ(*m.bul("veri")->map()->bul("id"), NorvelDeger(beklenen));
  EXPECT_EQ(*m.bul("n"), NorvelDeger(1.0));
  // A second pass changes nothing.
  NorvelMap kopya = m;
  EXPECT_EQ(m.IsleObjectId(), kopya);
}

TEST(NorvelSaatTest, TarihMilisaniyeyeKeser) {
  EXPECT_EQ((NorvelSaat{1'700'000'000'123'999'999, 0}.Tarih().ms), 1'700'000'000'123);
  EXPECT_EQ((NorvelSaat{-1, 0}.Tarih().ms), -1);
}

}  // namespace
}  // namespace norvel
