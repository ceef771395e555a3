// Decimal texts against MongoDB's published decimal128 test vectors (the BSON
// corpus MongoDB publishes for its drivers): every valid case's text read to its
// 16 bytes and written back to its canonical text, every parse error refused.
// The vectors are reference data kept outside the repository; the test reads
// them from $NORVEL_BSON_CORPUS or ../shared/mongodb-bson-corpus/ beside the
// source tree and skips with a message when they are absent.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "norvel_map/json.h"

namespace norvel {
namespace {

namespace fs = std::filesystem;

fs::path corpusKlasoru() {
  if (const char* e = std::getenv("NORVEL_BSON_CORPUS"); e && *e) return e;
  for (fs::path p = fs::path(NORVEL_KAYNAK_KOKU); !p.empty(); p = p.parent_path()) {
    const fs::path aday = p.parent_path() / "shared" / "mongodb-bson-corpus";
    if (fs::is_directory(aday)) return aday;
    if (p == p.parent_path()) break;
  }
  return {};
}

std::string dosyaOku(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The 16 value bytes of {"d": <decimal128>} in a canonical_bson hex text.
NorvelDecimal128 baytlardan(const std::string& hex) {
  std::vector<unsigned char> b;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    b.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  EXPECT_EQ(b.size(), 24u) << hex;
  NorvelDecimal128 d;
  if (b.size() != 24) return d;
  for (int i = 7; i >= 0; --i) d.dusuk = (d.dusuk << 8) | b[7 + static_cast<std::size_t>(i)];
  for (int i = 7; i >= 0; --i) d.yuksek = (d.yuksek << 8) | b[15 + static_cast<std::size_t>(i)];
  return d;
}

const JsonSecenekleri kOndalikNesnesi{.ondalikNesnesi = true};

// {"d": {"$numberDecimal": ...}} through the reader as a request body is read.
Expected<NorvelDeger, JsonHata> govdeOku(const std::string& json) {
  return JsonOku(json, [](std::size_t) { return true; }, kOndalikNesnesi);
}

std::string ondalikMetni(const std::string& extjson) {
  auto d = JsonOku(extjson);
  if (!d) return "<unreadable>";
  return *d->map()->bul("d")->map()->bul("$numberDecimal")->metin();
}

class Decimal128Corpus : public ::testing::Test {
 protected:
  void SetUp() override {
    klasor_ = corpusKlasoru();
    if (klasor_.empty()) GTEST_SKIP() << "MongoDB BSON corpus not found (set NORVEL_BSON_CORPUS)";
  }
  std::vector<NorvelDeger> dosyalar() {
    std::vector<NorvelDeger> v;
    for (int i = 1; i <= 7; ++i) {
      const fs::path p = klasor_ / ("decimal128-" + std::to_string(i) + ".json");
      auto d = JsonOku(dosyaOku(p));
      EXPECT_TRUE(d) << p;
      if (d) v.push_back(std::move(d).value());
    }
    return v;
  }
  fs::path klasor_;
};

TEST_F(Decimal128Corpus, GecerliDurumlarMetindenBayta_BayttanMetne) {
  int sayi = 0;
  for (const NorvelDeger& dosya : dosyalar()) {
    const NorvelDeger* gecerli = dosya.map()->bul("valid");
    if (!gecerli) continue;
    for (const NorvelDeger& durum : *gecerli->liste()) {
      const NorvelMap& m = *durum.map();
      const std::string ad = *m.bul("description")->metin();
      const NorvelDecimal128 bayt = baytlardan(*m.bul("canonical_bson")->metin());
      const std::string kanonik = *m.bul("canonical_extjson")->metin();
      const bool kayipli = m.bul("lossy") && m.bul("lossy")->mantiksal() && *m.bul("lossy")->mantiksal();
      // Bytes to text: the canonical text, also for the lossy cases.
      EXPECT_EQ(bayt.Metin(), ondalikMetni(kanonik)) << ad;
      // Text to bytes, for the canonical and the degenerate form.
      std::vector<std::string> girdiler{kanonik};
      if (const NorvelDeger* dj = m.bul("degenerate_extjson")) girdiler.push_back(*dj->metin());
      for (const std::string& g : girdiler) {
        auto okunan = govdeOku(g);
        ASSERT_TRUE(okunan) << ad << ": " << okunan.error().mesaj;
        const auto* d = okunan->map()->bul("d")->al<NorvelDecimal128>();
        ASSERT_NE(d, nullptr) << ad;
        if (!kayipli) {
          EXPECT_EQ(d->yuksek, bayt.yuksek) << ad << " " << g;
          EXPECT_EQ(d->dusuk, bayt.dusuk) << ad << " " << g;
        }
        // What the JSON writer answers for it: the canonical digits as a
        // number (NaN and the infinities as null).
        const std::string t = ondalikMetni(kanonik);
        const bool ozel = t == "NaN" || t == "Infinity" || t == "-Infinity";
        EXPECT_EQ(JsonYaz(*okunan), ozel ? std::string(R"({"d":null})") : R"({"d":)" + t + "}") << ad;
      }
      ++sayi;
    }
  }
  EXPECT_GT(sayi, 500);
}

TEST_F(Decimal128Corpus, AyristirmaHatalariReddedilir) {
  int sayi = 0;
  for (const NorvelDeger& dosya : dosyalar()) {
    const NorvelDeger* hatalar = dosya.map()->bul("parseErrors");
    if (!hatalar) continue;
    for (const NorvelDeger& durum : *hatalar->liste()) {
      const std::string metin = *durum.map()->bul("string")->metin();
      const std::string ad = *durum.map()->bul("description")->metin();
      EXPECT_FALSE(NorvelDecimal128::KesinOku(metin)) << ad << ": " << metin;
      std::string govde = R"({"a": [1, {"d": {"$numberDecimal": )";
      JsonMetinYaz(metin, govde);
      govde += "}}]}";
      auto okunan = govdeOku(govde);
      ASSERT_FALSE(okunan) << ad << ": " << metin;
      EXPECT_TRUE(okunan.error().sayiHatasi) << ad;
      EXPECT_EQ(okunan.error().alan, "a.1.d") << ad;
      ++sayi;
    }
  }
  EXPECT_GT(sayi, 100);
}

}  // namespace
}  // namespace norvel
