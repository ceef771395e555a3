/*
 * Checks path splitting and array indices directly, and the two lookups through tables of JSON
 * documents, paths and expected results. Each row is parsed, looked up and compared as a value, a
 * null expectation meaning that nothing may be found. The tables differ where the rules do: when
 * no array element holds the field, yolDegeri gives an empty array and siralamaDegeri gives
 * nothing.
 */
#include "depo/deger/yol.h"

#include <gtest/gtest.h>

#include "depo/sorgu/test_json.h"
#include "norvel_map/norvel_map.h"

namespace depo {
namespace {

using test::belge;
using test::deger;

TEST(YolParcala, NoktalardanBoler) {
  EXPECT_EQ(yolParcala("a"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(yolParcala("veri.id"), (std::vector<std::string>{"veri", "id"}));
  EXPECT_EQ(yolParcala("a..b"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(yolParcala("a."), (std::vector<std::string>{"a", ""}));
  // Even an empty path has one part, which lets the lookups read p[0] without a check.
  EXPECT_EQ(yolParcala(""), (std::vector<std::string>{""}));
}

TEST(DiziIndeksi, YalnizDuzRakamlar) {
  EXPECT_EQ(diziIndeksi("0"), 0u);
  EXPECT_EQ(diziIndeksi("12"), 12u);
  // The last text is all digits but ten long, over the nine that diziIndeksi accepts.
  for (const char* ad : {"", "01", "-1", "+1", "1a", "a", " 1", "9999999999"}) {
    SCOPED_TRACE(ad);
    EXPECT_FALSE(diziIndeksi(ad));
  }
}

struct YolDurumu {
  const char* ad;
  const char* belge;
  const char* yol;
  const char* beklenen;  // JSON; nullptr: missing
};

// Scalars in an array drop out, so "a.0" on [5, 6] gives []; on the document {"0": 7} the same
// part is an ordinary key and gives 7.
const YolDurumu kIfadeYollari[] = {
    {"ust alan", R"({"a": 1})", "a", "1"},
    {"yok", R"({"a": 1})", "b", nullptr},
    {"ic belge", R"({"veri": {"id": "x"}})", "veri.id", R"("x")"},
    {"skalerin icine inilmez", R"({"a": 5})", "a.b", nullptr},
    {"dizi elemanlarindan toplar", R"({"a": [{"b": 1}, {"c": 2}, 5, {"b": 3}]})", "a.b", "[1, 3]"},
    {"hic bulunmazsa bos dizi", R"({"a": [{"c": 1}]})", "a.b", "[]"},
    {"ic ice dizi bicimini korur", R"({"a": [[{"b": 1}], {"b": 2}]})", "a.b", "[[1], 2]"},
    {"sayisal parca indeks degil", R"({"a": [5, 6]})", "a.0", "[]"},
    {"sayisal parca belgede alan adi", R"({"a": {"0": 7}})", "a.0", "7"},
    {"null deger var sayilir", R"({"a": null})", "a", "null"},
    {"iki dizi katmani", R"({"a": [{"b": [{"c": 1}, {"c": 2}]}]})", "a.b.c", "[[1, 2]]"},
};

TEST(YolDegeri, IfadeKurallari) {
  for (const auto& d : kIfadeYollari) {
    SCOPED_TRACE(d.ad);
    auto v = yolDegeri(belge(d.belge), d.yol);
    if (d.beklenen == nullptr) {
      EXPECT_FALSE(v);
    } else {
      ASSERT_TRUE(v);
      EXPECT_EQ(*v, deger(d.beklenen));
    }
  }
}

// Expected arrays keep the order in which the path meets the values. Only one array level is
// opened at the end, so [[2], 1] keeps its inner array.
const YolDurumu kSiralamaYollari[] = {
    {"ust alan", R"({"a": 1})", "a", "1"},
    {"yok", R"({"a": 1})", "b", nullptr},
    {"sondaki dizi aday listesi", R"({"a": [3, 1]})", "a", "[3, 1]"},
    {"sondaki bos dizi", R"({"a": []})", "a", "[]"},
    {"ic belgede bos dizi", R"({"a": {"b": []}})", "a.b", "[]"},
    {"dizi ustunden alan", R"({"a": [{"b": 2}, {"b": 1}, {"c": 0}]})", "a.b", "[2, 1]"},
    {"dizi ustunden hic yok", R"({"a": [{"c": 0}]})", "a.b", nullptr},
    {"yaprak diziler acilir", R"({"a": [{"b": [4, 5]}, {"b": 1}]})", "a.b", "[4, 5, 1]"},
    {"sayisal parca indeksler", R"({"a": [{"b": 9}, {"b": 1}]})", "a.1.b", "1"},
    {"indeks disi", R"({"a": [1]})", "a.3", nullptr},
    {"ic ice dizi eleman kalir", R"({"a": [[2], 1]})", "a", "[[2], 1]"},
};

TEST(SiralamaDegeri, BulKurallari) {
  for (const auto& d : kSiralamaYollari) {
    SCOPED_TRACE(d.ad);
    auto v = siralamaDegeri(belge(d.belge), d.yol);
    if (d.beklenen == nullptr) {
      EXPECT_FALSE(v);
    } else {
      ASSERT_TRUE(v);
      EXPECT_EQ(*v, deger(d.beklenen));
    }
  }
}

}  // namespace
}  // namespace depo
