#include "envfile/envfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "norvel_map/json.h"

namespace {

namespace fs = std::filesystem;
using Ciftler = std::map<std::string, std::string>;

struct DuzlestirmeDurumu {
  const char* ad;
  const char* json;
  Ciftler beklenen;
};

const DuzlestirmeDurumu kDuzlestirme[] = {
    {"ic ice nesne noktayla birlesir", R"({"port_as_string":"8443","mongo":{"uri":"x"}})",
     {{"port_as_string", "8443"}, {"mongo.uri", "x"}}},
    {"sayi metne doner", R"({"port_as_string":9010})", {{"port_as_string", "9010"}}},
    {"buyuk sayi us bicimiyle", R"({"n":1000000})", {{"n", "1e+06"}}},
    {"mantiksal, null ve dizi", R"({"a":true,"b":null,"c":[1,2],"d":false})",
     {{"a", "true"}, {"b", ""}, {"c", ""}, {"d", "false"}}},
    {"bastaki nokta silinir", R"({".x":"1"})", {{"x", "1"}}},
    {"iki noktanin yalniz biri silinir", R"({"..x":"1"})", {{".x", "1"}}},
    {"ic anahtardaki nokta kalir", R"({"a":{".b":"1"}})", {{"a..b", "1"}}},
    {"bos ic nesne hicbir sey vermez", R"({"a":{}})", {}},
    {"bos ic nesne digerlerini etkilemez", R"({"a":{},"b":"2"})", {{"b", "2"}}},
    {"derin ic ice", R"({"a":{"b":{"c":{"d":1.5}}}})", {{"a.b.c.d", "1.5"}}},
    {"bos ust anahtar haritada kalir", R"({"":"1","k":"v"})", {{"", "1"}, {"k", "v"}}},
    {"ayni ad: belgede sonraki kazanir", R"({"a.b":"1","a":{"b":"2"}})", {{"a.b", "2"}}},
    {"ayni anahtar iki kez: sonuncusu", R"({"k":"1","k":"2"})", {{"k", "2"}}},
    {"metin degismeden kalir", R"({"k":"  a=b \u00e7 "})", {{"k", "  a=b \xc3\xa7 "}}},
};

TEST(Unmarshal, Duzlestirme) {
  for (const auto& d : kDuzlestirme) {
    SCOPED_TRACE(d.ad);
    auto sonuc = envfile::Unmarshal(d.json);
    ASSERT_TRUE(sonuc.has_value()) << sonuc.error();
    EXPECT_EQ(*sonuc, d.beklenen);
  }
}

struct HataDurumu {
  const char* ad;
  const char* json;
  const char* beklenen;  // nullptr: the JSON reader's own error text
};

const HataDurumu kHatalar[] = {
    {"bos nesne", "{}", "empty env file loaded"},
    {"bosluklu bos nesne", " { } \n", "empty env file loaded"},
    {"null belge", "null", "empty env file loaded"},
    {"dizi", "[]", "json: cannot unmarshal list into the settings object"},
    {"dolu dizi", R"([{"a":1}])", "json: cannot unmarshal list into the settings object"},
    {"metin", R"("x")", "json: cannot unmarshal text into the settings object"},
    {"sayi", "5", "json: cannot unmarshal number into the settings object"},
    {"nesneden sonra metin", R"({"a":1} x)", nullptr},
    {"yarim nesne", R"({"a":)", nullptr},
    {"bos girdi", "", nullptr},
    {"tirnaksiz anahtar", "{a:1}", nullptr},
};

TEST(Unmarshal, Hatalar) {
  for (const auto& d : kHatalar) {
    SCOPED_TRACE(d.ad);
    auto sonuc = envfile::Unmarshal(d.json);
    ASSERT_FALSE(sonuc.has_value());
    if (d.beklenen) {
      EXPECT_EQ(sonuc.error(), d.beklenen);
    } else {
      auto okunan = norvel::JsonOku(d.json);
      ASSERT_FALSE(okunan.has_value());
      EXPECT_EQ(sonuc.error(), okunan.error().mesaj);
      EXPECT_FALSE(sonuc.error().empty());
    }
  }
}

struct SayiDurumu {
  double sayi;
  const char* beklenen;
};

const SayiDurumu kSayilar[] = {
    {9010, "9010"},
    {27017, "27017"},
    {100000, "100000"},
    {123456, "123456"},
    {999999, "999999"},
    {1000000, "1e+06"},
    {1234567, "1.234567e+06"},
    {123456789, "1.23456789e+08"},
    {0.5, "0.5"},
    {0.0001, "0.0001"},
    {0.00012345, "0.00012345"},
    {0.00001, "1e-05"},
    {1.5e-7, "1.5e-07"},
    {0, "0"},
    {-0.0, "-0"},
    {-1, "-1"},
    {-1000000, "-1e+06"},
    {-0.25, "-0.25"},
    {3.14159, "3.14159"},
    {1234.5, "1234.5"},
    {0.1 + 0.2, "0.30000000000000004"},
    {1e21, "1e+21"},
    {1e100, "1e+100"},
    {5e-324, "5e-324"},
    {1.7976931348623157e308, "1.7976931348623157e+308"},
    {9007199254740993.0, "9.007199254740992e+15"},
};

TEST(ConvertAnyToString, Sayilar) {
  for (const auto& d : kSayilar) {
    SCOPED_TRACE(d.beklenen);
    EXPECT_EQ(envfile::ConvertAnyToString(norvel::NorvelDeger(d.sayi)), d.beklenen);
  }
}

TEST(ConvertAnyToString, DigerTurler) {
  struct Durum {
    const char* ad;
    norvel::NorvelDeger deger;
    const char* beklenen;
  };
  const Durum durumlar[] = {
      {"metin", norvel::NorvelDeger("abc"), "abc"},
      {"bos metin", norvel::NorvelDeger(""), ""},
      {"true", norvel::NorvelDeger(true), "true"},
      {"false", norvel::NorvelDeger(false), "false"},
      {"null", norvel::NorvelDeger(), ""},
      {"dizi", norvel::NorvelDeger(norvel::NorvelListe{norvel::NorvelDeger(1.0)}), ""},
      {"nesne", norvel::NorvelDeger(norvel::NorvelMap{{"a", norvel::NorvelDeger("b")}}), ""},
      // Stored integers are formatted as the doubles they equal.
      {"int32", norvel::NorvelDeger(std::int32_t{1000000}), "1e+06"},
      {"int64", norvel::NorvelDeger(std::int64_t{27017}), "27017"},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    EXPECT_EQ(envfile::ConvertAnyToString(d.deger), d.beklenen);
  }
}

// Works in a fresh directory of its own and removes the variables it set.
class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dizin_ = fs::temp_directory_path() /
             ("envfile_test_" + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dizin_);
    fs::create_directories(dizin_);
  }
  void TearDown() override {
    for (const auto& ad : degiskenler_) ::unsetenv(ad.c_str());
    fs::remove_all(dizin_);
  }
  std::string dosya(const std::string& ad, const std::string& icerik) {
    fs::path yol = dizin_ / ad;
    std::ofstream(yol, std::ios::binary) << icerik;
    return yol.string();
  }
  std::string ortam(const std::string& ad) {
    degiskenler_.push_back(ad);
    const char* d = std::getenv(ad.c_str());
    return d ? d : "<yok>";
  }

  fs::path dizin_;
  std::vector<std::string> degiskenler_;
};

TEST_F(LoadTest, DegiskenleriAyarlarVeVarOlaniEzer) {
  ::setenv("envtest_port", "eski", 1);
  std::string yol = dosya("a.json", R"({"envtest_port":8443,"envtest":{"mongo":{"uri":"x"}},"envtest_b":null,
    ".envtest_nokta":"n","a=b":"esittir","":"bos"})");
  EXPECT_EQ(envfile::Load({yol}), std::nullopt);
  EXPECT_EQ(ortam("envtest_port"), "8443");
  EXPECT_EQ(ortam("envtest.mongo.uri"), "x");
  EXPECT_EQ(ortam("envtest_b"), "");
  EXPECT_EQ(ortam("envtest_nokta"), "n");
  EXPECT_EQ(ortam(".envtest_nokta"), "<yok>");
  // A name holding "=" cannot be set; it must not turn into variable "a".
  EXPECT_EQ(ortam("a"), "<yok>");
}

TEST_F(LoadTest, IlkBasariliDosyadaDurur) {
  std::string bozuk = dosya("bozuk.json", "{");
  std::string iyi = dosya("iyi.json", R"({"envtest_iyi":"1"})");
  std::string sonraki = dosya("sonraki.json", R"({"envtest_iyi":"2","envtest_sonraki":"x"})");
  EXPECT_EQ(envfile::Load({bozuk, iyi, sonraki}), std::nullopt);
  EXPECT_EQ(ortam("envtest_iyi"), "1");
  EXPECT_EQ(ortam("envtest_sonraki"), "<yok>");
}

TEST_F(LoadTest, IcBosNesneDosyayiYuklenmisSayar) {
  // The top-level object is not empty, so the file counts as loaded.
  EXPECT_EQ(envfile::Load({dosya("bos.json", R"({"envtest_yok":{}} )")}), std::nullopt);
  EXPECT_EQ(ortam("envtest_yok"), "<yok>");
}

TEST_F(LoadTest, HepsiBasarisizsaSonuncununHatasi) {
  auto hata = envfile::Load({dosya("dizi.json", "[1]"), dosya("dolu.json", "{}")});
  EXPECT_EQ(hata, "empty env file loaded");
  hata = envfile::Load({dosya("bos2.json", "null"), dosya("dizi2.json", "[1]")});
  EXPECT_EQ(hata, "json: cannot unmarshal list into the settings object");
}

TEST_F(LoadTest, HataliDosyaHicbirSeyAyarlamaz) {
  auto hata = envfile::Load({dosya("x.json", R"({"envtest_x":"1"} fazla)")});
  ASSERT_TRUE(hata.has_value());
  EXPECT_FALSE(hata->empty());
  EXPECT_EQ(ortam("envtest_x"), "<yok>");
}

TEST_F(LoadTest, KlasorOkumaHatasiVerir) {
  fs::create_directories(dizin_ / "klasor.json");
  std::string yol = (dizin_ / "klasor.json").string();
  EXPECT_EQ(envfile::Load({yol}), "read " + yol + ": is a directory");
}

TEST_F(LoadTest, BosListeEnvJsonOkur) {
  dosya("env.json", R"({"envtest_varsayilan":"evet"})");
  fs::path onceki = fs::current_path();
  fs::current_path(dizin_);
  auto hata = envfile::Load({});
  fs::current_path(onceki);
  EXPECT_EQ(hata, std::nullopt);
  EXPECT_EQ(ortam("envtest_varsayilan"), "evet");
}

TEST_F(LoadTest, AcilamayanDosyaSureciIkiIleBitirir) {
  std::string yol = (dizin_ / "norvel.env.json").string();
  std::string iyi = dosya("iyi.json", R"({"envtest_iyi":"1"})");
  // The log line names the file and carries the date prefix; no later file
  // is tried.
  EXPECT_EXIT(envfile::Load({yol, iyi}), ::testing::ExitedWithCode(2),
              "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} open " + yol +
                  ": no such file or directory\n");
}

}  // namespace
