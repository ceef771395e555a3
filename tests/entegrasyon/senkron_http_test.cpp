// Synchronisation over HTTPS against the real server on the embedded store.

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "tests/entegrasyon/finans_yardimci.h"

namespace {

using namespace finans_test;

class SenkronHttp : public SistemliTest {
 protected:
  Zarf push(NorvelDeger degisiklikler) {
    return gonder(*istemci_, "/finans/senkron/push",
                  NorvelMap{{"sistemId", ben_.sistemId}, {"degisiklikler", std::move(degisiklikler)}});
  }
  Zarf pull(NorvelMap ek = {}) {
    NorvelMap govde{{"sistemId", ben_.sistemId}};
    for (auto& [k, v] : ek) govde.ayarla(k, v);
    return gonder(*istemci_, "/finans/senkron/pull", govde);
  }
};

TEST_F(SenkronHttp, PushHerDalVeHata) {
  const std::string a = ekleId("hesap", NorvelMap{{"_senkronId", "a"}, {"veri", NorvelMap{{"eski", true}}}});
  const std::string b = ekleId("fatura", NorvelMap{{"veri", "b-eski"}});
  // Another user's record with the same sync identifier must never be touched.
  auto baskasi = sunucu_->istemci();
  Kullanici o = uyeOl(baskasi);
  Zarf oz = gonder(baskasi, "/finans/kayit/ekle", NorvelMap{{"tur", "hesap"}, {"sistemId", o.sistemId}, {"_senkronId", "a"}});
  ASSERT_EQ(oz.durum, 201);
  const std::string yabanciId = *oz.sonucMap().bul("_id")->metin();

  NorvelListe degisiklikler{
      NorvelMap{{"islem", "ekle"}, {"_senkronId", "yeni-1"}, {"tur", "hesap"}, {"veri", NorvelMap{{"x", 1.0}}}},
      NorvelMap{{"islem", "ekle"}, {"_senkronId", "yeni-1"}, {"tur", "baska"}},
      NorvelMap{{"islem", "ekle"}, {"_senkronId", "a"}, {"veri", "a-yeni"}},
      NorvelMap{{"islem", "guncelle"}, {"_id", b}, {"veri", NorvelMap{{"y", 2.0}}}},
      NorvelMap{{"islem", "sil"}, {"_senkronId", "a"}},
      5.0,
      NorvelMap{{"islem", "EKLE"}},
      NorvelMap{{"tur", "hesap"}},
      NorvelMap{{"islem", "guncelle"}, {"veri", 1.0}},
      NorvelMap{{"islem", "guncelle"}, {"_senkronId", "hayalet"}, {"veri", 1.0}},
      NorvelMap{{"islem", "ekle"}, {"tur", "ozel"}, {"_versiyon", 99.0}},
  };
  Zarf z = push(degisiklikler);
  ASSERT_EQ(z.durum, 200) << norvel::JsonYaz(z.govde);
  EXPECT_EQ(z.mesaj(), "Push: 7 basarili, 4 hatali");
  EXPECT_TRUE(z.basliklar().empty());
  EXPECT_EQ(*z.durumBlogu().bul("hata"), NorvelDeger(false));
  const NorvelMap& s = z.sonucMap();
  EXPECT_EQ(*s.bul("islenen"), NorvelDeger(11.0));
  EXPECT_EQ(*s.bul("basarili"), NorvelDeger(7.0));
  EXPECT_EQ(*s.bul("hatali"), NorvelDeger(4.0));

  const NorvelListe& hatalar = *s.bul("hatalar")->liste();
  ASSERT_EQ(hatalar.size(), 4u);
  EXPECT_EQ(hatalar[0], NorvelDeger("5: gecersiz format"));
  EXPECT_EQ(hatalar[1], NorvelDeger("6: bilinmeyen islem: EKLE"));
  EXPECT_EQ(hatalar[2], NorvelDeger("7: bilinmeyen islem: "));
  EXPECT_EQ(hatalar[3].metin()->rfind("8: ", 0), 0u) << *hatalar[3].metin();

  const NorvelListe& sonuclar = *s.bul("sonuclar")->liste();
  ASSERT_EQ(sonuclar.size(), 7u);
  const std::string yeni1 = *sonuclar[0].map()->bul("_id")->metin();
  EXPECT_JSON_ESIT(sonuclar[0], (NorvelMap{{"_senkronId", "yeni-1"}, {"islem", "eklendi"}, {"_id", yeni1}}));
  EXPECT_JSON_ESIT(sonuclar[1], (NorvelMap{{"_senkronId", "yeni-1"}, {"islem", "guncellendi"}, {"_id", yeni1}}));
  EXPECT_JSON_ESIT(sonuclar[2], (NorvelMap{{"_senkronId", "a"}, {"islem", "guncellendi"}, {"_id", a}}));
  EXPECT_JSON_ESIT(sonuclar[3], (NorvelMap{{"_senkronId", ""}, {"islem", "guncellendi"}}));
  EXPECT_JSON_ESIT(sonuclar[4], (NorvelMap{{"_senkronId", "a"}, {"islem", "silindi"}}));
  EXPECT_JSON_ESIT(sonuclar[5], (NorvelMap{{"_senkronId", "hayalet"}, {"islem", "guncellendi"}}));
  EXPECT_EQ(*sonuclar[6].map()->bul("islem"), NorvelDeger("eklendi"));
  EXPECT_EQ(*sonuclar[6].map()->bul("_senkronId"), NorvelDeger(""));

  // The effects: the second "ekle" of yeni-1 replaced veri with null and kept tur.
  NorvelMap y1 = getir(yeni1);
  EXPECT_EQ(*y1.bul("_versiyon"), NorvelDeger(2.0));
  EXPECT_EQ(*y1.bul("tur"), NorvelDeger("hesap"));
  EXPECT_TRUE(y1.bul("veri")->bosMu());
  NorvelMap ka = getir(a);
  EXPECT_EQ(*ka.bul("veri"), NorvelDeger("a-yeni"));
  EXPECT_EQ(*ka.bul("_silindi"), NorvelDeger(true));
  EXPECT_EQ(*ka.bul("_versiyon"), NorvelDeger(3.0));
  NorvelMap kb = getir(b);
  EXPECT_EQ(*kb.bul("veri"), NorvelDeger(NorvelMap{{"y", 2.0}}));
  EXPECT_EQ(*kb.bul("_versiyon"), NorvelDeger(2.0));
  // Every date of the push is the push time, to the millisecond.
  const std::string zaman = *s.bul("sunucuZamani")->metin();
  EXPECT_EQ(*ka.bul("guncellemeTarihi"), *kb.bul("guncellemeTarihi"));
  EXPECT_EQ(*ka.bul("_silinmeTarihi"), *ka.bul("guncellemeTarihi"));
  EXPECT_EQ(zaman.substr(0, 19), ka.bul("guncellemeTarihi")->metin()->substr(0, 19));

  // The other system's record with sync identifier "a" is untouched.
  Zarf oy = gonder(baskasi, "/finans/kayit/getir", NorvelMap{{"_id", yabanciId}, {"sistemId", o.sistemId}});
  EXPECT_EQ(*oy.sonucMap().bul("_versiyon"), NorvelDeger(1.0));
  EXPECT_EQ(*oy.sonucMap().bul("_silindi"), NorvelDeger(false));

  // A pull from the push time returns nothing the push wrote.
  Zarf p = pull(NorvelMap{{"sonSenkronZamani", zaman}});
  ASSERT_EQ(p.durum, 200);
  EXPECT_EQ(*p.sonucMap().bul("toplam"), NorvelDeger(0.0));
  EXPECT_EQ(*p.sonucMap().bul("kayitlar"), NorvelDeger(NorvelListe{}));
  EXPECT_TRUE(p.sonucMap().bul("silinenler")->bosMu());
  EXPECT_EQ(*p.sonucMap().bul("dahaFazlaVar"), NorvelDeger(false));
  EXPECT_EQ(p.mesaj(), "Pull: 0 kayit, 0 silinen");
}

TEST_F(SenkronHttp, DegisiklikYok) {
  for (const NorvelDeger& d : {NorvelDeger(), NorvelDeger(NorvelListe{}), NorvelDeger(NorvelMap{{"a", 1.0}})}) {
    Zarf z = push(d);
    EXPECT_EQ(z.durum, 200);
    EXPECT_EQ(z.mesaj(), "Degisiklik yok");
    EXPECT_EQ(z.sonucMap(), (NorvelMap{{"basarili", 0.0}, {"hatali", 0.0}, {"islenen", 0.0}}));
  }
}

TEST_F(SenkronHttp, PullSiraLimitVeSilinenler) {
  const std::string a = ekleId("hesap");
  const std::string b = ekleId("fatura", NorvelMap{{"_senkronId", "b"}});
  Zarf z = push(NorvelListe{NorvelMap{{"islem", "sil"}, {"_id", a}}});
  ASSERT_EQ(z.durum, 200);

  Zarf p = pull();
  ASSERT_EQ(p.durum, 200);
  const NorvelMap& s = p.sonucMap();
  // Oldest change first: the system document, then b, then the deleted a.
  const NorvelListe& kayitlar = *s.bul("kayitlar")->liste();
  ASSERT_EQ(kayitlar.size(), 2u);
  EXPECT_EQ(*kayitlar[0].map()->bul("_id"), NorvelDeger(ben_.sistemId));
  EXPECT_TRUE(kayitlar[0].map()->bul("uyeler")->liste());
  EXPECT_EQ(*kayitlar[1].map()->bul("_id"), NorvelDeger(b));
  EXPECT_EQ(*s.bul("silinenler"),
            NorvelDeger(NorvelListe{NorvelMap{{"_id", a}, {"_senkronId", nullptr}, {"tur", "hesap"}}}));
  EXPECT_EQ(*s.bul("toplam"), NorvelDeger(3.0));
  EXPECT_EQ(*s.bul("dahaFazlaVar"), NorvelDeger(false));
  EXPECT_EQ(p.mesaj(), "Pull: 2 kayit, 1 silinen");
  EXPECT_TRUE(std::regex_match(*s.bul("sunucuZamani")->metin(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d))")));

  struct Durum {
    const char* ad;
    NorvelMap ek;
    double toplam;
    bool dahaFazla;
  };
  const Durum kDurumlar[] = {
      {"limit 2", NorvelMap{{"limit", 2.0}}, 2, true},
      {"limit 2.9", NorvelMap{{"limit", 2.9}}, 2, true},
      {"limit tam", NorvelMap{{"limit", 3.0}}, 3, true},
      {"limit metin", NorvelMap{{"limit", "2"}}, 3, false},
      {"limit negatif", NorvelMap{{"limit", -1.0}}, 3, false},
      {"turler", NorvelMap{{"turler", NorvelListe{"sistem"}}}, 1, false},
      {"bozuk zaman", NorvelMap{{"sonSenkronZamani", "dun"}}, 3, false},
      {"sifir zaman", NorvelMap{{"sonSenkronZamani", "0001-01-01T00:00:00Z"}}, 3, false},
      {"gelecek", NorvelMap{{"sonSenkronZamani", "2999-01-01T00:00:00+03:00"}}, 0, false},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    p = pull(d.ek);
    ASSERT_EQ(p.durum, 200);
    EXPECT_EQ(*p.sonucMap().bul("toplam"), NorvelDeger(d.toplam));
    EXPECT_EQ(*p.sonucMap().bul("dahaFazlaVar"), NorvelDeger(d.dahaFazla));
  }
  // Every document deleted: kayitlar is an empty array, never null.
  p = pull(NorvelMap{{"turler", NorvelListe{"hesap"}}});
  EXPECT_EQ(*p.sonucMap().bul("kayitlar"), NorvelDeger(NorvelListe{}));
}

TEST_F(SenkronHttp, PullVeListeKaydiGetirIleAyniMetinleYazar) {
  // A pull and a list write stored documents straight from their bytes; a
  // get writes the decoded document. The text of one record must be the
  // same byte for byte in all three answers.
  const std::string id = ekleId(
      "fatura",
      NorvelMap{{"_senkronId", "m-1"},
                {"veri", NorvelMap{{"ad", "\xC3\xA7\xC4\x9F <b>&\"\\/\x01\x1f \xE2\x80\xA8 \xF0\x9F\x98\x80"},
                                   {"tutar", 1234.5},
                                   {"kucuk", 1e-7},
                                   {"buyuk", 1e21},
                                   {"eksi", -0.0},
                                   {"bos", NorvelMap{}},
                                   {"liste", NorvelListe{NorvelListe{}, nullptr, true, "65a1b2c3d4e5f60718293a4b"}},
                                   {"Z", NorvelMap{{"b", 2.0}, {"a", NorvelMap{{"\xC3\xA7", 1.0}, {"z", 2.0}}}}}}}});
  auto belgeMetni = [](const std::string& govde, const std::string& once) {
    const std::size_t bas = govde.find(once);
    return bas == std::string::npos ? std::string() : govde.substr(bas + once.size());
  };
  norvel_test::Yanit getir = istemci_->post(
      "/finans/kayit/getir", norvel::JsonYaz(NorvelMap{{"_id", id}, {"sistemId", ben_.sistemId}}));
  ASSERT_EQ(getir.durum, 200) << getir.govde;
  std::string belge = belgeMetni(getir.govde, "\"sonuc\":");
  ASSERT_FALSE(belge.empty()) << getir.govde;
  belge.pop_back();  // the envelope's closing brace
  ASSERT_NE(belge.find("\\u003cb\\u003e\\u0026"), std::string::npos) << belge;

  for (const char* imlec : {static_cast<const char*>(""), static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(imlec ? "cursor pull" : "plain pull");
    NorvelMap govde{{"sistemId", ben_.sistemId}, {"turler", NorvelListe{"fatura"}}};
    if (imlec) govde.ayarla("imlec", imlec);
    norvel_test::Yanit p = istemci_->post("/finans/senkron/pull", norvel::JsonYaz(govde));
    ASSERT_EQ(p.durum, 200) << p.govde;
    EXPECT_NE(p.govde.find("\"kayitlar\":[" + belge + "]"), std::string::npos) << p.govde << "\n" << belge;
  }
  norvel_test::Yanit liste = istemci_->post(
      "/finans/kayit/listele", norvel::JsonYaz(NorvelMap{{"sistemId", ben_.sistemId}, {"tur", "fatura"}}));
  ASSERT_EQ(liste.durum, 200) << liste.govde;
  EXPECT_NE(liste.govde.find("\"kayitlar\":[" + belge + "]"), std::string::npos) << liste.govde << "\n" << belge;
}

TEST_F(SenkronHttp, DurumOzeti) {
  Zarf z = gonder(*istemci_, "/finans/senkron/durum", NorvelMap{{"sistemId", ben_.sistemId}});
  ASSERT_EQ(z.durum, 200);
  EXPECT_EQ(z.mesaj(), "OK");
  EXPECT_EQ(*z.sonucMap().bul("toplamKayit"), NorvelDeger(1.0));
  EXPECT_EQ(*z.sonucMap().bul("turSayilari"), J(R"([{"_id":"sistem","sayi":1}])"));

  const std::string a = ekleId("hesap");
  ekleId("hesap");
  ekleId("borc");
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(gonder(*istemci_, "/finans/kayit/sil", NorvelMap{{"_id", a}, {"sistemId", ben_.sistemId}}).durum, 200);
  const std::string silinme = *getir(a).bul("_silinmeTarihi")->metin();

  z = gonder(*istemci_, "/finans/senkron/durum", NorvelMap{{"sistemId", ben_.sistemId}});
  ASSERT_EQ(z.durum, 200);
  const NorvelMap& s = z.sonucMap();
  EXPECT_EQ(*s.bul("sistemId"), NorvelDeger(ben_.sistemId));
  EXPECT_EQ(*s.bul("toplamKayit"), NorvelDeger(3.0));
  EXPECT_EQ(*s.bul("turSayilari"), J(R"([{"_id":"borc","sayi":1},{"_id":"hesap","sayi":1},{"_id":"sistem","sayi":1}])"));
  // The latest change is the deletion.
  EXPECT_EQ(*s.bul("sonGuncellemeTarihi"), NorvelDeger(silinme));
}

TEST_F(SenkronHttp, ErisimVeSistemKontrolleri) {
  auto baskasi = sunucu_->istemci();
  uyeOl(baskasi);
  for (const char* yol : {"/finans/senkron/push", "/finans/senkron/pull", "/finans/senkron/durum"}) {
    SCOPED_TRACE(yol);
    Zarf z = gonder(baskasi, yol, NorvelMap{{"sistemId", ben_.sistemId}});
    EXPECT_EQ(z.durum, 403);
    EXPECT_EQ(z.hataKodu(), 10010009);
    z = gonder(baskasi, yol, NorvelMap{{"sistemId", "65a1b2c3d4e5f60718293a4"}});
    EXPECT_EQ(z.durum, 400);
    EXPECT_EQ(z.basliklar(), std::vector<std::string>{"sistemId"});
    auto anonim = sunucu_->istemci();
    z = gonder(anonim, yol, NorvelMap{{"sistemId", ben_.sistemId}});
    EXPECT_EQ(z.durum, 401);
    EXPECT_EQ(z.hataKodu(), 10010007);
  }
}

}  // namespace
