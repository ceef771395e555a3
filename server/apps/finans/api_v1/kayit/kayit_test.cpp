#include "apps/finans/api_v1/kayit/kayit.h"

#include <gtest/gtest.h>

#include "norvel_map/json.h"

namespace kayit {
namespace {

using norvel::NorvelDeger;
using norvel::NorvelMap;

NorvelDeger json(const char* metin) {
  auto d = norvel::JsonOku(metin);
  EXPECT_TRUE(d) << metin;
  return d ? *d : NorvelDeger();
}

NorvelMap jsonMap(const char* metin) { return *json(metin).map(); }

TEST(DesteklenenTurler, TabloTamVeHarfDuyarli) {
  const char* kTumu[] = {
      "sistem", "hesap", "hesapGrubu", "kategori", "kayit", "etiket", "butceLimiti", "taksit",
      "paraBirimi", "panoDuzeni", "sinirlama", "bildirimKurali", "sablon", "sablonKategorisi",
      "sablonCalistirmaKaydi", "abonelik", "borc", "hedef", "varlik", "sigorta", "garanti", "fatura",
      "isOrtagi", "calisan", "maasOdemesi", "vergiDonemi", "sozlesme", "masrafIadeTalebi", "hatirlatma",
      "netDegerAnligi", "stokKategori", "stokBirim", "urun", "stokHareket", "satis", "abonelikKategorisi",
      "musteri", "musteriKategori", "musteriSegment", "lead", "firsat", "etkilesim", "urunAgaci",
      "uretimEmri", "malzemeTalep", "uretimIstasyonu", "calisanHRM", "departman", "pozisyon",
      "calismaModeli", "izinTalep", "devamsizlik", "performansHedef", "tedarikci", "satinAlmaEmri",
      "sevkiyat", "depo", "proje", "gorev", "zamanKayit", "teklif", "musteriSiparis", "ozelTip"};
  static_assert(std::size(kTumu) == 63);
  for (const char* tur : kTumu) {
    SCOPED_TRACE(tur);
    EXPECT_TRUE(desteklenenTur(tur));
  }
  const char* kYakinlar[] = {"Hesap", "hesap ", " hesap", "", "HESAP", "calisanhrm", "ozeltip", "kayitlar"};
  for (const char* tur : kYakinlar) {
    SCOPED_TRACE(tur);
    EXPECT_FALSE(desteklenenTur(tur));
  }
}

TEST(BetikOperatoru, HerDerinlikteBulunur) {
  struct Durum {
    const char* ad;
    const char* deger;
    bool var;
  };
  const Durum kDurumlar[] = {
      {"duz filtre", R"({"tutar":{"$gte":5}})", false},
      {"$where ust duzey", R"({"$where":"while(1){}"})", true},
      {"$where $or icinde", R"({"$or":[{"a":1},{"$where":"1"}]})", true},
      {"$function $expr icinde", R"({"$expr":{"$function":{"body":"x","args":[],"lang":"js"}}})", true},
      {"$accumulator grup icinde", R"([{"$group":{"_id":null,"x":{"$accumulator":{}}}}])", true},
      {"anahtar degil deger", R"({"a":"$where"})", false},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    EXPECT_EQ(betikOperatoruVar(json(d.deger)), d.var);
  }
}

TEST(ReddedilenAsama, FacetIcindeDahil) {
  struct Durum {
    const char* ad;
    const char* boruHatti;
    bool reddedilir;
  };
  const Durum kDurumlar[] = {
      {"grup", R"([{"$group":{"_id":"$tur"}}])", false},
      {"lookup", R"([{"$lookup":{"from":"kullanicilar"}}])", true},
      {"graphLookup", R"([{"$graphLookup":{}}])", true},
      {"unionWith", R"([{"$unionWith":"kullanicilar"}])", true},
      {"out", R"([{"$match":{}},{"$out":"x"}])", true},
      {"merge", R"([{"$merge":{"into":"x"}}])", true},
      {"facet icinde lookup", R"([{"$facet":{"a":[{"$match":{}}],"b":[{"$lookup":{}}]}}])", true},
      {"facet temiz", R"([{"$facet":{"a":[{"$count":"n"}]}}])", false},
      {"nesne olmayan asamalar", R"([1,"$lookup",null])", false},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    EXPECT_EQ(reddedilenAsamaVar(*json(d.boruHatti).liste()), d.reddedilir);
  }
}

TEST(ListeFiltresi, TurTurlerVeFiltreKurallari) {
  const auto sistem = *norvel::ObjectId::HexOku("65a1b2c3d4e5f60718293a4b");
  const auto baska = *norvel::ObjectId::HexOku("65a1b2c3d4e5f60718293a4c");
  struct Durum {
    const char* ad;
    const char* istek;
    const char* beklenenTur;     // JSON of the tur condition, or nullptr when absent
    const char* beklenenSilindi; // JSON of the _silindi condition
  };
  const Durum kDurumlar[] = {
      {"bos istek", "{}", nullptr, R"({"$ne":true})"},
      {"tur", R"({"tur":"hesap"})", R"("hesap")", R"({"$ne":true})"},
      {"bos tur yok sayilir", R"({"tur":""})", nullptr, R"({"$ne":true})"},
      {"turler turu ezer", R"({"tur":"hesap","turler":["fatura","borc"]})", R"({"$in":["fatura","borc"]})",
       R"({"$ne":true})"},
      {"bos turler yok sayilir", R"({"tur":"hesap","turler":[]})", R"("hesap")", R"({"$ne":true})"},
      {"filtre silindiyi ezer", R"({"filtre":{"_silindi":true}})", nullptr, "true"},
      {"filtre turu ezer", R"({"tur":"hesap","filtre":{"tur":"borc"}})", R"("borc")", R"({"$ne":true})"},
      {"nesne olmayan filtre", R"({"filtre":[1]})", nullptr, R"({"$ne":true})"},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    NorvelMap f = listeFiltresi(sistem, jsonMap(d.istek));
    EXPECT_EQ(*f.bul("sistemId"), NorvelDeger(sistem));
    if (d.beklenenTur) {
      ASSERT_TRUE(f.var("tur"));
      EXPECT_EQ(*f.bul("tur"), json(d.beklenenTur));
    } else {
      EXPECT_FALSE(f.var("tur"));
    }
    EXPECT_EQ(*f.bul("_silindi"), json(d.beklenenSilindi));
  }
  // Another system named in the client's filter never replaces the caller's.
  NorvelMap istek{{"filtre", NorvelMap{{"sistemId", baska}}}};
  EXPECT_EQ(*listeFiltresi(sistem, istek).bul("sistemId"), NorvelDeger(sistem));
}

TEST(ListeSecenekleri, SiralaLimitSkip) {
  EXPECT_EQ(listeSiralamasi(jsonMap("{}")), (NorvelMap{{"guncellemeTarihi", std::int32_t{-1}}}));
  EXPECT_EQ(listeSiralamasi(jsonMap(R"({"sirala":"x"})")), (NorvelMap{{"guncellemeTarihi", std::int32_t{-1}}}));
  EXPECT_TRUE(listeSiralamasi(jsonMap(R"({"sirala":{}})")).empty());
  EXPECT_EQ(listeSiralamasi(jsonMap(R"({"sirala":{"a":-3,"b":"x","c":0,"d":2}})")),
            (NorvelMap{{"a", std::int32_t{-1}}, {"b", std::int32_t{1}}, {"c", std::int32_t{1}},
                       {"d", std::int32_t{1}}}));

  struct Durum {
    const char* istek;
    std::int64_t limit;
    std::int64_t atla;
  };
  const Durum kDurumlar[] = {
      {"{}", 1000, 0},
      {R"({"limit":2.9,"skip":3.7})", 2, 3},
      {R"({"limit":0,"skip":-1})", 1000, 0},
      {R"({"limit":-5})", 1000, 0},
      {R"({"limit":"10","skip":"2"})", 1000, 0},
      {R"({"limit":0.5})", 0, 0},
      {R"({"limit":1e300,"skip":1e300})", std::numeric_limits<std::int64_t>::max(),
       std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.istek);
    EXPECT_EQ(listeLimiti(jsonMap(d.istek)), d.limit);
    EXPECT_EQ(listeAtlamasi(jsonMap(d.istek)), d.atla);
  }
}

}  // namespace
}  // namespace kayit
