/*
 * Checks the value comparison, the type ranks, the sort-key comparison and decimal128 addition
 * against fixed tables. The ordering tables list values in ascending order, so the expected result
 * of a pair follows from the two positions and is not written out for each pair. Most values are
 * written as JSON and turned into NorvelDeger by deger; timestamps, code, MinKey, MaxKey and clock
 * readings are constructed directly. The tables are read-only and each test builds its own values,
 * so the tests do not depend on the order they run in.
 */
#include "depo/deger/karsilastir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "depo/sorgu/test_json.h"

namespace depo {
namespace {

using norvel::NorvelDeger;
using test::deger;

// Groups of values in ascending order; the values inside one group compare
// equal. Every pair across groups is checked in both directions.
struct SiraDurumu {
  // Used as the trace label, so a failure names the table row it came from.
  const char* ad;
  std::vector<std::vector<const char*>> gruplar;  // JSON, extended forms allowed
};

// A group's position is its expected rank, so a new value must go into the group it equals or into
// a new group at the right place. The int64 9007199254740993 needs a group of its own: as a double
// it would round to 9007199254740992 and wrongly equal the group before it.
const SiraDurumu kSiralar[] = {
    {"tur parantezleri",
     {{"null"},
      {"-1", "-1.0"},
      {R"("")"},
      {"{}"},
      {"[]"},
      {R"({"$bin": "x"})"},
      {R"({"$oid": "000000000000000000000000"})"},
      {"false"},
      {"true"},
      {R"({"$date": -1})"},
      {R"({"$regularExpression": {"pattern": "a", "options": ""}})"}}},
    {"sayilar turler arasi",
     {{R"({"$numberDouble": "NaN"})"},
      {R"({"$numberDouble": "-Infinity"})"},
      {R"({"$numberLong": "-9223372036854775808"})", "-9223372036854775808.0"},
      {"-1.5"},
      {"-1", R"({"$numberLong": "-1"})", "-1.0"},
      {"0", "-0.0", "0.0"},
      {"0.5"},
      {"1", R"({"$numberLong": "1"})", "1.0"},
      {"2147483647"},
      {"2147483648", "2147483648.0"},
      {"9007199254740992", "9007199254740992.0"},
      {R"({"$numberLong": "9007199254740993"})"},
      {"9007199254740994.0"},
      {R"({"$numberLong": "9223372036854775807"})"},
      {"9223372036854775808.0"},
      {R"({"$numberDouble": "Infinity"})"}}},
    {"decimal128 diger sayilarla",
     {{R"({"$numberDecimal": "NaN"})", R"({"$numberDouble": "NaN"})"},
      {R"({"$numberDecimal": "-Infinity"})", R"({"$numberDouble": "-Infinity"})"},
      {R"({"$numberDecimal": "-1E+400"})"},
      {R"({"$numberLong": "-9223372036854775808"})", R"({"$numberDecimal": "-9223372036854775808"})"},
      {"-0.1"},  // the double is a little below -1/10
      {R"({"$numberDecimal": "-0.1"})", R"({"$numberDecimal": "-0.100"})"},
      {"0", R"({"$numberDecimal": "0"})", R"({"$numberDecimal": "-0"})", R"({"$numberDecimal": "0E+10"})"},
      {R"({"$numberDecimal": "1E-6176"})"},
      {R"({"$numberDecimal": "0.1"})"},
      {"0.1"},  // and this one a little above
      {"1", R"({"$numberDecimal": "1"})", R"({"$numberDecimal": "1.000"})", R"({"$numberDecimal": "0.01E+2"})"},
      {R"({"$numberDecimal": "1.000000000000000000000000000000001"})"},
      {R"({"$numberDecimal": "12.5"})", "12.5"},
      {R"({"$numberLong": "9223372036854775807"})", R"({"$numberDecimal": "9223372036854775807"})"},
      {"9223372036854775808.0", R"({"$numberDecimal": "9223372036854775808"})"},
      {R"({"$numberDecimal": "1E+400"})"},
      {R"({"$numberDecimal": "Infinity"})", R"({"$numberDouble": "Infinity"})"}}},
    {"metin bayt sirasi",
     {{R"("")"}, {R"("A")"}, {R"("Z")"}, {R"("a")"}, {R"("ab")"}, {R"("b")"}, {R"("\u00e9")"}}},
    {"belgeler: tur, anahtar, deger, uzunluk",
     {{"{}"},
      {R"({"a": null})"},
      {R"({"a": 1})", R"({"a": 1.0})"},
      {R"({"a": 1, "b": 1})"},
      {R"({"a": 2})"},
      {R"({"b": 0})"},  // same type bracket: the key decides before the value
      {R"({"a": "x"})"},  // a higher type bracket wins over the key
      {R"({"a": {}})"},
      {R"({"a": []})"}}},
    {"diziler eleman eleman",
     {{"[]"}, {"[null]"}, {"[1]", "[1.0]"}, {"[1, 2]"}, {"[2]"}, {R"(["a"])"}, {"[[]]"}}},
    {"ikili: uzunluk, alt tur, bayt",
     {{R"({"$bin": "z"})"}, {R"({"$bin": "aa"})"}, {R"({"$bin": "ab"})"}}},
    {"ObjectId ve tarih",
     {{R"({"$oid": "000000000000000000000001"})"},
      {R"({"$oid": "00000000000000000000000a"})"},
      {R"({"$oid": "ff0000000000000000000000"})"},
      {R"({"$date": -5})"},
      {R"({"$date": 0})"},
      {R"({"$date": 1700000000000})"}}},
};

TEST(Karsilastir, ArtanSira) {
  for (const auto& d : kSiralar) {
    SCOPED_TRACE(d.ad);
    // Kept parallel to d.gruplar: the same pair of indexes finds a parsed value here and its JSON
    // text there, which the trace message relies on.
    std::vector<std::vector<NorvelDeger>> gruplar;
    for (const auto& g : d.gruplar) {
      // The reference holds only until the next emplace_back, which may move the groups; it is not
      // used beyond this pass of the loop.
      auto& yeni = gruplar.emplace_back();
      for (const char* j : g) yeni.push_back(deger(j));
    }
    for (std::size_t i = 0; i < gruplar.size(); ++i) {
      for (std::size_t j = 0; j < gruplar.size(); ++j) {
        for (std::size_t x = 0; x < gruplar[i].size(); ++x) {
          for (std::size_t y = 0; y < gruplar[j].size(); ++y) {
            SCOPED_TRACE(std::string(d.gruplar[i][x]) + " <=> " + d.gruplar[j][y]);
            // Pairs from one group, including a value with itself, must give 0. The check is for
            // exactly -1, 0 or 1, which is stricter than the sign the header promises, so
            // karsilastir has to keep returning normalised results.
            const int beklenen = i < j ? -1 : (i > j ? 1 : 0);
            EXPECT_EQ(karsilastir(gruplar[i][x], gruplar[j][y]), beklenen);
          }
        }
      }
    }
  }
}

// The rank is compared before the content: code "b" without scope (60) sorts below code "a" with a
// scope (65). With equal code text the scopes decide, and there the double 2.0 is below the int32
// 3 by value.
TEST(Karsilastir, YalnizBsonTurleriParantezlerinde) {
  // MinKey < null < ... < date < timestamp < regex < code < code with
  // scope < MaxKey, and each compares within its own bracket.
  const std::vector<std::vector<NorvelDeger>> gruplar = {
      {NorvelDeger(norvel::NorvelMinKey{})},
      {deger("null")},
      {deger(R"({"$date": 5})")},
      {NorvelDeger(norvel::NorvelZamanDamgasi{1, 9})},
      {NorvelDeger(norvel::NorvelZamanDamgasi{2, 0})},
      {deger(R"({"$regularExpression": {"pattern": "a", "options": ""}})")},
      {NorvelDeger(norvel::NorvelKod{"a", std::nullopt})},
      {NorvelDeger(norvel::NorvelKod{"b", std::nullopt})},
      {NorvelDeger(norvel::NorvelKod{"a", norvel::NorvelMap{{"x", 2.0}}})},
      {NorvelDeger(norvel::NorvelKod{"a", norvel::NorvelMap{{"x", std::int32_t{3}}}})},
      {NorvelDeger(norvel::NorvelMaxKey{})},
  };
  // Each group holds a single value here, so index 0 is enough.
  for (std::size_t i = 0; i < gruplar.size(); ++i) {
    for (std::size_t j = 0; j < gruplar.size(); ++j) {
      SCOPED_TRACE(std::to_string(i) + " <=> " + std::to_string(j));
      EXPECT_EQ(karsilastir(gruplar[i][0], gruplar[j][0]), i < j ? -1 : (i > j ? 1 : 0));
    }
  }
}

TEST(Decimal128, ToplamaOndalikKurallarinca) {
  struct Durum {
    const char* a;
    const char* b;
    // Compared as text, so the exponent counts as well as the value: 1.5 + -1.50 must give 0.00,
    // although the comparison treats that as equal to 0.
    const char* toplam;
  };
  // Adding 0.5 to a 34-digit number ending in 4 is an exact tie and stays at the even 4, while
  // 0.50001 is past the half and gives 5. 1E+20 + -1E-13 needs 20 + 13 = 33 digits, so it stays
  // exact.
  const Durum durumlar[] = {
      {"1.50", "2.25", "3.75"},
      {"0.1", "0.2", "0.3"},  // exact in decimal, unlike binary
      {"1.5", "-1.50", "0.00"},
      {"-0", "-0", "-0"},
      {"0", "-0", "0"},
      {"1E+3", "1", "1001"},
      {"12.50", "0", "12.50"},
      // 35 digits: rounded half to even, the dropped tail counted.
      {"9999999999999999999999999999999999", "1", "1.000000000000000000000000000000000E+34"},
      {"1234567890123456789012345678901234", "0.5", "1234567890123456789012345678901234"},
      {"1234567890123456789012345678901234", "0.50001", "1234567890123456789012345678901235"},
      // 40 exact digits of nines round up to the next power of ten.
      {"1E+20", "-1E-20", "100000000000000000000.0000000000000"},
      {"1E+20", "-1E-13", "99999999999999999999.9999999999999"},
      {"1E+40", "1E-40", "1.000000000000000000000000000000000E+40"},
      {"Infinity", "1", "Infinity"},
      {"Infinity", "-Infinity", "NaN"},
      {"NaN", "1", "NaN"},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(std::string(d.a) + " + " + d.b);
    // The result is dereferenced unchecked, so every operand in the table must be a text that
    // MetinOku can parse.
    const auto a = *norvel::NorvelDecimal128::MetinOku(d.a);
    const auto b = *norvel::NorvelDecimal128::MetinOku(d.b);
    EXPECT_EQ(decimal128Topla(a, b).Metin(), d.toplam);
    // Addition must not depend on the operand order, also for signed zeros, infinities and NaN.
    EXPECT_EQ(decimal128Topla(b, a).Metin(), d.toplam);
  }
}

TEST(Karsilastir, SaatTarihGibiMilisaniyedeKarsilasir) {
  // 1.9999 ms after the epoch is stored as 1 ms.
  const NorvelDeger saat = norvel::NorvelSaat{1'999'900, 3 * 3600};
  EXPECT_EQ(karsilastir(saat, NorvelDeger(norvel::NorvelTarih{1})), 0);
  // Rounding to the nearest millisecond instead of cutting would give 2 and make these equal.
  EXPECT_LT(karsilastir(saat, NorvelDeger(norvel::NorvelTarih{2})), 0);
  EXPECT_GT(karsilastir(saat, NorvelDeger(norvel::NorvelTarih{0})), 0);
  // The shared rank is what lets karsilastir reach the date comparison; with different ranks the
  // type alone would decide.
  EXPECT_EQ(turSirasi(saat), turSirasi(NorvelDeger(norvel::NorvelTarih{0})));
}

// Only relations between ranks are checked, not their numbers.
TEST(Karsilastir, TurSirasiParantezleri) {
  EXPECT_EQ(turSirasi(deger("1")), turSirasi(deger("1.5")));
  EXPECT_EQ(turSirasi(deger("1")), turSirasi(deger(R"({"$numberLong": "1"})")));
  EXPECT_NE(turSirasi(deger("1")), turSirasi(deger(R"("1")")));
  EXPECT_LT(turSirasi(deger("null")), turSirasi(deger("1")));
}

struct SiralamaDurumu {
  const char* ad;
  const char* a;
  const char* b;
  // Selects both the element that stands for an array and the direction of the result.
  bool artan;
  int beklenen;  // <0: a first in that direction
};

// Ascending, [1, 5] is represented by 1, and 1 < 3 gives -1. Descending it is represented by 5,
// and 5 > 3 gives 1, which is negated to -1, so the array comes first both ways. Only one level is
// unwrapped: [[0]] is represented by [0], which as an array ranks above the number 5.
const SiralamaDurumu kSiralamalar[] = {
    {"artan: dizi en kucuk elemaniyla", "[1, 5]", "3", true, -1},
    {"azalan: dizi en buyuk elemaniyla", "[1, 5]", "3", false, -1},
    {"azalan: kucuk dizi sonra", "[1, 2]", "3", false, 1},
    {"artan: bos dizi null'dan once", "[]", "null", true, -1},
    {"azalan: bos dizi en sonda", "[]", "null", false, 1},
    {"artan: karisik turlu dizi", R"([1, "a"])", "0", true, 1},
    {"azalan: karisik turlu dizi metinle", R"([1, "a"])", R"("b")", false, 1},
    {"esit anahtarlar", "[7, 9]", "7", true, 0},
    {"dizi olmayan degerler azalan", "1", "2", false, 1},
    {"ic ice dizi eleman olarak kalir", "[[0]]", "5", true, 1},
};

TEST(SiralamaKarsilastir, Tablo) {
  for (const auto& d : kSiralamalar) {
    SCOPED_TRACE(d.ad);
    const int r = siralamaKarsilastir(deger(d.a), deger(d.b), d.artan);
    // Reduced to its sign, since only the sign is part of the contract.
    EXPECT_EQ(r < 0 ? -1 : (r > 0 ? 1 : 0), d.beklenen);
    // Swapping the arguments while keeping the direction must flip the sign, because each side's
    // key is chosen without looking at the other side.
    const int ters = siralamaKarsilastir(deger(d.b), deger(d.a), d.artan);
    EXPECT_EQ(ters < 0 ? -1 : (ters > 0 ? 1 : 0), -d.beklenen);
  }
}

}  // namespace
}  // namespace depo
