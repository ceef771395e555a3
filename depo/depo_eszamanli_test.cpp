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

// Writes that arrive together share one transaction, each in a savepoint of
// its own. A write refused by the second of two unique indexes must take its
// document and its entry in the first index with it, and get the same error
// as alone; the others of its group land, and each is readable as soon as it
// is acknowledged.
TEST_F(EszamanliTest, BirlikteGelenYazmalarinHerbiKendiSonucunuAlir) {
  auto k = vt_->koleksiyon("k");
  ASSERT_TRUE(k->createIndexes({IndexTanim{NorvelMap{{"a", std::int32_t{1}}}, "", true, std::nullopt},
                                IndexTanim{NorvelMap{{"b", std::int32_t{1}}}, "", true, std::nullopt}}));
  constexpr int kIs = 16, kHer = 60, kB = kIs * kHer / 3;  // three writes per value of b
  struct Sonuc {
    bool eklendi = false;
    bool okundu = false;
    std::string hata;
  };
  std::vector<Sonuc> sonuclar(kIs * kHer);
  std::atomic<int> hazir{0};
  std::vector<std::thread> yazarlar;
  for (int t = 0; t < kIs; ++t) {
    yazarlar.emplace_back([&, t] {
      ++hazir;
      while (hazir.load() < kIs) std::this_thread::yield();
      for (int i = 0; i < kHer; ++i) {
        const std::int32_t a = t * kHer + i;
        Sonuc& s = sonuclar[a];
        auto r = k->insertOne(NorvelMap{{"a", a}, {"b", std::int32_t{a % kB}}});
        if (!r) {
          s.hata = r.error().kod == DepoKod::cakisma ? r.error().mesaj : "not a conflict: " + r.error().mesaj;
          continue;
        }
        s.eklendi = true;
        auto okunan = k->findOne(NorvelMap{{"_id", *r}}, {});
        s.okundu = okunan && *okunan && *(*okunan)->bul("a") == NorvelDeger(a);
      }
    });
  }
  for (auto& t : yazarlar) t.join();

  std::vector<int> kazanan(kB, 0);
  for (std::int32_t a = 0; a < kIs * kHer; ++a) {
    const Sonuc& s = sonuclar[a];
    const std::int32_t b = a % kB;
    if (s.eklendi) {
      ++kazanan[b];
      EXPECT_TRUE(s.okundu) << "a=" << a << ": acknowledged but not read back";
      continue;
    }
    // The error a lone write of the same value gets now.
    auto tek = k->insertOne(NorvelMap{{"a", std::int32_t{-1 - a}}, {"b", b}});
    ASSERT_FALSE(tek);
    EXPECT_EQ(s.hata, tek.error().mesaj) << "a=" << a;
    // Nothing of the refused write stayed in the first index.
    auto yine = k->insertOne(NorvelMap{{"a", a}, {"b", std::int32_t{kB + a}}});
    EXPECT_TRUE(yine) << "a=" << a << ": " << (yine ? "" : yine.error().mesaj);
  }
  for (int b = 0; b < kB; ++b) EXPECT_EQ(kazanan[b], 1) << "b=" << b;
  EXPECT_EQ(*k->countDocuments({}), kIs * kHer);
  EXPECT_EQ(*k->countDocuments(NorvelMap{{"b", NorvelMap{{"$lt", std::int32_t{kB}}}}}), kB);
}

// First writes to new collections arriving together change the catalog
// inside one transaction, one after the other; each collection holds its
// documents, also after the file is opened again.
TEST_F(EszamanliTest, BirlikteOlusturulanKoleksiyonlarKalir) {
  constexpr int kIs = 12, kHer = 20;
  std::atomic<int> hatalar{0};
  std::vector<std::thread> yazarlar;
  for (int t = 0; t < kIs; ++t) {
    yazarlar.emplace_back([&, t] {
      auto k = vt_->koleksiyon("y" + std::to_string(t));
      for (int i = 0; i < kHer; ++i)
        if (!k->insertOne(NorvelMap{{"i", std::int32_t{i}}})) ++hatalar;
      if (!k->createIndexes({IndexTanim{NorvelMap{{"i", std::int32_t{1}}}, "", true, std::nullopt}})) ++hatalar;
    });
  }
  for (auto& t : yazarlar) t.join();
  EXPECT_EQ(hatalar.load(), 0);
  for (int tur = 0; tur < 2; ++tur) {
    auto adlar = vt_->koleksiyonlar();
    ASSERT_TRUE(adlar);
    EXPECT_EQ(adlar->size(), std::size_t{kIs});
    for (int t = 0; t < kIs; ++t) {
      auto k = vt_->koleksiyon("y" + std::to_string(t));
      EXPECT_EQ(*k->countDocuments(NorvelMap{{"i", NorvelMap{{"$gte", std::int32_t{0}}}}}), kHer) << "y" << t;
      auto ix = k->listIndexes();
      ASSERT_TRUE(ix);
      EXPECT_EQ(ix->size(), std::size_t{2}) << "y" << t;
      EXPECT_FALSE(k->insertOne(NorvelMap{{"i", std::int32_t{0}}})) << "the unique index holds in y" << t;
    }
    vt_.reset();
    auto v = Veritabani::Ac(dizin_, "vt", AcmaSecenek{0});
    ASSERT_TRUE(v) << v.error().mesaj;
    vt_ = std::move(*v);
  }
}

}  // namespace
}  // namespace depo
