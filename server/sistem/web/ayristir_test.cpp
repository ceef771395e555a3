// The request text parsers: targets, percent-decoding, form and multipart
// bodies, cookies, header parameters, HTML escaping.

#include "sistem/web/internal/cekirdek.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace web::internal {
namespace {

TEST(Hedef, YolVeSorgu) {
  struct Durum {
    const char* hedef;
    const char* yol;
    const char* sorgu;
  };
  constexpr Durum kDurumlar[] = {
      {"/a/b?x=1&y=2", "/a/b", "x=1&y=2"},
      {"/a%20b", "/a%20b", ""},  // the raw path: never unescaped
      {"/a?", "/a", ""},
      {"/?x", "/", "x"},
      {"/a?x=1#parca", "/a", "x=1"},
      {"https://ornek.com:444/a/b?x=1", "/a/b", "x=1"},
      {"http://ornek.com", "/", ""},
      {"*", "*", ""},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.hedef);
    EXPECT_EQ(YolKismi(d.hedef), d.yol);
    EXPECT_EQ(SorguKismi(d.hedef), d.sorgu);
  }
}

TEST(Form, AlanBulVeCoz) {
  struct Durum {
    const char* metin;
    const char* anahtar;
    std::optional<std::string> beklenen;
  };
  const Durum kDurumlar[] = {
      {"a=1&b=2", "b", "2"},
      {"a=1&a=2", "a", "1"},                                  // the first value
      {"req_body=%7B%22x%22%3A1%7D", "req_body", R"({"x":1})"},
      {"a=b+c%2Bd", "a", "b c+d"},                            // '+' is a space, %2B a plus
      {"a%5B%5D=v", "a[]", "v"},                              // keys are decoded too
      {"a", "a", ""},                                         // key without '='
      {"a=", "a", ""},
      {"&&a=1&", "a", "1"},
      {"a=%zz%4", "a", "%zz%4"},                              // broken escapes stay
      {"ab=1", "a", std::nullopt},
      {"", "a", std::nullopt},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(std::string(d.metin) + " / " + d.anahtar);
    EXPECT_EQ(FormAlaniBul(d.metin, d.anahtar), d.beklenen);
  }
}

TEST(BaslikParametresi, TirnakVeBuyukHarf) {
  struct Durum {
    const char* deger;
    const char* ad;
    std::optional<std::string> beklenen;
  };
  const Durum kDurumlar[] = {
      {"multipart/form-data; boundary=abc", "boundary", "abc"},
      {"multipart/form-data; BOUNDARY=\"a b;c\"", "boundary", "a b;c"},
      {"form-data; name=\"x\\\"y\"; filename=\"f.txt\"", "name", "x\"y"},
      {"form-data; name=\"x\"; filename=\"f.txt\"", "filename", "f.txt"},
      {"form-data;name=alan", "name", "alan"},
      {"form-data; name=\"acik", "name", std::nullopt},  // unterminated quote
      {"form-data", "name", std::nullopt},
      {"form-data; filename=\"a\"", "name", std::nullopt},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.deger);
    EXPECT_EQ(BaslikParametresi(d.deger, d.ad), d.beklenen);
  }
  EXPECT_EQ(MedyaTuru(" Multipart/Form-Data ; boundary=x"), "multipart/form-data");
}

std::string parca(const std::string& sinir, const std::string& ad, const std::string& deger,
                  const std::string& ekBaslik = "") {
  return "--" + sinir + "\r\nContent-Disposition: form-data; name=\"" + ad + "\"" + ekBaslik + "\r\n\r\n" + deger +
         "\r\n";
}

TEST(CokParcali, GecerliGovdeler) {
  const std::string s = "SINIR";
  struct Durum {
    const char* ad;
    std::string govde;
    std::vector<std::pair<std::string, std::string>> beklenen;
  };
  const Durum kDurumlar[] = {
      {"iki alan", parca(s, "a", "1") + parca(s, "req_body", "{\"x\":1}") + "--SINIR--\r\n",
       {{"a", "1"}, {"req_body", "{\"x\":1}"}}},
      {"onsoz ve sonsoz yok sayilir", "onsoz\r\n" + parca(s, "a", "1") + "--SINIR--\r\nsonsoz",
       {{"a", "1"}}},
      {"icerikte benzer ayrac", parca(s, "a", "x\r\n--SINIRX\r\ny") + "--SINIR--",
       {{"a", "x\r\n--SINIRX\r\ny"}}},
      {"bos deger", parca(s, "a", "") + "--SINIR--", {{"a", ""}}},
      {"dosya parcasi deger degil",
       parca(s, "f", "icerik", "; filename=\"a.txt\"") + parca(s, "a", "1") + "--SINIR--",
       {{"a", "1"}}},
      {"yalniz LF satir sonlari",
       "--SINIR\nContent-Disposition: form-data; name=\"a\"\n\n1\n--SINIR--\n", {{"a", "1"}}},
      {"ayrac sonrasi bosluk", "--SINIR  \r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--SINIR--",
       {{"a", "1"}}},
      {"adsiz parca atlanir", "--SINIR\r\nContent-Type: text/plain\r\n\r\nx\r\n" + parca(s, "a", "1") + "--SINIR--",
       {{"a", "1"}}},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    auto sonuc = CokParcaliAyristir(s, d.govde);
    ASSERT_TRUE(sonuc.has_value());
    ASSERT_EQ(sonuc->size(), d.beklenen.size());
    for (std::size_t i = 0; i < d.beklenen.size(); ++i) {
      EXPECT_EQ((*sonuc)[i].ad, d.beklenen[i].first);
      EXPECT_EQ((*sonuc)[i].deger, d.beklenen[i].second);
    }
  }
}

TEST(CokParcali, BozukGovdeler) {
  const std::string s = "SINIR";
  struct Durum {
    const char* ad;
    std::string sinir;
    std::string govde;
  };
  const Durum kDurumlar[] = {
      {"ayrac yok", s, "a=1"},
      {"kapanis yok", s, parca(s, "a", "1")},
      {"bos satir yok", s, "--SINIR\r\nContent-Disposition: form-data; name=\"a\""},
      {"iki noktasiz baslik", s, "--SINIR\r\nbozuk baslik\r\n\r\n1\r\n--SINIR--"},
      {"bos sinir", "", parca("", "a", "1") + "----"},
      {"71 karakterlik sinir", std::string(71, 'x'), parca(std::string(71, 'x'), "a", "1")},
      {"cok buyuk baslik", s,
       "--SINIR\r\nContent-Disposition: form-data; name=\"a\"\r\nX: " + std::string(20000, 'y') +
           "\r\n\r\n1\r\n--SINIR--"},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    EXPECT_FALSE(CokParcaliAyristir(d.sinir, d.govde).has_value());
  }
}

TEST(CokParcali, ParcaSayisiSinirli) {
  std::string govde;
  for (int i = 0; i < 10'001; ++i) govde += parca("S", "a", "1");
  EXPECT_FALSE(CokParcaliAyristir("S", govde + "--S--").has_value());
}

TEST(Cerez, Bul) {
  struct Durum {
    const char* baslik;
    const char* ad;
    std::optional<std::string> beklenen;
  };
  const Durum kDurumlar[] = {
      {"nfsid=abc; tema=koyu", "nfsid", "abc"},
      {"tema=koyu;nfsid=abc", "nfsid", "abc"},
      {"nfsid=\"abc\"", "nfsid", "abc"},
      {"nfsid=a=b", "nfsid", "a=b"},
      {"NFSID=abc", "nfsid", std::nullopt},  // names are case-sensitive
      {"xnfsid=abc", "nfsid", std::nullopt},
      {"nfsid=", "nfsid", ""},
      {"", "nfsid", std::nullopt},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.baslik);
    EXPECT_EQ(CerezBul(d.baslik, d.ad), d.beklenen);
  }
}

TEST(Html, Kacis) {
  EXPECT_EQ(HtmlKacis("/<x>&\"'y"), "/&lt;x&gt;&amp;&#34;&#39;y");
  EXPECT_EQ(HtmlKacis("/finans/yok"), "/finans/yok");
}

TEST(YanitMetni, BasliklarVeGovde) {
  YanitVerisi y;
  y.durum = 201;
  y.basliklar = {{"Content-Type", "application/json"},
                 {"X-Kotu", "a\r\nSet-Cookie: x=1"},
                 {"Content-Length", "999"},
                 {"Set-Cookie", "a=1"},
                 {"Set-Cookie", "b=2"}};
  y.govde = "{}";
  std::string metin;
  YanitYaz(y, false, BaglantiBasligi::yok, metin);
  EXPECT_EQ(metin.rfind("HTTP/1.1 201 Created\r\nDate: ", 0), 0u);
  EXPECT_NE(metin.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(metin.find("\r\nX-Kotu: a  Set-Cookie: x=1\r\n"), std::string::npos);  // no header split
  EXPECT_NE(metin.find("\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n"), std::string::npos);
  EXPECT_NE(metin.find("\r\nContent-Length: 2\r\n\r\n{}"), std::string::npos);
  EXPECT_EQ(metin.find("999"), std::string::npos);
  EXPECT_EQ(metin.find("Connection"), std::string::npos);

  // HEAD: the length of the body that a GET would get, but no body.
  YanitYaz(y, true, BaglantiBasligi::kapat, metin);
  EXPECT_NE(metin.find("Content-Length: 2\r\nConnection: close\r\n\r\n"), std::string::npos);
  EXPECT_EQ(metin.substr(metin.size() - 4), "\r\n\r\n");

  // 204 carries neither a body nor a length; a body defaults to plain text.
  YanitVerisi bos{204, {}, "yok sayilir"};
  YanitYaz(bos, false, BaglantiBasligi::acikTut, metin);
  EXPECT_EQ(metin.find("Content-Length"), std::string::npos);
  EXPECT_NE(metin.find("Connection: keep-alive\r\n\r\n"), std::string::npos);
  EXPECT_EQ(metin.find("yok sayilir"), std::string::npos);
  YanitVerisi duz{200, {}, "metin"};
  YanitYaz(duz, false, BaglantiBasligi::yok, metin);
  EXPECT_NE(metin.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
}

}  // namespace
TEST(AktarimKodlamasi, YalnizSondaParcaliKabul) {
  struct Durum {
    const char* ad;
    std::vector<std::string_view> kodlamalar;
    bool uzunluk;
    bool kabul;
  };
  const Durum kDurumlar[] = {
      {"yok", {}, false, true},
      {"yok, uzunluklu", {}, true, true},
      {"chunked", {"chunked"}, false, true},
      {"buyuk harf", {"CHUNKED"}, false, true},
      {"gzip, chunked", {"gzip, chunked"}, false, true},
      {"iki satir", {"gzip", " chunked "}, false, true},
      {"chunked ve uzunluk", {"chunked"}, true, false},
      {"gzip", {"gzip"}, false, false},
      {"xchunked", {"xchunked"}, false, false},
      {"chunked, identity", {"chunked, identity"}, false, false},
      {"iki kez chunked", {"chunked, chunked"}, false, false},
      {"bos deger", {""}, false, false},
      {"parametreli kodlama", {"gzip;q=1, chunked"}, false, false},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    EXPECT_EQ(AktarimKodlamasiKabul(d.kodlamalar, d.uzunluk), d.kabul);
  }
}

}  // namespace web::internal
