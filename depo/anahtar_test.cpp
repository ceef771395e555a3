// Index keys: byte order must be MongoDB's value order, or an index would
// answer ranges and sorts differently from a collection scan.
#include "depo/internal/anahtar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "depo/internal/bson_parca.h"
#include "depo/deger/karsilastir.h"
#include "depo/test_belge.h"
#include "norvel_map/bson.h"

namespace depo::ic {
namespace {

using norvel::NorvelDeger;
using norvel::NorvelListe;
using norvel::NorvelMap;
using test::duz::deger;

// compare() and karsilastir promise just a sign, not a size, so results are reduced to -1, 0 or 1
// before they are compared for equality.
int isaret(int x) { return x < 0 ? -1 : (x > 0 ? 1 : 0); }

// Groups of values in MongoDB's ascending order; the values inside a group
// compare equal.
std::vector<std::vector<NorvelDeger>> siraliGruplar() {
  // The position of a group is its expected rank, so a new value must go in at its exact place.
  // NaN stands below negative infinity here, although ordinary floating-point comparison gives it
  // no order at all.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::int64_t i64min = std::numeric_limits<std::int64_t>::min();
  // This is 2^63 - 1, which a double cannot hold; the nearest double is 2^63. The two therefore
  // stand in neighbouring groups and would tie if integers were turned into doubles first.
  const std::int64_t i64max = std::numeric_limits<std::int64_t>::max();
  // The parse result is used unchecked, here and for decimals below, so the literals must be
  // valid.
  auto oid = [](const char* hex) { return NorvelDeger(*norvel::ObjectId::HexOku(hex)); };
  auto tarih = [](std::int64_t ms) { return NorvelDeger(norvel::NorvelTarih{ms}); };
  auto ikili = [](std::uint8_t alt, std::string v) { return NorvelDeger(norvel::NorvelIkili{alt, std::move(v)}); };
  auto dec = [](const char* s) { return NorvelDeger(*norvel::NorvelDecimal128::MetinOku(s)); };
  // Numbers of different types share one range and tie when their values are equal, whatever the
  // type or the trailing zeros. The strings with zero bytes check that a zero inside a string is
  // not taken for its end: "a", "a\0", "a\0b" and "ab" must stay in that order.
  return {
      {NorvelDeger(norvel::NorvelMinKey{})},
      {NorvelDeger()},
      {NorvelDeger(nan), dec("NaN")},
      {NorvelDeger(-inf), dec("-Infinity")},
      {dec("-1E+4000")},
      {NorvelDeger(-1e300), dec("-1.000000000000000052504760255204420E+300")},
      {NorvelDeger(i64min), NorvelDeger(-9223372036854775808.0), dec("-9223372036854775808")},
      {NorvelDeger(i64min + 1)},  // a double cannot hold it: must not tie with -2^63
      {NorvelDeger(std::int64_t{-(1LL << 53) - 1})},
      {NorvelDeger(-1.5)},
      {NorvelDeger(std::int32_t{-1}), NorvelDeger(std::int64_t{-1}), NorvelDeger(-1.0), dec("-1.00")},
      {NorvelDeger(-0.5), dec("-0.5")},
      {dec("-0.1")},
      {NorvelDeger(-5e-324)},
      {NorvelDeger(std::int32_t{0}), NorvelDeger(0.0), NorvelDeger(-0.0), NorvelDeger(std::int64_t{0}), dec("0"),
       dec("-0.000"), dec("0E+300")},
      {NorvelDeger(5e-324)},
      {dec("0.1")},
      {NorvelDeger(0.5), dec("0.50")},
      {dec("0.7")},
      {NorvelDeger(std::int32_t{1}), NorvelDeger(std::int64_t{1}), NorvelDeger(1.0), dec("1"), dec("1.0000")},
      {NorvelDeger(1.5), dec("1.5")},
      {NorvelDeger(std::int32_t{2}), NorvelDeger(2.0)},
      {dec("12.34")},
      {NorvelDeger(std::int64_t{1LL << 53}), NorvelDeger(9007199254740992.0)},
      {NorvelDeger(std::int64_t{(1LL << 53) + 1})},
      {NorvelDeger(i64max), dec("9223372036854775807")},
      {NorvelDeger(9223372036854775808.0), dec("9223372036854775808")},
      {NorvelDeger(1e300)},
      {dec("1E+4000")},
      {NorvelDeger(inf), dec("Infinity")},
      {NorvelDeger("")},
      {NorvelDeger(std::string("\0", 1))},
      {NorvelDeger(std::string("\0\0", 2))},
      {NorvelDeger(std::string("\x01", 1))},
      {NorvelDeger("a")},
      {NorvelDeger(std::string("a\0", 2))},
      {NorvelDeger(std::string("a\0b", 3))},
      {NorvelDeger("ab")},
      {NorvelDeger("b")},
      {NorvelDeger("\xc3\xbc")},  // u-umlaut: bytes above ASCII
      {deger(R"({})")},
      {deger(R"({"a": null})")},
      {deger(R"({"a": 1})"), deger(R"({"a": {"$int": 1}})")},
      {deger(R"({"a": 1, "b": 1})")},
      {deger(R"({"a": 2})")},
      {deger(R"({"b": 0})")},
      {deger(R"({"a": "x"})")},  // the bracket of the value before the key
      {deger(R"([])")},
      {deger(R"([null])")},
      {deger(R"([1])")},
      {deger(R"([1, 2])")},
      {deger(R"([2])")},
      {ikili(0, "zz")},  // binary: length first
      {ikili(0, "aaa")},
      {ikili(1, "aaa")},
      {ikili(1, "aab")},
      {oid("000000000000000000000000")},
      {oid("00000000000000000000ff00")},
      {oid("ffffffffffffffffffffffff")},
      {NorvelDeger(false)},
      {NorvelDeger(true)},
      {tarih(i64min)},
      {tarih(-1)},
      {tarih(0), NorvelDeger(norvel::NorvelSaat{999'999, 0})},  // a clock reading counts to the millisecond
      {tarih(1)},
      {tarih(i64max)},
      {NorvelDeger(norvel::NorvelZamanDamgasi{1, 2})},
      {NorvelDeger(norvel::NorvelZamanDamgasi{2, 0})},
      {NorvelDeger(norvel::NorvelRegex{"a", ""})},
      {NorvelDeger(norvel::NorvelRegex{"a", "i"})},
      {NorvelDeger(norvel::NorvelRegex{"b", ""})},
      {NorvelDeger(norvel::NorvelKod{"a", std::nullopt})},
      {NorvelDeger(norvel::NorvelKod{"a", NorvelMap{{"x", 1.0}}})},
      {NorvelDeger(norvel::NorvelMaxKey{})},
  };
}

// The list must be strictly ascending. Comparing neighbours is enough, since order between
// neighbours carries over to more distant pairs.
TEST(IndexAnahtari, Decimal128YakinDegerlerdeSirayiBozmaz) {
  // Decimals closer than 64 significant bits may share a key (the matcher
  // tells them apart), but a smaller value never gets a larger key.
  const char* artan[] = {"-1.0000000000000000000000000000001", "-1", "-0.99999999999999999999999999999999",
                         "0.99999999999999999999999999999999", "1", "1.0000000000000000000000000000001",
                         "1.00000000000000001", "1.0000000001", "1E+4000",
                         // Past the range of the key's exponent: the infinity's key.
                         "1E+5000", "Infinity"};
  for (std::size_t i = 0; i + 1 < std::size(artan); ++i) {
    SCOPED_TRACE(std::string(artan[i]) + " < " + artan[i + 1]);
    const NorvelDeger a(*norvel::NorvelDecimal128::MetinOku(artan[i]));
    const NorvelDeger b(*norvel::NorvelDecimal128::MetinOku(artan[i + 1]));
    // The values themselves must differ in memory, while the next check lets their keys tie.
    // Together they state the rule: a key may lose precision but may not reverse an order.
    ASSERT_LT(karsilastir(a, b), 0);
    EXPECT_LE(anahtar(a), anahtar(b));
  }
}

// Compares every value with every other in both directions and with itself, so ties and a reversed
// result for swapped arguments are covered too.
TEST(IndexAnahtari, BaytSirasiMongoSirasidir) {
  const auto gruplar = siraliGruplar();
  // Holds pointers into gruplar, which must stay alive and unchanged while the loops run.
  std::vector<std::pair<std::size_t, const NorvelDeger*>> hepsi;
  for (std::size_t g = 0; g < gruplar.size(); ++g)
    for (const auto& d : gruplar[g]) hepsi.emplace_back(g, &d);
  for (const auto& [ga, a] : hepsi) {
    for (const auto& [gb, b] : hepsi) {
      SCOPED_TRACE(mongoMetni(*a) + " vs " + mongoMetni(*b));
      // std::string compares its bytes as unsigned values, so a byte such as 0xc3 ranks above
      // ASCII, as the key order requires.
      const std::string ka = anahtar(*a), kb = anahtar(*b);
      // The expectation rests on group numbers alone: a lower group is smaller, and the same group
      // means equal.
      const int beklenen = ga < gb ? -1 : (ga > gb ? 1 : 0);
      EXPECT_EQ(isaret(ka.compare(kb)), beklenen);
      // The in-memory comparison must agree, or an index-served sort would
      // differ from a sort in memory.
      EXPECT_EQ(isaret(karsilastir(*a, *b)), beklenen);
    }
  }
}

TEST(IndexAnahtari, BilesikVeAzalanParcalarAlanAlanKarsilastirir) {
  // Compound keys are concatenations: the first field decides, then the
  // second, whatever the lengths of the parts; a descending part reverses
  // only its own field.
  const std::vector<NorvelDeger> degerler = {NorvelDeger(),      NorvelDeger(-1.5), NorvelDeger(std::int32_t{3}),
                                             NorvelDeger("a"),   NorvelDeger("ab"), deger(R"({"a": [1]})"),
                                             NorvelDeger(false), NorvelDeger(norvel::NorvelTarih{5})};
  // The same pairs run in both directions, so a reversal that also touched the first field would
  // show up.
  for (bool ikinciAzalan : {false, true}) {
    SCOPED_TRACE(ikinciAzalan ? "second field descending" : "both ascending");
    // The four indexes give 8^4 = 4096 combinations per direction, and the assertion inside stops
    // at the first mismatch to keep the output short. degerler is ascending without ties, so
    // comparing indexes equals comparing values.
    for (std::size_t a1 = 0; a1 < degerler.size(); ++a1)
      for (std::size_t a2 = 0; a2 < degerler.size(); ++a2)
        for (std::size_t b1 = 0; b1 < degerler.size(); ++b1)
          for (std::size_t b2 = 0; b2 < degerler.size(); ++b2) {
            auto yap = [&](std::size_t i, std::size_t j) {
              std::string s = anahtar(degerler[i]);
              // Marks where the second part begins, so that the reversal leaves the bytes of the
              // first field alone.
              std::size_t bas = s.size();
              // Appends to s, which is how compound keys are built here and in the document tests
              // below.
              anahtarYaz(degerler[j], s);
              if (ikinciAzalan) tersCevir(s, bas);
              return s;
            };
            // The first field decides if it differs. Otherwise, with a2 = 1, b2 = 4 and a
            // descending second field, true != true is false, so the expected result is 1: the
            // smaller value sorts later.
            int beklenen = a1 != b1 ? (a1 < b1 ? -1 : 1) : (a2 == b2 ? 0 : ((a2 < b2) != ikinciAzalan ? -1 : 1));
            ASSERT_EQ(isaret(yap(a1, a2).compare(yap(b1, b2))), beklenen) << a1 << a2 << b1 << b2;
          }
  }
}

// ardil gives the smallest string above everything that starts with its input, which serves as the
// open end of a prefix range.
TEST(IndexAnahtari, Ardil) {
  struct Durum {
    std::string girdi;
    // Empty when no such bound exists: a string of nothing but 0xff bytes cannot be raised, and
    // every string starts with the empty one.
    std::optional<std::string> beklenen;
  };
  // A trailing 0xff cannot grow, so it is dropped and the byte before it is raised: "a\xff" and
  // "a\xff\xff" both give "b".
  const Durum kDurumlar[] = {
      {"ab", "ac"},
      {std::string("a\xff", 2), "b"},
      {std::string("a\xff\xff", 3), "b"},
      {std::string("\xff\xff", 2), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.girdi);
    EXPECT_EQ(ardil(d.girdi), d.beklenen);
  }
}

// Builds the field description that indexAnahtarlari takes, with the dotted path both whole and
// split. "veri.id" is cut at position 4 into "veri" and "id"; a path without a dot gives one part.
IndexAlani alan(const std::string& yol, bool azalan = false) {
  std::vector<std::string> p;
  std::size_t bas = 0;
  for (;;) {
    auto n = yol.find('.', bas);
    // For the last part n is npos, so the length is larger than what is left and substr stops at
    // the end of the string.
    p.push_back(yol.substr(bas, n - bas));
    if (n == std::string::npos) break;
    bas = n + 1;
  }
  return IndexAlani{yol, p, azalan};
}

TEST(IndexAnahtari, BelgeninAnahtarlari) {
  struct Durum {
    const char* ad;
    const char* belge;
    std::vector<std::string> alanlar;
    const char* beklenen;  // JSON list of key value lists
    // Expected to be true as soon as a path meets an array, even if the array is empty or yields a
    // single key.
    bool dizi;
  };
  // Missing fields, empty arrays and paths through a scalar must all yield a null key, so such
  // documents are still found through the index. Repeated elements yield one key: [2, 1, 2] gives
  // 1 and 2. For the path a.1 on [7, 8] both null and 8 are expected.
  const Durum kDurumlar[] = {
      {"tek deger", R"({"a": 1})", {"a"}, R"([[1]])", false},
      {"eksik alan null", R"({"b": 1})", {"a"}, R"([[null]])", false},
      {"null ve eksik ayni", R"({"a": null})", {"a"}, R"([[null]])", false},
      {"dizi elemanlari tekil", R"({"a": [2, 1, 2]})", {"a"}, R"([[1], [2]])", true},
      {"bos dizi null", R"({"a": []})", {"a"}, R"([[null]])", true},
      {"ic ice alan", R"({"a": {"b": "x"}})", {"a.b"}, R"([["x"]])", false},
      {"skaler uzerinden yol", R"({"a": 5})", {"a.b"}, R"([[null]])", false},
      {"belge dizisi", R"({"a": [{"b": 1}, {"c": 2}]})", {"a.b"}, R"([[null], [1]])", true},
      {"sayisal parca dizide", R"({"a": [7, 8]})", {"a.1"}, R"([[null], [8]])", true},
      {"bilesik", R"({"a": "x", "b": 2})", {"a", "b"}, R"([["x", 2]])", false},
      {"bilesik tek dizi", R"({"a": "x", "b": [1, 2]})", {"a", "b"}, R"([["x", 1], ["x", 2]])", true},
      {"ortak dizi yolu", R"({"a": [{"b": 1, "c": 2}]})", {"a.b", "a.c"}, R"([[1, 2]])", true},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    std::vector<IndexAlani> alanlar;
    for (const auto& y : d.alanlar) alanlar.push_back(alan(y));
    auto belge = test::duz::belge(d.belge);
    auto ak = indexAnahtarlari(belge, alanlar);
    ASSERT_TRUE(ak) << ak.error().mesaj;
    EXPECT_EQ(ak->dizi, d.dizi);
    // Expected keys, encoded and sorted the same way.
    std::vector<std::string> beklenen;
    // Kept in a named variable because the loop below walks a list inside it; a temporary would be
    // destroyed before the loop runs.
    const NorvelDeger beklenenDeger = deger(d.beklenen);
    for (const auto& k : *beklenenDeger.liste()) {
      std::string s;
      // The parts of one expected entry are appended to one string, so ["x", 2] becomes a single
      // compound key.
      for (const auto& v : *k.liste()) anahtarYaz(v, s);
      beklenen.push_back(s);
    }
    // Only the expected list is sorted. The result is compared as it comes, so indexAnahtarlari
    // must itself deliver its keys in ascending byte order and without duplicates.
    std::sort(beklenen.begin(), beklenen.end());
    std::vector<std::string> gercek;
    for (const auto& a : ak->anahtarlar) gercek.push_back(a.bayt);
    EXPECT_EQ(gercek, beklenen);
  }
}

// A path through a long array of scalars gives the one null key MongoDB
// derives, and a path that ends in a long array one key per distinct element;
// only keys that multiply (two paths through one shared array) meet the limit.
TEST(IndexAnahtari, UzunDizilerVeAnahtarSiniri) {
  // Builds the list 0 to 199999. The numbers are all different, so a path that ends in it must
  // give exactly 200,000 keys.
  std::string sayilar = "[0";
  for (int i = 1; i < 200'000; ++i) sayilar += "," + std::to_string(i);
  sayilar += "]";
  struct Durum {
    const char* ad;
    std::string belge;
    std::vector<std::string> alanlar;
    std::size_t anahtar;  // 0: refused as too many keys
  };
  // Where veri.id passes through scalars, no element has a field id, so the many nulls must fold
  // into a single key, also when the arrays are nested or another field stands before the path.
  const Durum kDurumlar[] = {
      {"skaler dizisinden gecen yol", R"({"veri":)" + sayilar + "}", {"veri.id"}, 1},
      {"ic ice skaler dizileri", R"({"veri":[[1,2],[3],)" + sayilar + "]}", {"veri.id"}, 1},
      {"bilesikte skaler dizisi", R"({"s":1,"veri":)" + sayilar + "}", {"s", "veri.id"}, 1},
      {"dizide biten yol", R"({"veri":{"id":)" + sayilar + "}}", {"veri.id"}, 200'000},
      {"carpan anahtarlar", R"({"a":[)" + [] {
         std::string b;
         // The comma goes before each element but the first, so the text begins with {"x":0,"y":0}
         // and stays valid JSON.
         for (int i = 0; i < 400; ++i) b += (i ? "," : "") + std::string(R"({"x":)") + std::to_string(i) + R"(,"y":)" +
                                          std::to_string(i) + "}";
         return b;
       }() + "]}",
       {"a.x", "a.y"}, 0},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    std::vector<IndexAlani> alanlar;
    for (const auto& y : d.alanlar) alanlar.push_back(alan(y));
    auto belge = test::duz::belge(d.belge);
    auto ak = indexAnahtarlari(belge, alanlar);
    // A refusal leaves no key set to look at, so the case ends after the error code is checked.
    if (d.anahtar == 0) {
      ASSERT_FALSE(ak);
      EXPECT_EQ(ak.error().mongoKodu, 10334);
      continue;
    }
    ASSERT_TRUE(ak) << ak.error().mesaj;
    // The count is enough here; the contents of the keys are covered by the smaller documents
    // above.
    EXPECT_EQ(ak->anahtarlar.size(), d.anahtar);
  }
}

// Two separate arrays under one compound index would need a key for each combination, here 2 * 2 =
// 4, and the document is refused instead of indexed.
TEST(IndexAnahtari, ParalelDizilerReddedilir) {
  auto belge = test::duz::belge(R"({"a": [1, 2], "b": [3, 4]})");
  auto ak = indexAnahtarlari(belge, {alan("a"), alan("b")});
  ASSERT_FALSE(ak);
  EXPECT_EQ(ak.error().mongoKodu, 171);
  // The message names the later index field first, and the exact text is part of what is checked.
  EXPECT_EQ(ak.error().mesaj, "cannot index parallel arrays [b] [a]");
}

// The text form follows the notation of the MongoDB shell, so quotes inside strings are escaped
// and ids and dates appear as constructor calls.
TEST(IndexAnahtari, MongoMetni) {
  struct Durum {
    NorvelDeger d;
    const char* beklenen;
  };
  // The number type shows in the text: a 32-bit 5 prints as 5, a double 2.0 keeps its decimal
  // point. Plain numbers in the JSON test text are read as doubles, hence a: 1.0 in the nested
  // document.
  const Durum kDurumlar[] = {
      {NorvelDeger("ali"), R"("ali")"},
      {NorvelDeger(R"(a"b)"), R"("a\"b")"},
      {NorvelDeger(std::int32_t{5}), "5"},
      {NorvelDeger(1.5), "1.5"},
      {NorvelDeger(2.0), "2.0"},
      {NorvelDeger(), "null"},
      {NorvelDeger(true), "true"},
      {NorvelDeger(*norvel::ObjectId::HexOku("65a1b2c3d4e5f60718293a4b")), "ObjectId('65a1b2c3d4e5f60718293a4b')"},
      {NorvelDeger(norvel::NorvelTarih{1700000000000}), "new Date(1700000000000)"},
      {deger(R"({"a": 1, "b": [1, "x"]})"), R"({ a: 1.0, b: [ 1.0, "x" ] })"},
      {deger(R"({})"), "{}"},
  };
  for (const auto& d : kDurumlar) EXPECT_EQ(mongoMetni(d.d), d.beklenen);
}

// bsonAlanSec picks fields directly from encoded bytes. The result is decoded again and compared
// as a document, so the test also proves that the lengths of shortened subdocuments were rewritten
// correctly.
TEST(BsonParca, YalnizIstenenAlanlar) {
  auto belge = test::duz::belge(
      R"({"_id": 1, "a": "x", "b": {"c": [1, 2], "f": {"g": 1, "h": 2}}, "d": true, "e": {"$date": 5},
          "l": [{"m": 1, "n": 2}, 3]})");
  const std::string bson = norvel::BsonYaz(belge);
  struct Durum {
    std::vector<std::string> alanlar;
    const char* beklenen;
  };
  // The wider path wins when both b and b.f.h are asked for. A path that ends in a missing field
  // keeps its parent, so b.yok gives an empty b, while an unknown top-level name leaves no trace.
  const Durum kDurumlar[] = {
      {{"a"}, R"({"a": "x"})"},
      {{"e", "b"}, R"({"b": {"c": [1, 2], "f": {"g": 1, "h": 2}}, "e": {"$date": 5}})"},  // stored order kept
      {{"b.f.h", "b.c"}, R"({"b": {"c": [1, 2], "f": {"h": 2}}})"},
      {{"b.f.h", "b", "a.z"}, R"({"a": "x", "b": {"c": [1, 2], "f": {"g": 1, "h": 2}}})"},  // a scalar on the way
      {{"l.m"}, R"({"l": [{"m": 1, "n": 2}, 3]})"},  // arrays stay whole
      {{"b.yok", "_id.x"}, R"({"_id": 1, "b": {}})"},
      {{"yok"}, R"({})"},
      {{}, R"({})"},
  };
  for (const auto& d : kDurumlar) {
    // The output starts with old text to show that the call replaces it instead of appending.
    std::string secilen = "eski icerik";
    ASSERT_TRUE(bsonAlanSec(bson, d.alanlar, secilen));
    auto okunan = norvel::BsonOku(secilen);
    ASSERT_TRUE(okunan) << okunan.error().mesaj;
    EXPECT_EQ(*okunan, test::duz::belge(d.beklenen));
  }
}

TEST(BsonParca, BozukBaytlarReddedilir) {
  // In these bytes 0 to 3 hold the document length, 4 the type of the first element, 5 and 6 its
  // name "a" with the closing zero, and 7 to 10 the length of its string. The changes below rely
  // on these positions.
  const std::string iyi = norvel::BsonYaz(test::duz::belge(R"({"a": "xyz", "b": 1})"));
  // Each entry breaks one rule of the format. The last has a length field of 5 that matches its
  // size, but ends in 1 where a zero byte must stand.
  std::vector<std::string> bozuklar = {
      "",
      iyi.substr(0, iyi.size() - 1),          // length does not match
      iyi.substr(0, 4) + iyi.substr(5),       // element cut
      std::string("\x05\x00\x00\x00\x01", 5),  // no terminator
  };
  std::string uzunMetin = iyi;
  // This is the low byte of the length: 4, for "xyz" and its zero, becomes 127, far more than the
  // document holds.
  uzunMetin[7] = '\x7f';  // the string's length runs past the end
  bozuklar.push_back(uzunMetin);
  std::string bilinmeyenTur = iyi;
  // Replaces the type of the first element by a code that BSON does not define, so its size cannot
  // be known and the element cannot be skipped.
  bilinmeyenTur[4] = '\x42';
  bozuklar.push_back(bilinmeyenTur);
  std::string cikti;
  // Both fields are requested, so the reader has to get through the damaged first element to reach
  // the second. Just the refusal is checked, not what cikti holds afterwards.
  for (const auto& b : bozuklar) EXPECT_FALSE(bsonAlanSec(b, {"a", "b"}, cikti));
}

}  // namespace
}  // namespace depo::ic
