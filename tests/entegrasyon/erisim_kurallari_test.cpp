// Who may do what to a system over HTTPS, through every route that can reach
// it: only the owner deletes a system; a record of type "sistem" is no
// system; and the settings that would end the start badly are refused.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/entegrasyon/finans_yardimci.h"

namespace {

using namespace finans_test;
namespace fs = std::filesystem;

constexpr std::int64_t kSistemErisimKodu = 10010009;

class ErisimKurallari : public IkiKullaniciliTest {
 protected:
  void SetUp() override {
    IkiKullaniciliTest::SetUp();
    // A shared system of the owner's with the member in it.
    Zarf olustur = gonder(*sahip_, "/finans/sistem/olustur", NorvelMap{{"ad", "Ortak"}});
    ASSERT_EQ(olustur.durum, 201);
    sistemId_ = *olustur.sonucMap().bul("_id")->metin();
    ASSERT_EQ(gonder(*sahip_, "/finans/sistem/uye-ekle", NorvelMap{{"sistemId", sistemId_}, {"uyeKullaniciAdi", o_.ad}})
                  .durum,
              200);
  }

  // A document as the record route reads it (deleted or not), by default in
  // the shared system.
  NorvelMap getirKayit(norvel_test::Istemci& i, const std::string& id, std::string sistem = "") {
    Zarf z = gonder(i, "/finans/kayit/getir",
                    NorvelMap{{"_id", id}, {"sistemId", sistem.empty() ? sistemId_ : sistem}});
    EXPECT_EQ(z.durum, 200) << norvel::JsonYaz(z.govde);
    return z.durum == 200 ? z.sonucMap() : NorvelMap{};
  }
  NorvelMap sistemBelgesi(norvel_test::Istemci& i) { return getirKayit(i, sistemId_); }
  static bool listede(norvel_test::Istemci& i, const std::string& id) {
    Zarf z = gonder(i, "/finans/sistem/listele", NorvelMap{});
    const NorvelListe* l = z.sonuc().liste();
    if (!l) return false;
    for (const auto& s : *l) {
      if (*s.map()->bul("_id") == NorvelDeger(id)) return true;
    }
    return false;
  }

  std::string sistemId_;
};

// A member who is not the owner cannot delete the system through the record
// routes: the request is refused as a whole and changes nothing.
TEST_F(ErisimKurallari, UyeSistemBelgesiniSilemez) {
  Zarf kayit = gonder(*uye_, "/finans/kayit/ekle", NorvelMap{{"tur", "hesap"}, {"sistemId", sistemId_}});
  ASSERT_EQ(kayit.durum, 201);
  const std::string kayitId = *kayit.sonucMap().bul("_id")->metin();
  const NorvelMap once = sistemBelgesi(*sahip_);

  struct Durum {
    const char* ad;
    NorvelMap govde;
  };
  const Durum kDurumlar[] = {
      {"_id", NorvelMap{{"_id", sistemId_}, {"sistemId", sistemId_}}},
      {"idler icinde", NorvelMap{{"idler", NorvelListe{kayitId, sistemId_}}, {"sistemId", sistemId_}}},
      {"_id kayit, idler sistem", NorvelMap{{"_id", kayitId}, {"idler", NorvelListe{sistemId_}}, {"sistemId", sistemId_}}},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    Zarf z = gonder(*uye_, "/finans/kayit/sil", d.govde);
    EXPECT_EQ(z.durum, 403) << norvel::JsonYaz(z.govde);
    ASSERT_EQ(z.basliklar().size(), 1u);
    EXPECT_EQ(z.hataKodu(), kSistemErisimKodu);
  }
  Zarf push = gonder(*uye_, "/finans/senkron/push",
                     NorvelMap{{"sistemId", sistemId_},
                               {"degisiklikler", NorvelListe{NorvelMap{{"islem", "sil"}, {"_id", sistemId_}},
                                                             NorvelMap{{"islem", "guncelle"}, {"_id", sistemId_}}}}});
  ASSERT_EQ(push.durum, 200);
  EXPECT_JSON_ESIT(*push.sonucMap().bul("hatalar"),
                   NorvelListe{"0: sil hatasi - finans sistemini yalnizca sahibi silebilir"});
  EXPECT_EQ(push.sonucMap().bul("basarili")->sayi(), 1) << "an update stays any member's right";

  // Nothing deleted: the record, the system for both, and only the push's
  // update counted on the system document.
  EXPECT_EQ(*getirKayit(*uye_, kayitId).bul("_silindi"), NorvelDeger(false));
  const NorvelMap sonra = sistemBelgesi(*sahip_);
  EXPECT_EQ(*sonra.bul("_silindi"), NorvelDeger(false));
  EXPECT_EQ(*sonra.bul("_versiyon")->sayi(), *once.bul("_versiyon")->sayi() + 1);
  EXPECT_TRUE(listede(*sahip_, sistemId_));
  EXPECT_TRUE(listede(*uye_, sistemId_));

  // The member's ordinary deletes still work.
  Zarf sil = gonder(*uye_, "/finans/kayit/sil", NorvelMap{{"_id", kayitId}, {"sistemId", sistemId_}});
  EXPECT_EQ(sil.durum, 200);
  EXPECT_EQ(sil.sonucMap().bul("silinen")->sayi(), 1);
}

// The owner keeps the record routes' way of deleting the system document.
TEST_F(ErisimKurallari, SahipSistemBelgesiniSilebilir) {
  Zarf sil = gonder(*sahip_, "/finans/kayit/sil", NorvelMap{{"idler", NorvelListe{sistemId_}}, {"sistemId", sistemId_}});
  EXPECT_EQ(sil.durum, 200) << norvel::JsonYaz(sil.govde);
  EXPECT_EQ(sil.sonucMap().bul("silinen")->sayi(), 1);
  EXPECT_FALSE(listede(*sahip_, sistemId_));

  // And through push, on the owner's personal system.
  Zarf push = gonder(*sahip_, "/finans/senkron/push",
                     NorvelMap{{"sistemId", ben_.sistemId},
                               {"degisiklikler", NorvelListe{NorvelMap{{"islem", "sil"}, {"_id", ben_.sistemId}}}}});
  ASSERT_EQ(push.durum, 200);
  EXPECT_EQ(push.sonucMap().bul("hatali")->sayi(), 0);
  EXPECT_FALSE(listede(*sahip_, ben_.sistemId));
}

// A record of type "sistem" added through the record routes names its
// creator as sahipId but is no system: every route that takes a system id
// answers for it as for an id that is not a system.
TEST_F(ErisimKurallari, SistemTurundeKayitSistemDegildir) {
  Zarf ekle = gonder(*sahip_, "/finans/kayit/ekle", NorvelMap{{"tur", "sistem"}, {"sistemId", ben_.sistemId}});
  ASSERT_EQ(ekle.durum, 201);
  const std::string sahte = *ekle.sonucMap().bul("_id")->metin();

  struct Durum {
    const char* yol;
    NorvelMap govde;
  };
  const Durum kDurumlar[] = {
      {"/finans/sistem/uye-ekle", NorvelMap{{"sistemId", sahte}, {"uyeKullaniciAdi", o_.ad}}},
      {"/finans/sistem/uye-cikar", NorvelMap{{"sistemId", sahte}, {"uyeId", o_.id}}},
      {"/finans/sistem/guncelle", NorvelMap{{"sistemId", sahte}, {"veri", NorvelMap{{"ad", "x"}}}}},
      {"/finans/sistem/sil", NorvelMap{{"sistemId", sahte}}},
      {"/finans/kayit/ekle", NorvelMap{{"tur", "hesap"}, {"sistemId", sahte}}},
      {"/finans/kayit/listele", NorvelMap{{"sistemId", sahte}}},
      {"/finans/senkron/pull", NorvelMap{{"sistemId", sahte}}},
      {"/finans/senkron/durum", NorvelMap{{"sistemId", sahte}}},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.yol);
    Zarf z = gonder(*sahip_, d.yol, d.govde);
    EXPECT_EQ(z.durum, 403) << norvel::JsonYaz(z.govde);
    ASSERT_EQ(z.basliklar().size(), 1u);
    EXPECT_EQ(z.hataKodu(), kSistemErisimKodu);
  }

  // Nobody lists it, and it stayed an ordinary, unchanged record of the
  // personal system.
  EXPECT_FALSE(listede(*sahip_, sahte));
  EXPECT_FALSE(listede(*uye_, sahte));
  Zarf aktif = gonder(*uye_, "/finans/aktif-kullanici", NorvelMap{});
  EXPECT_EQ(norvel::JsonYaz(aktif.sonuc()).find(sahte), std::string::npos);
  const NorvelMap kayit = getirKayit(*sahip_, sahte, ben_.sistemId);
  EXPECT_EQ(kayit.bul("uyeler"), nullptr);
  EXPECT_EQ(kayit.bul("_versiyon")->sayi(), 1);
  EXPECT_EQ(*kayit.bul("_silindi"), NorvelDeger(false));
}

// Settings that would end the start badly (an abort without a log line, or
// bodies silently refused that must be accepted) are refused at start with
// one line and status 1; the limits themselves are accepted.
TEST(AyarSinirlari, BaslangictaReddedilir) {
  const fs::path dizin = fs::temp_directory_path() / ("ayar_sinirlari_" + std::to_string(::getpid()));
  fs::remove_all(dizin);
  fs::create_directories(dizin);
  struct Durum {
    const char* ayar;
    const char* deger;
    const char* satir;  // the log line after its date
  };
  const Durum kDurumlar[] = {
      {"is_parcacigi_sayisi", "1025", "is_parcacigi_sayisi 1 ile 1024 arasinda olmali: \"1025\""},
      {"is_parcacigi_sayisi", "4294967312", "is_parcacigi_sayisi 1 ile 1024 arasinda olmali: \"4294967312\""},
      {"is_parcacigi_sayisi", "99999999999999999999999",
       "is_parcacigi_sayisi pozitif bir tam sayi olmali: \"99999999999999999999999\""},
      {"is_parcacigi_sayisi", "0", "is_parcacigi_sayisi pozitif bir tam sayi olmali: \"0\""},
      {"ag_parcacigi_sayisi", "257", "ag_parcacigi_sayisi 1 ile 256 arasinda olmali: \"257\""},
      {"ag_parcacigi_sayisi", "0", "ag_parcacigi_sayisi pozitif bir tam sayi olmali: \"0\""},
      {"govde_sert_siniri", "10485759",
       "govde_sert_siniri en az 10485760 olmali: \"10485759\""},
      {"govde_sert_siniri", "1", "govde_sert_siniri en az 10485760 olmali: \"1\""},
      {"kullanici_basina_is_parcacigi", "17", "kullanici_basina_is_parcacigi 1 ile 16 arasinda olmali: \"17\""},
      {"kullanici_basina_is_parcacigi", "0", "kullanici_basina_is_parcacigi pozitif bir tam sayi olmali: \"0\""},
      {"sorgu_zaman_asimi", "3601", "sorgu_zaman_asimi 1 ile 3600 arasinda olmali: \"3601\""},
      {"sorgu_zaman_asimi", "0", "sorgu_zaman_asimi pozitif bir tam sayi olmali: \"0\""},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(std::string(d.ayar) + "=" + d.deger);
    std::ofstream(dizin / "norvel.env.json")
        << R"({"sifreleme_kiliti":"test-anahtari","mongo_uri":"gomulu:veri","cert_file":"yok.crt",)"
        << "\"" << d.ayar << "\":\"" << d.deger << "\"}";
    auto sonuc = norvel_test::sunucuyuCalistir(dizin.string());
    EXPECT_EQ(sonuc.cikisKodu, 1);
    std::istringstream akis(sonuc.stderrMetni);
    std::vector<std::string> satirlar;
    for (std::string satir; std::getline(akis, satir);) satirlar.push_back(satir);
    ASSERT_EQ(satirlar.size(), 1u) << sonuc.stderrMetni;
    const std::string beklenen = std::string("Konfigurrasyon yuklenemedi:") + d.satir;
    ASSERT_GE(satirlar[0].size(), 20u);
    EXPECT_EQ(satirlar[0].substr(20), beklenen);  // after "YYYY/MM/DD hh:mm:ss "
  }
  fs::remove_all(dizin);

  // The lowest hard cap, and a single network thread, start and serve.
  norvel_test::SunucuSecenek secenek;
  secenek.ayarlar = {{"is_parcacigi_sayisi", "32"}, {"ag_parcacigi_sayisi", "1"}, {"govde_sert_siniri", "10485760"}};
  norvel_test::TestSunucusu sunucu(secenek);
  auto istemci = sunucu.istemci();
  EXPECT_EQ(istemci.istek("GET", "/health").durum, 200);
}

}  // namespace
