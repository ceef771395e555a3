// Dropping what holds many documents: a collection, one of its indexes, and
// a collection replaced by a rename. Each works whatever the size, in one
// write, and leaves the file sound.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "depo/depo.h"
#include "depo/yedek.h"

namespace depo {
namespace {

using norvel::NorvelMap;

// Runs each way of dropping on a fresh store with 20,000 indexed documents of over 300 bytes, then
// checks the names left and has the closed file verified. In the rename case "diger" takes the
// name "buyuk", so one name remains.
TEST(BuyukSilme, BuyukKoleksiyonVeIndexSilinir) {
  struct Durum {
    std::string ad;
    std::function<Expected<Bos>(Veritabani&)> sil;
    std::vector<std::string> kalanlar;  // collections left
  };
  const std::vector<Durum> durumlar{
      {"drop", [](Veritabani& vt) { return vt.koleksiyon("buyuk")->drop(); }, {"diger"}},
      {"dropIndexes", [](Veritabani& vt) { return vt.koleksiyon("buyuk")->indexSil("n_1"); }, {"buyuk", "diger"}},
      {"renameCollection dropTarget", [](Veritabani& vt) { return vt.koleksiyon("diger")->adDegistir("buyuk", true); },
       {"buyuk"}},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    // mkdtemp writes the final name over the X's, so the path must be a modifiable string.
    std::string dizin = (std::filesystem::temp_directory_path() / "depo_buyuk_sil_XXXXXX").string();
    ASSERT_NE(mkdtemp(dizin.data()), nullptr);
    {
      // Lives in its own block, so that the store is closed before dogrula examines the directory.
      auto vt = Veritabani::Ac(dizin, "vt", AcmaSecenek{0});
      ASSERT_TRUE(vt) << vt.error().mesaj;
      auto k = (*vt)->koleksiyon("buyuk");
      ASSERT_TRUE(k->createIndexes({IndexTanim{NorvelMap{{"n", 1}}, "", false, std::nullopt}}));
      for (int p = 0; p < 20; ++p) {
        std::vector<NorvelMap> grup;
        // The values of n run on across the batches, from 0 to 19 * 1000 + 999 = 19999, giving the
        // index 20,000 different keys.
        for (int i = 0; i < 1000; ++i) grup.push_back(NorvelMap{{"n", p * 1000 + i}, {"dolgu", std::string(300, 'x')}});
        ASSERT_TRUE(k->insertMany(std::move(grup)));
      }
      ASSERT_TRUE((*vt)->koleksiyon("diger")->insertOne(NorvelMap{{"a", 1}}));
      auto r = d.sil(**vt);
      ASSERT_TRUE(r) << r.error().mesaj;
      auto adlar = (*vt)->koleksiyonlar();
      ASSERT_TRUE(adlar);
      // Compares order as well as names, so kalanlar must be listed in the order koleksiyonlar()
      // returns.
      EXPECT_EQ(*adlar, d.kalanlar);
    }
    auto denetim = dogrula(dizin);
    ASSERT_TRUE(denetim) << denetim.error().mesaj;
    EXPECT_TRUE(denetim->saglam()) << (denetim->sorunlar.empty() ? "" : denetim->sorunlar[0]);
    std::filesystem::remove_all(dizin);
  }
}

}  // namespace
}  // namespace depo
