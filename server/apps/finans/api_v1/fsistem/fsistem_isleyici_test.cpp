// The systems handlers over a store of their own: the stored version stays a
// 32-bit integer through every kind of change, deletion reaches the records,
// and a veri member the store refuses ends in 500 without a write.

#include <gtest/gtest.h>

#include "apps/finans/api_v1/fsistem/fsistem.h"
#include "apps/finans/api_v1/ortak/test_destek/isleyici_ortami.h"

namespace {

using finans_test_destek::calistir;
using finans_test_destek::KayitliOturum;
using norvel::DegerTuru;
using norvel::NorvelDeger;
using norvel::NorvelListe;
using norvel::NorvelMap;
using norvel::ObjectId;

class FsistemIsleyici : public ::testing::Test {
 protected:
  void SetUp() override {
    depo_.emplace();
    for (const auto& [id, ad] : {std::pair{sahip_, "sahip"}, std::pair{uye_, "uye"}}) {
      // Both unique fields set: a missing one indexes as null, and two nulls
      // collide like in MongoDB.
      auto eklenen = norvel_mongo::GetCollection("kullanicilar")
                         ->insertOne(NorvelMap{{"_id", id},
                                               {"kullaniciAdi", ad},
                                               {"eposta", std::string(ad) + "@ornek.com"},
                                               {"sistemler", NorvelListe{}}});
      ASSERT_TRUE(eklenen) << eklenen.error().mesaj;
    }
  }
  void TearDown() override { depo_.reset(); }

  finans_test_destek::IsleyiciSonucu istek(finans_cerceve::FinansIsleyici isleyici, const NorvelMap& govde,
                                           const ObjectId& kim) {
    auto oturum = std::make_shared<KayitliOturum>();
    oturum->Set("aktifKullaniciID", kim.Hex());
    return calistir(finans_cerceve::Korumali(finans_cerceve::Paket::fsistem, isleyici), norvel::JsonYaz(govde), oturum);
  }
  NorvelMap sistemOku(const ObjectId& id) {
    return finans_test_destek::belgeOku(norvel_mongo::GetFinansCollection(), NorvelMap{{"_id", id}});
  }

  std::optional<finans_test_destek::GeciciDepo> depo_;
  ObjectId sahip_ = ObjectId::Yeni();
  ObjectId uye_ = ObjectId::Yeni();
};

TEST_F(FsistemIsleyici, VersiyonHerDegisiklikteInt32Artar) {
  auto olustur = istek(fsistem::sistemOlustur, NorvelMap{{"ad", "Ev"}}, sahip_);
  ASSERT_EQ(olustur.durum, 201) << norvel::JsonYaz(olustur.zarf);
  const ObjectId sistem = *ObjectId::HexOku(*olustur.zarf.bul("sonuc")->map()->bul("_id")->metin());
  const std::string id = sistem.Hex();

  struct Adim {
    const char* ad;
    finans_cerceve::FinansIsleyici isleyici;
    NorvelMap govde;
    ObjectId kim;
    int durum;
    std::int32_t versiyon;  // stored afterwards
  };
  const Adim kAdimlar[] = {
      {"guncelle", fsistem::sistemGuncelle, NorvelMap{{"sistemId", id}, {"veri", NorvelMap{{"ad", "Yeni"}}}}, sahip_,
       200, 2},
      {"uye ekle", fsistem::sistemUyeEkle, NorvelMap{{"sistemId", id}, {"uyeKullaniciAdi", "uye"}}, sahip_, 200, 3},
      {"uyenin guncellemesi", fsistem::sistemGuncelle, NorvelMap{{"sistemId", id}}, uye_, 200, 4},
      {"ayni uye yine", fsistem::sistemUyeEkle, NorvelMap{{"sistemId", id}, {"uyeKullaniciAdi", "uye"}}, sahip_, 200,
       5},
      {"uyenin silmesi reddedilir", fsistem::sistemSil, NorvelMap{{"sistemId", id}}, uye_, 403, 5},
      {"uye cikar", fsistem::sistemUyeCikar, NorvelMap{{"sistemId", id}, {"uyeId", uye_.Hex()}}, sahip_, 200, 6},
      {"sil", fsistem::sistemSil, NorvelMap{{"sistemId", id}}, sahip_, 200, 7},
      {"silinmis yine guncellenir", fsistem::sistemGuncelle, NorvelMap{{"sistemId", id}}, sahip_, 200, 8},
  };
  for (const auto& a : kAdimlar) {
    SCOPED_TRACE(a.ad);
    auto s = istek(a.isleyici, a.govde, a.kim);
    EXPECT_EQ(s.durum, a.durum) << norvel::JsonYaz(s.zarf);
    const NorvelMap belge = sistemOku(sistem);
    EXPECT_EQ(*belge.bul("_versiyon"), NorvelDeger(a.versiyon));
    EXPECT_EQ(belge.bul("guncellemeTarihi")->tur(), DegerTuru::tarih);
  }
  const NorvelMap son = sistemOku(sistem);
  EXPECT_EQ(*son.bul("uyeler"), NorvelDeger(NorvelListe{sahip_}));
  EXPECT_EQ(*son.bul("_silindi"), NorvelDeger(true));
  EXPECT_EQ(*son.bul("veri")->map()->bul("ad"), NorvelDeger("Yeni"));
  EXPECT_EQ(*son.bul("veri")->map()->bul("ikon"), NorvelDeger("wallet"));
}

TEST_F(FsistemIsleyici, SilmeSisteminKayitlariniIsaretler) {
  auto olustur = istek(fsistem::sistemOlustur, NorvelMap{}, sahip_);
  ASSERT_EQ(olustur.durum, 201);
  const ObjectId sistem = *ObjectId::HexOku(*olustur.zarf.bul("sonuc")->map()->bul("_id")->metin());
  const ObjectId baskaSistem = ObjectId::Yeni();
  auto finans = norvel_mongo::GetFinansCollection();
  const ObjectId canli = ObjectId::Yeni(), eskiSilinmis = ObjectId::Yeni(), baska = ObjectId::Yeni();
  ASSERT_TRUE(finans->insertOne(NorvelMap{
      {"_id", canli}, {"tur", "hesap"}, {"sistemId", sistem}, {"_silindi", false}, {"_versiyon", std::int32_t{1}}}));
  ASSERT_TRUE(finans->insertOne(NorvelMap{{"_id", eskiSilinmis},
                                          {"tur", "hesap"},
                                          {"sistemId", sistem},
                                          {"_silindi", true},
                                          {"_versiyon", std::int32_t{3}}}));
  ASSERT_TRUE(finans->insertOne(NorvelMap{{"_id", baska},
                                          {"tur", "hesap"},
                                          {"sistemId", baskaSistem},
                                          {"_silindi", false},
                                          {"_versiyon", std::int32_t{1}}}));

  ASSERT_EQ(istek(fsistem::sistemSil, NorvelMap{{"sistemId", sistem.Hex()}}, sahip_).durum, 200);

  struct Beklenen {
    const char* ad;
    ObjectId id;
    bool silindi;
    std::int32_t versiyon;
  };
  const Beklenen kBeklenenler[] = {
      {"sistem belgesi", sistem, true, 2},
      {"canli kayit", canli, true, 2},
      {"onceden silinmis kayit yine sayilir", eskiSilinmis, true, 4},
      {"baska sistemin kaydi", baska, false, 1},
  };
  for (const auto& b : kBeklenenler) {
    SCOPED_TRACE(b.ad);
    const NorvelMap belge = sistemOku(b.id);
    EXPECT_EQ(*belge.bul("_silindi"), NorvelDeger(b.silindi));
    EXPECT_EQ(*belge.bul("_versiyon"), NorvelDeger(b.versiyon));
  }
  // The owner's user document keeps the identifier.
  const NorvelMap sahip =
      finans_test_destek::belgeOku(norvel_mongo::GetCollection("kullanicilar"), NorvelMap{{"_id", sahip_}});
  EXPECT_EQ(*sahip.bul("sistemler"), NorvelDeger(NorvelListe{sistem}));
}

// veri member names become paths; one the store cannot take fails the whole
// update with the store's own text and leaves the document as it was.
TEST_F(FsistemIsleyici, GecersizVeriYoluYazilmaz) {
  auto olustur = istek(fsistem::sistemOlustur, NorvelMap{}, sahip_);
  ASSERT_EQ(olustur.durum, 201);
  const ObjectId sistem = *ObjectId::HexOku(*olustur.zarf.bul("sonuc")->map()->bul("_id")->metin());

  const char* kAdlar[] = {"$ad", ""};
  for (const char* ad : kAdlar) {
    SCOPED_TRACE(std::string("uye adi '") + ad + "'");
    auto s = istek(fsistem::sistemGuncelle,
                   NorvelMap{{"sistemId", sistem.Hex()}, {"veri", NorvelMap{{ad, "x"}, {"renk", "#000"}}}}, sahip_);
    EXPECT_EQ(s.durum, 500);
    const NorvelMap& kayit = *(*s.zarf.bul("durum")->map()->bul("hatalar")->liste())[0].map();
    EXPECT_EQ(*kayit.bul("mesaj"), NorvelDeger("sistem-guncelle adresi tanimlanmamis"));
    ASSERT_NE(kayit.bul("sistemMesaji"), nullptr);
    EXPECT_NE(*kayit.bul("sistemMesaji"), NorvelDeger("<nil>"));
    const NorvelMap belge = sistemOku(sistem);
    EXPECT_EQ(*belge.bul("_versiyon"), NorvelDeger(std::int32_t{1}));
    EXPECT_EQ(*belge.bul("veri")->map()->bul("renk"), NorvelDeger("#1890ff"));
  }
}

}  // namespace

namespace {

// A record of type "sistem" that came to carry members (as the owner check
// once allowed) is still no system: neither the system list nor the active
// user's systems show it, while the true system beside it stays listed.
TEST_F(FsistemIsleyici, SistemTurundeKayitListelenmez) {
  auto olustur = istek(fsistem::sistemOlustur, NorvelMap{{"ad", "Ev"}}, sahip_);
  ASSERT_EQ(olustur.durum, 201);
  const NorvelDeger gercek = *olustur.zarf.bul("sonuc")->map()->bul("_id");
  const ObjectId sahte = ObjectId::Yeni();
  ASSERT_TRUE(norvel_mongo::GetFinansCollection()->insertOne(NorvelMap{{"_id", sahte},
                                                                       {"tur", "sistem"},
                                                                       {"sistemId", *ObjectId::HexOku(*gercek.metin())},
                                                                       {"sahipId", sahip_},
                                                                       {"uyeler", NorvelListe{sahip_, uye_}},
                                                                       {"_silindi", false}}));
  struct Durum {
    const char* ad;
    ObjectId kim;
    NorvelDeger beklenen;  // the listed ids, as JSON writes them
  };
  const Durum kDurumlar[] = {
      {"sahip", sahip_, NorvelListe{gercek}},
      {"uye", uye_, NorvelDeger()},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    auto liste = istek(fsistem::sistemListele, NorvelMap{}, d.kim);
    ASSERT_EQ(liste.durum, 200);
    NorvelDeger idler;
    if (const NorvelListe* l = liste.zarf.bul("sonuc")->liste()) {
      NorvelListe ids;
      for (const auto& s : *l) ids.push_back(*s.map()->bul("_id"));
      idler = std::move(ids);
    }
    EXPECT_EQ(idler, d.beklenen);
  }
  // Membership through the fake one grants nothing on the systems routes.
  auto ekle = istek(fsistem::sistemUyeEkle, NorvelMap{{"sistemId", sahte.Hex()}, {"uyeKullaniciAdi", "uye"}}, sahip_);
  EXPECT_EQ(ekle.durum, 403);
  auto guncelle = istek(fsistem::sistemGuncelle, NorvelMap{{"sistemId", sahte.Hex()}}, uye_);
  EXPECT_EQ(guncelle.durum, 403);
}

}  // namespace
