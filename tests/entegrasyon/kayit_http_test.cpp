// Records over HTTPS against the real server on the embedded store.

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "tests/entegrasyon/finans_yardimci.h"

namespace {

using namespace finans_test;

using KayitHttp = SistemliTest;

TEST_F(KayitHttp, TurTablosuVeKontrolSirasi) {
  struct Durum {
    const char* ad;
    const char* govde;  // JSON; SISTEM is replaced by the caller's system
    int durum;
    const char* baslik;  // the first error record's title, or "" on success
  };
  const Durum kDurumlar[] = {
      {"desteklenen", R"({"tur":"hesap","sistemId":"SISTEM"})", 201, ""},
      {"son tablo girdisi", R"({"tur":"ozelTip","sistemId":"SISTEM"})", 201, ""},
      {"buyuk harf", R"({"tur":"Hesap","sistemId":"SISTEM"})", 400, "Gecersiz tur: Hesap"},
      {"sondaki bosluk", R"({"tur":"hesap ","sistemId":"SISTEM"})", 400, "Gecersiz tur: hesap "},
      {"tur yok", R"({"sistemId":"SISTEM"})", 400, "Gecersiz tur: "},
      {"tur sayi", R"({"tur":5,"sistemId":"SISTEM"})", 400, "Gecersiz tur: "},
      // The type is checked before the system.
      {"tur ve sistem yok", R"({"tur":"yok"})", 400, "Gecersiz tur: yok"},
      {"sistem yok", R"({"tur":"hesap"})", 400, "sistemId"},
      {"sistem 23 hane", R"({"tur":"hesap","sistemId":"65a1b2c3d4e5f60718293a4"})", 400, "sistemId"},
      {"yabanci sistem", R"({"tur":"hesap","sistemId":"65a1b2c3d4e5f60718293a4b"})", 403,
       "Sistem Erisim Hatasi"},
      {"govde dizi", R"([1,2])", 400, "Gecersiz tur: "},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    std::string govde = std::regex_replace(d.govde, std::regex("SISTEM"), ben_.sistemId);
    Zarf z = gonderMetin(*istemci_, "/finans/kayit/ekle", govde);
    EXPECT_EQ(z.durum, d.durum);
    EXPECT_EQ(*z.durumBlogu().bul("kodu"), NorvelDeger(static_cast<double>(d.durum)));
    if (d.durum == 201) {
      EXPECT_TRUE(z.basliklar().empty());
    } else {
      EXPECT_EQ(z.basliklar(), std::vector<std::string>{d.baslik});
    }
  }
}

TEST_F(KayitHttp, OturumsuzHerIslem401) {
  auto yabanci = sunucu_->istemci();
  for (const char* yol : {"/finans/kayit/ekle", "/finans/kayit/toplu-ekle", "/finans/kayit/guncelle",
                          "/finans/kayit/sil", "/finans/kayit/listele", "/finans/kayit/getir",
                          "/finans/kayit/aggregate"}) {
    SCOPED_TRACE(yol);
    Zarf z = gonder(yabanci, yol, NorvelMap{{"tur", "hesap"}, {"sistemId", ben_.sistemId}});
    EXPECT_EQ(z.durum, 401);
    EXPECT_EQ(z.basliklar(), std::vector<std::string>{"Yetkisiz Erisim"});
    EXPECT_EQ(z.hataKodu(), 10010007);
  }
}

TEST_F(KayitHttp, OlusanBelgeVeTarihBicimleri) {
  const std::string hex = "65a1b2c3d4e5f60718293a4b";
  Zarf z = ekle("hesap", NorvelMap{{"veri", NorvelMap{{"ref", hex}, {"tutar", 12.0}}},
                                   {"parametreler", nullptr},
                                   {"_senkronId", "istemci-1"},
                                   {"baska", "yok sayilir"}});
  ASSERT_EQ(z.durum, 201);
  EXPECT_EQ(z.mesaj(), "hesap kaydedildi");
  const NorvelMap& yeni = z.sonucMap();
  // The returned copy carries the request's clock reading: nine digits at most
  // and the server's offset.
  const std::string olusturma = *yeni.bul("olusturulmaTarihi")->metin();
  EXPECT_TRUE(std::regex_match(olusturma, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d))")))
      << olusturma;
  EXPECT_EQ(*yeni.bul("guncellemeTarihi"), *yeni.bul("olusturulmaTarihi"));
  EXPECT_EQ(*yeni.bul("_versiyon"), NorvelDeger(1.0));
  EXPECT_EQ(*yeni.bul("_silindi"), NorvelDeger(false));
  EXPECT_FALSE(yeni.var("baska"));
  EXPECT_FALSE(yeni.var("_silinmeTarihi"));

  // Read back: storage dates in UTC with "Z" and at most milliseconds.
  NorvelMap okunan = getir(*yeni.bul("_id")->metin());
  const std::string saklanan = *okunan.bul("olusturulmaTarihi")->metin();
  EXPECT_TRUE(std::regex_match(saklanan, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,3})?Z)"))) << saklanan;
  EXPECT_EQ(*okunan.bul("veri")->map()->bul("ref"), NorvelDeger(hex));
  EXPECT_EQ(*okunan.bul("veri")->map()->bul("tutar"), NorvelDeger(12.0));
  ASSERT_TRUE(okunan.var("parametreler"));
  EXPECT_TRUE(okunan.bul("parametreler")->bosMu());
  EXPECT_EQ(*okunan.bul("_senkronId"), NorvelDeger("istemci-1"));
  EXPECT_EQ(*okunan.bul("sahipId"), NorvelDeger(ben_.id));

  // Without veri the field stays absent; a 24-hex sync identifier is not kept.
  NorvelMap yalin = getir(ekleId("borc", NorvelMap{{"_senkronId", hex}}));
  EXPECT_FALSE(yalin.var("veri"));
  EXPECT_FALSE(yalin.var("_senkronId"));
}

TEST_F(KayitHttp, TopluEkle) {
  NorvelListe ogeler{NorvelMap{{"tur", "hesap"}, {"sistemId", ben_.sistemId}}, 2.0,
                     NorvelMap{{"tur", "fatura"}, {"sistemId", ben_.sistemId}}};
  Zarf z = gonder(*istemci_, "/finans/kayit/toplu-ekle", ogeler);
  ASSERT_EQ(z.durum, 201);
  EXPECT_EQ(z.mesaj(), "2/3 kayit eklendi");
  const NorvelMap& ozet = z.sonucMap();
  EXPECT_EQ(*ozet.bul("eklenen"), NorvelDeger(2.0));
  EXPECT_EQ(*ozet.bul("toplam"), NorvelDeger(3.0));
  EXPECT_EQ(*ozet.bul("hatalaSayisi"), NorvelDeger(1.0));
  EXPECT_EQ(*ozet.bul("hatalar"), NorvelDeger(NorvelListe{"1. kayit map degil"}));
  const NorvelListe& sonuclar = *ozet.bul("sonuclar")->liste();
  ASSERT_EQ(sonuclar.size(), 2u);
  // One clock reading for the whole request.
  EXPECT_EQ(*sonuclar[0].map()->bul("olusturulmaTarihi"), *sonuclar[1].map()->bul("olusturulmaTarihi"));
  EXPECT_TRUE(z.basliklar().empty());

  // Through "kayitlar", every item failing in its own way.
  NorvelMap govde{{"kayitlar", NorvelListe{NorvelMap{{"tur", "yok"}, {"sistemId", ben_.sistemId}},
                                           NorvelMap{{"tur", "hesap"}},
                                           NorvelMap{{"tur", "hesap"}, {"sistemId", "65a1b2c3d4e5f60718293a4b"}}}}};
  z = gonder(*istemci_, "/finans/kayit/toplu-ekle", govde);
  ASSERT_EQ(z.durum, 201);
  EXPECT_EQ(z.mesaj(), "0/3 kayit eklendi");
  EXPECT_TRUE(z.sonucMap().bul("sonuclar")->bosMu());
  EXPECT_EQ(*z.sonucMap().bul("hatalar"),
            NorvelDeger(NorvelListe{"0. kayit gecersiz tur: yok", "1. kayit sistemId eksik", "2. kayit erisim yok"}));

  // Items of the caller's system and, twice, of another one, and a sync
  // identifier repeated: the insert's refusal keeps its place among the
  // checks' texts, and the records created come back in item order.
  const std::string baska = "65a1b2c3d4e5f60718293a4b";
  NorvelListe karisik{NorvelMap{{"tur", "hesap"}, {"sistemId", ben_.sistemId}, {"_senkronId", "t-1"}},
                      NorvelMap{{"tur", "hesap"}, {"sistemId", baska}},
                      NorvelMap{{"tur", "hesap"}, {"sistemId", ben_.sistemId}, {"_senkronId", "t-1"}},
                      NorvelMap{{"tur", "hesap"}, {"sistemId", baska}},
                      NorvelMap{{"tur", "fatura"}, {"sistemId", ben_.sistemId}, {"_senkronId", "t-2"}}};
  z = gonder(*istemci_, "/finans/kayit/toplu-ekle", karisik);
  ASSERT_EQ(z.durum, 201);
  EXPECT_EQ(z.mesaj(), "2/5 kayit eklendi");
  const NorvelListe& hatalar = *z.sonucMap().bul("hatalar")->liste();
  ASSERT_EQ(hatalar.size(), 3u);
  EXPECT_EQ(hatalar[0], NorvelDeger("1. kayit erisim yok"));
  EXPECT_EQ(hatalar[1].metin()->rfind("2. kayit hata: E11000", 0), 0u) << *hatalar[1].metin();
  EXPECT_EQ(hatalar[2], NorvelDeger("3. kayit erisim yok"));
  const NorvelListe& olusan = *z.sonucMap().bul("sonuclar")->liste();
  ASSERT_EQ(olusan.size(), 2u);
  EXPECT_EQ(*olusan[0].map()->bul("_senkronId"), NorvelDeger("t-1"));
  EXPECT_EQ(*olusan[1].map()->bul("_senkronId"), NorvelDeger("t-2"));

  for (const char* bos : {"[]", R"({"kayitlar":[]})", R"({"kayitlar":{}})", "{}"}) {
    SCOPED_TRACE(bos);
    z = gonderMetin(*istemci_, "/finans/kayit/toplu-ekle", bos);
    EXPECT_EQ(z.durum, 400);
    EXPECT_EQ(z.basliklar(), std::vector<std::string>{"kayitlar listesi"});
  }
}

TEST_F(KayitHttp, GuncelleSilVeVersiyon) {
  const std::string id = ekleId("hesap", NorvelMap{{"veri", NorvelMap{{"a", 1.0}}}, {"_senkronId", "s-1"}});
  // _id wins over _senkronId; an _id that is not an ObjectId falls back to it.
  Zarf z = gonder(*istemci_, "/finans/kayit/guncelle",
                  NorvelMap{{"_id", id}, {"_senkronId", "baska"}, {"sistemId", ben_.sistemId},
                            {"veri", NorvelMap{{"a", 2.0}}}, {"tur", "fatura"}});
  ASSERT_EQ(z.durum, 200);
  EXPECT_EQ(z.mesaj(), "Kayit guncellendi");
  EXPECT_EQ(z.sonucMap(), (NorvelMap{{"eslesen", 1.0}, {"guncellenen", 1.0}}));
  z = gonder(*istemci_, "/finans/kayit/guncelle",
             NorvelMap{{"_id", "bozuk"}, {"_senkronId", "s-1"}, {"sistemId", ben_.sistemId}});
  EXPECT_EQ(z.sonucMap(), (NorvelMap{{"eslesen", 1.0}, {"guncellenen", 1.0}}));

  NorvelMap okunan = getir(id);
  EXPECT_EQ(*okunan.bul("tur"), NorvelDeger("hesap"));
  EXPECT_EQ(*okunan.bul("veri"), NorvelDeger(NorvelMap{{"a", 2.0}}));
  EXPECT_EQ(*okunan.bul("_versiyon"), NorvelDeger(3.0));

  // Deleting twice counts both times and raises the version twice.
  for (int i = 0; i < 2; ++i) {
    z = gonder(*istemci_, "/finans/kayit/sil",
               NorvelMap{{"idler", NorvelListe{id, "gecersiz"}}, {"sistemId", ben_.sistemId}});
    ASSERT_EQ(z.durum, 200);
    EXPECT_EQ(z.mesaj(), "1 kayit silindi");
    EXPECT_EQ(z.sonucMap(), (NorvelMap{{"silinen", 1.0}}));
  }
  okunan = getir(id);
  EXPECT_EQ(*okunan.bul("_silindi"), NorvelDeger(true));
  EXPECT_EQ(*okunan.bul("_versiyon"), NorvelDeger(5.0));
  EXPECT_EQ(*okunan.bul("_silinmeTarihi"), *okunan.bul("guncellemeTarihi"));

  struct Hatali {
    const char* yol;
    NorvelMap govde;
    int durum;
    const char* baslik;
  };
  const Hatali kHatalar[] = {
      {"/finans/kayit/guncelle", NorvelMap{{"sistemId", ben_.sistemId}}, 400, "_id veya _senkronId"},
      {"/finans/kayit/guncelle", NorvelMap{{"_id", id}}, 400, "sistemId"},
      {"/finans/kayit/sil", NorvelMap{{"idler", NorvelListe{"x"}}, {"sistemId", ben_.sistemId}}, 400,
       "_id veya idler"},
      {"/finans/kayit/sil", NorvelMap{{"_id", id}, {"sistemId", "65a1b2c3d4e5f60718293a4b"}}, 403,
       "Sistem Erisim Hatasi"},
      {"/finans/kayit/getir", NorvelMap{{"_id", "65a1b2c3d4e5f60718293a4b"}, {"sistemId", ben_.sistemId}}, 404,
       "Bulunamadi"},
  };
  for (const auto& h : kHatalar) {
    SCOPED_TRACE(h.yol);
    z = gonder(*istemci_, h.yol, h.govde);
    EXPECT_EQ(z.durum, h.durum);
    EXPECT_EQ(z.basliklar(), std::vector<std::string>{h.baslik});
  }
}

TEST_F(KayitHttp, BaskaSisteminKaydinaDokunulmaz) {
  const std::string id = ekleId("hesap");
  auto baskasi = sunucu_->istemci();
  Kullanici o = uyeOl(baskasi);
  // Another member of nothing: the other user's own system, naming my record.
  Zarf z = gonder(baskasi, "/finans/kayit/guncelle",
                  NorvelMap{{"_id", id}, {"sistemId", o.sistemId}, {"veri", "ele gecirildi"}});
  EXPECT_EQ(z.durum, 200);
  EXPECT_EQ(z.sonucMap(), (NorvelMap{{"eslesen", 0.0}, {"guncellenen", 0.0}}));
  z = gonder(baskasi, "/finans/kayit/sil", NorvelMap{{"_id", id}, {"sistemId", o.sistemId}});
  EXPECT_EQ(z.sonucMap(), (NorvelMap{{"silinen", 0.0}}));
  EXPECT_FALSE(getir(id).var("veri"));
}

TEST_F(KayitHttp, ListeKurallari) {
  // Fixture: the personal system's own record plus four records, each
  // changed at its own millisecond so the default order is known.
  auto bekle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(3)); };
  bekle();
  const std::string h1 = ekleId("hesap", NorvelMap{{"veri", NorvelMap{{"tutar", 5.0}}}});
  bekle();
  const std::string f1 = ekleId("fatura", NorvelMap{{"veri", NorvelMap{{"tutar", 50.0}}}});
  bekle();
  const std::string b1 = ekleId("borc", NorvelMap{{"veri", NorvelMap{{"tutar", 500.0}}}});
  bekle();
  const std::string s1 = ekleId("hesap");
  ASSERT_EQ(gonder(*istemci_, "/finans/kayit/sil", NorvelMap{{"_id", s1}, {"sistemId", ben_.sistemId}}).durum, 200);

  auto idler = [](const Zarf& z) {
    std::vector<std::string> v;
    for (const auto& k : *z.sonucMap().bul("kayitlar")->liste()) v.push_back(*k.map()->bul("_id")->metin());
    return v;
  };
  auto listele = [&](NorvelMap ek) {
    NorvelMap govde{{"sistemId", ben_.sistemId}};
    for (auto& [k, v] : ek) govde.ayarla(k, v);
    Zarf z = gonder(*istemci_, "/finans/kayit/listele", govde);
    EXPECT_EQ(z.durum, 200) << norvel::JsonYaz(z.govde);
    return z;
  };

  Zarf z = listele({});
  // Most recently changed first; the deleted record is left out; the system
  // document is a record of its own system.
  std::vector<std::string> hepsi = idler(z);
  ASSERT_EQ(hepsi.size(), 4u);
  EXPECT_EQ((std::vector<std::string>(hepsi.begin(), hepsi.begin() + 3)), (std::vector<std::string>{b1, f1, h1}));
  EXPECT_EQ(hepsi[3], ben_.sistemId);
  EXPECT_EQ(*z.sonucMap().bul("toplam"), NorvelDeger(4.0));
  EXPECT_EQ(*z.sonucMap().bul("limit"), NorvelDeger(1000.0));
  EXPECT_EQ(*z.sonucMap().bul("skip"), NorvelDeger(0.0));

  struct Durum {
    const char* ad;
    NorvelMap ek;
    std::vector<std::string> beklenen;
    double toplam;
  };
  const Durum kDurumlar[] = {
      {"tur ve turler", NorvelMap{{"tur", "hesap"}, {"turler", NorvelListe{"fatura", "borc"}}}, {b1, f1}, 2},
      {"filtre silinenleri ister", NorvelMap{{"filtre", NorvelMap{{"_silindi", true}}}}, {s1}, 1},
      {"filtre operatorle", NorvelMap{{"filtre", NorvelMap{{"veri.tutar", NorvelMap{{"$gte", 50.0}}}}}}, {b1, f1}, 2},
      {"filtre baska sistem", NorvelMap{{"tur", "fatura"}, {"filtre", NorvelMap{{"sistemId", "65a1b2c3d4e5f60718293a4b"}}}},
       {f1}, 1},
      {"sirala artan", NorvelMap{{"turler", NorvelListe{"hesap", "fatura", "borc"}}, {"sirala", NorvelMap{{"olusturulmaTarihi", 1.0}}}},
       {h1, f1, b1}, 3},
      {"limit ve skip", NorvelMap{{"turler", NorvelListe{"hesap", "fatura", "borc"}}, {"limit", 1.9}, {"skip", 1.2}}, {f1}, 3},
      {"limit sifir varsayilan", NorvelMap{{"turler", NorvelListe{"borc"}}, {"limit", 0.0}, {"skip", -1.0}}, {b1}, 1},
      {"hic kayit yok", NorvelMap{{"tur", "teklif"}}, {}, 0},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    z = listele(d.ek);
    EXPECT_EQ(idler(z), d.beklenen);
    EXPECT_EQ(*z.sonucMap().bul("toplam"), NorvelDeger(d.toplam));
    // An empty page is an empty array, never null.
    EXPECT_NE(z.sonucMap().bul("kayitlar")->liste(), nullptr);
  }
  z = listele(NorvelMap{{"limit", 2.9}});
  EXPECT_EQ(*z.sonucMap().bul("limit"), NorvelDeger(2.0));

  // JavaScript operators never reach the database.
  for (const char* f : {R"({"$where":"true"})", R"({"$or":[{"$where":"1"}]})",
                        R"({"$expr":{"$function":{"body":"x","args":[],"lang":"js"}}})"}) {
    SCOPED_TRACE(f);
    z = gonder(*istemci_, "/finans/kayit/listele", NorvelMap{{"sistemId", ben_.sistemId}, {"filtre", J(f)}});
    EXPECT_EQ(z.durum, 400);
    EXPECT_EQ(z.basliklar(), std::vector<std::string>{"filtre"});
  }
  // A filter the database refuses answers 500 with the command record.
  z = gonder(*istemci_, "/finans/kayit/listele",
             NorvelMap{{"sistemId", ben_.sistemId}, {"filtre", J(R"({"tur":{"$yok":1}})")}});
  EXPECT_EQ(z.durum, 500);
  EXPECT_EQ(z.hataKodu(), 50010000);
}

TEST_F(KayitHttp, Aggregate) {
  ekleId("hesap");
  ekleId("hesap");
  ekleId("fatura");
  auto topla = [&](const NorvelDeger& boruHatti) {
    return gonder(*istemci_, "/finans/kayit/aggregate", NorvelMap{{"sistemId", ben_.sistemId}, {"aggregate", boruHatti}});
  };
  Zarf z = topla(J(R"([{"$group":{"_id":"$tur","n":{"$sum":1}}},{"$sort":{"_id":1}}])"));
  ASSERT_EQ(z.durum, 200) << norvel::JsonYaz(z.govde);
  EXPECT_EQ(z.sonuc(), J(R"([{"_id":"fatura","n":1},{"_id":"hesap","n":2},{"_id":"sistem","n":1}])"));

  // Only non-objects: every non-deleted record of the system.
  z = topla(J(R"([1,"x"])"));
  ASSERT_EQ(z.durum, 200);
  EXPECT_EQ(z.sonuc().liste()->size(), 4u);
  // No result is an empty array.
  z = topla(J(R"([{"$match":{"tur":"teklif"}}])"));
  EXPECT_EQ(z.sonuc(), NorvelDeger(NorvelListe{}));

  struct Durum {
    const char* ad;
    const char* boruHatti;
    int durum;
  };
  const Durum kDurumlar[] = {
      {"bos", "[]", 400},
      {"dizi degil", R"({"$match":{}})", 400},
      {"lookup", R"([{"$lookup":{"from":"kullanicilar","localField":"sahipId","foreignField":"_id","as":"u"}}])", 400},
      {"facet icinde out", R"([{"$facet":{"a":[{"$out":"x"}]}}])", 400},
      {"where", R"([{"$match":{"$where":"true"}}])", 400},
      {"bilinmeyen asama", R"([{"$yok":{}}])", 500},
      {"iki operatorlu asama", R"([{"$match":{},"$limit":1}])", 500},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    z = topla(J(d.boruHatti));
    EXPECT_EQ(z.durum, d.durum);
    EXPECT_EQ(z.hataKodu(), d.durum == 400 ? 10010002 : 50010000);
    if (d.durum == 400) {
      EXPECT_EQ(z.basliklar(), std::vector<std::string>{"aggregate pipeline"});
    }
  }
}

TEST_F(KayitHttp, EszamanliGuncellemelerinHepsiSayilir) {
  const std::string id = ekleId("hesap");
  constexpr int kIsParcacigi = 4;
  constexpr int kTekrar = 10;
  std::vector<std::thread> isler;
  // Each thread signs in on its own connection with the same session cookie.
  const auto cerezler = istemci_->cerezler();
  for (int t = 0; t < kIsParcacigi; ++t) {
    isler.emplace_back([&] {
      auto istemci = sunucu_->istemci();
      istemci.cerezler() = cerezler;
      for (int i = 0; i < kTekrar; ++i) {
        Zarf z = gonder(istemci, "/finans/kayit/guncelle", NorvelMap{{"_id", id}, {"sistemId", ben_.sistemId}});
        EXPECT_EQ(z.durum, 200);
      }
    });
  }
  for (auto& t : isler) t.join();
  EXPECT_EQ(*getir(id).bul("_versiyon"), NorvelDeger(1.0 + kIsParcacigi * kTekrar));
}

}  // namespace
