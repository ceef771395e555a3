#include "apps/finans/api_v1/ortak/yetki.h"

#include <gtest/gtest.h>

#include "apps/finans/api_v1/ortak/test_destek/isleyici_ortami.h"

namespace {

using finans_test_destek::calistir;
using finans_test_destek::KayitliOturum;
using finans_yetki::Paket;
using norvel::NorvelDeger;
using norvel::NorvelMap;
using norvel::ObjectId;

constexpr const char* kHex = "65a1b2c3d4e5f60718293a4b";

TEST(Yetkilendir, OturumDegerleri) {
  struct Durum {
    const char* ad;
    bool oturumVar;
    std::optional<NorvelDeger> deger;  // nullopt: key absent
    bool girisli;
  };
  const Durum kDurumlar[] = {
      {"oturum yok", false, std::nullopt, false},
      {"anahtar yok", true, std::nullopt, false},
      {"cikis sonrasi null", true, NorvelDeger(), false},
      {"sayi", true, NorvelDeger(5.0), false},
      {"bos metin", true, NorvelDeger(""), false},
      {"23 hane", true, NorvelDeger("65a1b2c3d4e5f60718293a4"), false},
      {"25 hane", true, NorvelDeger("65a1b2c3d4e5f60718293a4bc"), false},
      {"onaltilik olmayan harf", true, NorvelDeger("65a1b2c3d4e5f60718293a4g"), false},
      {"kucuk harf", true, NorvelDeger(kHex), true},
      {"buyuk harf", true, NorvelDeger("65A1B2C3D4E5F60718293A4B"), true},
  };
  const Paket kPaketler[] = {Paket::kullanici, Paket::fsistem, Paket::kayit, Paket::senkron};
  for (const auto& d : kDurumlar) {
    for (Paket paket : kPaketler) {
      SCOPED_TRACE(std::string(d.ad) + " / paket " + std::to_string(static_cast<int>(paket)));
      std::shared_ptr<KayitliOturum> oturum;
      if (d.oturumVar) {
        oturum = std::make_shared<KayitliOturum>();
        if (d.deger) oturum->Set("aktifKullaniciID", *d.deger);
      }
      // The context and envelope die with the request: keep copies.
      finans_yetki::YetkiSonuc yetki;
      std::optional<norvel_ctx::NorvelCevap> cevap;
      auto sonuc = calistir(
          [&](web::Ctx& c) -> web::HataOpt {
            yetki = finans_yetki::yetkilendir(c, paket);
            EXPECT_EQ(yetki.ctx, &norvel_ctx::CtxAl(c));
            EXPECT_EQ(yetki.cevap, &norvel_ctx::CevapAl(c));
            cevap = *yetki.cevap;
            return std::nullopt;
          },
          "{}", oturum);

      ASSERT_TRUE(cevap);
      EXPECT_EQ(yetki.girisli, d.girisli);
      if (d.girisli) {
        EXPECT_EQ(yetki.kullanici, *ObjectId::HexOku(kHex));
        EXPECT_EQ(sonuc.durum, 200);
        EXPECT_FALSE(cevap->Durum.Hata);
        EXPECT_TRUE(cevap->Durum.Hatalar.bosMu());
        EXPECT_EQ(sonuc.gonderimSayisi, 0);
        continue;
      }
      EXPECT_TRUE(yetki.kullanici.SifirMi());
      EXPECT_EQ(sonuc.durum, 401);
      EXPECT_EQ(cevap->Durum.Kodu, 401);
      EXPECT_TRUE(cevap->Durum.Hata);
      ASSERT_EQ(cevap->Durum.Hatalar.size(), 1u);
      EXPECT_EQ(cevap->Durum.Hatalar.kayitlar()[0].ToJson(), norvel_hata::YeniHataYetkisiz().ToJson());
      // Only the user and systems families write the envelope themselves.
      const bool kendiYazar = paket == Paket::kullanici || paket == Paket::fsistem;
      EXPECT_EQ(sonuc.gonderimSayisi, kendiYazar ? 1 : 0);
      if (kendiYazar) {
        EXPECT_EQ(*sonuc.zarf.bul("durum")->map()->bul("kodu"), NorvelDeger(401.0));
      }
      // The check never touches the session.
      if (oturum) {
        EXPECT_EQ(oturum->olaylar.size(), d.deger ? 1u : 0u);
      }
    }
  }
}

TEST(SistemIdAl, Tablo) {
  struct Durum {
    const char* ad;
    NorvelMap govde;
    bool bulundu;
  };
  const Durum kDurumlar[] = {
      {"kucuk harf", NorvelMap{{"sistemId", kHex}}, true},
      {"buyuk harf", NorvelMap{{"sistemId", "65A1B2C3D4E5F60718293A4B"}}, true},
      {"zaten ObjectId", NorvelMap{{"sistemId", *ObjectId::HexOku(kHex)}}, true},
      {"yok", NorvelMap{}, false},
      {"23 hane", NorvelMap{{"sistemId", "65a1b2c3d4e5f60718293a4"}}, false},
      {"25 hane", NorvelMap{{"sistemId", "65a1b2c3d4e5f60718293a4bc"}}, false},
      {"sayi", NorvelMap{{"sistemId", 5.0}}, false},
      {"null", NorvelMap{{"sistemId", nullptr}}, false},
      {"nesne", NorvelMap{{"sistemId", NorvelMap{{"id", kHex}}}}, false},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    NorvelMap govde = d.govde;
    auto [bulundu, id] = finans_yetki::sistemIdAl(govde);
    EXPECT_EQ(bulundu, d.bulundu);
    if (bulundu) {
      EXPECT_EQ(id, *ObjectId::HexOku(kHex));
    } else {
      EXPECT_TRUE(id.SifirMi());
    }
  }
}

TEST(SistemErisimKontrol, UyelikTekOlcut) {
  finans_test_destek::GeciciDepo depo;
  const ObjectId uye = ObjectId::Yeni();
  const ObjectId yabanci = ObjectId::Yeni();
  const ObjectId canli = ObjectId::Yeni();
  const ObjectId silinmis = ObjectId::Yeni();
  const ObjectId kayit = ObjectId::Yeni();
  const ObjectId sahte = ObjectId::Yeni();
  auto finans = norvel_mongo::GetFinansCollection();
  for (const auto& belge : {
           NorvelMap{{"_id", canli},
                     {"tur", "sistem"},
                     {"sistemId", canli},
                     {"sahipId", yabanci},
                     {"uyeler", norvel::NorvelListe{yabanci, uye}},
                     {"_silindi", false}},
           NorvelMap{{"_id", silinmis},
                     {"tur", "sistem"},
                     {"sistemId", silinmis},
                     {"sahipId", uye},
                     {"uyeler", norvel::NorvelListe{uye}},
                     {"_silindi", true}},
           // A record that happens to carry uyeler is still no system.
           NorvelMap{{"_id", kayit}, {"tur", "hesap"}, {"sistemId", canli}, {"uyeler", norvel::NorvelListe{uye}}},
           // Nor is a record of type "sistem" added to another system, even
           // one its creator owns and lists members in.
           NorvelMap{{"_id", sahte},
                     {"tur", "sistem"},
                     {"sistemId", canli},
                     {"sahipId", uye},
                     {"uyeler", norvel::NorvelListe{uye}}},
       }) {
    ASSERT_TRUE(finans->insertOne(belge));
  }

  struct Durum {
    const char* ad;
    ObjectId sistem;
    ObjectId kullanici;
    bool izinli;
  };
  const Durum kDurumlar[] = {
      {"paylasilan uye", canli, uye, true},
      {"sahip de uye", canli, yabanci, true},
      {"silinmis sistemin uyesi", silinmis, uye, true},
      {"uye olmayan", silinmis, yabanci, false},
      {"baska turde belge", kayit, uye, false},
      {"sistem turunde kayit", sahte, uye, false},
      {"olmayan sistem", ObjectId::Yeni(), uye, false},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    EXPECT_EQ(finans_yetki::sistemErisimKontrol(d.sistem, d.kullanici), d.izinli);
  }

  struct SahipDurumu {
    const char* ad;
    ObjectId sistem;
    ObjectId kullanici;
    bool sahip;
  };
  const SahipDurumu kSahipler[] = {
      {"sahip", canli, yabanci, true},
      {"uye ama sahip degil", canli, uye, false},
      {"silinmis sistemin sahibi", silinmis, uye, true},
      {"sistem turunde kaydin sahibi", sahte, uye, false},
      {"olmayan sistem", ObjectId::Yeni(), uye, false},
  };
  for (const auto& d : kSahipler) {
    SCOPED_TRACE(d.ad);
    EXPECT_EQ(finans_yetki::sistemSahibiMi(d.sistem, d.kullanici), d.sahip);
  }

  struct SilmeDurumu {
    const char* ad;
    norvel::NorvelListe idler;
    ObjectId kullanici;
    bool yasak;
  };
  const SilmeDurumu kSilmeler[] = {
      {"sistem belgesi secili degil", {kayit, sahte}, uye, false},
      {"uye sistem belgesini secer", {kayit, canli}, uye, true},
      {"sahip sistem belgesini secer", {canli}, yabanci, false},
      {"metin kimlik yok sayilir", {"metin", canli}, uye, true},
  };
  for (const auto& d : kSilmeler) {
    SCOPED_TRACE(d.ad);
    EXPECT_EQ(finans_yetki::sistemSilmeYasak(canli, d.idler, d.kullanici), d.yasak);
  }
}

// A store that cannot be reached denies access instead of failing the
// request some other way.
TEST(SistemErisimKontrol, DepoYoksaReddeder) {
  norvel_mongo::IstemciAyarla(nullptr, "");
  EXPECT_FALSE(finans_yetki::sistemErisimKontrol(ObjectId::Yeni(), ObjectId::Yeni()));
}

}  // namespace
