/*
 * Exercises the value model through its public calls: ObjectId text and generation, map order and
 * lookup, in-place conversion of hex texts, clock truncation and decimal128 encoding. The
 * large-map test changes a map and a plain reference model side by side, then compares the two
 * after each stage. The decimal tests are tables whose rows run through one loop, with a trace
 * naming the failing row. They check the text form, the raw 64-bit halves and the number
 * conversions separately.
 */
#include "norvel_map/norvel_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace norvel {
namespace {

// Upper-case input comes back in lower case. The three refusals are a non-hex letter at full
// length, 23 digits and 25 digits.
TEST(ObjectIdTest, HexGidisDonus) {
  auto o = ObjectId::HexOku("65A1B2C3D4E5F60718293A4B");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->Hex(), "65a1b2c3d4e5f60718293a4b");
  EXPECT_FALSE(ObjectId::HexOku("65a1b2c3d4e5f60718293a4g"));
  EXPECT_FALSE(ObjectId::HexOku("65a1b2c3d4e5f60718293a4"));
  EXPECT_FALSE(ObjectId::HexOku("65a1b2c3d4e5f60718293a4bb"));
}

// Two calls in a row share the per-process bytes and usually the same second, so the counter is
// what keeps them apart.
TEST(ObjectIdTest, YeniKimliklerFarkliVeArtan) {
  auto a = ObjectId::Yeni();
  auto b = ObjectId::Yeni();
  EXPECT_NE(a, b);
  EXPECT_FALSE(a.SifirMi());
  EXPECT_TRUE(ObjectId{}.SifirMi());
}

TEST(NorvelMapTest, AyarlaYerindeDegistirirSilSiraKorur) {
  NorvelMap m{{"b", 1.0}, {"a", "x"}, {"c", nullptr}};
  m.ayarla("a", 2.0);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m.begin()->first, "b");
  // Replacing "a" turns a text into a number but leaves the key in second place.
  EXPECT_EQ((m.begin() + 1)->first, "a");
  EXPECT_EQ(*m.bul("a"), NorvelDeger(2.0));
  EXPECT_TRUE(m.sil("b"));
  EXPECT_FALSE(m.sil("b"));
  EXPECT_EQ(m.begin()->first, "a");
}

// Past the index threshold lookups go through the key index; every change
// (insert, replace, remove, copy, clear) must keep it in step with the keys.
TEST(NorvelMapTest, BuyukHaritadaIndeksAnahtarlarlaUyumlu) {
  NorvelMap m;
  std::map<std::string, int> model;
  std::vector<std::string> sira;
  // The model holds the expected values and sira the expected order. An ASSERT here leaves only
  // the lambda, so later stages still run. The size check comes first, which keeps sira[i++] in
  // range.
  auto kontrol = [&](const NorvelMap& h, const char* adim) {
    SCOPED_TRACE(adim);
    ASSERT_EQ(h.size(), model.size());
    std::size_t i = 0;
    for (const auto& [k, v] : h) ASSERT_EQ(k, sira[i++]);
    for (const auto& [k, v] : model) {
      // h is const, so this takes the const overload, which may itself have to build the index.
      const NorvelDeger* d = h.bul(k);
      ASSERT_NE(d, nullptr) << k;
      ASSERT_EQ(*d, NorvelDeger(v)) << k;
    }
    EXPECT_EQ(h.bul("yok"), nullptr);
  };
  // k0 to k1999 are written twice: k0 gets 0, then 3000 at i = 3000. k2000 to k2999 keep their
  // first value.
  for (int i = 0; i < 5000; ++i) {
    const std::string k = "k" + std::to_string(i % 3000);  // the last 2000 replace
    if (!model.count(k)) sira.push_back(k);
    model[k] = i;
    m.ayarla(k, i);
  }
  kontrol(m, "ayarla");
  // Removes 429 of the 3000 keys, leaving the map far above the index threshold. Each removal
  // shifts the positions of all later entries, so positions remembered from before would point at
  // the wrong keys.
  for (int i = 0; i < 3000; i += 7) {
    const std::string k = "k" + std::to_string(i);
    EXPECT_TRUE(m.sil(k));
    model.erase(k);
    std::erase(sira, k);
  }
  kontrol(m, "sil");
  m["yeni"] = 1;  // builds the index again after the removals
  model["yeni"] = 1;
  sira.push_back("yeni");
  // ekleSona does not look for duplicates, so the key must be new. The next check finds it only if
  // the append also reached the index.
  m.ekleSona("sonra", 2);
  model["sonra"] = 2;
  sira.push_back("sonra");
  kontrol(m, "operator[] ve ekleSona");
  // The copy starts without an index, so its first lookup has to build one from the copied
  // entries.
  const NorvelMap kopya = m;
  kontrol(kopya, "kopya");
  NorvelMap tasinan = std::move(m);
  kontrol(tasinan, "tasima");
  tasinan.clear();
  // k1 survived the removals, since 1 is not a multiple of 7, so an index left over after clear()
  // could still claim to know it.
  EXPECT_EQ(tasinan.bul("k1"), nullptr);
  tasinan.ayarla("k1", 5);
  EXPECT_EQ(*tasinan.bul("k1"), NorvelDeger(5));
}

TEST(NorvelMapTest, IsleObjectIdHerDerinlikte) {
  const std::string hex = "65a1b2c3d4e5f60718293a4b";
  NorvelMap veri{{"id", "65A1B2C3D4E5F60718293A4B"}};
  // Covers a direct text, a list, a list within a list and a nested map. "g" has the right length
  // but one non-hex letter, so it must stay a text.
  NorvelMap m{{"sistemId", hex},
              {"ad", "kisa"},
              {"g", "65a1b2c3d4e5f60718293a4g"},
              {"idler", NorvelListe{hex, "kisa", NorvelListe{hex}}},
              {"veri", veri},
              {"n", 1.0}};
  m.IsleObjectId();
  auto beklenen = *ObjectId::HexOku(hex);
  EXPECT_EQ(*m.bul("sistemId"), NorvelDeger(beklenen));
  EXPECT_EQ(*m.bul("ad"), NorvelDeger("kisa"));
  EXPECT_EQ(*m.bul("g"), NorvelDeger("65a1b2c3d4e5f60718293a4g"));
  const auto* idler = m.bul("idler")->liste();
  ASSERT_NE(idler, nullptr);
  EXPECT_EQ((*idler)[0], NorvelDeger(beklenen));
  EXPECT_EQ((*idler)[1], NorvelDeger("kisa"));
  EXPECT_EQ((*(*idler)[2].liste())[0], NorvelDeger(beklenen));
  EXPECT_EQ(*m.bul("veri")->map()->bul("id"), NorvelDeger(beklenen));
  EXPECT_EQ(*m.bul("n"), NorvelDeger(1.0));
  // A second pass changes nothing.
  NorvelMap kopya = m;
  EXPECT_EQ(m.IsleObjectId(), kopya);
}

TEST(NorvelSaatTest, TarihMilisaniyeyeKeser) {
  // The remainder of 999999 ns is dropped, not rounded up. For -1 ns the division gives 0 with
  // remainder -1, so the result steps down to -1 ms.
  EXPECT_EQ((NorvelSaat{1'700'000'000'123'999'999, 0}.Tarih().ms), 1'700'000'000'123);
  EXPECT_EQ((NorvelSaat{-1, 0}.Tarih().ms), -1);
}

}  // namespace
}  // namespace norvel

namespace norvel {
namespace {

TEST(Decimal128Test, MetinOkuVeYazTablosu) {
  struct Durum {
    const char* girdi;
    const char* metin;  // canonical text; nullptr: must be refused
  };
  // Ties look at the 34th digit: ...345 keeps the even 4, ...355 raises 5 to 6. In the 41-digit
  // row the dropped part is 5000001, above half, so 4 becomes 5. 1E+6144 fits as 10^33 with
  // exponent 6111; 1E+6145 would need a 35th digit.
  const Durum durumlar[] = {
      {"0", "0"},
      {"-0", "-0"},
      {"0.00", "0.00"},
      {"0E+3", "0E+3"},
      {"1.50", "1.50"},
      {"+1.50", "1.50"},
      {".5", "0.5"},
      {"5.", "5"},
      {"1000", "1000"},
      {"1e3", "1E+3"},
      {"1.2E+7", "1.2E+7"},
      {"0.000001", "0.000001"},
      {"0.0000001", "1E-7"},
      {"-123.456e-2", "-1.23456"},
      {"00012.3400", "12.3400"},
      {"inf", "Infinity"},
      {"-Infinity", "-Infinity"},
      {"NaN", "NaN"},
      {"-nan", "NaN"},
      // 35 digits: the last one is rounded off, half to even.
      {"12345678901234567890123456789012345", "1.234567890123456789012345678901234E+34"},
      {"12345678901234567890123456789012355", "1.234567890123456789012345678901236E+34"},
      {"12345678901234567890123456789012345000001", "1.234567890123456789012345678901235E+40"},
      {"9999999999999999999999999999999999.5", "1.000000000000000000000000000000000E+34"},
      // Exponents past the range: padded with zeros while the coefficient has
      // room, then infinity; below the range rounded toward zero digits.
      {"1E+6144", "1.000000000000000000000000000000000E+6144"},
      {"1E+6145", "Infinity"},
      {"-1E+99999999999", "-Infinity"},
      {"1E-6176", "1E-6176"},
      {"1E-6177", "0E-6176"},
      {"1E-99999999999", "0E-6176"},
      {"", nullptr},
      {"-", nullptr},
      {".", nullptr},
      {"1.2.3", nullptr},
      {"1e", nullptr},
      {"1e+", nullptr},
      {"--1", nullptr},
      {"1x", nullptr},
      {"0x10", nullptr},
      {" 1", nullptr},
      {"infinit", nullptr},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.girdi);
    auto sonuc = NorvelDecimal128::MetinOku(d.girdi);
    if (d.metin == nullptr) {
      // The streamed part is evaluated only when the expectation fails, which is exactly when
      // sonuc holds a value to dereference.
      EXPECT_FALSE(sonuc) << sonuc->Metin();
      continue;
    }
    ASSERT_TRUE(sonuc);
    EXPECT_EQ(sonuc->Metin(), d.metin);
    // The canonical text reads back to the same encoding.
    EXPECT_EQ(NorvelDecimal128::MetinOku(sonuc->Metin()), sonuc);
  }
}

TEST(Decimal128Test, BilinenKodlamalar) {
  struct Durum {
    const char* metin;
    std::uint64_t yuksek;
    std::uint64_t dusuk;
  };
  // The exponent is stored plus 6176, starting at bit 49 of the high half. For "1" that is 6176 =
  // 0x1820, giving 0x3040 in the top 16 bits; 0.001234 has exponent -6, so 6170 gives 0x3034. The
  // sign is bit 63, turning 0x3040 into 0xB040.
  const Durum durumlar[] = {
      {"1", 0x3040000000000000ULL, 1},
      {"-1", 0xB040000000000000ULL, 1},
      {"0.001234", 0x3034000000000000ULL, 1234},
      {"1E+3", 0x3046000000000000ULL, 1},
      {"Infinity", 0x7800000000000000ULL, 0},
      {"NaN", 0x7C00000000000000ULL, 0},
      // The largest coefficient, 10^34 - 1.
      {"9999999999999999999999999999999999", 0x3041ED09BEAD87C0ULL, 0x378D8E63FFFFFFFFULL},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.metin);
    auto sonuc = NorvelDecimal128::MetinOku(d.metin);
    ASSERT_TRUE(sonuc);
    EXPECT_EQ(sonuc->yuksek, d.yuksek);
    EXPECT_EQ(sonuc->dusuk, d.dusuk);
  }
  // A coefficient above 10^34 - 1 is not canonical and reads as zero.
  NorvelDecimal128 asiri{0x378D8E6400000000ULL, 0x3041ED09BEAD87C0ULL};
  // The low half comes first in the initialiser and is one more than in the last table row, making
  // the coefficient exactly 10^34.
  EXPECT_EQ(asiri.Metin(), "0");
}

TEST(Decimal128Test, Donusumler) {
  // The magnitude of this minimum does not fit in a positive int64, so plain negation would
  // overflow.
  EXPECT_EQ(NorvelDecimal128::IntDen(std::numeric_limits<std::int64_t>::min()).Metin(), "-9223372036854775808");
  EXPECT_EQ(NorvelDecimal128::IntDen(42).Metin(), "42");
  struct DoubleDurum {
    double sayi;
    const char* metin;
  };
  // Fifteen significant digits are kept even when they are zeros, so 3.0 gets fourteen decimals.
  const DoubleDurum doublelar[] = {
      {0.1, "0.100000000000000"},
      {3.0, "3.00000000000000"},
      {-2.5e300, "-2.50000000000000E+300"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {std::nan(""), "NaN"},
  };
  for (const auto& d : doublelar) {
    SCOPED_TRACE(d.metin);
    EXPECT_EQ(NorvelDecimal128::DoubleDan(d.sayi).Metin(), d.metin);
  }
  EXPECT_EQ(NorvelDecimal128::MetinOku("0.1")->Double(), 0.1);
  // Both exponents are valid for decimal128 but outside the range of double, so one overflows to
  // infinity and the other underflows to zero.
  EXPECT_EQ(NorvelDecimal128::MetinOku("-1E+400")->Double(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(NorvelDecimal128::MetinOku("1E-400")->Double(), 0.0);
  EXPECT_TRUE(std::isnan(NorvelDecimal128::NaN().Double()));
}

}  // namespace
}  // namespace norvel
