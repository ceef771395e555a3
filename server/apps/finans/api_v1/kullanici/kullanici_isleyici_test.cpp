// The handlers over a store of their own: what they store (types included)
// and what they do to the session, which HTTP cannot show directly.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>

#include "apps/finans/api_v1/kullanici/kullanici.h"
#include "apps/finans/api_v1/ortak/test_destek/isleyici_ortami.h"

namespace {

using finans_cerceve::Acik;
using finans_cerceve::Korumali;
using finans_cerceve::Paket;
using finans_test_destek::calistir;
using finans_test_destek::KayitliOturum;
using norvel::DegerTuru;
using norvel::NorvelDeger;
using norvel::NorvelListe;
using norvel::NorvelMap;
using norvel_mongo::OturumAnahtari;
using norvel::ObjectId;

class KullaniciIsleyici : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("sifreleme_kiliti", "isleyici-testi-anahtari", 1);
    depo_.emplace();
  }
  void TearDown() override { depo_.reset(); }

  static std::string uyeGovdesi(const std::string& ad, const std::string& parola = "Parola-1") {
    return norvel::JsonYaz(NorvelMap{{"ad", "Ali"},
                                     {"kullaniciAdi", ad},
                                     {"eposta", ad + "@ornek.com"},
                                     {"parola", parola},
                                     {"parolaTekrar", parola}});
  }
  static const NorvelMap& sonuc(const finans_test_destek::IsleyiciSonucu& s) { return *s.zarf.bul("sonuc")->map(); }

  std::optional<finans_test_destek::GeciciDepo> depo_;
};

TEST_F(KullaniciIsleyici, UyeOlSaklananBelgeler) {
  auto oturum = std::make_shared<KayitliOturum>();
  auto s = calistir(Acik(kullanici::uyeOl), uyeGovdesi("ali"), oturum);
  ASSERT_EQ(s.durum, 201) << norvel::JsonYaz(s.zarf);
  const ObjectId kullaniciId = *ObjectId::HexOku(*sonuc(s).bul("kullanici")->map()->bul("_id")->metin());
  const ObjectId sistemId = *ObjectId::HexOku(*sonuc(s).bul("sistemId")->metin());

  const NorvelMap kullanici =
      finans_test_destek::belgeOku(norvel_mongo::GetCollection("kullanicilar"), NorvelMap{{"_id", kullaniciId}});
  const finans_test_destek::AlanTuru kKullaniciAlanlari[] = {
      {"_id", DegerTuru::oid},
      {"ad", DegerTuru::metin},
      {"soyad", DegerTuru::metin},
      {"kullaniciAdi", DegerTuru::metin},
      {"eposta", DegerTuru::metin},
      {"parola", DegerTuru::metin},
      {"olusturulmaTarihi", DegerTuru::tarih},
      {"guncellemeTarihi", DegerTuru::tarih},
      {"aktif", DegerTuru::mantiksal},
      {"sistemler", DegerTuru::liste},
      {"varsayilanSistemId", DegerTuru::oid},
  };
  ASSERT_TRUE(finans_test_destek::alanTurleriDenetle(kullanici, kKullaniciAlanlari));
  EXPECT_EQ(*kullanici.bul("soyad"), NorvelDeger(""));
  auto parolaDogru = parola::Dogrula(*kullanici.bul("parola")->metin(), "Parola-1");
  ASSERT_TRUE(parolaDogru);
  EXPECT_TRUE(parolaDogru->eslesti);
  EXPECT_FALSE(parolaDogru->yenilenmeli) << "stored in the current form";
  EXPECT_EQ(*kullanici.bul("sistemler"), NorvelDeger(NorvelListe{sistemId}));
  EXPECT_EQ(*kullanici.bul("varsayilanSistemId"), NorvelDeger(sistemId));

  const NorvelMap sistem =
      finans_test_destek::belgeOku(norvel_mongo::GetFinansCollection(), NorvelMap{{"_id", sistemId}});
  const finans_test_destek::AlanTuru kSistemAlanlari[] = {
      {"_id", DegerTuru::oid},
      {"tur", DegerTuru::metin},
      {"sistemId", DegerTuru::oid},
      {"sahipId", DegerTuru::oid},
      {"veri", DegerTuru::map},
      {"uyeler", DegerTuru::liste},
      {"olusturulmaTarihi", DegerTuru::tarih},
      {"guncellemeTarihi", DegerTuru::tarih},
      {"_silindi", DegerTuru::mantiksal},
      {"_versiyon", DegerTuru::int32},
  };
  ASSERT_TRUE(finans_test_destek::alanTurleriDenetle(sistem, kSistemAlanlari));
  EXPECT_EQ(*sistem.bul("sahipId"), NorvelDeger(kullaniciId));
  EXPECT_EQ(*sistem.bul("sistemId"), NorvelDeger(sistemId));
  EXPECT_EQ(*sistem.bul("uyeler"), NorvelDeger(NorvelListe{kullaniciId}));
  EXPECT_EQ(*sistem.bul("_versiyon"), NorvelDeger(std::int32_t{1}));
  EXPECT_EQ(*sistem.bul("veri"), NorvelDeger(NorvelMap{{"ad", "Kisisel Finans"},
                                                       {"aciklama", "Varsayilan finans sistemi"},
                                                       {"renk", "#1890ff"},
                                                       {"ikon", "wallet"}}));

  // The answer carries the user as built, without the hash.
  EXPECT_EQ(sonuc(s).bul("kullanici")->map()->bul("parola"), nullptr);
}

// The session gets a new identifier before the user is written into it.
// When no session can be signed in and saved the answer is a failure, never
// a success that leaves the browser signed in to nothing.
TEST_F(KullaniciIsleyici, OturumKimligiGiristenOnceYenilenir) {
  ASSERT_EQ(calistir(Acik(kullanici::uyeOl), uyeGovdesi("veli"), std::make_shared<KayitliOturum>()).durum, 201);
  const std::string girisGovdesi = R"({"kullaniciAdi":"veli","parola":"Parola-1"})";
  const std::string yanlisGovde = R"({"kullaniciAdi":"veli","parola":"yanlis"})";

  struct Durum {
    const char* ad;
    web::Isleyici isleyici;
    std::string govde;
    bool yenilemeBasarisiz;
    bool kaydetmeBasarisiz;
    int durum;
    bool oturumaUlasir;  // the handler got as far as signing the session in
  };
  const Durum kDurumlar[] = {
      {"uye ol", Acik(kullanici::uyeOl), uyeGovdesi("ayse"), false, false, 201, true},
      {"uye ol, yenileme basarisiz", Acik(kullanici::uyeOl), uyeGovdesi("fatma"), true, false, 500, true},
      {"uye ol, kayit basarisiz", Acik(kullanici::uyeOl), uyeGovdesi("hasan"), false, true, 500, true},
      {"giris", Acik(kullanici::girisYap), girisGovdesi, false, false, 200, true},
      {"giris, yenileme basarisiz", Acik(kullanici::girisYap), girisGovdesi, true, false, 500, true},
      {"giris, kayit basarisiz", Acik(kullanici::girisYap), girisGovdesi, false, true, 500, true},
      {"yanlis parola", Acik(kullanici::girisYap), yanlisGovde, false, false, 401, false},
      {"eksik alan", Acik(kullanici::uyeOl), R"({"ad":"x"})", false, false, 400, false},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    auto oturum = std::make_shared<KayitliOturum>("eski-kimlik");
    oturum->yenilemeBasarisiz = d.yenilemeBasarisiz;
    oturum->kaydetmeBasarisiz = d.kaydetmeBasarisiz;
    auto s = calistir(d.isleyici, d.govde, oturum);
    ASSERT_EQ(s.durum, d.durum) << norvel::JsonYaz(s.zarf);

    std::vector<std::string> beklenen;
    if (d.oturumaUlasir) beklenen.push_back("Regenerate");
    if (d.oturumaUlasir && !d.yenilemeBasarisiz) {
      ASSERT_GE(oturum->olaylar.size(), 2u);
      const std::string onek = "Set aktifKullaniciID=\"";
      EXPECT_EQ(oturum->olaylar[1].substr(0, onek.size()), onek);
      beklenen.push_back(oturum->olaylar[1]);
      beklenen.push_back("Save");
      EXPECT_NE(oturum->ID(), "eski-kimlik");
    }
    EXPECT_EQ(oturum->olaylar, beklenen);
    if (d.durum == 500) {
      const NorvelMap& durum = *s.zarf.bul("durum")->map();
      ASSERT_NE(durum.bul("hatalar")->liste(), nullptr);
      EXPECT_EQ(*(*durum.bul("hatalar")->liste())[0].map()->bul("baslik"), NorvelDeger("Komut Calistirilirken Hata"));
      const NorvelDeger* sn = s.zarf.bul("sonuc");
      EXPECT_TRUE(sn == nullptr || sn->bosMu()) << "no user is handed out as signed in";
    } else if (d.oturumaUlasir) {
      const NorvelMap& k = *sonuc(s).bul("kullanici")->map();
      EXPECT_EQ(oturum->olaylar[1], "Set aktifKullaniciID=\"" + *k.bul("_id")->metin() + "\"");
    }
  }
}

// Signing in with the real session store when it fails: a stored session
// that does not decode, a save the store refuses, an old session it cannot
// delete.
TEST_F(KullaniciIsleyici, GirisOturumDeposununHatalarinda) {
  const std::string giris = R"({"kullaniciAdi":"deniz","parola":"Parola-1"})";
  ASSERT_EQ(calistir(Acik(kullanici::uyeOl), uyeGovdesi("deniz"), std::make_shared<KayitliOturum>()).durum, 201);
  // No session and no store to start one in: a failure, not a bare 200.
  EXPECT_EQ(calistir(Acik(kullanici::girisYap), giris, nullptr).durum, 500);

  depo_.reset();
  depo_.emplace(true);
  auto kayit = calistir(Acik(kullanici::uyeOl), uyeGovdesi("deniz"), std::make_shared<KayitliOturum>());
  ASSERT_EQ(kayit.durum, 201);
  const NorvelDeger kullaniciId = *sonuc(kayit).bul("kullanici")->map()->bul("_id");
  norvel_mongo::OturumDeposu& oturumlar = *norvel_mongo::GetSession();
  const std::string koleksiyon(norvel_mongo::kOturumKoleksiyonu);
  auto kol = norvel_mongo::GetCollection(koleksiyon);
  auto& ariza = depo_->ariza(koleksiyon);
  auto sayi = [&](const NorvelMap& filtre) { return *kol->countDocuments(filtre); };
  // The user a stored session signs in, read as the next request would.
  auto oturumKullanicisi = [&](const std::string& id) {
    norvel_test_destek::SahteCtx c;
    c.cerezler["nfsid"] = id;
    auto o = oturumlar.Getir(c);
    const NorvelDeger* v = o && !(*o)->YeniMi() ? (*o)->Get("aktifKullaniciID") : nullptr;
    return v ? *v : NorvelDeger();
  };
  auto cerezKimligi = [](const std::string& cerez) { return cerez.substr(6, 36); };

  // 1. The cookie names a stored session that does not decode: the loader
  // gives none, and sign-in starts a fresh one instead of answering 200
  // without a cookie. The broken one is gone afterwards.
  const std::string bozuk = "11111111-2222-4333-8444-555555555555";
  const std::int64_t birGunSonra =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count() +
      86'400'000;
  ASSERT_TRUE(kol->insertOne(NorvelMap{{"key", OturumAnahtari(bozuk)}, {"value", "bozuk"}, {"exp", norvel::NorvelTarih{birGunSonra}}}));
  {
    norvel_test_destek::SahteCtx c;
    c.cerezler["nfsid"] = bozuk;
    ASSERT_FALSE(oturumlar.Getir(c)) << "the fixture must be a session that cannot be loaded";
  }
  auto ilk = calistir(Acik(kullanici::girisYap), giris, nullptr, {{"nfsid", bozuk}});
  ASSERT_EQ(ilk.durum, 200) << norvel::JsonYaz(ilk.zarf);
  ASSERT_EQ(ilk.setCookie.size(), 1u);
  const std::string oturumId = cerezKimligi(ilk.setCookie[0]);
  EXPECT_NE(oturumId, bozuk);
  EXPECT_EQ(oturumKullanicisi(oturumId), kullaniciId);
  EXPECT_EQ(sayi(NorvelMap{{"key", OturumAnahtari(bozuk)}}), 0);

  // 2. The store refuses the save: 500, no cookie, and the session the
  // caller had is still stored and still signed in.
  ariza.guncellemeHatasi = depo::DepoHata{depo::DepoKod::baglanti, 6, "depo yazilamiyor"};
  {
    norvel_test_destek::SahteCtx c;
    c.cerezler["nfsid"] = oturumId;
    auto o = oturumlar.Getir(c);
    ASSERT_TRUE(o);
    const std::int64_t once = sayi(NorvelMap{});
    auto s = calistir(Acik(kullanici::girisYap), giris, *o, {{"nfsid", oturumId}});
    EXPECT_EQ(s.durum, 500);
    EXPECT_TRUE(c.setCookie.empty());
    EXPECT_EQ(oturumKullanicisi(oturumId), kullaniciId);
    EXPECT_EQ(sayi(NorvelMap{}), once);
  }
  ariza.guncellemeHatasi.reset();

  // 3. The old session cannot be deleted once the new one is stored: the
  // caller is signed in under the new one all the same.
  ariza.silmeHatasi = depo::DepoHata{depo::DepoKod::baglanti, 6, "depo silemiyor"};
  {
    norvel_test_destek::SahteCtx c;
    c.cerezler["nfsid"] = oturumId;
    auto o = oturumlar.Getir(c);
    ASSERT_TRUE(o);
    auto s = calistir(Acik(kullanici::girisYap), giris, *o, {{"nfsid", oturumId}});
    EXPECT_EQ(s.durum, 200);
    ASSERT_EQ(c.setCookie.size(), 1u);
    const std::string yeniId = cerezKimligi(c.setCookie[0]);
    EXPECT_NE(yeniId, oturumId);
    EXPECT_EQ(oturumKullanicisi(yeniId), kullaniciId);
  }
}

TEST_F(KullaniciIsleyici, CikisOturumuBosaltir) {
  auto oturum = std::make_shared<KayitliOturum>();
  oturum->Set("aktifKullaniciID", ObjectId::Yeni().Hex());
  oturum->olaylar.clear();
  auto s = calistir(Acik(kullanici::cikisYap), "", oturum);
  EXPECT_EQ(s.durum, 200);
  EXPECT_EQ(*s.zarf.bul("sonuc"), NorvelDeger(true));
  EXPECT_EQ(oturum->olaylar, (std::vector<std::string>{"Set aktifKullaniciID=null", "Save"}));

  // A session that signs nobody in is left as it is: nothing is saved.
  auto bos = std::make_shared<KayitliOturum>();
  bos->Set("aktifKullaniciID", nullptr);
  bos->olaylar.clear();
  EXPECT_EQ(calistir(Acik(kullanici::cikisYap), "", bos).durum, 200);
  EXPECT_TRUE(bos->olaylar.empty());

  // Without a session (the store could not load it) the answer is the same.
  auto oturumsuz = calistir(Acik(kullanici::cikisYap), "", nullptr);
  EXPECT_EQ(oturumsuz.durum, 200);
  EXPECT_EQ(*oturumsuz.zarf.bul("durum")->map()->bul("mesaj"), NorvelDeger("Cikis yapildi"));
}

// Session values that HTTP cannot produce: the query trusts any well-formed
// identifier and then looks the user up.
TEST_F(KullaniciIsleyici, AktifKullaniciOturumDegerleri) {
  auto kayit = calistir(Acik(kullanici::uyeOl), uyeGovdesi("zeynep"), std::make_shared<KayitliOturum>());
  ASSERT_EQ(kayit.durum, 201);
  std::string id = *sonuc(kayit).bul("kullanici")->map()->bul("_id")->metin();
  std::string buyuk = id;
  for (char& k : buyuk) k = static_cast<char>(std::toupper(static_cast<unsigned char>(k)));

  struct Durum {
    const char* ad;
    NorvelDeger deger;
    int durum;
    const char* baslik;  // "" on success
  };
  const Durum kDurumlar[] = {
      {"kucuk harf", NorvelDeger(id), 200, ""},
      {"buyuk harf", NorvelDeger(buyuk), 200, ""},
      {"silinmis kullanici", NorvelDeger(ObjectId::Yeni().Hex()), 404, "Bulunamadi"},
      {"bicimsiz", NorvelDeger("zeynep"), 401, "Yetkisiz Erisim"},
      {"metin degil", NorvelDeger(5.0), 401, "Yetkisiz Erisim"},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    auto oturum = std::make_shared<KayitliOturum>();
    oturum->Set("aktifKullaniciID", d.deger);
    auto s = calistir(Korumali(Paket::kullanici, kullanici::aktifKullaniciBilgi), "", oturum);
    EXPECT_EQ(s.durum, d.durum);
    const NorvelMap& durum = *s.zarf.bul("durum")->map();
    if (d.durum == 200) {
      EXPECT_EQ(*durum.bul("mesaj"), NorvelDeger("Hosgeldin Ali"));
      EXPECT_EQ(*sonuc(s).bul("kullanici")->map()->bul("_id"), NorvelDeger(id));
    } else {
      ASSERT_NE(durum.bul("hatalar")->liste(), nullptr);
      EXPECT_EQ(*(*durum.bul("hatalar")->liste())[0].map()->bul("baslik"), NorvelDeger(d.baslik));
    }
  }
}

// A stored hash that is not text (a damaged document) is a wrong password,
// not a crash and not a pass.
TEST_F(KullaniciIsleyici, MetinOlmayanSaklanmisParola) {
  auto kullanicilar = norvel_mongo::GetCollection("kullanicilar");
  ASSERT_TRUE(
      kullanicilar->insertOne(NorvelMap{{"_id", ObjectId::Yeni()}, {"kullaniciAdi", "bozuk"}, {"parola", 5.0}}));
  auto s = calistir(Acik(kullanici::girisYap), R"({"kullaniciAdi":"bozuk","parola":"x"})",
                    std::make_shared<KayitliOturum>());
  EXPECT_EQ(s.durum, 401);
}

}  // namespace
