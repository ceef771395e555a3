// Systems over HTTPS against the real server on the embedded store: their
// lifecycle, their membership, and who may do what.

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cctype>
#include <map>
#include <regex>
#include <thread>

#include "tests/entegrasyon/finans_yardimci.h"

namespace {

using namespace finans_test;

// The writer's canonical text (keys sorted): the server answers in sorted
// key order, so comparing maps directly would compare orders too.
std::string ayniJson(const NorvelDeger& d) { return norvel::JsonYaz(d); }

class FsistemHttp : public IkiKullaniciliTest {
 protected:
  // The caller's listed systems, by identifier.
  static std::map<std::string, NorvelMap> liste(norvel_test::Istemci& i) {
    Zarf z = gonder(i, "/finans/sistem/listele", NorvelMap{});
    EXPECT_EQ(z.durum, 200);
    std::map<std::string, NorvelMap> m;
    if (const NorvelListe* l = z.sonuc().liste()) {
      for (const auto& s : *l) m[*s.map()->bul("_id")->metin()] = *s.map();
    }
    return m;
  }
  // The user's own stored document, as the active-user query shows it.
  static NorvelMap kullanici(norvel_test::Istemci& i) {
    Zarf z = gonder(i, "/finans/aktif-kullanici", NorvelMap{});
    EXPECT_EQ(z.durum, 200);
    return *z.sonucMap().bul("kullanici")->map();
  }
  static bool listedeVar(const NorvelMap& k, const std::string& id) {
    const NorvelListe* l = k.bul("sistemler")->liste();
    return l && std::find(l->begin(), l->end(), NorvelDeger(id)) != l->end();
  }
  static double versiyon(norvel_test::Istemci& i, const std::string& id) {
    auto m = liste(i);
    auto it = m.find(id);
    if (it == m.end()) throw std::runtime_error("sistem listede yok: " + id);
    return *it->second.bul("_versiyon")->sayi();
  }
  // A record route as the proof of access to a system (membership alone
  // decides there, deleted or not).
  static int kayitErisimi(norvel_test::Istemci& i, const std::string& sistemId) {
    return gonder(i, "/finans/kayit/ekle", NorvelMap{{"tur", "hesap"}, {"sistemId", sistemId}}).durum;
  }
  Zarf uyeEkle(const std::string& sistemId, const NorvelDeger& ad) {
    return gonder(*sahip_, "/finans/sistem/uye-ekle", NorvelMap{{"sistemId", sistemId}, {"uyeKullaniciAdi", ad}});
  }

  // A request that must be refused: sent by the member or by the owner, with
  // its status and its one error title.
  struct Ret {
    const char* ad;
    bool uyeGonderir;
    NorvelMap govde;
    int durum;
    const char* baslik;
  };
  void retlerDenetle(const std::string& yol, const std::vector<Ret>& durumlar) {
    for (const auto& d : durumlar) {
      SCOPED_TRACE(d.ad);
      Zarf z = gonder(d.uyeGonderir ? *uye_ : *sahip_, yol, d.govde);
      EXPECT_EQ(z.durum, d.durum);
      EXPECT_EQ(z.basliklar(), std::vector<std::string>{d.baslik});
    }
  }
};

TEST_F(FsistemHttp, OturumsuzHerAile401) {
  auto yabanci = sunucu_->istemci();
  const char* kYollar[] = {
      "/finans/aktif-kullanici", "/finans/sistem/olustur",  "/finans/sistem/listele",   "/finans/sistem/guncelle",
      "/finans/sistem/sil",      "/finans/sistem/uye-ekle", "/finans/sistem/uye-cikar", "/finans/kayit/ekle",
      "/finans/kayit/listele",   "/finans/senkron/push",    "/finans/senkron/pull",     "/finans/senkron/durum",
  };
  for (const char* yol : kYollar) {
    SCOPED_TRACE(yol);
    Zarf z = gonder(yabanci, yol, NorvelMap{{"sistemId", ben_.sistemId}, {"tur", "hesap"}});
    EXPECT_EQ(z.durum, 401);
    EXPECT_EQ(*z.durumBlogu().bul("kodu"), NorvelDeger(401.0));
    EXPECT_EQ(*z.durumBlogu().bul("hata"), NorvelDeger(true));
    EXPECT_EQ(*z.durumBlogu().bul("tamamlandi"), NorvelDeger(false));
    EXPECT_EQ(z.basliklar(), std::vector<std::string>{"Yetkisiz Erisim"});
    EXPECT_EQ(z.hataKodu(), 10010007);
    EXPECT_EQ(z.sonuc(), NorvelDeger());
  }
  // Nothing of the owner's changed on the way.
  EXPECT_EQ(versiyon(*sahip_, ben_.sistemId), 1.0);
}

TEST_F(FsistemHttp, OlusturVarsayilanlar) {
  struct Durum {
    const char* ad;
    std::string govde;
    const char* veri;
  };
  const Durum kDurumlar[] = {
      {"bos govde", "", R"({"ad":"Yeni Finans Sistemi","aciklama":"","renk":"#1890ff","ikon":"wallet"})"},
      {"ad sayi", R"({"ad":5,"aciklama":"x"})",
       R"({"ad":"Yeni Finans Sistemi","aciklama":"x","renk":"#1890ff","ikon":"wallet"})"},
      {"hepsi", R"({"ad":"Ev","aciklama":"Aile","renk":"#000000","ikon":"home"})",
       R"({"ad":"Ev","aciklama":"Aile","renk":"#000000","ikon":"home"})"},
      // Creation does not convert identifiers: the name stays a text.
      {"onaltilik ad", R"({"ad":"65a1b2c3d4e5f60718293a4b"})",
       R"({"ad":"65a1b2c3d4e5f60718293a4b","aciklama":"","renk":"#1890ff","ikon":"wallet"})"},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    Zarf z = gonderMetin(*sahip_, "/finans/sistem/olustur", d.govde);
    ASSERT_EQ(z.durum, 201);
    EXPECT_EQ(z.mesaj(), "Finans sistemi olusturuldu");
    EXPECT_EQ(*z.durumBlogu().bul("kodu"), NorvelDeger(201.0));
    const NorvelMap& s = z.sonucMap();
    const std::string id = *s.bul("_id")->metin();
    EXPECT_EQ(ayniJson(*s.bul("veri")), ayniJson(J(d.veri)));
    EXPECT_EQ(*s.bul("tur"), NorvelDeger("sistem"));
    EXPECT_EQ(*s.bul("sistemId"), NorvelDeger(id));
    EXPECT_EQ(*s.bul("sahipId"), NorvelDeger(ben_.id));
    EXPECT_EQ(*s.bul("uyeler"), NorvelDeger(NorvelListe{ben_.id}));
    EXPECT_EQ(*s.bul("_silindi"), NorvelDeger(false));
    EXPECT_EQ(*s.bul("_versiyon"), NorvelDeger(1.0));

    // Listed at once, read back from storage with the same contents, and
    // linked into the creator's own document.
    auto m = liste(*sahip_);
    ASSERT_TRUE(m.count(id));
    EXPECT_EQ(ayniJson(*m[id].bul("veri")), ayniJson(J(d.veri)));
    EXPECT_EQ(*m[id].bul("_versiyon"), NorvelDeger(1.0));
    EXPECT_TRUE(std::regex_match(*m[id].bul("guncellemeTarihi")->metin(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,3})?Z)")));
    const NorvelMap k = kullanici(*sahip_);
    EXPECT_TRUE(listedeVar(k, id));
    EXPECT_EQ(*k.bul("varsayilanSistemId"), NorvelDeger(ben_.sistemId));
  }
}

TEST_F(FsistemHttp, ListeBosIkenNull) {
  ASSERT_EQ(gonder(*uye_, "/finans/sistem/sil", NorvelMap{{"sistemId", o_.sistemId}}).durum, 200);
  norvel_test::Yanit y = uye_->post("/finans/sistem/listele", "");
  ASSERT_EQ(y.durum, 200);
  Zarf z{y.durum, *y.json().map()};
  EXPECT_EQ(z.sonuc(), NorvelDeger());
  EXPECT_EQ(z.mesaj(), "OK");
  EXPECT_EQ(*z.durumBlogu().bul("tamamlandi"), NorvelDeger(true));
}

TEST_F(FsistemHttp, GuncelleKurallari) {
  const std::string id = ben_.sistemId;
  ASSERT_EQ(uyeEkle(id, o_.ad).durum, 200);  // _versiyon 2

  struct Durum {
    const char* ad;
    bool uyeGonderir;   // else the owner
    std::string govde;  // SISTEM is replaced
    int durum;
    const char* baslik;  // first error title, "" on success
    const char* veri;    // veri afterwards
    double versiyon;     // afterwards
  };
  const char* kIlk =
      R"({"ad":"Kisisel Finans","aciklama":"Varsayilan finans sistemi","renk":"#1890ff","ikon":"wallet"})";
  const Durum kDurumlar[] = {
      {"sistemId yok", false, R"({"veri":{"ad":"x"}})", 400, "sistemId", kIlk, 2},
      {"sistemId 23 hane", false, R"({"sistemId":"65a1b2c3d4e5f60718293a4"})", 400, "sistemId", kIlk, 2},
      {"sistemId sayi", false, R"({"sistemId":5})", 400, "sistemId", kIlk, 2},
      {"olmayan sistem 404 degil 403", false, R"({"sistemId":"65a1b2c3d4e5f60718293a4b"})", 403, "Sistem Erisim Hatasi",
       kIlk, 2},
      {"veri olmadan", false, R"({"sistemId":"SISTEM"})", 200, "", kIlk, 3},
      {"veri metin", false, R"({"sistemId":"SISTEM","veri":"yeni ad"})", 200, "", kIlk, 4},
      {"yalniz ad, sahip olmayan uye", true, R"({"sistemId":"SISTEM","veri":{"ad":"Ortak"}})", 200, "",
       R"({"ad":"Ortak","aciklama":"Varsayilan finans sistemi","renk":"#1890ff","ikon":"wallet"})", 5},
      {"yeni uye alani, korunan alanlar yok sayilir", false,
       R"({"sistemId":"SISTEM","sahipId":"65a1b2c3d4e5f60718293a4b","_silindi":true,"uyeler":[],"veri":{"etiket":["a"]}})",
       200, "",
       R"({"ad":"Ortak","aciklama":"Varsayilan finans sistemi","renk":"#1890ff","ikon":"wallet","etiket":["a"]})", 6},
      {"buyuk harfli sistemId", false, R"({"sistemId":"BUYUK","veri":{"renk":"#fff"}})", 200, "",
       R"({"ad":"Ortak","aciklama":"Varsayilan finans sistemi","renk":"#fff","ikon":"wallet","etiket":["a"]})", 7},
  };
  std::string buyuk = id;
  for (char& k : buyuk) k = static_cast<char>(std::toupper(static_cast<unsigned char>(k)));
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    std::string govde = std::regex_replace(d.govde, std::regex("SISTEM"), id);
    govde = std::regex_replace(govde, std::regex("BUYUK"), buyuk);
    Zarf z = gonderMetin(d.uyeGonderir ? *uye_ : *sahip_, "/finans/sistem/guncelle", govde);
    EXPECT_EQ(z.durum, d.durum);
    if (d.durum == 200) {
      EXPECT_EQ(z.mesaj(), "Sistem guncellendi");
      EXPECT_EQ(z.sonuc(), NorvelDeger(true));
    } else {
      EXPECT_EQ(z.basliklar(), std::vector<std::string>{d.baslik});
    }
    auto m = liste(*sahip_);
    ASSERT_TRUE(m.count(id));
    EXPECT_EQ(ayniJson(*m[id].bul("veri")), ayniJson(J(d.veri)));
    EXPECT_EQ(*m[id].bul("_versiyon"), NorvelDeger(d.versiyon));
    EXPECT_EQ(*m[id].bul("sahipId"), NorvelDeger(ben_.id));
    EXPECT_EQ(*m[id].bul("_silindi"), NorvelDeger(false));
  }

  // A user who is no member is refused, and nothing changes.
  auto yabanci = sunucu_->istemci();
  uyeOl(yabanci, "yabanci");
  Zarf z = gonder(yabanci, "/finans/sistem/guncelle", NorvelMap{{"sistemId", id}, {"veri", NorvelMap{{"ad", "x"}}}});
  EXPECT_EQ(z.durum, 403);
  EXPECT_EQ(z.hataKodu(), 10010009);
  EXPECT_EQ(versiyon(*sahip_, id), 7.0);
}

TEST_F(FsistemHttp, SilmeYalnizcaSahip) {
  const std::string id = ben_.sistemId;
  ASSERT_EQ(uyeEkle(id, o_.ad).durum, 200);
  ASSERT_EQ(kayitErisimi(*sahip_, id), 201);

  Zarf red = gonder(*uye_, "/finans/sistem/sil", NorvelMap{{"sistemId", id}});
  EXPECT_EQ(red.durum, 403);
  EXPECT_EQ(red.basliklar(), std::vector<std::string>{"Sistem Erisim Hatasi"});
  EXPECT_EQ(red.hataKodu(), 10010009);
  EXPECT_TRUE(liste(*uye_).count(id));

  Zarf eksik = gonder(*sahip_, "/finans/sistem/sil", NorvelMap{{"sistemId", "yok"}});
  EXPECT_EQ(eksik.durum, 400);
  EXPECT_EQ(eksik.basliklar(), std::vector<std::string>{"sistemId"});

  Zarf sil = gonder(*sahip_, "/finans/sistem/sil", NorvelMap{{"sistemId", id}});
  EXPECT_EQ(sil.durum, 200);
  EXPECT_EQ(sil.mesaj(), "Sistem silindi");
  EXPECT_EQ(sil.sonuc(), NorvelDeger(true));

  // Hidden from every list, still in the users' documents, still reachable
  // through the record routes by its members only.
  EXPECT_FALSE(liste(*sahip_).count(id));
  EXPECT_FALSE(liste(*uye_).count(id));
  EXPECT_TRUE(listedeVar(kullanici(*sahip_), id));
  EXPECT_EQ(*kullanici(*sahip_).bul("varsayilanSistemId"), NorvelDeger(id));
  EXPECT_EQ(kayitErisimi(*sahip_, id), 201);
  EXPECT_EQ(kayitErisimi(*uye_, id), 201);
  auto yabanci = sunucu_->istemci();
  uyeOl(yabanci, "yabanci");
  EXPECT_EQ(kayitErisimi(yabanci, id), 403);

  // A deleted system can be deleted again and updated.
  EXPECT_EQ(gonder(*sahip_, "/finans/sistem/sil", NorvelMap{{"sistemId", id}}).durum, 200);
  EXPECT_EQ(gonder(*uye_, "/finans/sistem/guncelle", NorvelMap{{"sistemId", id}}).durum, 200);
}

TEST_F(FsistemHttp, UyeEkleKurallari) {
  const std::string id = ben_.sistemId;
  retlerDenetle(
      "/finans/sistem/uye-ekle",
      {
          {"sistemId yok", false, NorvelMap{{"uyeKullaniciAdi", o_.ad}}, 400, "sistemId"},
          {"ad yok", false, NorvelMap{{"sistemId", id}}, 400, "uyeKullaniciAdi"},
          {"ad bos", false, NorvelMap{{"sistemId", id}, {"uyeKullaniciAdi", ""}}, 400, "uyeKullaniciAdi"},
          {"ad sayi", false, NorvelMap{{"sistemId", id}, {"uyeKullaniciAdi", 5.0}}, 400, "uyeKullaniciAdi"},
          // Converted to an ObjectId before it is read, so never a name.
          {"ad 24 onaltilik", false, NorvelMap{{"sistemId", id}, {"uyeKullaniciAdi", "65a1b2c3d4e5f60718293a4b"}}, 400,
           "uyeKullaniciAdi"},
          {"sahip olmayan ekleyemez", true, NorvelMap{{"sistemId", id}, {"uyeKullaniciAdi", o_.ad}}, 403,
           "Sistem Erisim Hatasi"},
          {"bilinmeyen kullanici", false, NorvelMap{{"sistemId", id}, {"uyeKullaniciAdi", o_.ad + "-yok"}}, 404,
           "Bulunamadi"},
      });
  EXPECT_EQ(versiyon(*sahip_, id), 1.0);  // nothing was written
  Zarf bulunamadi = uyeEkle(id, o_.ad + "-yok");
  EXPECT_EQ(*(*bulunamadi.durumBlogu().bul("hatalar")->liste())[0].map()->bul("mesaj"),
            NorvelDeger("Kullanici bulunamadi"));

  // Adding twice: both succeed, both count, the arrays hold it once.
  for (int kez = 0; kez < 2; ++kez) {
    Zarf z = uyeEkle(id, o_.ad);
    EXPECT_EQ(z.durum, 200);
    EXPECT_EQ(z.mesaj(), "Uye eklendi");
    EXPECT_EQ(ayniJson(z.sonuc()), ayniJson(NorvelMap{{"kullaniciAdi", o_.ad}, {"uyeId", o_.id}}));
  }
  auto m = liste(*sahip_);
  EXPECT_EQ(*m[id].bul("uyeler"), NorvelDeger(NorvelListe{ben_.id, o_.id}));
  EXPECT_EQ(*m[id].bul("_versiyon"), NorvelDeger(3.0));
  const NorvelMap uye = kullanici(*uye_);
  EXPECT_EQ(std::count(uye.bul("sistemler")->liste()->begin(), uye.bul("sistemler")->liste()->end(), NorvelDeger(id)),
            1);

  // The member now lists the system and passes the record check, but still
  // cannot share it further.
  EXPECT_TRUE(liste(*uye_).count(id));
  EXPECT_EQ(kayitErisimi(*uye_, id), 201);
  auto ucuncu = sunucu_->istemci();
  Kullanici u = uyeOl(ucuncu, "ucuncu");
  Zarf red = gonder(*uye_, "/finans/sistem/uye-ekle", NorvelMap{{"sistemId", id}, {"uyeKullaniciAdi", u.ad}});
  EXPECT_EQ(red.durum, 403);

  // Adding the owner changes no array but still counts.
  EXPECT_EQ(uyeEkle(id, ben_.ad).durum, 200);
  m = liste(*sahip_);
  EXPECT_EQ(*m[id].bul("uyeler"), NorvelDeger(NorvelListe{ben_.id, o_.id}));
  EXPECT_EQ(*m[id].bul("_versiyon"), NorvelDeger(4.0));
}

TEST_F(FsistemHttp, UyeCikarKurallari) {
  const std::string id = ben_.sistemId;
  ASSERT_EQ(uyeEkle(id, o_.ad).durum, 200);  // _versiyon 2

  retlerDenetle(
      "/finans/sistem/uye-cikar",
      {
          {"sistemId yok", false, NorvelMap{{"uyeId", o_.id}}, 400, "sistemId"},
          // The owner check comes later, so a non-owner hears about uyeId first.
          {"uyeId yok, sahip olmayan", true, NorvelMap{{"sistemId", id}}, 400, "uyeId"},
          {"uyeId bicimsiz", false, NorvelMap{{"sistemId", id}, {"uyeId", "abc"}}, 400, "uyeId"},
          {"sahip olmayan cikaramaz", true, NorvelMap{{"sistemId", id}, {"uyeId", o_.id}}, 403, "Sistem Erisim Hatasi"},
          {"sahip kendini cikaramaz", false, NorvelMap{{"sistemId", id}, {"uyeId", ben_.id}}, 400,
           "Sahip kendini cikaramaz"},
      });
  auto m = liste(*sahip_);
  EXPECT_EQ(*m[id].bul("uyeler"), NorvelDeger(NorvelListe{ben_.id, o_.id}));
  EXPECT_EQ(*m[id].bul("_versiyon"), NorvelDeger(2.0));

  Zarf z = gonder(*sahip_, "/finans/sistem/uye-cikar", NorvelMap{{"sistemId", id}, {"uyeId", o_.id}});
  EXPECT_EQ(z.durum, 200);
  EXPECT_EQ(z.mesaj(), "Uye cikarildi");
  EXPECT_EQ(z.sonuc(), NorvelDeger(true));

  // Both sides are gone; the former member is refused on the records.
  m = liste(*sahip_);
  EXPECT_EQ(*m[id].bul("uyeler"), NorvelDeger(NorvelListe{ben_.id}));
  EXPECT_EQ(*m[id].bul("_versiyon"), NorvelDeger(3.0));
  EXPECT_FALSE(liste(*uye_).count(id));
  EXPECT_FALSE(listedeVar(kullanici(*uye_), id));
  EXPECT_EQ(kayitErisimi(*uye_, id), 403);

  // Removing someone who is no member is still a success that counts.
  EXPECT_EQ(gonder(*sahip_, "/finans/sistem/uye-cikar", NorvelMap{{"sistemId", id}, {"uyeId", o_.id}}).durum, 200);
  EXPECT_EQ(versiyon(*sahip_, id), 4.0);
}

// Concurrent changes of one system all count: the version grows with $inc
// in the store, not by read-then-write in the server.
TEST_F(FsistemHttp, EsZamanliGuncellemelerSayilir) {
  const std::string id = ben_.sistemId;
  ASSERT_EQ(uyeEkle(id, o_.ad).durum, 200);  // _versiyon 2
  constexpr int kTekrar = 10;
  std::barrier engel(2);
  std::vector<std::thread> isler;
  int basarili[2] = {0, 0};
  for (int t = 0; t < 2; ++t) {
    isler.emplace_back([&, t] {
      norvel_test::Istemci& i = t == 0 ? *sahip_ : *uye_;
      engel.arrive_and_wait();
      for (int n = 0; n < kTekrar; ++n) {
        NorvelMap govde{{"sistemId", id}, {"veri", NorvelMap{{"alan" + std::to_string(t), static_cast<double>(n)}}}};
        if (gonder(i, "/finans/sistem/guncelle", govde).durum == 200) ++basarili[t];
      }
    });
  }
  for (auto& is : isler) is.join();
  EXPECT_EQ(basarili[0] + basarili[1], 2 * kTekrar);
  auto m = liste(*sahip_);
  EXPECT_EQ(*m[id].bul("_versiyon"), NorvelDeger(2.0 + 2 * kTekrar));
  EXPECT_EQ(*m[id].bul("veri")->map()->bul("alan0"), NorvelDeger(kTekrar - 1.0));
  EXPECT_EQ(*m[id].bul("veri")->map()->bul("alan1"), NorvelDeger(kTekrar - 1.0));
}

}  // namespace
