#include "sistem/norvel_ctx/norvel_hata/norvel_hata.h"

#include <gtest/gtest.h>

namespace {

using namespace norvel_hata;

struct KurucuDurumu {
  const char* ad;
  NorvelHata kayit;
  const char* json;
};

TEST(NorvelHata, KuruculaninJsonu) {
  const KurucuDurumu durumlar[] = {
      {"BosAlan", YeniHataBosAlan("sistemId"),
       R"({"kategori":"Finans Sistem","kod":10010002,"baslik":"sistemId","mesaj":"sistemId alani bos tanimlanmis",)"
       R"("sistemMesaji":"sistemId alani bos tanimlanmis","cozumler":{"kullanici":["Girdiginiz bilgileri kontrol ediniz"],)"
       R"("yazilimci":["Request parametrelerini kontrol edin"]}})"},
      {"BosAlan bos arguman", YeniHataBosAlan(""),
       R"({"kategori":"Finans Sistem","kod":10010002,"baslik":"","mesaj":" alani bos tanimlanmis",)"
       R"("sistemMesaji":" alani bos tanimlanmis","cozumler":{"kullanici":["Girdiginiz bilgileri kontrol ediniz"],)"
       R"("yazilimci":["Request parametrelerini kontrol edin"]}})"},
      {"BosAlan cumle ve kacis", YeniHataBosAlan("a<b> & \"c\""),
       R"({"kategori":"Finans Sistem","kod":10010002,"baslik":"a\u003cb\u003e \u0026 \"c\"",)"
       R"("mesaj":"a\u003cb\u003e \u0026 \"c\" alani bos tanimlanmis",)"
       R"("sistemMesaji":"a\u003cb\u003e \u0026 \"c\" alani bos tanimlanmis","cozumler":{"kullanici":["Girdiginiz bilgileri kontrol ediniz"],)"
       R"("yazilimci":["Request parametrelerini kontrol edin"]}})"},
      {"KullaniciMevcut", YeniHataKullaniciMevcut("ayse"),
       R"({"kategori":"Finans Sistem","kod":10010005,"baslik":"Kullanici Mevcut",)"
       R"("mesaj":"ayse kodlu kullanici sistemde zaten mevcut","cozumler":{"kullanici":["Kullanici adini degistirin"],)"
       R"("yazilimci":["Kullanici adini degistirin"]}})"},
      {"Bulunamadi", YeniHataBulunamadi("Sistem"),
       R"({"kategori":"Finans Sistem","kod":10010008,"baslik":"Bulunamadi","mesaj":"Sistem bulunamadi",)"
       R"("cozumler":{"kullanici":["Kaydin mevcut oldugundan emin olun"],"yazilimci":["ID ve filtre degerlerini kontrol edin"]}})"},
      {"KomutCalistirilirkenHata hatasiz", YeniHataKomutCalistirilirkenHata("/finans/yok", std::nullopt),
       R"({"kategori":"Finans Sistem","kod":50010000,"baslik":"Komut Calistirilirken Hata",)"
       R"("mesaj":"/finans/yok adresi tanimlanmamis","sistemMesaji":"\u003cnil\u003e",)"
       R"("cozumler":{"kullanici":["Bir kac kere daha deneyin"],"yazilimci":["Request parametrelerini kontrol edin"]}})"},
      {"KomutCalistirilirkenHata hatali", YeniHataKomutCalistirilirkenHata("sistem-olustur", "baglanti koptu"),
       R"({"kategori":"Finans Sistem","kod":50010000,"baslik":"Komut Calistirilirken Hata",)"
       R"("mesaj":"sistem-olustur adresi tanimlanmamis","sistemMesaji":"baglanti koptu",)"
       R"("cozumler":{"kullanici":["Bir kac kere daha deneyin"],"yazilimci":["Request parametrelerini kontrol edin"]}})"},
      {"Yetkisiz", YeniHataYetkisiz(),
       R"({"kategori":"Finans Sistem","kod":10010007,"baslik":"Yetkisiz Erisim",)"
       R"("mesaj":"Bu islemi yapmak icin giris yapmaniz gerekiyor",)"
       R"("cozumler":{"kullanici":["Lutfen giris yapin"],"yazilimci":["Oturum kontrolu yapin"]}})"},
      {"GirisHatali", YeniHataGirisHatali(),
       R"({"kategori":"Finans Sistem","kod":10010006,"baslik":"Giris Hatasi","mesaj":"Kullanici adi veya sifre hatali",)"
       R"("cozumler":{"kullanici":["Bilgilerinizi kontrol edin"],"yazilimci":["Kullanici bilgilerini dogrulayin"]}})"},
      {"SistemErisim", YeniHataSistemErisim(),
       R"({"kategori":"Finans Sistem","kod":10010009,"baslik":"Sistem Erisim Hatasi",)"
       R"("mesaj":"Bu finans sistemine erisim yetkiniz yok",)"
       R"("cozumler":{"kullanici":["Sistem sahibinden erisim isteyin"],"yazilimci":["Kullanici sistem yetkisini kontrol edin"]}})"},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    EXPECT_EQ(d.kayit.ToJson(), d.json);
  }
}

// The raw texts, before any JSON escaping: handlers and the finisher compare
// these, and "<nil>" must be the literal text.
TEST(NorvelHata, KomutHatasiAlanlari) {
  NorvelHata h = YeniHataKomutCalistirilirkenHata("/finans/yok", std::nullopt);
  EXPECT_EQ(h.Mesaj, "/finans/yok adresi tanimlanmamis");
  EXPECT_EQ(h.SistemMesaji, "<nil>");
  // A present but empty error text is written as it is, not as "<nil>".
  EXPECT_EQ(YeniHataKomutCalistirilirkenHata("x", "").SistemMesaji, "");
}

TEST(NorvelHata, AyarlanmamisAlanlarYazilmaz) {
  struct Durum {
    const char* ad;
    NorvelHata kayit;
    const char* json;
  };
  NorvelHata yalnizKod;
  yalnizKod.Kod = 42;
  NorvelHata bosMetinler;
  bosMetinler.Mesaj = "";
  bosMetinler.SistemMesaji = "";
  NorvelHata tekCozum;
  tekCozum.Cozumler["yazilimci"] = {"b"};
  tekCozum.Cozumler["kullanici"] = {"a", "c"};
  const Durum durumlar[] = {
      {"hepsi bos", NorvelHata{}, "{}"},
      {"yalniz kod", yalnizKod, R"({"kod":42})"},
      {"bos metin yazilir", bosMetinler, R"({"mesaj":"","sistemMesaji":""})"},
      {"cozum anahtarlari sirali", tekCozum, R"({"cozumler":{"kullanici":["a","c"],"yazilimci":["b"]}})"},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    EXPECT_EQ(d.kayit.ToJson(), d.json);
  }
}

TEST(ArrayNorvelHata, SiraVeNull) {
  ArrayNorvelHata liste;
  EXPECT_EQ(liste.ToJson(), "null");
  EXPECT_TRUE(liste.bosMu());

  NorvelHata a;
  a.Kod = 1;
  NorvelHata b;
  b.Kod = 2;
  liste.Ekle(b);
  liste.Ekle(a);
  liste.Ekle(b);
  EXPECT_EQ(liste.ToJson(), R"([{"kod":2},{"kod":1},{"kod":2}])");
  ASSERT_EQ(liste.size(), 3u);
  EXPECT_EQ(liste.kayitlar()[1], a);
}

}  // namespace
