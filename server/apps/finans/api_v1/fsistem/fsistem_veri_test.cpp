#include <gtest/gtest.h>

#include "apps/finans/api_v1/fsistem/fsistem.h"
#include "norvel_map/json.h"

namespace {

using norvel::NorvelDeger;
using norvel::NorvelMap;

std::optional<NorvelMap> govdeOku(const char* json) {
  if (json == nullptr) return std::nullopt;
  auto deger = norvel::JsonOku(json);
  if (!deger || deger->map() == nullptr) return std::nullopt;
  return *deger->map();
}

TEST(OlusturmaVerisi, VarsayilanlarVeTurler) {
  struct Durum {
    const char* ad;
    const char* govde;  // nullptr: the body was not an object
    finans_belge::SistemVerisi beklenen;
  };
  const Durum kDurumlar[] = {
      {"govde yok", nullptr, {"Yeni Finans Sistemi", "", "#1890ff", "wallet"}},
      {"bos nesne", "{}", {"Yeni Finans Sistemi", "", "#1890ff", "wallet"}},
      {"hepsi verilmis",
       R"({"ad":"Ev","aciklama":"Aile","renk":"#000","ikon":"home"})",
       {"Ev", "Aile", "#000", "home"}},
      {"bos metinler",
       R"({"ad":"","aciklama":"","renk":"","ikon":""})",
       {"Yeni Finans Sistemi", "", "#1890ff", "wallet"}},
      {"metin olmayanlar",
       R"({"ad":5,"aciklama":true,"renk":null,"ikon":{"a":1}})",
       {"Yeni Finans Sistemi", "", "#1890ff", "wallet"}},
      // Creation never converts identifiers: a hexadecimal name stays a name.
      {"onaltilik ad", R"({"ad":"0123456789abcdef01234567"})", {"0123456789abcdef01234567", "", "#1890ff", "wallet"}},
      {"bosluklar korunur", R"({"ad":" ","ikon":" "})", {" ", "", "#1890ff", " "}},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    const auto veri = fsistem::olusturmaVerisi(govdeOku(d.govde));
    EXPECT_EQ(veri.ad, d.beklenen.ad);
    EXPECT_EQ(veri.aciklama, d.beklenen.aciklama);
    EXPECT_EQ(veri.renk, d.beklenen.renk);
    EXPECT_EQ(veri.ikon, d.beklenen.ikon);
  }
}

// Only members of "veri" reach the document, each under its own path, so
// the members a request leaves out keep their values.
TEST(GuncellemeSeti, YalnizcaVeriUyeleri) {
  const norvel::NorvelSaat simdi{1'700'000'000'123'456'789, 0};
  struct Durum {
    const char* ad;
    const char* govde;
    const char* beklenenVeri;  // the $set without guncellemeTarihi, as JSON
  };
  const Durum kDurumlar[] = {
      {"veri yok", R"({"sistemId":"x"})", "{}"},
      {"veri metin", R"({"veri":"ad"})", "{}"},
      {"veri liste", R"({"veri":[1,2]})", "{}"},
      {"veri null", R"({"veri":null})", "{}"},
      {"yalniz ad", R"({"veri":{"ad":"Yeni"}})", R"({"veri.ad":"Yeni"})"},
      {"ic ice ve liste", R"({"veri":{"ayar":{"a":1},"etiketler":["x"]}})",
       R"({"veri.ayar":{"a":1},"veri.etiketler":["x"]})"},
      {"korunan alanlar yok sayilir",
       R"({"sahipId":"a","uyeler":[],"_silindi":true,"_versiyon":9,"tur":"x","veri":{"renk":"#fff"}})",
       R"({"veri.renk":"#fff"})"},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    NorvelMap set = fsistem::guncellemeSeti(*govdeOku(d.govde), simdi);
    ASSERT_NE(set.bul("guncellemeTarihi"), nullptr);
    EXPECT_EQ(*set.bul("guncellemeTarihi"), NorvelDeger(simdi));
    set.sil("guncellemeTarihi");
    EXPECT_EQ(norvel::JsonYaz(set), norvel::JsonYaz(*govdeOku(d.beklenenVeri)));
  }
}

TEST(GuncellemeSeti, ObjectIdOlarakKalir) {
  NorvelMap govde = *govdeOku(R"({"veri":{"hesap":"0123456789ABCDEF01234567","liste":["0123456789abcdef01234567"]}})");
  govde.IsleObjectId();
  const NorvelMap set = fsistem::guncellemeSeti(govde, norvel::NorvelSaat{});
  const auto oid = *norvel::ObjectId::HexOku("0123456789abcdef01234567");
  ASSERT_NE(set.bul("veri.hesap"), nullptr);
  EXPECT_EQ(*set.bul("veri.hesap"), NorvelDeger(oid));
  EXPECT_EQ(*set.bul("veri.liste"), NorvelDeger(norvel::NorvelListe{oid}));
}

}  // namespace
