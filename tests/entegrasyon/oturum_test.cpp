// The session cookie as a browser sees it, through the real executable.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include "tests/entegrasyon/finans_yardimci.h"
#include "tests/ortak/test_sunucu.h"

namespace {

using finans_test::Zarf;
using finans_test::gonder;
using finans_test::SunuculuTest;

// The session id must be a lowercase version 4 UUID: the third group starts with 4 and the fourth
// with 8, 9, a or b. The attributes are matched in this exact order up to the end of the value, so
// an added, missing or reordered attribute fails the test.
const std::regex kOturumCerezi(
    "^nfsid=[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"
    "; max-age=86400; path=/; HttpOnly; Secure; SameSite=Lax$");

// Probe used by the tests below: 200 means the client's cookie leads to a signed-in user, 401
// means it does not.
int aktifKullaniciDurumu(norvel_test::Istemci& istemci) {
  return gonder(istemci, "/finans/aktif-kullanici", norvel::NorvelMap{}).durum;
}

class OturumHttp : public SunuculuTest {
 protected:
};

TEST_F(OturumHttp, KaydedilmeyenOturumCerezGondermez) {
  auto istemci = sunucu_->istemci();
  struct Durum {
    const char* ad;
    const char* yol;
    const char* method;
  };
  const Durum durumlar[] = {
      {"saglik", "/health", "GET"},
      {"aktif kullanici", "/finans/aktif-kullanici", "POST"},
      {"bilinmeyen yol", "/finans/yok", "POST"},
  };
  // All three requests go through one client, so the check after the loop covers any cookie stored
  // along the way.
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    auto y = istemci.istek(d.method, d.yol, "{}", {{"Content-Type", "application/json"}});
    EXPECT_TRUE(y.basliklarHepsi("set-cookie").empty()) << y.baslik("set-cookie");
  }
  EXPECT_TRUE(istemci.cerezler().empty());
}

TEST_F(OturumHttp, UyeOlmaCereziYazarVeOturumuAcar) {
  auto istemci = sunucu_->istemci();
  finans_test::uyeOl(istemci, "cerez");
  // Stops here if no cookie came back, so that the lookup below never works with an empty id.
  ASSERT_EQ(istemci.cerezler().count("nfsid"), 1u);
  const std::string id = istemci.cerezler()["nfsid"];

  // A refused login saves nothing and sends no cookie.
  auto y = istemci.post("/finans/giris-yap", "{}");
  EXPECT_EQ(y.durum, 400);
  EXPECT_TRUE(y.basliklarHepsi("set-cookie").empty());

  // The header itself, exactly: Secure, and no Domain or Expires.
  norvel_test::Istemci yeni = sunucu_->istemci();
  // A fresh user name keeps this sign-up from colliding with the first one, which would give
  // something other than 201.
  auto k = finans_test::benzersizAd("baslik");
  norvel::NorvelMap govde{{"ad", "A"},         {"kullaniciAdi", k},          {"eposta", k + "@ornek.com"},
                          {"parola", "p-123456"}, {"parolaTekrar", "p-123456"}};
  auto cevap = yeni.post("/finans/uye-ol", norvel::JsonYaz(govde));
  ASSERT_EQ(cevap.durum, 201) << cevap.govde;
  auto cerezler = cevap.basliklarHepsi("set-cookie");
  ASSERT_EQ(cerezler.size(), 1u);
  EXPECT_TRUE(std::regex_match(cerezler[0], kOturumCerezi)) << cerezler[0];
  EXPECT_EQ(aktifKullaniciDurumu(yeni), 200);

  // The first client must still be signed in after its refused login and after another user's
  // sign-up.
  EXPECT_EQ(aktifKullaniciDurumu(istemci), 200);
  EXPECT_EQ(istemci.cerezler()["nfsid"], id) << "reading a session does not renew its id";
}

// Logging out detaches the user but not the session: the cookie value stays the same while the
// user lookup turns from 200 to 401.
TEST_F(OturumHttp, CikistanSonraOturumKalirKullaniciBosalir) {
  auto istemci = sunucu_->istemci();
  finans_test::uyeOl(istemci, "cikis");
  const std::string id = istemci.cerezler()["nfsid"];
  Zarf z = gonder(istemci, "/finans/cikis-yap", norvel::NorvelMap{});
  EXPECT_EQ(z.durum, 200);
  EXPECT_EQ(istemci.cerezler()["nfsid"], id) << "logout keeps the session";
  EXPECT_EQ(aktifKullaniciDurumu(istemci), 401);
}

TEST_F(OturumHttp, GirisOncedenBilinenKimligiGecersizKilar) {
  // Against session fixation: the identifier a client had before signing in
  // never names the signed-in session.
  auto saldirgan = sunucu_->istemci();
  finans_test::uyeOl(saldirgan, "eski");
  // After signing out, this client still holds an id the server itself issued, which is a stronger
  // case than an invented one.
  gonder(saldirgan, "/finans/cikis-yap", norvel::NorvelMap{});
  const std::string bilinen = saldirgan.cerezler()["nfsid"];

  auto kurban = sunucu_->istemci();
  // Plants the known id before the sign-up, so the server has the chance to keep it. The sign-up
  // must issue another.
  kurban.cerezler()["nfsid"] = bilinen;
  auto k = finans_test::uyeOl(kurban, "kurban");
  EXPECT_NE(kurban.cerezler()["nfsid"], bilinen);
  EXPECT_EQ(aktifKullaniciDurumu(kurban), 200);
  EXPECT_EQ(aktifKullaniciDurumu(saldirgan), 401) << "the old identifier gives no session of " << k.ad;
}

TEST_F(OturumHttp, TaninmayanCerezOturumsuzSayilir) {
  struct Durum {
    const char* ad;
    std::string cerez;
  };
  // One id is well formed but was never issued, one has the wrong shape and one is 4000 characters
  // long. All must act like no session, giving 401, and must not block a later sign-up.
  const Durum durumlar[] = {
      {"hic verilmemis", "11111111-2222-4333-8444-555555555555"},
      {"bicimsiz", "x"},
      {"cok uzun", std::string(4000, 'a')},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    auto istemci = sunucu_->istemci();
    istemci.cerezler()["nfsid"] = d.cerez;
    EXPECT_EQ(aktifKullaniciDurumu(istemci), 401);
    finans_test::uyeOl(istemci, "yeni");
    EXPECT_NE(istemci.cerezler()["nfsid"], d.cerez);
    EXPECT_EQ(aktifKullaniciDurumu(istemci), 200);
  }
}

TEST(OturumYenidenBaslatma, OturumSunucuYenidenBaslayincaKalir) {
  std::string dizin = (std::filesystem::temp_directory_path() / "norvel_oturum_XXXXXX").string();
  // mkdtemp replaces the XXXXXX inside the string itself, so dizin holds the real directory name
  // only from here on and must be copied into the options afterwards.
  ASSERT_NE(::mkdtemp(dizin.data()), nullptr);
  norvel_test::SunucuSecenek secenek;
  secenek.calismaDizini = dizin;  // the same store for both starts
  // Both starts get the same fixed key, so the key cannot be what separates the two runs.
  secenek.ayarlar["sifreleme_kiliti"] = "sabit-anahtar";
  std::string id;
  {
    // The inner scope ends the first server before the second one opens the same directory.
    norvel_test::TestSunucusu ilk(secenek);
    auto istemci = ilk.istemci();
    finans_test::uyeOl(istemci, "kalici");
    id = istemci.cerezler()["nfsid"];
    ASSERT_FALSE(id.empty());
  }  // SIGKILL: no orderly shutdown, as in production
  {
    norvel_test::TestSunucusu ikinci(secenek);
    auto istemci = ikinci.istemci();
    // The new client starts without cookies, so the old id is handed over by hand.
    istemci.cerezler()["nfsid"] = id;
    EXPECT_EQ(aktifKullaniciDurumu(istemci), 200);
  }
  std::filesystem::remove_all(dizin);
}

}  // namespace
