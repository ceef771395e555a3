// Users over HTTPS against the real server on the embedded store: sign-up,
// login, logout, the active-user query and the session they share.

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cctype>
#include <functional>
#include <regex>
#include <thread>

#include "tests/entegrasyon/finans_yardimci.h"

namespace {

using namespace finans_test;

// The writer's canonical text (keys sorted): the server answers in sorted
// key order, so comparing maps directly would compare orders too.
std::string ayniJson(const NorvelDeger& d) { return norvel::JsonYaz(d); }

// Held as a double so it can be compared directly with what sayi() returns. The tables below
// expect this code for missing fields and also for a password mismatch, a bad length, a bad
// address and an e-mail already taken, so the code alone does not identify the error; the title
// beside it does.
constexpr double kBosAlanKodu = 10010002;

// Shared fixture. Tests get their clients from istemci() and keep one per simulated browser,
// because the signed-in state travels in the cookies that client holds. Names come from
// benzersizAd, since the tests of this class sign up against one running server.
class KullaniciHttp : public SunuculuTest {
 protected:
  // Tests rely on a new client starting without a session: calling this again is how they get a
  // signed-out visitor while an earlier client stays signed in.
  static norvel_test::Istemci istemci() { return sunucu_->istemci(); }

  // A complete sign-up body for `ad`, e-mail derived from the name.
  static NorvelMap uyeGovdesi(const std::string& ad, const std::string& parola = "Parola-1") {
    // The one password argument fills both fields, so the repetition check passes by default. The
    // default Parola-1 has exactly 8 characters, the shortest length sign-up accepts; a shorter
    // argument would turn an intended 201 into a 400.
    return NorvelMap{{"ad", "Ayse"},     {"soyad", "Yilmaz"},     {"kullaniciAdi", ad}, {"eposta", ad + "@ornek.com"},
                     {"parola", parola}, {"parolaTekrar", parola}};
  }
  // The tests use this as their probe for the session: 200 with a greeting when the client is
  // signed in, 401 when it is not.
  static Zarf aktif(norvel_test::Istemci& i) { return gonder(i, "/finans/aktif-kullanici", NorvelMap{}); }

};


// The error records of an envelope as (kod, baslik) pairs.
std::vector<std::pair<double, std::string>> kayitlar(const Zarf& z) {
  // Stays empty when "hatalar" is null, which is what a successful answer carries, so a 201 row
  // can simply expect {}. The order of the records is kept and therefore compared as well.
  std::vector<std::pair<double, std::string>> sonuc;
  // bul gives a null pointer for an absent key and is dereferenced here at once, so this helper is
  // for envelopes that do carry "hatalar", and for records that have both "kod" and "baslik".
  if (const NorvelListe* l = z.durumBlogu().bul("hatalar")->liste()) {
    for (const auto& h : *l) sonuc.emplace_back(*h.map()->bul("kod")->sayi(), *h.map()->bul("baslik")->metin());
  }
  return sonuc;
}

// Works on its own copy, so the caller's name is unchanged. Letters are converted byte by byte,
// which suits the ASCII names used here.
std::string buyukHarf(std::string s) {
  // toupper is undefined for negative values other than EOF, and char may be signed, hence the
  // step through unsigned char.
  for (char& k : s) k = static_cast<char>(std::toupper(static_cast<unsigned char>(k)));
  return s;
}

// The table pins the order of the sign-up checks: body shape, missing fields, password repetition,
// password length, e-mail format, then the lookups for a taken name and a taken e-mail. Missing
// fields are reported together; the later checks report the first failure alone. Rows that break
// two rules at once are there to prove the order, so repairing their second fault would make them
// useless.
TEST_F(KullaniciHttp, UyeOlDenetimSirasi) {
  auto i = istemci();
  const std::string mevcut = benzersizAd("mevcut");
  ASSERT_EQ(gonder(i, "/finans/uye-ol", uyeGovdesi(mevcut)).durum, 201);
  auto yabanci = istemci();  // every row below runs signed out

  // One unused name serves all the refused rows. That works because a refusal stores nothing; if a
  // row were accepted by mistake, later rows using this name could fail with 409 as a consequence.
  const std::string yeni = benzersizAd("yeni");
  // Bodies are raw text instead of a NorvelMap because several rows are empty, malformed or not a
  // JSON object, which a map could not express.
  struct Durum {
    const char* ad;
    std::string govde;  // raw body; MEVCUT and YENI are replaced
    int durum;
    std::vector<std::pair<double, std::string>> kayitlar;
  };
  // The body of the accepted row, without its braces. It has no "soyad", so that row also shows
  // that the surname may be left out.
  const std::string tam = R"("ad":"A","kullaniciAdi":"YENI","eposta":"YENI@ornek.com","parola":"parola-1","parolaTekrar":"parola-1")";
  // The accepted row must stay last: it signs the client in, and the rows before it are meant to
  // run signed out. Each length limit is crossed narrowly: "kisa-12" has 7 characters, and the
  // long password has 1025 bytes against a limit of 1024.
  const Durum kDurumlar[] = {
      {"bos govde", "", 400, {{kBosAlanKodu, "istek verisi"}}},
      {"dizi", R"([{"ad":"A"}])", 400, {{kBosAlanKodu, "istek verisi"}}},
      {"metin", R"("uye")", 400, {{kBosAlanKodu, "istek verisi"}}},
      {"bozuk JSON", R"({"ad":"A")", 400, {{kBosAlanKodu, "istek verisi"}}},
      {"hic alan yok",
       "{}",
       400,
       {{kBosAlanKodu, "Ad"}, {kBosAlanKodu, "Kullanici Adi"}, {kBosAlanKodu, "E-Posta"}, {kBosAlanKodu, "Parola"}}},
      {"metin olmayan degerler bos sayilir",
       R"({"ad":1,"kullaniciAdi":true,"eposta":null,"parola":{"a":1},"parolaTekrar":[]})",
       400,
       {{kBosAlanKodu, "Ad"}, {kBosAlanKodu, "Kullanici Adi"}, {kBosAlanKodu, "E-Posta"}, {kBosAlanKodu, "Parola"}}},
      {"yalniz eksikler",
       R"({"ad":"A","parola":"parola-1","parolaTekrar":"parola-1"})",
       400,
       {{kBosAlanKodu, "Kullanici Adi"}, {kBosAlanKodu, "E-Posta"}}},
      {"parola tekrari yok",
       R"({"ad":"A","kullaniciAdi":"YENI","eposta":"YENI@ornek.com","parola":"parola-1"})",
       400,
       {{kBosAlanKodu, "Parolalar eslesmiyor"}}},
      {"parola tekrari farkli",
       R"({"ad":"A","kullaniciAdi":"YENI","eposta":"YENI@ornek.com","parola":"parola-1","parolaTekrar":"parola-1 "})",
       400,
       {{kBosAlanKodu, "Parolalar eslesmiyor"}}},
      // The repetition is checked before the address.
      {"parola farkli ve e-posta bozuk",
       R"({"ad":"A","kullaniciAdi":"YENI","eposta":"bozuk","parola":"parola-1","parolaTekrar":"parola-2"})",
       400,
       {{kBosAlanKodu, "Parolalar eslesmiyor"}}},
      // Length: at least 8 characters (code points, not bytes), at most 1,024 bytes.
      {"parola kisa",
       R"({"ad":"A","kullaniciAdi":"YENI","eposta":"bozuk","parola":"kisa-12","parolaTekrar":"kisa-12"})",
       400,
       {{kBosAlanKodu, "Parola en az 8 karakter olmali"}}},
      {"parola 8 baytlik 4 karakter",
       R"({"ad":"A","kullaniciAdi":"YENI","eposta":"YENI@ornek.com","parola":"\u00e7\u00e7\u00e7\u00e7","parolaTekrar":"\u00e7\u00e7\u00e7\u00e7"})",
       400,
       {{kBosAlanKodu, "Parola en az 8 karakter olmali"}}},
      {"parola cok uzun",
       R"({"ad":"A","kullaniciAdi":"YENI","eposta":"YENI@ornek.com","parola":")" + std::string(1025, 'u') +
           R"(","parolaTekrar":")" + std::string(1025, 'u') + R"("})",
       400,
       {{kBosAlanKodu, "Parola en fazla 1024 bayt olabilir"}}},
      {"e-posta bozuk",
       R"({"ad":"A","kullaniciAdi":"YENI","eposta":"YENI@ornek","parola":"parola-1","parolaTekrar":"parola-1"})",
       400,
       {{kBosAlanKodu, "Gecersiz e-posta formati"}}},
      // The format check comes before the duplicate lookups.
      {"ad alinmis ama e-posta bozuk",
       R"({"ad":"A","kullaniciAdi":"MEVCUT","eposta":"x@y","parola":"parola-1","parolaTekrar":"parola-1"})",
       400,
       {{kBosAlanKodu, "Gecersiz e-posta formati"}}},
      {"ad alinmis",
       R"({"ad":"A","kullaniciAdi":"MEVCUT","eposta":"YENI@ornek.com","parola":"parola-1","parolaTekrar":"parola-1"})",
       409,
       {{10010005, "Kullanici Mevcut"}}},
      {"ad ve e-posta alinmis",
       R"({"ad":"A","kullaniciAdi":"MEVCUT","eposta":"MEVCUT@ornek.com","parola":"parola-1","parolaTekrar":"parola-1"})",
       409,
       {{10010005, "Kullanici Mevcut"}}},
      {"e-posta alinmis",
       R"({"ad":"A","kullaniciAdi":"YENI","eposta":"MEVCUT@ornek.com","parola":"parola-1","parolaTekrar":"parola-1"})",
       409,
       {{kBosAlanKodu, "Bu e-posta adresi zaten kullaniliyor"}}},
      // Names are compared exactly: another letter case is another user.
      {"buyuk harfli ad yeni kullanicidir", "{" + tam + "}", 201, {}},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    std::string govde = std::regex_replace(d.govde, std::regex("MEVCUT"), mevcut);
    // In the 201 row YENI becomes the upper-case form of the stored name, in the user name and in
    // the local part of the e-mail. Acceptance therefore shows that neither lookup folds case.
    // Other rows get the unused name.
    govde = std::regex_replace(govde, std::regex("YENI"), d.durum == 201 ? buyukHarf(mevcut) : yeni);
    norvel_test::Yanit y = yabanci.post("/finans/uye-ol", govde);
    // Fatal on purpose: the lines below take the body apart as an envelope, so a wrong status
    // stops here and prints the body instead.
    ASSERT_EQ(y.durum, d.durum) << y.govde;
    Zarf z{y.durum, *y.json().map()};
    // The status is repeated inside the envelope as "kodu" and has to agree with the HTTP status.
    // Numbers in a NorvelDeger are compared as doubles, hence the cast.
    EXPECT_EQ(*z.durumBlogu().bul("kodu"), NorvelDeger(static_cast<double>(d.durum)));
    EXPECT_EQ(*z.durumBlogu().bul("hata"), NorvelDeger(d.durum != 201));
    EXPECT_EQ(kayitlar(z), d.kayitlar);
    if (d.durum != 201) {
      // Nothing was written: no session was saved, no cookie was sent.
      EXPECT_TRUE(y.basliklarHepsi("set-cookie").empty());
      // A refusal carries "sonuc" as an explicit null; the key is present, since bul would
      // otherwise return a null pointer.
      EXPECT_EQ(*z.govde.bul("sonuc"), NorvelDeger());
    }
  }

  // The refused name's record names it.
  Zarf z = gonder(yabanci, "/finans/uye-ol", uyeGovdesi(mevcut));
  // The table compares only code and title, so the message text is checked separately here. The
  // client is signed in by now through the last row, and the taken name is still refused.
  const NorvelMap& kayit = *(*z.durumBlogu().bul("hatalar")->liste())[0].map();
  EXPECT_EQ(*kayit.bul("mesaj"), NorvelDeger(mevcut + " kodlu kullanici sistemde zaten mevcut"));
  // The key must be absent altogether, which is different from being present with a null value.
  EXPECT_EQ(kayit.bul("sistemMesaji"), nullptr);
}

// Exercises the address pattern through sign-up itself. Each row has its own user name, and that
// name also starts the address, so a refusal cannot come from a duplicate.
TEST_F(KullaniciHttp, EpostaDeseni) {
  struct Durum {
    std::string yerel;  // local part; the user name is prepended to keep it unique
    std::string alan;
    bool kabul;
  };
  // The accepted rows mark the edges of the pattern: dot, plus, hyphen, underscore and percent in
  // the local part, several domain labels, and a two-letter ending. "x.io" passes while "ornek.c"
  // fails, so the ending needs at least two letters.
  const Durum kDurumlar[] = {
      {".nokta+arti-tire", "alt-alan.ornek.com.tr", true},
      {"_%", "x.io", true},
      {"", "ornek", false},       // no dot after the at sign
      {"", "ornek.c", false},     // a single letter at the end
      {"", "örnek.com", false},   // non-ASCII letter in the domain
      {"ş", "ornek.com", false},  // non-ASCII letter in the local part
      {"", "ornek.com ", false},  // no trimming
  };
  auto i = istemci();
  for (const auto& d : kDurumlar) {
    const std::string ad = benzersizAd("posta");
    SCOPED_TRACE(ad + d.yerel + "@" + d.alan);
    NorvelMap govde = uyeGovdesi(ad);
    // Replaces the address that uyeGovdesi derived. The second row, for example, sends the
    // generated name followed by _%@x.io.
    govde.ayarla("eposta", ad + d.yerel + "@" + d.alan);
    Zarf z = gonder(i, "/finans/uye-ol", govde);
    if (d.kabul) {
      EXPECT_EQ(z.durum, 201);
    } else {
      EXPECT_EQ(z.durum, 400);
      EXPECT_EQ(z.basliklar(), std::vector<std::string>{"Gecersiz e-posta formati"});
    }
  }
}

TEST_F(KullaniciHttp, UyeOlCevabiVeOturum) {
  auto i = istemci();
  const std::string ad = benzersizAd("cevap");
  NorvelMap govde = uyeGovdesi(ad);
  // The surname is optional; it has to come back below as an empty string, not as null or a
  // missing key.
  govde.sil("soyad");
  norvel_test::Yanit y = i.post("/finans/uye-ol", norvel::JsonYaz(govde));
  ASSERT_EQ(y.durum, 201) << y.govde;
  // Searches the raw text for the quoted key, so a password field is caught at whatever depth it
  // appears in the answer.
  EXPECT_EQ(y.govde.find("\"parola\""), std::string::npos);

  // The cookie carries every attribute of the session store, and no others.
  const auto cerezler = y.basliklarHepsi("set-cookie");
  // Fatal, because the next check indexes the first element.
  ASSERT_EQ(cerezler.size(), 1u);
  EXPECT_TRUE(
      std::regex_match(cerezler[0], std::regex("nfsid=[0-9a-f-]{36}; max-age=86400; path=/; HttpOnly; Secure; SameSite=Lax")))
      << cerezler[0];

  Zarf z{y.durum, *y.json().map()};
  EXPECT_EQ(z.mesaj(), "Kayit basarili");
  EXPECT_EQ(*z.durumBlogu().bul("tamamlandi"), NorvelDeger(true));
  EXPECT_EQ(*z.durumBlogu().bul("hatalar"), NorvelDeger());
  const std::string sistemId = *z.sonucMap().bul("sistemId")->metin();
  const NorvelMap& k = *z.sonucMap().bul("kullanici")->map();
  std::vector<std::string> anahtarlar;
  // Collecting the keys in iteration order checks two things at once: no field is missing or
  // extra, and the order is sorted by byte, where the underscore of "_id" comes before the
  // lower-case letters.
  for (const auto& [a, _] : k) anahtarlar.push_back(a);
  EXPECT_EQ(anahtarlar, (std::vector<std::string>{"_id", "ad", "aktif", "eposta", "guncellemeTarihi", "kullaniciAdi",
                                                  "olusturulmaTarihi", "sistemler", "soyad", "varsayilanSistemId"}));
  EXPECT_TRUE(std::regex_match(*k.bul("_id")->metin(), std::regex("[0-9a-f]{24}")));
  EXPECT_EQ(*k.bul("soyad"), NorvelDeger(""));
  EXPECT_EQ(*k.bul("aktif"), NorvelDeger(true));
  // The new user belongs to exactly one system, the same one returned as "sistemId" and set as the
  // default.
  EXPECT_EQ(*k.bul("sistemler"), NorvelDeger(NorvelListe{sistemId}));
  EXPECT_EQ(*k.bul("varsayilanSistemId"), NorvelDeger(sistemId));
  // Clock readings of the request: an RFC 3339 text with the server's offset.
  const std::regex saat(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d))");
  EXPECT_TRUE(std::regex_match(*k.bul("olusturulmaTarihi")->metin(), saat));

  // Signed in without a separate login; the personal system is listed, with
  // dates read back from storage (UTC, milliseconds).
  Zarf a = aktif(i);
  ASSERT_EQ(a.durum, 200);
  EXPECT_EQ(a.mesaj(), "Hosgeldin Ayse");
  const NorvelMap& saklanan = *a.sonucMap().bul("kullanici")->map();
  EXPECT_EQ(*saklanan.bul("_id"), *k.bul("_id"));
  EXPECT_EQ(*saklanan.bul("varsayilanSistemId"), NorvelDeger(sistemId));
  const NorvelListe& sistemler = *a.sonucMap().bul("sistemler")->liste();
  ASSERT_EQ(sistemler.size(), 1u);
  const NorvelMap& sistem = *sistemler[0].map();
  EXPECT_EQ(*sistem.bul("_id"), NorvelDeger(sistemId));
  EXPECT_EQ(*sistem.bul("sahipId"), *k.bul("_id"));
  // Both sides go through the writer, because the literal is not in sorted order: it has "ad"
  // before "aciklama". Comparing the maps directly would fail on order alone.
  EXPECT_EQ(ayniJson(*sistem.bul("veri")),
            ayniJson(J(
                R"({"ad":"Kisisel Finans","aciklama":"Varsayilan finans sistemi","renk":"#1890ff","ikon":"wallet"})")));
  EXPECT_EQ(*sistem.bul("_versiyon"), NorvelDeger(1.0));
  EXPECT_TRUE(std::regex_match(*sistem.bul("olusturulmaTarihi")->metin(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,3})?Z)")));
  EXPECT_TRUE(std::regex_match(*saklanan.bul("guncellemeTarihi")->metin(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,3})?Z)")));

  // Signing up again on the same client switches it to the newer user.
  const std::string ikinci = benzersizAd("ikinci");
  NorvelMap ikinciGovde = uyeGovdesi(ikinci);
  ikinciGovde.ayarla("ad", "Mehmet");
  ASSERT_EQ(gonder(i, "/finans/uye-ol", ikinciGovde).durum, 201);
  EXPECT_EQ(aktif(i).mesaj(), "Hosgeldin Mehmet");
}

// Two sign-ups racing for one name both pass the lookups at times; the
// unique index lets exactly one insert through.
TEST_F(KullaniciHttp, EsZamanliAyniAd) {
  // Which request wins, and how the loser fails, depends on timing, so the race is repeated with a
  // new name each round to give both kinds of refusal a chance to occur.
  for (int tur = 0; tur < 20; ++tur) {
    SCOPED_TRACE("tur " + std::to_string(tur));
    const std::string ad = benzersizAd("yaris");
    std::barrier engel(2);
    // Each thread writes only the slot with its own index, and the slots are read after both
    // joins, so no lock is needed.
    norvel_test::Yanit yanitlar[2];
    std::vector<std::thread> isler;
    for (int t = 0; t < 2; ++t) {
      // t is captured by value because the loop changes it while the threads start. The remaining
      // captures are references to variables of this round, which outlive the threads thanks to
      // the joins.
      isler.emplace_back([&, t] {
        auto i = istemci();
        NorvelMap govde = uyeGovdesi(ad, "parola-" + std::to_string(t));
        // The addresses differ, so the user name is the only thing the two requests can collide
        // on. The passwords differ as well, which later reveals whose record was stored.
        govde.ayarla("eposta", ad + "-" + std::to_string(t) + "@ornek.com");
        const std::string metin = norvel::JsonYaz(govde);
        // Connected before the start line, so both requests leave together.
        i.istek("GET", "/health");
        engel.arrive_and_wait();
        yanitlar[t] = i.post("/finans/uye-ol", metin);
      });
    }
    for (auto& is : isler) is.join();

    // Stays -1 until a 201 is seen. A second 201 finds it already set and fails the check inside
    // the loop.
    int kazanan = -1;
    for (int t = 0; t < 2; ++t) {
      if (yanitlar[t].durum == 201) {
        EXPECT_EQ(kazanan, -1) << "iki kayit birden basarili";
        kazanan = t;
        continue;
      }
      Zarf z{yanitlar[t].durum, *yanitlar[t].json().map()};
      // The loser has two valid outcomes. If its lookup already sees the winner's record it gets
      // the ordinary 409; if both lookups came back empty, the unique index refuses its insert and
      // the answer is a 500.
      if (z.durum == 409) {
        EXPECT_EQ(z.basliklar(), std::vector<std::string>{"Kullanici Mevcut"});
      } else {
        ASSERT_EQ(z.durum, 500) << yanitlar[t].govde;
        EXPECT_EQ(*z.durumBlogu().bul("kodu"), NorvelDeger(500.0));
        const NorvelMap& kayit = *(*z.durumBlogu().bul("hatalar")->liste())[0].map();
        EXPECT_EQ(*kayit.bul("kod"), NorvelDeger(50010000.0));
        EXPECT_EQ(*kayit.bul("mesaj"), NorvelDeger("uye-ol adresi tanimlanmamis"));
        // The 500 record has to carry an underlying error text here, unlike a record whose system
        // message is the "<nil>" placeholder.
        EXPECT_NE(*kayit.bul("sistemMesaji"), NorvelDeger("<nil>"));
        EXPECT_TRUE(yanitlar[t].basliklarHepsi("set-cookie").empty());
      }
    }
    // Without a winner the sign-in checks below would have nothing to compare with, so the round
    // stops here.
    ASSERT_NE(kazanan, -1);
    // The stored user is the winner's: only its password signs in.
    auto i = istemci();
    for (int t = 0; t < 2; ++t) {
      Zarf z =
          gonder(i, "/finans/giris-yap", NorvelMap{{"kullaniciAdi", ad}, {"parola", "parola-" + std::to_string(t)}});
      // If thread 1 won, parola-0 must give 401 and parola-1 must give 200. A mixed record, with
      // one request's name and the other's password, would be noticed here.
      EXPECT_EQ(z.durum, t == kazanan ? 200 : 401);
    }
  }
}

// An unknown name and a wrong password must be indistinguishable.
TEST_F(KullaniciHttp, GirisHatalariAyniCevap) {
  auto kayit = istemci();
  const std::string ad = benzersizAd("giris");
  ASSERT_EQ(gonder(kayit, "/finans/uye-ol", uyeGovdesi(ad)).durum, 201);

  struct Durum {
    const char* ad;
    NorvelMap govde;
  };
  // The first row differs from the rest in naming a user that does not exist. The others probe
  // near misses: a trailing space is not trimmed, letter case matters, and the e-mail address is
  // not accepted in place of the name.
  const Durum kDurumlar[] = {
      {"bilinmeyen ad", NorvelMap{{"kullaniciAdi", ad + "-yok"}, {"parola", "Parola-1"}}},
      {"yanlis parola", NorvelMap{{"kullaniciAdi", ad}, {"parola", "Parola-2"}}},
      {"parola sonunda bosluk", NorvelMap{{"kullaniciAdi", ad}, {"parola", "Parola-1 "}}},
      {"ad buyuk harfle", NorvelMap{{"kullaniciAdi", buyukHarf(ad)}, {"parola", "Parola-1"}}},
      {"e-posta ile giris", NorvelMap{{"kullaniciAdi", ad + "@ornek.com"}, {"parola", "Parola-1"}}},
  };
  // The first row's body becomes the reference for the others. As the rows send different names
  // and passwords, anything echoed from the request, or changing per request, would break the
  // comparison.
  std::optional<std::string> ilkGovde;
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    // A new client per row, so that a session from an earlier row cannot influence the cookie
    // check or the 401 that follows.
    auto i = istemci();
    norvel_test::Yanit y = i.post("/finans/giris-yap", norvel::JsonYaz(d.govde));
    EXPECT_EQ(y.durum, 401);
    EXPECT_TRUE(y.basliklarHepsi("set-cookie").empty());
    if (!ilkGovde) {
      ilkGovde = y.govde;
      Zarf z{y.durum, *y.json().map()};
      EXPECT_EQ(kayitlar(z), (std::vector<std::pair<double, std::string>>{{10010006, "Giris Hatasi"}}));
      EXPECT_EQ(*z.durumBlogu().bul("kodu"), NorvelDeger(401.0));
    } else {
      EXPECT_EQ(y.govde, *ilkGovde);  // byte for byte
    }
    EXPECT_EQ(aktif(i).durum, 401);
  }
}

// Unlike sign-up, login reports one record for both fields, whichever is missing. An empty string,
// a value that is not text and a body that is not an object count as missing too, and the answer
// is 400 rather than the 401 for wrong credentials.
TEST_F(KullaniciHttp, GirisEksikAlanlar) {
  const char* kGovdeler[] = {
      "",
      "[1]",
      R"("ad")",
      "{}",
      R"({"kullaniciAdi":"a"})",
      R"({"parola":"p"})",
      R"({"kullaniciAdi":"","parola":"p"})",
      R"({"kullaniciAdi":"a","parola":5})",
  };
  auto i = istemci();
  for (const char* g : kGovdeler) {
    SCOPED_TRACE(g);
    Zarf z = gonderMetin(i, "/finans/giris-yap", g);
    EXPECT_EQ(z.durum, 400);
    EXPECT_EQ(kayitlar(z), (std::vector<std::pair<double, std::string>>{{kBosAlanKodu, "Kullanici adi ve parola"}}));
  }
}

TEST_F(KullaniciHttp, GirisCikisVeAktifKullanici) {
  // Both users share the tag but receive distinct names. The first keeps the given name Ayse from
  // uyeGovdesi and the second becomes Burak, so the greeting tells which of them the session
  // belongs to.
  const std::string ad1 = benzersizAd("akis");
  const std::string ad2 = benzersizAd("akis");
  {
    // Confined to its own block: the sign-ups leave this client signed in, while the flow below
    // needs one that has not signed in yet.
    auto k = istemci();
    ASSERT_EQ(gonder(k, "/finans/uye-ol", uyeGovdesi(ad1)).durum, 201);
    NorvelMap ikinci = uyeGovdesi(ad2);
    ikinci.ayarla("ad", "Burak");
    ASSERT_EQ(gonder(k, "/finans/uye-ol", ikinci).durum, 201);
  }

  auto i = istemci();
  // Logout needs no session and answers the same for anyone.
  Zarf cikis = gonder(i, "/finans/cikis-yap", NorvelMap{});
  EXPECT_EQ(cikis.durum, 200);
  EXPECT_EQ(cikis.mesaj(), "Cikis yapildi");
  EXPECT_EQ(cikis.sonuc(), NorvelDeger(true));

  Zarf yok = aktif(i);
  EXPECT_EQ(yok.durum, 401);
  EXPECT_EQ(kayitlar(yok), (std::vector<std::pair<double, std::string>>{{10010007, "Yetkisiz Erisim"}}));
  EXPECT_EQ(*yok.durumBlogu().bul("tamamlandi"), NorvelDeger(false));

  norvel_test::Yanit y =
      i.post("/finans/giris-yap", norvel::JsonYaz(NorvelMap{{"kullaniciAdi", ad1}, {"parola", "Parola-1"}}));
  ASSERT_EQ(y.durum, 200) << y.govde;
  EXPECT_EQ(y.govde.find("\"parola\""), std::string::npos);
  Zarf giris{y.durum, *y.json().map()};
  EXPECT_EQ(giris.mesaj(), "Giris basarili");
  EXPECT_EQ(*giris.sonucMap().bul("kullanici")->map()->bul("kullaniciAdi"), NorvelDeger(ad1));

  // Sent with an empty body on purpose, where aktif() sends {}. This query has to accept both.
  norvel_test::Yanit a = i.post("/finans/aktif-kullanici", "");
  EXPECT_EQ(a.durum, 200);
  EXPECT_EQ(a.govde.find("\"parola\""), std::string::npos);
  EXPECT_EQ(Zarf({a.durum, *a.json().map()}).mesaj(), "Hosgeldin Ayse");

  // A second login replaces the user of the session.
  ASSERT_EQ(gonder(i, "/finans/giris-yap", NorvelMap{{"kullaniciAdi", ad2}, {"parola", "Parola-1"}}).durum, 200);
  Zarf ikinci = aktif(i);
  EXPECT_EQ(ikinci.mesaj(), "Hosgeldin Burak");
  EXPECT_EQ(*ikinci.sonucMap().bul("kullanici")->map()->bul("kullaniciAdi"), NorvelDeger(ad2));

  // Logout signs the session out; the cookie still names a session.
  const std::string cerez = i.cerezler().at("nfsid");
  EXPECT_EQ(gonder(i, "/finans/cikis-yap", NorvelMap{}).durum, 200);
  EXPECT_EQ(i.cerezler().at("nfsid"), cerez);
  EXPECT_EQ(aktif(i).durum, 401);
  // The signed-out state has to hold for another endpoint as well, not just for the active-user
  // query.
  EXPECT_EQ(gonder(i, "/finans/sistem/listele", NorvelMap{}).durum, 401);
}

// A session identifier known before sign-in (planted in a browser, say)
// must never become a signed-in session.
TEST_F(KullaniciHttp, OturumKimligiGiristeDegisir) {
  const std::string ad = benzersizAd("sabit");
  {
    auto k = istemci();
    ASSERT_EQ(gonder(k, "/finans/uye-ol", uyeGovdesi(ad)).durum, 201);
  }
  struct Durum {
    const char* ad;
    std::string yol;
    // A function rather than a ready body, so it is built when the row runs. The sign-up row draws
    // a new user name at that moment; the login row reuses the user created above.
    std::function<NorvelMap()> govde;
  };
  // Login and sign-up both end in a signed-in session, so both have to issue a new identifier.
  const Durum kDurumlar[] = {
      {"giris", "/finans/giris-yap",
       [&] {
         return NorvelMap{{"kullaniciAdi", ad}, {"parola", "Parola-1"}};
       }},
      {"uye ol", "/finans/uye-ol", [&] { return uyeGovdesi(benzersizAd("sabit")); }},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    // The attacker obtains a stored, signed-out session...
    auto saldirgan = istemci();
    // Signing up and then logging out is what yields an identifier the server already knows but
    // which has no user, since logout leaves the cookie in place.
    ASSERT_EQ(gonder(saldirgan, "/finans/uye-ol", uyeGovdesi(benzersizAd("saldirgan"))).durum, 201);
    ASSERT_EQ(gonder(saldirgan, "/finans/cikis-yap", NorvelMap{}).durum, 200);
    const std::string eski = saldirgan.cerezler().at("nfsid");

    // ...and the victim signs in carrying that identifier.
    auto kurban = istemci();
    kurban.cerezler()["nfsid"] = eski;
    norvel_test::Yanit y = kurban.post(d.yol, norvel::JsonYaz(d.govde()));
    // Accepts both success codes, as login answers 200 and sign-up answers 201.
    ASSERT_LT(y.durum, 300) << y.govde;
    const auto setCookie = y.basliklarHepsi("set-cookie");
    ASSERT_EQ(setCookie.size(), 1u);
    EXPECT_TRUE(std::regex_match(setCookie[0],
                                 std::regex("nfsid=[0-9a-f-]{36}; max-age=86400; path=/; HttpOnly; Secure; SameSite=Lax")));
    const std::string yeni = kurban.cerezler().at("nfsid");
    EXPECT_NE(yeni, eski);

    EXPECT_EQ(aktif(kurban).durum, 200);
    // The new cookie alone is not enough: the old identifier must also remain signed out,
    // otherwise the first client would now share the second one's session.
    EXPECT_EQ(aktif(saldirgan).durum, 401);
  }
}

TEST_F(KullaniciHttp, AktifKullanicininSistemleri) {
  auto sahip = istemci();
  Kullanici ben = finans_test::uyeOl(sahip, "sahip");
  auto baska = istemci();
  Kullanici o = finans_test::uyeOl(baska, "baska");

  // A second own system and one shared by another user are listed too.
  Zarf olustur = gonder(sahip, "/finans/sistem/olustur", NorvelMap{{"ad", "Ikinci"}});
  ASSERT_EQ(olustur.durum, 201);
  const std::string ikinci = *olustur.sonucMap().bul("_id")->metin();
  ASSERT_EQ(
      gonder(baska, "/finans/sistem/uye-ekle", NorvelMap{{"sistemId", o.sistemId}, {"uyeKullaniciAdi", ben.ad}}).durum,
      200);

  // Asks the server again at each call, so the same lambda serves before and after the deletions.
  // A null list yields an empty vector.
  auto idler = [&] {
    std::vector<std::string> v;
    Zarf a = aktif(sahip);
    if (const NorvelListe* l = a.sonucMap().bul("sistemler")->liste()) {
      for (const auto& s : *l) v.push_back(*s.map()->bul("_id")->metin());
    }
    // The order of the systems is not part of what is tested; the expected list is sorted the same
    // way so that only membership counts.
    std::sort(v.begin(), v.end());
    return v;
  };
  std::vector<std::string> beklenen{ben.sistemId, ikinci, o.sistemId};
  std::sort(beklenen.begin(), beklenen.end());
  EXPECT_EQ(idler(), beklenen);

  // Deleted systems drop out; with none left the list is null.
  for (const auto& id : {ben.sistemId, ikinci}) {
    ASSERT_EQ(gonder(sahip, "/finans/sistem/sil", NorvelMap{{"sistemId", id}}).durum, 200);
  }
  EXPECT_EQ(idler(), std::vector<std::string>{o.sistemId});
  // The owner takes the member out, by user id here, whereas adding went by user name. This was
  // the last system left in the list.
  ASSERT_EQ(gonder(baska, "/finans/sistem/uye-cikar", NorvelMap{{"sistemId", o.sistemId}, {"uyeId", ben.id}}).durum,
            200);
  Zarf bos = aktif(sahip);
  EXPECT_EQ(bos.durum, 200);
  // Checked directly and not through idler(), which would return an empty vector for null and for
  // an empty list alike. The user still gets 200 with no systems at all.
  EXPECT_EQ(*bos.sonucMap().bul("sistemler"), NorvelDeger());
}

}  // namespace
