// The reading routes when the store fails: a query that fails to start is a
// failure; a read that breaks off after the query started answers as each
// route promises (what was read, or an empty list).

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "apps/finans/api_v1/fsistem/fsistem.h"
#include "apps/finans/api_v1/kayit/kayit.h"
#include "apps/finans/api_v1/kullanici/kullanici.h"
#include "apps/finans/api_v1/ortak/test_destek/isleyici_ortami.h"
#include "apps/finans/api_v1/senkron/senkron.h"

namespace {

using finans_cerceve::Korumali;
using finans_cerceve::Paket;
using finans_test_destek::calistir;
using finans_test_destek::KayitliOturum;
using norvel::NorvelDeger;
using norvel::NorvelListe;
using norvel::NorvelMap;

class YarimOkuma : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("sifreleme_kiliti", "yarim-okuma-anahtari", 1);
    depo_.emplace();
    auto kayit =
        calistir(finans_cerceve::Acik(kullanici::uyeOl),
                 R"({"ad":"Ali","kullaniciAdi":"ali","eposta":"ali@ornek.com","parola":"Parola-1","parolaTekrar":"Parola-1"})",
                 std::make_shared<KayitliOturum>());
    ASSERT_EQ(kayit.durum, 201);
    const NorvelMap& sonuc = *kayit.zarf.bul("sonuc")->map();
    kullaniciId_ = *sonuc.bul("kullanici")->map()->bul("_id")->metin();
    sistemId_ = *sonuc.bul("sistemId")->metin();
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(
          istek(Korumali(Paket::kayit, kayit::kayitEkle), NorvelMap{{"tur", "hesap"}, {"sistemId", sistemId_}}).durum,
          201);
      // Systems of their own: the user's list holds the personal one and
      // these three.
      ASSERT_EQ(istek(Korumali(Paket::fsistem, fsistem::sistemOlustur), NorvelMap{}).durum, 201);
    }
  }
  void TearDown() override { depo_.reset(); }

  finans_test_destek::IsleyiciSonucu istek(const web::Isleyici& isleyici, const NorvelMap& govde) {
    auto oturum = std::make_shared<KayitliOturum>();
    oturum->Set("aktifKullaniciID", kullaniciId_);
    return calistir(isleyici, norvel::JsonYaz(govde), oturum);
  }

  // What each reading route answers: 4 documents each (the personal
  // system's document and its three records; the user's four systems).
  struct Yol {
    const char* ad;
    web::Isleyici isleyici;
    NorvelMap govde;
    // The documents of a successful answer.
    std::function<const NorvelDeger*(const NorvelMap& zarf)> belgeler;
  };
  std::vector<Yol> yollar() const {
    auto sonuc = [](const NorvelMap& z) { return z.bul("sonuc"); };
    auto kayitlar = [](const NorvelMap& z) { return z.bul("sonuc")->map()->bul("kayitlar"); };
    return {
        {"kayit listele", Korumali(Paket::kayit, kayit::kayitListele), NorvelMap{{"sistemId", sistemId_}}, kayitlar},
        {"kayit aggregate", Korumali(Paket::kayit, kayit::kayitAggregate),
         NorvelMap{{"sistemId", sistemId_}, {"aggregate", NorvelListe{NorvelMap{{"$sort", NorvelMap{{"_id", 1.0}}}}}}},
         sonuc},
        {"senkron pull", Korumali(Paket::senkron, senkron::senkronPull), NorvelMap{{"sistemId", sistemId_}}, kayitlar},
        {"sistem listele", Korumali(Paket::fsistem, fsistem::sistemListele), NorvelMap{}, sonuc},
    };
  }
  static std::size_t uzunluk(const NorvelDeger* d) {
    const NorvelListe* l = d ? d->liste() : nullptr;
    return l ? l->size() : 0;
  }

  std::optional<finans_test_destek::GeciciDepo> depo_;
  std::string kullaniciId_;
  std::string sistemId_;
};

TEST_F(YarimOkuma, SorguBaslamazsaHata) {
  depo_->ariza("finans").sorguHatasi = depo::DepoHata{depo::DepoKod::baglanti, 6, "sunucu yanit vermedi"};
  for (const auto& y : yollar()) {
    SCOPED_TRACE(y.ad);
    auto s = istek(y.isleyici, y.govde);
    EXPECT_EQ(s.durum, 500) << norvel::JsonYaz(s.zarf);
  }
  // A single record that cannot be read is not found, whatever the cause.
  auto getir = istek(Korumali(Paket::kayit, kayit::kayitGetir), NorvelMap{{"sistemId", sistemId_}, {"_id", sistemId_}});
  EXPECT_EQ(getir.durum, 404);
}

TEST_F(YarimOkuma, OkumaYaridaKesilirse) {
  // Healthy first: every route sees what the store holds.
  const std::size_t kTam[] = {4, 4, 4, 4};
  auto ys = yollar();
  for (std::size_t i = 0; i < ys.size(); ++i) {
    SCOPED_TRACE(ys[i].ad);
    auto s = istek(ys[i].isleyici, ys[i].govde);
    ASSERT_EQ(s.durum, 200) << norvel::JsonYaz(s.zarf);
    EXPECT_EQ(uzunluk(ys[i].belgeler(s.zarf)), kTam[i]);
  }

  depo_->ariza("finans").yaridaKes = 2;
  // The record routes and pull answer with the documents read before the
  // break; the system list (whose promise is the caller's systems, all of
  // them) answers an empty list rather than a part of it.
  const std::size_t kYarim[] = {2, 2, 2, 0};
  for (std::size_t i = 0; i < ys.size(); ++i) {
    SCOPED_TRACE(ys[i].ad);
    auto s = istek(ys[i].isleyici, ys[i].govde);
    ASSERT_EQ(s.durum, 200) << norvel::JsonYaz(s.zarf);
    EXPECT_EQ(uzunluk(ys[i].belgeler(s.zarf)), kYarim[i]) << norvel::JsonYaz(s.zarf);
  }

  // The counts stay those of the store: a shorter page is no smaller system.
  auto liste = istek(Korumali(Paket::kayit, kayit::kayitListele), NorvelMap{{"sistemId", sistemId_}});
  EXPECT_EQ(liste.zarf.bul("sonuc")->map()->bul("toplam")->sayi(), 4);
  // A pull that broke off says there is more, although it read fewer than
  // its limit: the client pulls again instead of taking it for all.
  auto pull = istek(Korumali(Paket::senkron, senkron::senkronPull), NorvelMap{{"sistemId", sistemId_}});
  EXPECT_EQ(pull.zarf.bul("sonuc")->map()->bul("toplam")->sayi(), 2);
  EXPECT_EQ(*pull.zarf.bul("sonuc")->map()->bul("dahaFazlaVar"), NorvelDeger(true));
  depo_->ariza("finans").yaridaKes.reset();
  auto tamPull = istek(Korumali(Paket::senkron, senkron::senkronPull), NorvelMap{{"sistemId", sistemId_}});
  EXPECT_EQ(*tamPull.zarf.bul("sonuc")->map()->bul("dahaFazlaVar"), NorvelDeger(false));
}

}  // namespace
