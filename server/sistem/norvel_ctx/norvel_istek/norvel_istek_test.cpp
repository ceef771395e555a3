#include "sistem/norvel_ctx/norvel_istek/norvel_istek.h"

#include <gtest/gtest.h>

#include "sistem/norvel_ctx/test_destek/sahte_ctx.h"

namespace {

using norvel_test_destek::SahteCtx;

TEST(Yeni, IstemciIp) {
  struct Durum {
    const char* ad;
    const char* xff;   // nullptr: header absent
    const char* xri;
    const char* es;
    const char* beklenen;
  };
  const Durum durumlar[] = {
      {"xff zincirinin ilki", "203.0.113.7, 10.0.0.1", nullptr, "10.9.9.9", "203.0.113.7"},
      {"xff tek", "203.0.113.7", nullptr, "10.9.9.9", "203.0.113.7"},
      {"xff bosluklar kirpilir", "  203.0.113.7 \t,10.0.0.1", nullptr, "10.9.9.9", "203.0.113.7"},
      {"xff virgulle baslar: bos", ",10.0.0.1", nullptr, "10.9.9.9", ""},
      {"xff ustun gelir", "203.0.113.7", "198.51.100.2", "10.9.9.9", "203.0.113.7"},
      {"bos xff: x-real-ip", "", "198.51.100.2", "10.9.9.9", "198.51.100.2"},
      {"x-real-ip de ilk parca", nullptr, "198.51.100.2, 1.1.1.1", "10.9.9.9", "198.51.100.2"},
      {"baslik yok: es adresi", nullptr, nullptr, "10.9.9.9", "10.9.9.9"},
      {"es adresi ilk iki noktada kesilir", nullptr, nullptr, "10.9.9.9:5555", "10.9.9.9"},
      // Taken as sent, never validated.
      {"gecersiz metin de kabul", "bir-sey", nullptr, "10.9.9.9", "bir-sey"},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    SahteCtx c;
    if (d.xff) c.basliklar["X-Forwarded-For"] = d.xff;
    if (d.xri) c.basliklar["x-real-ip"] = d.xri;
    c.esIp = d.es;
    norvel_istek::NorvelIstek istek = norvel_istek::Yeni(c);
    EXPECT_EQ(istek.Ip, d.beklenen);
    const auto* yerel = c.LocalAs<std::string>("ip_adresi");
    ASSERT_NE(yerel, nullptr);
    EXPECT_EQ(*yerel, d.beklenen);
  }
}

TEST(Yeni, NapiKomut) {
  struct Durum {
    const char* yol;
    const char* komut;
  };
  const Durum durumlar[] = {
      {"/napi/a/b", "/a/b"},
      {"/napi", ""},
      {"/napix", "x"},
      {"/NAPI/a", ""},
      {"/finans/kayit/ekle", ""},
      {"/finans/napi/a", ""},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.yol);
    SahteCtx c;
    c.path = d.yol;
    EXPECT_EQ(norvel_istek::Yeni(c).NapiKomut, d.komut);
  }
}

TEST(Yeni, GovdeYerelDegerleri) {
  norvel::NorvelMap nesne{{"a", norvel::NorvelDeger(1.0)}};
  norvel::NorvelListe dizi{norvel::NorvelDeger(nesne), norvel::NorvelDeger(2.0)};

  {
    SCOPED_TRACE("nesne");
    SahteCtx c;
    c.SetLocal("json", norvel::NorvelDeger(nesne));
    c.SetLocal("jsonTip", std::string("Object"));
    auto istek = norvel_istek::Yeni(c);
    ASSERT_TRUE(istek.Json.has_value());
    EXPECT_EQ(*istek.Json, nesne);
    EXPECT_FALSE(istek.JsonArray.has_value());
    EXPECT_EQ(istek.JsonTip, "Object");
  }
  {
    SCOPED_TRACE("dizi");
    SahteCtx c;
    c.SetLocal("jsonArray", dizi);
    c.SetLocal("jsonTip", std::string("Array"));
    auto istek = norvel_istek::Yeni(c);
    EXPECT_FALSE(istek.Json.has_value());
    ASSERT_TRUE(istek.JsonArray.has_value());
    EXPECT_EQ(*istek.JsonArray, dizi);
    EXPECT_EQ(istek.JsonTip, "Array");
  }
  {
    SCOPED_TRACE("metin govde Json'a girmez");
    SahteCtx c;
    c.SetLocal("json", norvel::NorvelDeger("metin"));
    c.SetLocal("jsonTip", std::string("Diger"));
    auto istek = norvel_istek::Yeni(c);
    EXPECT_FALSE(istek.Json.has_value());
    EXPECT_FALSE(istek.JsonArray.has_value());
    EXPECT_EQ(istek.JsonTip, "Diger");
  }
  {
    SCOPED_TRACE("yerel deger yok");
    SahteCtx c;
    auto istek = norvel_istek::Yeni(c);
    EXPECT_FALSE(istek.Json.has_value());
    EXPECT_FALSE(istek.JsonArray.has_value());
    EXPECT_EQ(istek.JsonTip, "");
    EXPECT_EQ(istek.Ip, "127.0.0.1");
  }
}

}  // namespace
