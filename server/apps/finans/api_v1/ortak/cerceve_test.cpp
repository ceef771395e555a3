// The handler frame: who reaches a handler, with what, and the system step.

#include "apps/finans/api_v1/ortak/cerceve.h"

#include <gtest/gtest.h>

#include "apps/finans/api_v1/ortak/test_destek/isleyici_ortami.h"

namespace {

using finans_cerceve::Baglam;
using finans_cerceve::Paket;
using finans_test_destek::calistir;
using finans_test_destek::KayitliOturum;
using norvel::NorvelDeger;
using norvel::NorvelMap;
using norvel::ObjectId;

constexpr const char* kHex = "65a1b2c3d4e5f60718293a4b";

std::shared_ptr<KayitliOturum> girisli(const ObjectId& kim) {
  auto oturum = std::make_shared<KayitliOturum>();
  oturum->Set("aktifKullaniciID", kim.Hex());
  return oturum;
}

// What the last handler run saw; a handler is a plain function pointer, so
// it reports through here.
struct Gorulen {
  int cagri = 0;
  ObjectId kullanici;
  std::optional<NorvelMap> hamGovde;
  std::optional<NorvelMap> govde;
};
Gorulen gorulen;

web::HataOpt hamOkuyan(Baglam& b) {
  ++gorulen.cagri;
  gorulen.kullanici = b.kullanici;
  gorulen.hamGovde = b.ctx.Istek->Json;
  return b.basari(200, "", true);
}

web::HataOpt govdeOkuyan(Baglam& b) {
  ++gorulen.cagri;
  gorulen.kullanici = b.kullanici;
  NorvelMap& ilk = b.govde();
  // Later calls hand out the same converted body.
  EXPECT_EQ(&b.govde(), &ilk);
  gorulen.govde = ilk;
  return b.basari(200, "", true);
}

web::HataOpt sistemAdimi(Baglam& b) {
  ++gorulen.cagri;
  auto sistemId = finans_cerceve::SistemErisimi(b);
  if (!sistemId) return sistemId.error();
  return b.basari(200, "", *sistemId);
}

TEST(Cerceve, OturumsuzIstekIsleyiciyeUlasmaz) {
  const Paket kPaketler[] = {Paket::kullanici, Paket::fsistem, Paket::kayit, Paket::senkron};
  for (Paket paket : kPaketler) {
    SCOPED_TRACE(static_cast<int>(paket));
    for (auto oturum : {std::shared_ptr<KayitliOturum>(), std::make_shared<KayitliOturum>()}) {
      gorulen = {};
      auto s = calistir(finans_cerceve::Korumali(paket, govdeOkuyan), R"({"sistemId":"65a1b2c3d4e5f60718293a4b"})",
                        oturum);
      EXPECT_EQ(gorulen.cagri, 0);
      EXPECT_EQ(s.durum, 401);
      ASSERT_NE(s.zarf.bul("durum"), nullptr);
      EXPECT_EQ(*s.zarf.bul("durum")->map()->bul("kodu"), NorvelDeger(401.0));
      // The user and systems families write the envelope at the check and
      // once more on the way out; the others once.
      const bool ikiKez = paket == Paket::kullanici || paket == Paket::fsistem;
      EXPECT_EQ(s.gonderimSayisi, ikiKez ? 2 : 1);
    }
  }
}

TEST(Cerceve, GirisliVeAcikIsleyiciler) {
  const ObjectId kim = *ObjectId::HexOku(kHex);
  const std::string govde = R"({"sistemId":"65a1b2c3d4e5f60718293a4b","ad":"65a1b2c3d4e5f60718293a4b"})";

  // Without govde() the body stays as it came: 24 hexadecimal digits are a
  // name until a handler asks for the converted body.
  gorulen = {};
  auto ham = calistir(finans_cerceve::Korumali(Paket::fsistem, hamOkuyan), govde, girisli(kim));
  EXPECT_EQ(ham.durum, 200);
  ASSERT_EQ(gorulen.cagri, 1);
  EXPECT_EQ(gorulen.kullanici, kim);
  ASSERT_TRUE(gorulen.hamGovde);
  EXPECT_EQ(*gorulen.hamGovde->bul("ad"), NorvelDeger(kHex));

  gorulen = {};
  auto donusen = calistir(finans_cerceve::Korumali(Paket::kayit, govdeOkuyan), govde, girisli(kim));
  EXPECT_EQ(donusen.durum, 200);
  ASSERT_TRUE(gorulen.govde);
  EXPECT_EQ(*gorulen.govde->bul("ad"), NorvelDeger(kim));
  EXPECT_EQ(*gorulen.govde->bul("sistemId"), NorvelDeger(kim));

  // A body that is not an object reads as an empty one.
  gorulen = {};
  (void)calistir(finans_cerceve::Korumali(Paket::senkron, govdeOkuyan), "[1,2]", girisli(kim));
  ASSERT_TRUE(gorulen.govde);
  EXPECT_TRUE(gorulen.govde->empty());

  // An open route runs without a session and names nobody.
  gorulen = {};
  auto acik = calistir(finans_cerceve::Acik(hamOkuyan), govde, nullptr);
  EXPECT_EQ(acik.durum, 200);
  EXPECT_EQ(gorulen.cagri, 1);
  EXPECT_TRUE(gorulen.kullanici.SifirMi());
}

TEST(Cerceve, SistemErisimi) {
  finans_test_destek::GeciciDepo depo;
  const ObjectId uye = ObjectId::Yeni();
  const ObjectId yabanci = ObjectId::Yeni();
  const ObjectId sistem = ObjectId::Yeni();
  ASSERT_TRUE(norvel_mongo::GetFinansCollection()->insertOne(NorvelMap{{"_id", sistem},
                                                                      {"tur", "sistem"},
                                                                      {"sistemId", sistem},
                                                                      {"sahipId", uye},
                                                                      {"uyeler", norvel::NorvelListe{uye}}}));
  struct Durum {
    const char* ad;
    NorvelMap govde;
    ObjectId kim;
    int durum;
    std::optional<norvel_hata::NorvelHata> hata;
  };
  const Durum kDurumlar[] = {
      {"uye", NorvelMap{{"sistemId", sistem.Hex()}}, uye, 200, std::nullopt},
      {"uye degil", NorvelMap{{"sistemId", sistem.Hex()}}, yabanci, 403, norvel_hata::YeniHataSistemErisim()},
      {"sistemId yok", NorvelMap{}, uye, 400, norvel_hata::YeniHataBosAlan("sistemId")},
      {"sistemId sayi", NorvelMap{{"sistemId", 5.0}}, uye, 400, norvel_hata::YeniHataBosAlan("sistemId")},
      {"sistemId kisa", NorvelMap{{"sistemId", "65a1b2"}}, uye, 400, norvel_hata::YeniHataBosAlan("sistemId")},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    gorulen = {};
    auto s = calistir(finans_cerceve::Korumali(Paket::kayit, sistemAdimi), norvel::JsonYaz(d.govde), girisli(d.kim));
    EXPECT_EQ(gorulen.cagri, 1);
    EXPECT_EQ(s.durum, d.durum) << norvel::JsonYaz(s.zarf);
    EXPECT_EQ(s.gonderimSayisi, 1);
    if (d.hata) {
      const auto* hatalar = s.zarf.bul("durum")->map()->bul("hatalar");
      ASSERT_NE(hatalar, nullptr);
      ASSERT_NE(hatalar->liste(), nullptr);
      ASSERT_EQ(hatalar->liste()->size(), 1u);
      EXPECT_EQ(norvel::JsonYaz((*hatalar->liste())[0]), norvel::JsonYaz(norvel::JsonOku(d.hata->ToJson()).value()));
    } else {
      EXPECT_EQ(*s.zarf.bul("sonuc"), NorvelDeger(sistem.Hex()));
    }
  }
}

}  // namespace
