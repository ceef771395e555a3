// Accounts against an attacker, over HTTPS against the real server: salted
// slow hashes and the upgrade of older ones, limits on guesses and sign-ups,
// cross-site requests, the cookie and the headers, session ids at rest, the
// store's file modes, password change and sign-out everywhere. Tests that
// read the store stop their server first (the embedded store serves one
// process) and open it themselves.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <barrier>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

#include "sistem/norvel_mongo/koleksiyon.h"
#include "sistem/norvel_mongo/oturum.h"
#include "sistem/parola/parola.h"
#include "tests/entegrasyon/finans_yardimci.h"
#include "tests/ortak/suit_sunucusu.h"

namespace {

using namespace finans_test;
using norvel_test::SunucuSecenek;
using norvel_test::TestSunucusu;

// secenek() hands this key to the server, and the test of the older hash feeds the same value to
// parola::HmacHex, so the digest it writes into the store is one that server can verify.
constexpr const char* kAnahtar = "hesap-guvenligi-anahtari-0123456789";

// The documents of one collection of a stopped server's database.
std::vector<NorvelMap> belgeler(const TestSunucusu& s, const std::string& koleksiyon) {
  // A failed open or query becomes an exception carrying the store's message, so it fails the test
  // instead of passing for an empty collection.
  auto ist = norvel_mongo::IstemciOlustur(s.veritabaniUri());
  if (!ist) throw std::runtime_error(ist.error().mesaj);
  auto kol = (*ist)->koleksiyon(s.veritabani(), koleksiyon);
  auto bulunan = kol->find(NorvelMap{}, norvel_mongo::BulSecenek{});
  if (!bulunan) throw std::runtime_error(bulunan.error().mesaj);
  return *bulunan;
}

// Reads the whole collection and compares names here. The match is returned by value because the
// list holding it ends with the loop. An unknown name throws, so callers can go straight to the
// fields of the result.
NorvelMap kullaniciBelgesi(const TestSunucusu& s, const std::string& ad) {
  for (auto& b : belgeler(s, "kullanicilar")) {
    if (*b.bul("kullaniciAdi") == NorvelDeger(ad)) return b;
  }
  throw std::runtime_error("kullanici yok: " + ad);
}

// The e-mail is derived from the user name, so a name from benzersizAd also gives an address of
// its own. Both password fields get the same value, since a differing repeat would be an error in
// itself.
NorvelMap uyeGovdesi(const std::string& ad, const std::string& parola) {
  return NorvelMap{{"ad", "Ayse"},     {"kullaniciAdi", ad},        {"eposta", ad + "@ornek.com"},
                   {"parola", parola}, {"parolaTekrar", parola}};
}

// A successful login leaves the session in the cookies of the client passed in, so later calls
// through the same client are signed in. Tests that need several sessions of one user use one
// client for each.
Zarf giris(norvel_test::Istemci& i, const std::string& ad, const std::string& parola) {
  return gonder(i, "/finans/giris-yap", NorvelMap{{"kullaniciAdi", ad}, {"parola", parola}});
}

// Serves as a probe for a live session: 200 while the client is signed in, 401 once its session
// has ended.
int aktifDurum(norvel_test::Istemci& i) { return gonder(i, "/finans/aktif-kullanici", NorvelMap{}).durum; }

// The key is set after the caller's settings are moved in, so it wins over an entry of the same
// name. A test that wants another key must change ayarlar on the returned value.
SunucuSecenek secenek(std::map<std::string, std::string> ayarlar = {}) {
  SunucuSecenek s;
  s.ayarlar = std::move(ayarlar);
  s.ayarlar["sifreleme_kiliti"] = kAnahtar;
  return s;
}

// Base64 without padding carries 6 bits a character: 22 characters hold a 16-byte salt (132 bits
// for 128) and 43 hold a 32-byte hash (258 for 256). The cost numbers are left open here, so the
// pattern fits servers with any cost.
const std::regex kArgon2Bicimi(R"(\$argon2id\$v=19\$m=\d+,t=\d+,p=\d+\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})");

TEST(HesapParola, AyniParolaFarkliTuzluOzetVarsayilanMaliyetle) {
  // The default cost, as an installation has it.
  TestSunucusu s(secenek({{"parola_bellek_kib", ""}, {"parola_gecis", ""}}));
  auto a = s.istemci();
  auto b = s.istemci();
  const std::string adA = benzersizAd("ayni-a"), adB = benzersizAd("ayni-b");
  ASSERT_EQ(gonder(a, "/finans/uye-ol", uyeGovdesi(adA, "ortak-parola")).durum, 201);
  ASSERT_EQ(gonder(b, "/finans/uye-ol", uyeGovdesi(adB, "ortak-parola")).durum, 201);
  s.durdur();
  const std::string ha = *kullaniciBelgesi(s, adA).bul("parola")->metin();
  const std::string hb = *kullaniciBelgesi(s, adB).bul("parola")->metin();
  EXPECT_NE(ha, hb) << "one password, two salts";
  for (const auto& h : {ha, hb}) {
    EXPECT_TRUE(std::regex_match(h, kArgon2Bicimi)) << h;
    // The pattern above accepts any cost; this prefix pins it. Argon2 counts memory in KiB, so
    // m=19456 is 19 MiB, with two passes and one lane.
    EXPECT_TRUE(h.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << h;
  }
}

// Three servers run in turn on one directory, each in its own block so that one is gone before the
// next opens the store. The first creates the user, the second accepts the old hash and replaces
// it, the third has another key.
TEST(HesapParola, EskiOzetGirisleYenilenirAnahtarHalaGerekli) {
  char kalip[] = "/tmp/norvel-hesap-XXXXXX";
  ASSERT_NE(mkdtemp(kalip), nullptr);
  SunucuSecenek sec = secenek();
  // A fixed directory lets the user outlive each server; the later blocks depend on finding the
  // same store.
  sec.calismaDizini = kalip;
  const std::string ad = benzersizAd("eski");
  {
    TestSunucusu s(sec);
    auto i = s.istemci();
    ASSERT_EQ(gonder(i, "/finans/uye-ol", uyeGovdesi(ad, "eski-parola")).durum, 201);
    s.durdur();
    // The user as an older server stored it: the keyed HMAC alone.
    auto ist = norvel_mongo::IstemciOlustur(s.veritabaniUri());
    ASSERT_TRUE(ist);
    auto kol = (*ist)->koleksiyon(s.veritabani(), "kullanicilar");
    auto yazilan = kol->updateOne(NorvelMap{{"kullaniciAdi", ad}},
                                  NorvelMap{{"$set", NorvelMap{{"parola", parola::HmacHex(kAnahtar, "eski-parola")}}}},
                                  false);
    // The filter must have matched the user. Otherwise the store would still hold the Argon2 hash
    // from the sign-up, and the next block would pass without meeting an old one.
    ASSERT_TRUE(yazilan && yazilan->eslesen == 1);
  }
  {
    TestSunucusu s(sec);
    auto i = s.istemci();
    // Tried first, while the stored value is still the bare HMAC, so the refusal covers the old
    // form too.
    EXPECT_EQ(giris(i, ad, "yanlis-parola").durum, 401);
    EXPECT_EQ(giris(i, ad, "eski-parola").durum, 200);
    EXPECT_EQ(giris(i, ad, "eski-parola").durum, 200) << "and again with the new form";
    s.durdur();
    // Read only after the logins: the sign-in with the right password is what turned the stored
    // HMAC into the Argon2 form.
    const std::string h = *kullaniciBelgesi(s, ad).bul("parola")->metin();
    EXPECT_TRUE(std::regex_match(h, kArgon2Bicimi)) << h;
  }
  {
    // Another key: the stored hash no longer matches the password.
    sec.ayarlar["sifreleme_kiliti"] = "baska-anahtar";
    TestSunucusu s(sec);
    auto i = s.istemci();
    EXPECT_EQ(giris(i, ad, "eski-parola").durum, 401);
  }
  std::filesystem::remove_all(kalip);
}

// Client addresses come from X-Forwarded-For: the tests' own connections are
// the trusted proxy.
class HesapSinir : public norvel_test::SuitSunucusu<HesapSinir> {
 public:
  // Small limits keep the tests short. With 3, the fourth try from one address at one name gets
  // 429, and 30 failures close an address whatever the names. The tests use addresses and names
  // apart from each other's, so counts left by one cannot disturb another.
  static void ayarla(SunucuSecenek& s) {
    s.ayarlar["guvenilir_vekiller"] = "127.0.0.1";
    s.ayarlar["giris_deneme_siniri"] = "3";
    s.ayarlar["giris_deneme_penceresi"] = "60";
    s.ayarlar["uye_olma_siniri"] = "3";
  }

 protected:
  // Unlike giris(), this returns the raw response, because the tests look at Retry-After and
  // set-cookie, and it sets the client address that the server counts by.
  static norvel_test::Yanit gir(norvel_test::Istemci& i, const std::string& adres, const std::string& ad,
                                const std::string& parola) {
    return i.istek("POST", "/finans/giris-yap",
                   norvel::JsonYaz(NorvelMap{{"kullaniciAdi", ad}, {"parola", parola}}),
                   {{"Content-Type", "application/json"}, {"X-Forwarded-For", adres}});
  }
};

// Follows one address and one account through the whole cycle: three failures, a wait of 1 second,
// another failure, a wait of 2 seconds, then a success that resets the count. The order matters,
// as each step builds on the count left by the one before.
TEST_F(HesapSinir, TahminlerYavaslatilir) {
  auto i = istemci();
  const std::string ad = benzersizAd("hedef");
  ASSERT_EQ(i.istek("POST", "/finans/uye-ol", norvel::JsonYaz(uyeGovdesi(ad, "dogru-parola")),
                    {{"Content-Type", "application/json"}, {"X-Forwarded-For", "198.51.100.1"}})
                .durum,
            201);
  const std::string saldirgan = "203.0.113.5";
  // The failure that reaches the limit is still an ordinary 401; the wait applies from the next
  // try on.
  for (int n = 0; n < 3; ++n) EXPECT_EQ(gir(i, saldirgan, ad, "yanlis-" + std::to_string(n)).durum, 401);

  // Throttled: the right password is not even looked at.
  norvel_test::Yanit y = gir(i, saldirgan, ad, "dogru-parola");
  ASSERT_EQ(y.durum, 429) << y.govde;
  EXPECT_EQ(y.baslik("Retry-After"), "1");
  // gir() returns a raw response, so the envelope is built by hand to reach the error code and the
  // messages.
  Zarf z{y.durum, *y.json().map()};
  EXPECT_EQ(z.hataKodu(), 10010020);
  EXPECT_NE(z.durumBlogu().bul("hatalar")->liste()->front().map()->bul("mesaj")->metin()->find("1 saniye"),
            std::string::npos);
  EXPECT_TRUE(y.basliklarHepsi("set-cookie").empty());

  // Another address is not affected.
  auto baska = istemci();
  // Failures are counted for the pair of address and name, so the owner can still sign in from
  // elsewhere while someone guesses at the account.
  EXPECT_EQ(gir(baska, "198.51.100.77", ad, "dogru-parola").durum, 200);

  // After the wait, one more guess; a wrong one doubles it.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(gir(i, saldirgan, ad, "yanlis-4").durum, 401);
  y = gir(i, saldirgan, ad, "dogru-parola");
  EXPECT_EQ(y.durum, 429);
  // The third failure set a wait of 1 second and the fourth doubles it to 2, so the sleep below is
  // 2100 ms.
  EXPECT_EQ(y.baslik("Retry-After"), "2");
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(gir(i, saldirgan, ad, "dogru-parola").durum, 200) << "the right password works after the wait";
  // A success clears the pair: the next failure is an ordinary 401.
  EXPECT_EQ(gir(i, saldirgan, ad, "yanlis-5").durum, 401);
  // Sent at once after a failure. Had the success not cleared the count, that failure would have
  // been the fifth and this login would get 429.
  EXPECT_EQ(gir(i, saldirgan, ad, "dogru-parola").durum, 200);
  EXPECT_NE(sunucu().stderrMetni().find("giris yavaslatildi"), std::string::npos);
  EXPECT_EQ(sunucu().stderrMetni().find("dogru-parola"), std::string::npos) << "no password in the log";
}

// Each name is new and fails once, so no pair comes near its limit of 3 and only the total for the
// address can stop the requests. With the limit at 3 that total is 30, so the 31st try gets 429.
TEST_F(HesapSinir, BirAdresCokAdDenerse) {
  auto i = istemci();
  const std::string adres = "203.0.113.9";
  // Ten times the limit of failures, each with another (unknown) name.
  for (int n = 0; n < 30; ++n) {
    ASSERT_EQ(gir(i, adres, benzersizAd("yok"), "parola-x").durum, 401) << n;
  }
  EXPECT_EQ(gir(i, adres, benzersizAd("yok"), "parola-x").durum, 429);
  EXPECT_EQ(gir(i, "203.0.113.10", benzersizAd("yok"), "parola-x").durum, 401);
}

TEST_F(HesapSinir, UyeOlmaAdresBasinaSinirli) {
  auto i = istemci();
  // Takes a fresh name on each call, so a refusal can only come from the count for the address and
  // not from a name already in use.
  auto uye = [&](const std::string& adres) {
    return i.istek("POST", "/finans/uye-ol", norvel::JsonYaz(uyeGovdesi(benzersizAd("uye"), "uye-parolasi")),
                   {{"Content-Type", "application/json"}, {"X-Forwarded-For", adres}});
  };
  for (int n = 0; n < 3; ++n) EXPECT_EQ(uye("192.0.2.50").durum, 201);
  norvel_test::Yanit y = uye("192.0.2.50");
  EXPECT_EQ(y.durum, 429);
  // atoi gives 0 for a missing or unreadable header, which the lower bound then rejects. The wait
  // runs to the end of an hour that began with the first sign-ups, so a few seconds of test time
  // leave it slightly under 3600.
  const int bekleme = std::atoi(y.baslik("Retry-After").c_str());
  EXPECT_GT(bekleme, 3500);
  EXPECT_LE(bekleme, 3600);
  EXPECT_EQ(uye("192.0.2.51").durum, 201) << "another address signs up";
}

// Four handler threads give one hashing slot and one place in its line: of
// logins sent at once, the others are told the server is busy at once
// instead of all holding handler threads, and other routes stay served.
TEST(HesapParola, GirisSeliMesgulCevaplanir) {
  TestSunucusu s(secenek({{"is_parcacigi_sayisi", "4"},
                          {"kullanici_basina_is_parcacigi", "4"},
                          {"guvenilir_vekiller", "127.0.0.1"},
                          {"parola_bellek_kib", "131072"}}));  // a slow hash: the logins overlap
  auto kayit = s.istemci();
  const std::string ad = benzersizAd("sel");
  ASSERT_EQ(gonder(kayit, "/finans/uye-ol", uyeGovdesi(ad, "sel-parolasi")).durum, 201);
  // If all eight arrive while the first hash is running, one is hashed, one waits and six get 503.
  // Timing may let more of them through, so the checks below ask for at least one of each kind
  // rather than exact counts.
  constexpr int kAdet = 8;
  // Both vectors have their full size before the threads start, and each thread writes only its
  // own element, so no lock is needed. They are read after the joins.
  std::vector<int> durumlar(kAdet);
  std::vector<std::string> bekleme(kAdet);
  std::vector<norvel_test::Istemci> istemciler;
  for (int n = 0; n < kAdet; ++n) istemciler.push_back(s.istemci());
  for (auto& i : istemciler) ASSERT_EQ(i.istek("GET", "/health").durum, 200);  // connected beforehand
  // Holds the threads until all eight are ready. Without it, early logins could finish before the
  // last thread had started, and nobody would find the server busy.
  std::barrier hazir(kAdet);
  std::vector<std::thread> isler;
  for (int n = 0; n < kAdet; ++n) {
    isler.emplace_back([&, n] {
      hazir.arrive_and_wait();
      // Each login comes from its own address and has the right password, so the limits on guesses
      // play no part and a refusal can only mean a busy server.
      norvel_test::Yanit y = istemciler[n].istek(
          "POST", "/finans/giris-yap", norvel::JsonYaz(NorvelMap{{"kullaniciAdi", ad}, {"parola", "sel-parolasi"}}),
          {{"Content-Type", "application/json"}, {"X-Forwarded-For", "198.51.100." + std::to_string(n + 1)}});
      durumlar[n] = y.durum;
      bekleme[n] = y.baslik("Retry-After");
    });
  }
  for (auto& t : isler) t.join();
  int basarili = 0, mesgul = 0;
  for (int n = 0; n < kAdet; ++n) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(durumlar[n] == 200 || durumlar[n] == 503) << durumlar[n];
    if (durumlar[n] == 200) ++basarili;
    if (durumlar[n] == 503) {
      ++mesgul;
      EXPECT_EQ(bekleme[n], "1");
    }
  }
  EXPECT_GE(basarili, 1);
  EXPECT_GE(mesgul, 1) << "more logins at once than slots and line";
  EXPECT_EQ(s.istemci().istek("GET", "/health").durum, 200);
}

class HesapHttp : public norvel_test::SuitSunucusu<HesapHttp> {
 public:
  static void ayarla(SunucuSecenek&) {}

 protected:
  // The server's own origin. The port is known only at run time, so the table below writes KENDI
  // and the loop puts this value in its place.
  static std::string kendi() { return "https://127.0.0.1:" + std::to_string(sunucu().port()); }
};

TEST_F(HesapHttp, CaprazSiteIstekleriReddedilir) {
  auto kurban = istemci();
  Kullanici k = uyeOl(kurban, "kurban");
  // Takes the records either as a list under "kayitlar" or as a bare list; any other shape counts
  // as 0.
  auto kayitSayisi = [&] {
    Zarf z = gonder(kurban, "/finans/kayit/listele", NorvelMap{{"sistemId", k.sistemId}, {"tur", "hesap"}});
    const NorvelDeger& s = z.sonuc();
    const NorvelMap* m = s.map();
    const NorvelDeger* l = m ? m->bul("kayitlar") : nullptr;
    const NorvelListe* liste = l ? l->liste() : (s.liste() ? s.liste() : nullptr);
    return liste ? liste->size() : 0u;
  };
  // Taken before the table runs, so records the new account already has do not matter.
  const std::size_t once = kayitSayisi();
  struct Durum {
    const char* ad;
    std::map<std::string, std::string> basliklar;
    const char* icerikTuru;
    int durum;
    const char* reddedilen;  // the origin the record names
  };
  // An origin is scheme, host and port, so the same host on port 1 is foreign. A Referer is cut
  // down to its origin: the path and query of the sample are not expected in the record.
  // Sec-Fetch-Site "cross-site" refuses a request even when its Origin is allowed, while a request
  // with none of these headers is accepted.
  const Durum kDurumlar[] = {
      {"baska kaynak", {{"Origin", "https://kotu.ornek"}}, "application/json", 403, "https://kotu.ornek"},
      {"ayni makine baska port", {{"Origin", "https://127.0.0.1:1"}}, "application/json", 403, "https://127.0.0.1:1"},
      {"duz metin form", {{"Origin", "https://kotu.ornek"}}, "text/plain", 403, "https://kotu.ornek"},
      {"null kaynak", {{"Origin", "null"}}, "application/json", 403, "null"},
      {"Origin yok, Referer baska", {{"Referer", "https://kotu.ornek/sayfa?x=1"}}, "application/json", 403,
       "https://kotu.ornek"},
      {"yalniz Sec-Fetch-Site", {{"Sec-Fetch-Site", "cross-site"}}, "application/json", 403, "cross-site"},
      {"izinli kaynak ama cross-site", {{"Origin", "https://localhost:4200"}, {"Sec-Fetch-Site", "cross-site"}},
       "application/json", 403, "https://localhost:4200"},
      {"izinli kaynak", {{"Origin", "https://localhost:4200"}}, "application/json", 201, nullptr},
      {"kendi kaynagi", {{"Origin", "KENDI"}, {"Sec-Fetch-Site", "same-origin"}}, "application/json", 201, nullptr},
      {"kendi Referer", {{"Referer", "KENDI/uygulama"}}, "application/json", 201, nullptr},
      {"baslik yok", {}, "application/json", 201, nullptr},
  };
  std::size_t eklenen = 0;
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    std::map<std::string, std::string> b{{"Content-Type", d.icerikTuru}};
    for (auto [ad, deger] : d.basliklar) {
      // Values without KENDI pass through unchanged; "KENDI/uygulama" becomes the server's origin
      // followed by /uygulama.
      b[ad] = std::regex_replace(deger, std::regex("KENDI"), kendi());
    }
    norvel_test::Yanit y = kurban.istek(
        "POST", "/finans/kayit/ekle",
        norvel::JsonYaz(NorvelMap{{"tur", "hesap"}, {"sistemId", k.sistemId}, {"veri", NorvelMap{{"ad", "x"}}}}), b);
    ASSERT_EQ(y.durum, d.durum) << y.govde;
    if (d.durum == 201) {
      ++eklenen;
      // Accepted rows must leave the loop body here: their reddedilen is null and may not reach
      // find().
      continue;
    }
    Zarf z{y.durum, *y.json().map()};
    EXPECT_EQ(*z.durumBlogu().bul("hata"), NorvelDeger(true));
    ASSERT_EQ(z.durumBlogu().bul("hatalar")->liste()->size(), 1u);
    EXPECT_EQ(z.hataKodu(), 10010021);
    const std::string mesaj = *z.durumBlogu().bul("hatalar")->liste()->front().map()->bul("mesaj")->metin();
    EXPECT_NE(mesaj.find(d.reddedilen), std::string::npos) << mesaj;
  }
  // Four rows expect 201 and seven expect 403, so the count must have grown by exactly 4. This
  // catches a request that is answered with 403 after its record was written.
  EXPECT_EQ(kayitSayisi(), once + eklenen) << "a refused request wrote nothing";
  EXPECT_NE(sunucu().stderrMetni().find("capraz site istegi reddedildi: kaynak=\"https://kotu.ornek\""),
            std::string::npos);

  // Login CSRF: a cross-site form cannot sign the browser in.
  auto tarayici = istemci();
  // The name and password are right, so the 403 can only come from the foreign origin, and no
  // session cookie may come with it.
  norvel_test::Yanit y = tarayici.istek(
      "POST", "/finans/giris-yap", norvel::JsonYaz(NorvelMap{{"kullaniciAdi", k.ad}, {"parola", "gizli-parola"}}),
      {{"Content-Type", "text/plain"}, {"Origin", "https://kotu.ornek"}});
  EXPECT_EQ(y.durum, 403);
  EXPECT_TRUE(y.basliklarHepsi("set-cookie").empty());
  // A sign-up from there creates nobody.
  const std::string ad = benzersizAd("sahte");
  y = tarayici.istek("POST", "/finans/uye-ol", norvel::JsonYaz(uyeGovdesi(ad, "sahte-parola")),
                     {{"Content-Type", "application/json"}, {"Origin", "https://kotu.ornek"}});
  EXPECT_EQ(y.durum, 403);
  // This login carries no Origin header and so passes the cross-site check; its 401 shows that the
  // account does not exist.
  EXPECT_EQ(giris(tarayici, ad, "sahte-parola").durum, 401);
}

TEST_F(HesapHttp, CerezVeGuvenlikBasliklari) {
  auto i = istemci();
  const std::string ad = benzersizAd("baslik");
  norvel_test::Yanit y = i.post("/finans/uye-ol", norvel::JsonYaz(uyeGovdesi(ad, "baslik-parola")));
  ASSERT_EQ(y.durum, 201);
  ASSERT_EQ(y.basliklarHepsi("set-cookie").size(), 1u);
  // regex_match covers the whole header, so an added, missing or reordered attribute fails. The 36
  // characters are the length of a hyphenated UUID, and 86400 seconds are one day.
  EXPECT_TRUE(std::regex_match(y.baslik("set-cookie"),
                               std::regex("nfsid=[0-9a-f-]{36}; max-age=86400; path=/; HttpOnly; Secure; SameSite=Lax")))
      << y.baslik("set-cookie");
  struct Durum {
    const char* ad;
    std::string method, yol;
    bool zarfli;
  };
  // zarfli marks the routes that answer with the JSON envelope, for which caching must be
  // forbidden. The other two headers are expected on every row, errors and unknown paths included.
  // The max-age of 31536000 seconds is 365 days.
  const Durum kDurumlar[] = {
      {"zarfli basari", "POST", "/finans/aktif-kullanici", true},
      {"zarfli hata", "POST", "/finans/yok", true},
      {"saglik", "GET", "/health", false},
      {"bulunamadi", "GET", "/yok", false},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    norvel_test::Yanit r = i.istek(d.method, d.yol, d.method == "POST" ? "{}" : "", {{"Content-Type", "application/json"}});
    EXPECT_EQ(r.baslik("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.baslik("Strict-Transport-Security"), "max-age=31536000");
    EXPECT_EQ(r.baslik("Cache-Control"), d.zarfli ? "no-store" : "");
  }
}

TEST(HesapHsts, KapatilabilirVeAyarDenetlenir) {
  TestSunucusu s(secenek({{"hsts", "kapali"}}));
  auto i = s.istemci();
  norvel_test::Yanit y = i.istek("GET", "/health");
  EXPECT_EQ(y.durum, 200);
  EXPECT_EQ(y.baslik("Strict-Transport-Security"), "");
  EXPECT_EQ(y.baslik("X-Content-Type-Options"), "nosniff");
  s.durdur();

  struct Durum {
    const char* ayar;
    const char* deger;
  };
  // Each row spoils one setting. In the proxy list the first entry is a valid address and the
  // second a host name, so a single bad entry is enough to refuse the whole value.
  const Durum kHatali[] = {{"hsts", "belki"}, {"guvenilir_vekiller", "10.0.0.1, vekil.ornek"},
                           {"parola_bellek_kib", "4"}, {"giris_deneme_siniri", "0"}};
  for (const auto& d : kHatali) {
    SCOPED_TRACE(d.ayar);
    const std::string dizin = s.calismaDizini();
    // The file is replaced for each row, so one bad value is at fault at a time. The stream is a
    // temporary and closes at the end of this statement, which puts the complete file on disk
    // before the server reads it.
    std::ofstream(dizin + "/norvel.env.json", std::ios::trunc)
        << "{\"sifreleme_kiliti\":\"k\",\"mongo_uri\":\"gomulu:veri\",\"cert_file\":\"server.crt\","
           "\"cert_key_file\":\"server.key\",\"port_as_string\":\"" << norvel_test::bosPort() << "\",\""
        << d.ayar << "\":\"" << d.deger << "\"}";
    // The server must refuse to start, and its message must name the setting so that an operator
    // can find it.
    auto sonuc = norvel_test::sunucuyuCalistir(dizin);
    EXPECT_EQ(sonuc.cikisKodu, 1);
    EXPECT_NE(sonuc.stderrMetni.find(d.ayar), std::string::npos) << sonuc.stderrMetni;
  }
}

TEST(HesapDepo, OturumKimligiAcikSaklanmazCerezsizCikisYazmaz) {
  TestSunucusu s(secenek());
  auto i = s.istemci();
  uyeOl(i, "oturum");
  // Kept before the logout, while the client still holds the cookie; the id is needed later to
  // search the store and to replay the ended session.
  const std::string id = i.cerezler().at("nfsid");
  // Signed out: one stored session document, naming nobody.
  ASSERT_EQ(gonder(i, "/finans/cikis-yap", NorvelMap{}).durum, 200);
  s.durdur();
  const std::vector<NorvelMap> once = belgeler(s, std::string(norvel_mongo::kOturumKoleksiyonu));
  ASSERT_EQ(once.size(), 1u);
  EXPECT_EQ(*once[0].bul("key"), NorvelDeger(norvel_mongo::OturumAnahtari(id)));
  // The whole document is searched as JSON, so the id would be found in any field and not only in
  // the key.
  for (const auto& b : once) EXPECT_EQ(norvel::JsonYaz(b).find(id), std::string::npos) << "the id is nowhere";

  // Restarted on the same store: logouts that sign nobody out write nothing.
  SunucuSecenek ayni = secenek();
  ayni.calismaDizini = s.calismaDizini();
  TestSunucusu t(ayni);
  auto cerezsiz = t.istemci();
  for (int n = 0; n < 1000; ++n) {
    // Emptied before each request, so every one of the 1000 logouts comes from a client without a
    // cookie. If a logout opened a session, the collection would grow.
    cerezsiz.cerezler().clear();
    ASSERT_EQ(gonder(cerezsiz, "/finans/cikis-yap", NorvelMap{}).durum, 200) << n;
  }
  auto cikmis = t.istemci();
  // Presents the id of the session that was signed out before the restart: a well-formed cookie
  // that no longer stands for a user.
  cikmis.cerezler()["nfsid"] = id;
  for (int n = 0; n < 10; ++n) ASSERT_EQ(gonder(cikmis, "/finans/cikis-yap", NorvelMap{}).durum, 200);
  EXPECT_TRUE(cerezsiz.cerezler().empty()) << "no cookie was ever sent";
  t.durdur();
  const std::vector<NorvelMap> sonra = belgeler(t, std::string(norvel_mongo::kOturumKoleksiyonu));
  ASSERT_EQ(sonra.size(), once.size());
  // Compares the full contents, so a changed field in the one old document would show as well as a
  // new document.
  EXPECT_EQ(norvel::JsonYaz(NorvelListe(sonra.begin(), sonra.end())),
            norvel::JsonYaz(NorvelListe(once.begin(), once.end())))
      << "the session collection is as it was";
}

TEST(HesapDepo, DosyaIzinleriVeOkunabilirAyarUyarisi) {
  namespace fs = std::filesystem;
  char kalip[] = "/tmp/norvel-izin-XXXXXX";
  ASSERT_NE(mkdtemp(kalip), nullptr);
  // A key that others may read; the settings file is written with the
  // default umask (0644).
  norvel_test::sertifikaYaz(kalip);
  fs::permissions(std::string(kalip) + "/server.key", fs::perms::owner_read | fs::perms::owner_write |
                                                          fs::perms::group_read | fs::perms::others_read);
  SunucuSecenek ilk = secenek();
  ilk.calismaDizini = kalip;
  TestSunucusu s(ilk);
  auto i = s.istemci();
  uyeOl(i, "izin");
  EXPECT_NE(s.stderrMetni().find("uyari: norvel.env.json baska kullanicilarca okunabilir"), std::string::npos)
      << s.stderrMetni();
  EXPECT_NE(s.stderrMetni().find("uyari: server.key baska kullanicilarca okunabilir"), std::string::npos);
  const std::string uri = s.veritabaniUri();
  s.durdur();
  // Only the embedded store keeps its files in a directory the test can inspect; with a server URI
  // the remaining checks have nothing to look at.
  if (!uri.starts_with("gomulu:")) {
    fs::remove_all(kalip);
    GTEST_SKIP() << "the store is a MongoDB server: no files of ours";
  }
  // "gomulu:" is seven characters long, and the rest of the URI is the directory of the store.
  const fs::path veri = uri.substr(7);
  // The directory must be 0700 and each file in it 0600. Masking with perms::all leaves out bits
  // that are not read, write or execute permissions or their set-id and sticky companions.
  EXPECT_EQ(fs::status(veri).permissions() & fs::perms::all, fs::perms::owner_all);
  int dosyalar = 0;
  for (const auto& g : fs::directory_iterator(veri)) {
    SCOPED_TRACE(g.path().string());
    ++dosyalar;
    EXPECT_EQ(g.status().permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
  // Guards the loop above, which would pass without a single check on an empty directory.
  EXPECT_GT(dosyalar, 0);

  // Closed to others, the files draw no warning.
  fs::permissions(s.calismaDizini() + "/norvel.env.json", fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(s.calismaDizini() + "/server.key", fs::perms::owner_read | fs::perms::owner_write);
  SunucuSecenek ayni = secenek();
  ayni.calismaDizini = s.calismaDizini();
  TestSunucusu t(ayni);
  EXPECT_EQ(t.istemci().istek("GET", "/health").durum, 200);
  EXPECT_EQ(t.stderrMetni().find("uyari:"), std::string::npos) << t.stderrMetni();
  t.durdur();
  fs::remove_all(kalip);
}

// Two clients hold sessions of one user. Refused changes come first and must leave both alive;
// then one client changes the password, which must end the other's session and retire the old
// password.
TEST_F(HesapHttp, ParolaDegistirmeDigerOturumlariBitirir) {
  auto a = istemci();
  Kullanici k = uyeOl(a, "degis");
  auto b = istemci();
  ASSERT_EQ(giris(b, k.ad, "gizli-parola").durum, 200);
  auto degistir = [&](norvel_test::Istemci& i, NorvelMap govde) { return gonder(i, "/finans/parola-degistir", govde); };

  struct Durum {
    const char* ad;
    NorvelMap govde;
    int durum;
    const char* baslik;
  };
  // Each row breaks one rule and names the single heading expected. "kisa" has 4 characters where
  // 8 are needed, and 1025 bytes are one over the limit. A wrong current password gives 401, while
  // faults in the form give 400.
  const Durum kHatalar[] = {
      {"mevcut yok", NorvelMap{{"yeniParola", "yeni-parola-1"}, {"yeniParolaTekrar", "yeni-parola-1"}}, 400,
       "Parola"},
      {"yeni kisa", NorvelMap{{"parola", "gizli-parola"}, {"yeniParola", "kisa"}, {"yeniParolaTekrar", "kisa"}}, 400,
       "Yeni Parola en az 8 karakter olmali"},
      {"yeni uzun",
       NorvelMap{{"parola", "gizli-parola"}, {"yeniParola", std::string(1025, 'u')},
                 {"yeniParolaTekrar", std::string(1025, 'u')}},
       400, "Yeni Parola en fazla 1024 bayt olabilir"},
      {"tekrar farkli",
       NorvelMap{{"parola", "gizli-parola"}, {"yeniParola", "yeni-parola-1"}, {"yeniParolaTekrar", "yeni-parola-2"}},
       400, "Yeni Parola Tekrar eslesmiyor"},
      {"mevcut yanlis",
       NorvelMap{{"parola", "yanlis-parola"}, {"yeniParola", "yeni-parola-1"}, {"yeniParolaTekrar", "yeni-parola-1"}},
       401, "Giris Hatasi"},
  };
  for (const auto& d : kHatalar) {
    SCOPED_TRACE(d.ad);
    Zarf z = degistir(a, d.govde);
    EXPECT_EQ(z.durum, d.durum) << norvel::JsonYaz(z.govde);
    // The whole list is compared, so a second error beside the expected one fails too.
    EXPECT_EQ(z.basliklar(), std::vector<std::string>{d.baslik});
  }
  EXPECT_EQ(aktifDurum(b), 200) << "a refused change ends nothing";
  auto oturumsuz = istemci();
  // Without a session there is no user whose password could be changed, so even a correct current
  // password gets 401.
  EXPECT_EQ(degistir(oturumsuz, NorvelMap{{"parola", "gizli-parola"}, {"yeniParola", "yeni-parola-1"},
                                          {"yeniParolaTekrar", "yeni-parola-1"}})
                .durum,
            401);

  Zarf z = degistir(a, NorvelMap{{"parola", "gizli-parola"}, {"yeniParola", "yeni-parola-1"},
                                 {"yeniParolaTekrar", "yeni-parola-1"}});
  ASSERT_EQ(z.durum, 200) << norvel::JsonYaz(z.govde);
  EXPECT_EQ(z.mesaj(), "Parola degistirildi");
  EXPECT_EQ(aktifDurum(a), 200) << "the session that changed it stays";
  EXPECT_EQ(aktifDurum(b), 401) << "every other session ended";
  // A client without cookies, so the two logins below are decided by the password alone.
  auto c = istemci();
  EXPECT_EQ(giris(c, k.ad, "gizli-parola").durum, 401);
  EXPECT_EQ(giris(c, k.ad, "yeni-parola-1").durum, 200);
  EXPECT_NE(sunucu().stderrMetni().find("parola degistirildi: kullanici=" + k.id), std::string::npos);
  EXPECT_EQ(sunucu().stderrMetni().find("yeni-parola-1"), std::string::npos);
}

TEST_F(HesapHttp, HerYerdenCikis) {
  auto a = istemci();
  Kullanici k = uyeOl(a, "hepsi");
  auto b = istemci();
  ASSERT_EQ(giris(b, k.ad, "gizli-parola").durum, 200);
  // The control: a session of a different user, which has to survive the sign-out everywhere at
  // the end.
  auto baskasi = istemci();
  uyeOl(baskasi, "baskasi");

  // An ordinary logout ends only its own session.
  auto c = istemci();
  ASSERT_EQ(giris(c, k.ad, "gizli-parola").durum, 200);
  ASSERT_EQ(gonder(c, "/finans/cikis-yap", NorvelMap{}).durum, 200);
  EXPECT_EQ(aktifDurum(c), 401);
  EXPECT_EQ(aktifDurum(a), 200);

  // The flag widens the logout from the calling session to all sessions of its user. Client b sent
  // nothing itself, so its 401 below shows that the server ended the session on its side.
  Zarf z = gonder(a, "/finans/cikis-yap", NorvelMap{{"tumOturumlar", true}});
  EXPECT_EQ(z.durum, 200);
  EXPECT_EQ(z.mesaj(), "Cikis yapildi");
  EXPECT_EQ(aktifDurum(a), 401);
  EXPECT_EQ(aktifDurum(b), 401);
  EXPECT_EQ(aktifDurum(baskasi), 200) << "another user's session lives on";
}

}  // namespace
