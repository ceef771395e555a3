// Readers and writers at once: reads see whole writes (an updateMany is
// atomic for them), counts never go back, writes from many threads all land.
#include "depo/depo.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace depo {
namespace {

using norvel::NorvelDeger;
using norvel::NorvelMap;

class EszamanliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dizin_ = (std::filesystem::temp_directory_path() / "depo_eszamanli_XXXXXX").string();
    ASSERT_NE(mkdtemp(dizin_.data()), nullptr);
    auto v = Veritabani::Ac(dizin_, "vt", AcmaSecenek{0});
    ASSERT_TRUE(v) << v.error().mesaj;
    vt_ = std::move(*v);
  }
  void TearDown() override {
    vt_.reset();
    std::filesystem::remove_all(dizin_);
  }
  std::string dizin_;
  std::unique_ptr<Veritabani> vt_;
};

TEST_F(EszamanliTest, OkuyucularButunYazmalariGorur) {
  auto k = vt_->koleksiyon("k");
  ASSERT_TRUE(k->createIndexes({IndexTanim{NorvelMap{{"g", std::int32_t{1}}}, "", false, std::nullopt}}));
  constexpr int kBelge = 300;
  for (int i = 0; i < kBelge; ++i) {
    ASSERT_TRUE(k->insertOne(NorvelMap{{"g", std::int32_t{i % 4}}, {"n", std::int32_t{0}}}));
  }

  constexpr int kTur = 60;
  std::atomic<bool> bitti{false};
  std::atomic<int> hatalar{0};
  std::atomic<long> okumalar{0};
  std::vector<std::thread> okuyucular;
  for (int t = 0; t < 4; ++t) {
    okuyucular.emplace_back([&, t] {
      std::int64_t sonSayi = 0;
      while (!bitti.load()) {
        // One find sees one snapshot: every original document carries the
        // same round number.
        auto hepsi = k->find(NorvelMap{{"g", NorvelMap{{"$lt", std::int32_t{4}}}}}, {});
        if (!hepsi || hepsi->size() != kBelge) {
          ++hatalar;
          continue;
        }
        const NorvelDeger ilk = *(*hepsi)[0].bul("n");
        for (const auto& b : *hepsi)
          if (!(*b.bul("n") == ilk)) ++hatalar;
        // Inserts only ever add: a later count is never smaller.
        auto n = t % 2 ? k->countDocuments({}) : k->countDocuments(NorvelMap{{"g", std::int32_t{9}}});
        if (!n) {
          ++hatalar;
          continue;
        }
        if (t % 2 && *n < sonSayi) ++hatalar;
        if (t % 2) sonSayi = *n;
        ++okumalar;
      }
    });
  }
  for (int tur = 1; tur <= kTur; ++tur) {
    auto g = k->updateMany(NorvelMap{{"g", NorvelMap{{"$lt", std::int32_t{4}}}}},
                           NorvelMap{{"$set", NorvelMap{{"n", std::int32_t{tur}}}}}, false);
    ASSERT_TRUE(g) << g.error().mesaj;
    EXPECT_EQ(g->degisen, kBelge);
    ASSERT_TRUE(k->insertOne(NorvelMap{{"g", std::int32_t{9}}, {"n", std::int32_t{tur}}}));
  }
  bitti = true;
  for (auto& t : okuyucular) t.join();
  EXPECT_EQ(hatalar.load(), 0);
  EXPECT_GT(okumalar.load(), 0);
  EXPECT_EQ(*k->countDocuments({}), kBelge + kTur);
}

TEST_F(EszamanliTest, CokluYazarlarSiraylaYazar) {
  auto k = vt_->koleksiyon("k");
  ASSERT_TRUE(k->createIndexes({IndexTanim{NorvelMap{{"no", std::int32_t{1}}}, "", true, std::nullopt}}));
  constexpr int kIs = 4, kHer = 150;
  std::atomic<int> hatalar{0};
  std::vector<std::thread> yazarlar;
  for (int t = 0; t < kIs; ++t) {
    yazarlar.emplace_back([&, t] {
      for (int i = 0; i < kHer; ++i) {
        std::int32_t no = t * kHer + i;
        if (!k->insertOne(NorvelMap{{"no", no}, {"sayac", std::int32_t{0}}})) ++hatalar;
        // Everyone also increments one shared counter document.
        NorvelMap artir{{"$inc", NorvelMap{{"sayac", std::int32_t{1}}}}};
        if (!k->updateOne(NorvelMap{{"_id", "ortak"}}, artir, true)) ++hatalar;
      }
    });
  }
  for (auto& t : yazarlar) t.join();
  EXPECT_EQ(hatalar.load(), 0);
  EXPECT_EQ(*k->countDocuments(NorvelMap{{"no", NorvelMap{{"$gte", std::int32_t{0}}}}}), kIs * kHer);
  auto ortak = k->findOne(NorvelMap{{"_id", "ortak"}}, {});
  ASSERT_TRUE(ortak && *ortak);
  EXPECT_EQ(*(*ortak)->bul("sayac"), NorvelDeger(std::int32_t{kIs * kHer}));
}

}  // namespace
}  // namespace depo
