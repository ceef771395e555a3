// The request pipeline, the envelope, the route frame and the cross-origin
// policy, seen from a client of the real server.

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "tests/ortak/suit_sunucusu.h"
#include "tests/ortak/test_sunucu.h"
#include "norvel_map/json.h"

namespace {

using norvel_test::Istemci;
using norvel_test::Yanit;

constexpr const char* kAlanAdi = "ornek.test";

// Passes itself to its base as the template argument, which lets the base use the static ayarla
// below without a virtual call. The tests take their clients from the inherited istemci().
class Temel : public norvel_test::SuitSunucusu<Temel> {
 public:
  static void ayarla(norvel_test::SunucuSecenek& secenek) { secenek.ayarlar["web_alan_adi"] = kAlanAdi; }
};

// Returns the text as a complete JSON string, quotes included; the raw strings in rotaYokZarfi
// leave no quotes around the places where it is inserted.
std::string jsonMetni(const std::string& s) {
  std::string cikti;
  norvel::JsonMetinYaz(s, cikti);
  return cikti;
}

// The finisher's envelope for a POST that reached no route.
std::string rotaYokZarfi(const std::string& mesaj, const std::string& yol) {
  return R"({"durum":{"kodu":200,"tamamlandi":false,"mesaj":)" + jsonMetni(mesaj) +
         R"(,"hata":true,"hatalar":[{"kategori":"Finans Sistem","kod":50010000,"baslik":"Komut Calistirilirken Hata",)"
         R"("mesaj":)" + jsonMetni(yol + " adresi tanimlanmamis") +
         R"(,"sistemMesaji":"\u003cnil\u003e","cozumler":{"kullanici":["Bir kac kere daha deneyin"],)"
         R"("yazilimci":["Request parametrelerini kontrol edin"]}}]},"sonuc":null})";
}

TEST_F(Temel, RotasizPostZarfAlir) {
  struct Durum {
    const char* hedef;  // request target
    const char* yol;    // the path the answer names
  };
  // The prefix is matched as plain text, not as a path segment: /finansXYZ gets the envelope just
  // as /finans/yok does. The query is dropped from the path the answer names, and one segment too
  // many after a real route counts as no route.
  const Durum durumlar[] = {
      {"/finans/yok", "/finans/yok"},
      {"/finans", "/finans"},
      {"/finans/", "/finans/"},
      {"/finans/yok?x=1", "/finans/yok"},
      {"/finansXYZ", "/finansXYZ"},
      {"/napi/anything", "/napi/anything"},
      {"/napi", "/napi"},
      {"/finans/kayit/ekle/fazla", "/finans/kayit/ekle/fazla"},
  };
  Istemci ist = istemci();
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.hedef);
    Yanit y = ist.post(d.hedef, R"({"a":1})");
    EXPECT_EQ(y.durum, 200);
    EXPECT_EQ(y.baslik("Content-Type"), "application/json");
    EXPECT_EQ(y.govde, rotaYokZarfi(std::string("Cannot POST ") + d.yol, d.yol));
  }
}

// The same path appears in two forms: the "Cannot POST" text turns & into &amp;, while the "adresi
// tanimlanmamis" text keeps it raw.
TEST_F(Temel, RotasizPostMesajindaHtmlKacisi) {
  Yanit y = istemci().post("/finans/a&b");
  EXPECT_EQ(y.durum, 200);
  EXPECT_EQ(y.govde, rotaYokZarfi("Cannot POST /finans/a&amp;b", "/finans/a&b"));
}

// The other side of RotasizPostZarfAlir: the envelope needs both a POST and a /finans or /napi
// prefix. A GET under the prefix, or a POST to /nap, one letter short of it, stays plain text. A
// known path asked with the wrong method gives 405, not 404, even under /finans.
TEST_F(Temel, SarilmayanIstekler) {
  struct Durum {
    const char* method;
    const char* hedef;
    int durum;
    const char* govde;
    const char* allow;  // nullptr: not checked
  };
  const Durum durumlar[] = {
      {"GET", "/finans/uye-ol", 405, "Method Not Allowed", "POST"},
      {"PUT", "/finans/giris-yap", 405, "Method Not Allowed", "POST"},
      {"POST", "/health", 405, "Method Not Allowed", "GET"},
      {"GET", "/yok", 404, "Cannot GET /yok", nullptr},
      {"POST", "/yok", 404, "Cannot POST /yok", nullptr},
      {"POST", "/nap", 404, "Cannot POST /nap", nullptr},
      {"GET", "/finans/yok", 404, "Cannot GET /finans/yok", nullptr},
      {"GET", "/napi/x", 404, "Cannot GET /napi/x", nullptr},
  };
  Istemci ist = istemci();
  for (const auto& d : durumlar) {
    SCOPED_TRACE(std::string(d.method) + " " + d.hedef);
    Yanit y = ist.istek(d.method, d.hedef);
    EXPECT_EQ(y.durum, d.durum);
    EXPECT_EQ(y.govde, d.govde);
    EXPECT_EQ(y.baslik("Content-Type"), "text/plain; charset=utf-8");
    if (d.allow) {
      // Searched rather than compared, so the header may list further methods beside the expected
      // one.
      EXPECT_NE(y.baslik("Allow").find(d.allow), std::string::npos) << y.baslik("Allow");
    }
  }
}

TEST_F(Temel, Saglik) {
  Istemci ist = istemci();
  // An allowed origin changes nothing: the route is outside the group.
  Yanit y = ist.istek("GET", "/health", "", {{"Origin", "https://localhost:4200"}});
  EXPECT_EQ(y.durum, 200);
  EXPECT_EQ(y.govde, R"({"durum":"calisiyor","servis":"norvel-finans"})");
  EXPECT_EQ(y.baslik("Content-Type"), "application/json");
  // 32 hex digits and 4 hyphens; IstekKimligi checks the format itself.
  EXPECT_EQ(y.baslik("X-Request-ID").size(), 36u);
  for (const char* ad : {"Access-Control-Allow-Origin", "Access-Control-Allow-Credentials",
                         "Access-Control-Expose-Headers", "Access-Control-Allow-Methods"}) {
    EXPECT_EQ(y.baslik(ad), "") << ad;
  }
  EXPECT_EQ(y.baslik("Server"), "");
  // The path matches without regard to case and trailing slash.
  EXPECT_EQ(ist.istek("GET", "/HEALTH/").govde, y.govde);
}

TEST_F(Temel, IstekKimligi) {
  Istemci ist = istemci();
  // Version 4 in lower case: the third group starts with 4 and the fourth with 8, 9, a or b.
  const std::regex uuid4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  struct Durum {
    const char* ad;
    const char* method;
    const char* hedef;
  };
  // One request for each way of answering: the envelope, a served route and the plain 404. The id
  // must not depend on which of them replies.
  const Durum durumlar[] = {
      {"zarfli", "POST", "/finans/yok"}, {"saglik", "GET", "/health"}, {"404", "GET", "/yok"}};
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    // A client's own id comes back unchanged, though it is no UUID.
    Yanit gelen = ist.istek(d.method, d.hedef, "", {{"X-Request-ID", "istemcinin-kimligi-42"}});
    EXPECT_EQ(gelen.baslik("X-Request-ID"), "istemcinin-kimligi-42");
    Yanit yeni1 = ist.istek(d.method, d.hedef);
    Yanit yeni2 = ist.istek(d.method, d.hedef);
    EXPECT_TRUE(std::regex_match(yeni1.baslik("X-Request-ID"), uuid4)) << yeni1.baslik("X-Request-ID");
    EXPECT_TRUE(std::regex_match(yeni2.baslik("X-Request-ID"), uuid4)) << yeni2.baslik("X-Request-ID");
    // Two requests from one client must differ, so the id belongs to the request and not to the
    // client.
    EXPECT_NE(yeni1.baslik("X-Request-ID"), yeni2.baslik("X-Request-ID"));
  }
}

constexpr const char* kMetodlar = "GET, POST, PUT, DELETE, PATCH, OPTIONS";
// The names are needed beside the "*": for requests with credentials browsers take "*" as a
// literal header name, not as a wildcard.
constexpr const char* kBasliklar = "*, Content-Type, Authorization, X-Sistem-Id";
constexpr const char* kGosterilen = "Content-Length, Content-Type";

TEST_F(Temel, OnUcusIzinliKaynaklar) {
  const std::string alan = kAlanAdi;
  const std::string izinli[] = {
      "https://localhost:4200", "https://localhost:444",   "https://localhost:450",
      "https://localhost:9010", "https://0.0.0.0:444",     "https://0.0.0.0:450",
      "https://" + alan + ":444", "https://" + alan + ":450", "https://" + alan + ":4200",
  };
  Istemci ist = istemci();
  for (const auto& kaynak : izinli) {
    SCOPED_TRACE(kaynak);
    Yanit y = ist.istek("OPTIONS", "/finans/kayit/ekle", "",
                        {{"Origin", kaynak},
                         {"Access-Control-Request-Method", "POST"},
                         {"Access-Control-Request-Headers", "content-type"}});
    EXPECT_EQ(y.durum, 204);
    EXPECT_EQ(y.govde, "");
    // The origin itself is echoed, never "*", since browsers reject "*" when credentials are
    // allowed.
    EXPECT_EQ(y.baslik("Access-Control-Allow-Origin"), kaynak);
    EXPECT_EQ(y.baslik("Access-Control-Allow-Credentials"), "true");
    EXPECT_EQ(y.baslik("Access-Control-Allow-Methods"), kMetodlar);
    EXPECT_EQ(y.baslik("Access-Control-Allow-Headers"), kBasliklar);
    EXPECT_EQ(y.baslik("Access-Control-Expose-Headers"), kGosterilen);
    EXPECT_EQ(y.baslik("Access-Control-Max-Age"), "");
    const std::string vary = y.baslik("Vary");
    // The answer varies with these request headers, so a cache must not reuse it for a request
    // where they differ.
    for (const char* v : {"Access-Control-Request-Method", "Access-Control-Request-Headers", "Origin"}) {
      EXPECT_NE(vary.find(v), std::string::npos) << vary;
    }
  }
}

TEST_F(Temel, OnUcusIzinsizKaynaklar) {
  const char* izinsiz[] = {
      "https://localhost:8080",          // right host, other port
      "http://localhost:4200",           // other scheme
      "https://localhost:4200/",         // trailing slash
      "https://finans.norvel.com.tr:444",  // the default domain, not the configured one
      "https://ornek.test",              // no port
      "null",
  };
  Istemci ist = istemci();
  for (const char* kaynak : izinsiz) {
    SCOPED_TRACE(kaynak);
    Yanit y = ist.istek("OPTIONS", "/finans/kayit/ekle", "",
                        {{"Origin", kaynak}, {"Access-Control-Request-Method", "POST"}});
    // A refused preflight has the same status as an accepted one. The refusal lies in the two
    // missing headers, on which the browser blocks the call; the methods, headers and expose lists
    // are still sent.
    EXPECT_EQ(y.durum, 204);
    EXPECT_EQ(y.baslik("Access-Control-Allow-Origin"), "");
    EXPECT_EQ(y.baslik("Access-Control-Allow-Credentials"), "");
    EXPECT_EQ(y.baslik("Access-Control-Allow-Methods"), kMetodlar);
    EXPECT_EQ(y.baslik("Access-Control-Allow-Headers"), kBasliklar);
    EXPECT_EQ(y.baslik("Access-Control-Expose-Headers"), kGosterilen);
  }
}

TEST_F(Temel, OnUcusOlmayanIstekler) {
  struct Durum {
    const char* ad;
    const char* method;
    const char* origin;  // nullptr: no Origin header
    const char* acao;    // expected Access-Control-Allow-Origin ("" absent)
    bool gosterilen;     // Access-Control-Expose-Headers present
    int durum;
  };
  // The first case shows that origins match without regard to case and that the lower-case form is
  // sent back, not the client's spelling. The 200 answers are the no-route envelope, since
  // /finans/yok has no route.
  const Durum durumlar[] = {
      {"buyuk harfli izinli kaynak", "POST", "HTTPS://LOCALHOST:4200", "https://localhost:4200", true, 200},
      {"alan adindaki kaynak", "POST", "https://ornek.test:450", "https://ornek.test:450", true, 200},
      // A POST from a refused origin is not served (403 in the envelope).
      {"izinsiz kaynak reddedilir", "POST", "https://localhost:8080", "", true, 403},
      {"kaynaksiz istek", "POST", nullptr, "", false, 200},
      // OPTIONS without Access-Control-Request-Method is not a preflight: it
      // goes on to the framework, which has no OPTIONS route.
      {"istek metodu olmayan OPTIONS", "OPTIONS", "https://localhost:4200", "", false, 404},
  };
  Istemci ist = istemci();
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    std::map<std::string, std::string> basliklar{{"Content-Type", "application/json"}};
    // Added only when given, because a missing Origin and an empty one are different requests.
    if (d.origin) basliklar["Origin"] = d.origin;
    Yanit y = ist.istek(d.method, "/finans/yok", "{}", basliklar);
    EXPECT_EQ(y.durum, d.durum);
    EXPECT_EQ(y.baslik("Access-Control-Allow-Origin"), d.acao);
    // Credentials are allowed exactly when an origin is named, so an empty acao expects both
    // headers to be absent.
    EXPECT_EQ(y.baslik("Access-Control-Allow-Credentials"), *d.acao ? "true" : "");
    EXPECT_EQ(y.baslik("Access-Control-Expose-Headers"), d.gosterilen ? kGosterilen : "");
    EXPECT_EQ(y.baslik("Access-Control-Allow-Methods"), "");
    // Expected even without an Origin header; otherwise a cache could hand that answer, which
    // lacks the cross-origin headers, to a page on an allowed origin.
    EXPECT_NE(y.baslik("Vary").find("Origin"), std::string::npos);
  }
}

// A body above the 10 MiB setting is still read in full: the credentials sit
// behind 12 MiB of padding, and the answer shows they were read (an unread
// body would answer 400 for missing fields).
TEST_F(Temel, OnIkiMiBGovdeKabulEdilir) {
  // 12 * 1024 * 1024 is 12,582,912 bytes of padding, against 10,485,760 for 10 MiB. The
  // credentials come last, so a body cut at the setting would lose them.
  std::string govde = R"({"dolgu":")" + std::string(12 * 1024 * 1024, 'a') +
                      R"(","kullaniciAdi":"boyle-biri-yok","parola":"x"})";
  Istemci ist = istemci();
  Yanit y = ist.post("/finans/giris-yap", govde);
  EXPECT_EQ(y.durum, 401);
  norvel::NorvelDeger zarf = y.json();
  ASSERT_NE(zarf.map(), nullptr);
  const norvel::NorvelMap* durum = zarf.map()->bul("durum")->map();
  ASSERT_NE(durum, nullptr);
  const norvel::NorvelListe* hatalar = durum->bul("hatalar")->liste();
  ASSERT_NE(hatalar, nullptr);
  // Checked with ASSERT, as the next line reads element 0.
  ASSERT_EQ(hatalar->size(), 1u);
  EXPECT_EQ(*(*hatalar)[0].map()->bul("kod"), norvel::NorvelDeger(10010006.0));

  // The same 12 MiB without a route: still the ordinary envelope.
  Yanit rotasiz = ist.post("/finans/yok", govde);
  EXPECT_EQ(rotasiz.durum, 200);
  EXPECT_EQ(rotasiz.govde, rotaYokZarfi("Cannot POST /finans/yok", "/finans/yok"));
}

}  // namespace
