/*
 * Checks the BSON encoder and decoder against each other and against bytes spelled out by hand.
 * Most tests build a NorvelMap, write it with BsonYaz, read the bytes back with BsonOku and
 * compare the two maps. Layouts and malformed inputs are instead put together from `belge`, `i32`
 * and `i64`, so that the reader is also tried on bytes the writer did not make. The depth tests
 * rely on a pair of helpers: icIce builds a deeply nested value, and katmanKatmanSil must take the
 * very deep ones apart before they go out of scope.
 */
#include "norvel_map/bson.h"
#include "norvel_map/test_bson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace norvel {
namespace {

using namespace std::string_literals;

using test::belge;
using test::i32;
using test::i64;

TEST(BsonTest, BilinenKodlama) {
  // {"hello": "world"} as given on bsonspec.org.
  const std::string beklenen =
      "\x16\x00\x00\x00\x02hello\x00\x06\x00\x00\x00world\x00\x00"s;
  // The leading 0x16 is 22, the size of the whole document with the length field itself: 4 for the
  // length, 1 for the type, 6 for the key with its NUL, 4 for the string length, 6 for the text
  // with its NUL and 1 for the terminator. The string length of 6 likewise counts the NUL. The `s`
  // suffix is essential, since a plain C string would stop at the first zero byte.
  EXPECT_EQ(BsonYaz(NorvelMap{{"hello", "world"}}), beklenen);
  // Arrays are documents keyed "0", "1", ...
  const std::string dizi = belge("\x04" "a\0"s + belge("\x10" "0\0"s + i32(1) + "\x0A" "1\0"s));
  // The type byte and the key stand in separate literals because "\x04a" would be read as the
  // single hex escape 0x4A. The list holds an explicit std::int32_t so that the element is written
  // as type 0x10; a 1.0 would become a double, 0x01.
  EXPECT_EQ(BsonYaz(NorvelMap{{"a", NorvelListe{std::int32_t{1}, nullptr}}}), dizi);
}

TEST(BsonTest, HerTurGidisDonus) {
  auto oid = *ObjectId::HexOku("65a1b2c3d4e5f60718293a4b");
  struct Durum {
    const char* ad;
    NorvelDeger deger;
  };
  // The limits of both integer widths show that a value comes back with its own type and no lost
  // bits. The text with a NUL inside is legal because BSON strings carry a length, unlike keys and
  // regex parts, which end at their first NUL.
  const Durum durumlar[] = {
      {"null", nullptr},
      {"true", true},
      {"false", false},
      {"int32 min", std::numeric_limits<std::int32_t>::min()},
      {"int32 max", std::numeric_limits<std::int32_t>::max()},
      {"int64 min", std::numeric_limits<std::int64_t>::min()},
      {"int64 max", std::numeric_limits<std::int64_t>::max()},
      {"double", 0.1},
      {"negative zero", -0.0},
      {"infinity", std::numeric_limits<double>::infinity()},
      {"subnormal", 5e-324},
      {"text", "merhaba \xC3\xA7"},
      {"empty text", ""},
      {"text with NUL", "a\0b"s},
      {"objectId", oid},
      {"date", NorvelTarih{1704164645123}},
      {"date before epoch", NorvelTarih{-1}},
      {"binary", NorvelIkili{0, "\x00\xFF\x01"s}},
      {"binary uuid", NorvelIkili{4, std::string(16, '\x7F')}},
      {"binary old sub-type", NorvelIkili{2, "abc"}},
      {"binary user sub-type", NorvelIkili{0x80, ""}},
      {"regex", NorvelRegex{"^a.*b$", "im"}},
      {"empty list", NorvelListe{}},
      {"list", NorvelListe{1.0, "x", NorvelListe{true}, NorvelMap{{"k", nullptr}}}},
      {"empty map", NorvelMap{}},
      {"map", NorvelMap{{"z", 1.0}, {"a", NorvelMap{{"b", "c"}}}}},
      {"decimal128", *NorvelDecimal128::MetinOku("-12.50")},
      {"decimal128 NaN", NorvelDecimal128::NaN()},
      {"timestamp", NorvelZamanDamgasi{4000000000u, 7}},
      {"code", NorvelKod{"function() { return 1; }", std::nullopt}},
      {"code with empty scope", NorvelKod{"x", NorvelMap{}}},
      {"code with scope", NorvelKod{"x + y", NorvelMap{{"x", 1.0}, {"y", NorvelListe{NorvelKod{"z", {}}}}}}},
      {"min key", NorvelMinKey{}},
      {"max key", NorvelMaxKey{}},
      {"list of every BSON-only type",
       NorvelListe{NorvelMinKey{}, NorvelDecimal128::IntDen(-3), NorvelZamanDamgasi{1, 2}, NorvelMaxKey{}}},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    // The value sits between two other keys, so a reader or writer that gets its size wrong also
    // spoils the element after it, and the comparison fails even if the value itself looks right.
    NorvelMap m{{"once", 1.0}, {"deger", d.deger}, {"sonra", "x"}};
    const std::string b = BsonYaz(m);
    auto geri = BsonOku(b);
    ASSERT_TRUE(geri) << geri.error().mesaj;
    EXPECT_EQ(*geri, m);
    // Signed zero survives as bits, not just as a value equal to zero.
    if (const double* v = d.deger.al<double>()) {
      // -0.0 == 0.0 holds for doubles, so the comparison of the maps cannot be relied on to notice
      // a lost sign; signbit looks at the sign itself.
      EXPECT_EQ(std::signbit(*geri->bul("deger")->al<double>()), std::signbit(*v));
    }
  }
}

TEST(BsonTest, YalnizBsonTurlerininKodlamasi) {
  // The byte layouts other implementations write, spelled out.
  struct Durum {
    const char* ad;
    std::string bayt;
    NorvelDeger deger;
  };
  // In the code with scope, the total of 21 counts its own 4 bytes, 4 for the string length, 2 for
  // "x" with its NUL and 11 for the scope. The scope's 11 are 4 for its length, 3 for each of the
  // two null elements and 1 for its terminator. The decimal128 has its low 64 bits first, which is
  // why i64(1) comes before the half with the exponent.
  const Durum durumlar[] = {
      // decimal128 1: exponent 0 (biased 6176 = 0x1820, shifted into 0x3040...).
      {"decimal128 one", "\x13" "d\0"s + i64(1) + i64(0x3040000000000000LL), NorvelDecimal128::IntDen(1)},
      // The timestamp's increment comes first, then the seconds.
      {"timestamp", "\x11" "d\0"s + i32(2) + i32(1), NorvelZamanDamgasi{1, 2}},
      {"code", "\x0D" "d\0"s + i32(2) + "x\0"s, NorvelKod{"x", std::nullopt}},
      {"code with scope", "\x0F" "d\0"s + i32(21) + i32(2) + "x\0"s + belge("\x0A" "a\0"s + "\x0A" "b\0"s),
       NorvelKod{"x", NorvelMap{{"a", nullptr}, {"b", nullptr}}}},
      {"min key", "\xFF" "d\0"s, NorvelMinKey{}},
      {"max key", "\x7F" "d\0"s, NorvelMaxKey{}},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    // Writing and reading are each compared with the fixed bytes, because a mistake made the same
    // way in both directions would pass a round trip.
    EXPECT_EQ(BsonYaz(NorvelMap{{"d", d.deger}}), belge(d.bayt));
    auto geri = BsonOku(belge(d.bayt));
    ASSERT_TRUE(geri) << geri.error().mesaj;
    EXPECT_EQ(*geri->bul("d"), d.deger);
  }
}

TEST(BsonTest, KodKapsamiDerinlikSinirinaSayilir) {
  // A scope is one document level deeper than the code that holds it.
  NorvelMap m{{"c", NorvelKod{"x", NorvelMap{{"a", NorvelMap{}}}}}};
  // The top document is level 1, the scope level 2 and the map under "a" level 3, so a limit of 3
  // is just enough and 2 is one short. The writer has to count the same way as the reader.
  std::string b = BsonYaz(m);
  EXPECT_TRUE(BsonOku(b, 3));
  EXPECT_FALSE(BsonOku(b, 2));
  std::string cikti;
  EXPECT_TRUE(BsonYazDenetimli(m, cikti, 3));
  EXPECT_FALSE(BsonYazDenetimli(m, cikti, 2));
}

TEST(BsonTest, AnahtarSirasiKorunur) {
  NorvelMap m{{"b", 1.0}, {"a", 2.0}, {"c", NorvelMap{{"y", 1.0}, {"x", 2.0}}}};
  auto geri = BsonOku(BsonYaz(m));
  ASSERT_TRUE(geri);
  std::string sira;
  for (const auto& [k, v] : *geri) sira += k;
  for (const auto& [k, v] : *geri->bul("c")->map()) sira += k;
  // The keys are out of alphabetical order at both levels: the first loop gives "bac" and the
  // second "yx". Sorting anywhere on the way would give "abcxy".
  EXPECT_EQ(sira, "bacyx");
}

TEST(BsonTest, SaatMilisaniyeyeKesilir) {
  // A clock reading is stored as a date; sub-millisecond digits are dropped,
  // toward the past also before 1970.
  struct Durum {
    std::int64_t ns;
    std::int64_t ms;
  };
  // Division that rounds toward zero would turn -1 ns into 0 ms; the expected -1 needs rounding
  // down. The exact -1'000'000 ns must stay at -1 ms and not slip one further.
  const Durum durumlar[] = {{1704164645123999999, 1704164645123}, {-1, -1}, {-1'000'000, -1}, {0, 0}};
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ns);
    // The second field, 10800, has no part in the expected date: only the nanosecond count decides
    // the stored milliseconds.
    auto geri = BsonOku(BsonYaz(NorvelMap{{"t", NorvelSaat{d.ns, 10800}}}));
    ASSERT_TRUE(geri);
    EXPECT_EQ(*geri->bul("t"), NorvelDeger(NorvelTarih{d.ms}));
  }
}

TEST(BsonTest, GecersizUtf8YazarkenTemizlenir) {
  // What is written must always read back, so bad sequences become U+FFFD.
  NorvelMap m{{"k\xFF", "a\xE2\x82"}, {"r", NorvelRegex{"\xC0", "i"}}};
  auto geri = BsonOku(BsonYaz(m));
  ASSERT_TRUE(geri) << geri.error().mesaj;
  // The cut-off sequence E2 82 becomes one U+FFFD, not one for each byte. The key and the regex
  // pattern are cleaned in the same way as the text.
  NorvelMap beklenen{{"k\xEF\xBF\xBD", "a\xEF\xBF\xBD"}, {"r", NorvelRegex{"\xEF\xBF\xBD", "i"}}};
  EXPECT_EQ(*geri, beklenen);
}

TEST(BsonTest, YazilamayanlarReddedilir) {
  struct Durum {
    const char* ad;
    NorvelMap belge;
  };
  const Durum durumlar[] = {
      {"NUL in key", NorvelMap{{"a\0b"s, 1.0}}},
      {"NUL in nested key", NorvelMap{{"a", NorvelListe{NorvelMap{{"\0"s, 1.0}}}}}},
      {"NUL in regex pattern", NorvelMap{{"r", NorvelRegex{"a\0"s, ""}}}},
      {"NUL in regex options", NorvelMap{{"r", NorvelRegex{"a", "\0"s}}}},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    // Text already in the output shows that a refusal leaves it untouched, with no half-written
    // document behind it.
    std::string cikti = "once";
    auto sonuc = BsonYazDenetimli(d.belge, cikti);
    ASSERT_FALSE(sonuc);
    EXPECT_NE(sonuc.error().mesaj.find("NUL"), std::string::npos);
    EXPECT_EQ(cikti, "once");
    // The same documents must throw from the plain writer, so the two entry points agree on what
    // cannot be encoded.
    EXPECT_THROW(BsonYaz(d.belge), std::invalid_argument);
  }
}

// A document `derinlik` levels deep counting itself, maps and lists taking
// turns. Built by moves only: copying a deep value recurses.
NorvelMap icIce(int derinlik) {
  NorvelDeger d = NorvelMap{};
  for (int i = 1; i < derinlik; ++i) {
    // The test counts back from the last round, so the outermost layer is a map whatever the
    // depth: for 4 levels the rounds make a map, a list and a map around the empty core. The
    // return below depends on this, as it dereferences map() without a check.
    if ((derinlik - 1 - i) % 2 == 0) {
      NorvelMap m;
      m.ekleSona("a", std::move(d));
      d = std::move(m);
    } else {
      NorvelListe l;
      l.push_back(std::move(d));
      d = std::move(l);
    }
  }
  // The explicit move is needed because `*d.map()` is not a local variable; without it the whole
  // nest would be copied, which recurses.
  return std::move(*d.map());
}

// Takes a deep value apart level by level: the value model's destructor
// recurses, and these tests go deeper than a thread's stack allows for it.
void katmanKatmanSil(NorvelMap& m) {
  if (m.empty()) return;
  // Only the first entry of each layer is followed, which is enough for the single-child chains of
  // icIce. Siblings holding deep values would still be destroyed recursively.
  NorvelDeger parca = std::move(m.begin()->second);
  for (;;) {
    NorvelDeger ic;
    if (auto* mm = parca.map(); mm && !mm->empty()) {
      ic = std::move(mm->begin()->second);
    } else if (auto* l = parca.liste(); l && !l->empty()) {
      ic = std::move(l->front());
    } else {
      break;
    }
    // The child was first moved out into `ic`, so the layer overwritten here no longer owns the
    // rest of the nest and its destruction stays shallow. Moving straight from inside `parca` into
    // `parca` would overwrite the owner of the value being moved.
    parca = std::move(ic);
  }
}

TEST(BsonTest, DerinlikSiniri) {
  struct Durum {
    int derinlik;
    int sinir;
    bool kabul;
  };
  // Each limit is tried with a depth that just fits and one that is a level too deep; 200 is also
  // the default of both functions.
  const Durum durumlar[] = {{1, 1, true},     {2, 1, false},    {100, 100, true},
                            {101, 100, false}, {200, 200, true}, {201, 200, false}};
  for (const auto& d : durumlar) {
    SCOPED_TRACE(std::to_string(d.derinlik) + " in " + std::to_string(d.sinir));
    const NorvelMap m = icIce(d.derinlik);
    std::string yazilan;
    auto y = BsonYazDenetimli(m, yazilan, d.sinir);
    EXPECT_EQ(static_cast<bool>(y), d.kabul);
    // The bytes come from the writer without a depth limit, so the reader meets the too-deep
    // documents as well and must refuse them by its own count.
    auto o = BsonOku(BsonYaz(m), d.sinir);
    EXPECT_EQ(static_cast<bool>(o), d.kabul);
    if (o) {
      EXPECT_EQ(*o, m);
    } else {
      EXPECT_NE(o.error().mesaj.find("nesting"), std::string::npos);
    }
  }
}

TEST(BsonTest, CokDerinBelgeYiginiTasirmaz) {
  // 100,000 levels: writing and reading work on heap stacks.
  NorvelMap m = icIce(100'001);
  const std::string b = BsonYaz(m);
  // The limit is raised above the 100,001 levels here, while the next read keeps the default of
  // 200 and has to fail on the same bytes.
  auto o = BsonOku(b, 200'000);
  ASSERT_TRUE(o);
  auto red = BsonOku(b);
  ASSERT_FALSE(red);
  EXPECT_NE(red.error().mesaj.find("nesting exceeds 200"), std::string::npos);
  std::string cikti;
  EXPECT_FALSE(BsonYazDenetimli(m, cikti));
  EXPECT_TRUE(cikti.empty());
  // Both the map read back and the original are this deep, so both must be dismantled before the
  // end of the scope runs their destructors.
  katmanKatmanSil(*o);
  katmanKatmanSil(m);
}

TEST(BsonTest, BozukGirdilerReddedilir) {
  const std::string iyi = belge("\x02" "s\0"s + i32(2) + "x\0"s);
  // The undamaged document is accepted first, so the refusal of its truncated copy below can be
  // put down to the missing byte.
  ASSERT_TRUE(BsonOku(iyi));
  struct Durum {
    const char* ad;
    std::string bayt;
    const char* mesajda;  // part of the error text
  };
  // Most rows break one rule and keep the lengths around it right, so the check meant is the one
  // reached. In "nested overruns its own length" the inner 8 bytes are length, type, key and
  // terminator, leaving no room for the int32; the four zeros after them belong to the parent and
  // must not be borrowed. In the old binary row the outer 5 leaves 1 byte after the inner length,
  // which claims 2.
  const Durum durumlar[] = {
      {"empty", "", "truncated"},
      {"four bytes", i32(4), "truncated"},
      {"length larger than data", i32(6) + "\0"s, "length"},
      {"length smaller than data", i32(5) + "\0\0"s, "length"},
      {"negative length", i32(-1) + "\0"s, "length"},
      {"missing terminator", i32(5) + "\x01"s, "NUL"},
      {"truncated good document", iyi.substr(0, iyi.size() - 1), "length"},
      {"element runs into terminator", belge("\x10" "a\0"s + "\x01\x02"s), "truncated int32"},
      {"key not terminated", belge("\x10" "abc"s), "key"},
      {"key not UTF-8", belge("\x0A" "\xFF\0"s), "UTF-8"},
      {"string length zero", belge("\x02" "s\0"s + i32(0)), "string length"},
      {"string length past end", belge("\x02" "s\0"s + i32(100) + "x\0"s), "string length"},
      {"string negative length", belge("\x02" "s\0"s + i32(-5) + "x\0"s), "string length"},
      {"string not terminated", belge("\x02" "s\0"s + i32(2) + "xy"s), "NUL"},
      {"string not UTF-8", belge("\x02" "s\0"s + i32(3) + "\xE2\x82\0"s), "UTF-8"},
      {"truncated double", belge("\x01" "d\0"s + "1234567"s), "double"},
      {"truncated int64", belge("\x12" "i\0"s + "1234"s), "int64"},
      {"truncated date", belge("\x09" "t\0"s + "1"s), "date"},
      {"truncated objectId", belge("\x07" "o\0"s + std::string(11, 'a')), "ObjectId"},
      {"boolean 2", belge("\x08" "b\0"s + "\x02"s), "boolean"},
      {"truncated boolean", belge("\x08" "b\0"s), "boolean"},
      {"binary length past end", belge("\x05" "b\0"s + i32(10) + "\x00" "ab"s), "binary"},
      {"binary negative length", belge("\x05" "b\0"s + i32(-1) + "\x00"s), "binary"},
      {"old binary inner length wrong", belge("\x05" "b\0"s + i32(5) + "\x02"s + i32(2) + "a"s), "old binary"},
      {"regex pattern not terminated", belge("\x0B" "r\0"s + "abc"s), "regex pattern"},
      {"regex options not terminated", belge("\x0B" "r\0"s + "abc\0i"s), "regex options"},
      {"regex not UTF-8", belge("\x0B" "r\0"s + "\xFF\0\0"s), "UTF-8"},
      {"nested length past parent", belge("\x03" "d\0"s + i32(50) + "\0"s), "length"},
      {"nested length too small", belge("\x03" "d\0"s + i32(4) + "\0"s), "length"},
      {"nested not terminated", belge("\x03" "d\0"s + i32(6) + "\x0A" "\x01"s), "NUL"},
      {"nested overruns its own length",
       belge("\x03" "d\0"s + i32(8) + "\x10" "a\0"s + "\0"s + "\0\0\0\0"s), "truncated int32"},
      {"array length past parent", belge("\x04" "a\0"s + i32(9) + "\0"s), "length"},
      {"undefined", belge("\x06" "u\0"s), "undefined"},
      {"DBPointer", belge("\x0C" "p\0"s + i32(2) + "x\0"s + std::string(12, 'a')), "DBPointer"},
      {"symbol", belge("\x0E" "s\0"s + i32(2) + "x\0"s), "symbol"},
      {"truncated decimal128", belge("\x13" "d\0"s + std::string(15, '\0')), "decimal128"},
      {"truncated timestamp", belge("\x11" "t\0"s + "1234567"s), "timestamp"},
      {"code length past end", belge("\x0D" "c\0"s + i32(9) + "x\0"s), "code length"},
      {"code not UTF-8", belge("\x0D" "c\0"s + i32(2) + "\xFF\0"s), "UTF-8"},
      {"code with scope total past end",
       belge("\x0F" "c\0"s + i32(40) + i32(2) + "x\0"s + i32(5) + "\0"s), "code with scope length"},
      {"code with scope total too small", belge("\x0F" "c\0"s + i32(3) + "\0\0\0"s), "code with scope length"},
      {"code with scope scope length wrong",
       belge("\x0F" "c\0"s + i32(15) + i32(2) + "x\0"s + i32(6) + "\0\0"s), "scope length"},
      {"code with scope bad scope",
       belge("\x0F" "c\0"s + i32(16) + i32(2) + "x\0"s + i32(7) + "\x20" "\0\0"s), "invalid code scope"},
      {"unknown type", belge("\x20" "x\0"s), "unknown BSON type 0x20"},
      {"terminator before the end", belge("\0"s + "\x0A" "a\0"s), "unknown BSON type 0x00"},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    auto s = BsonOku(d.bayt);
    ASSERT_FALSE(s);
    // Matching part of the text shows which check refused the input; a refusal for some other
    // reason fails the test.
    EXPECT_NE(s.error().mesaj.find(d.mesajda), std::string::npos) << s.error().mesaj;
  }
}

TEST(BsonTest, HerKisaltmaReddedilirTasmaOlmaz) {
  // Every prefix of a rich document, with its length field patched to the
  // prefix size, must be refused without reading past it (ASan checks the
  // reads when the tests run under the sanitizer build).
  NorvelMap m{{"s", "metin"}, {"l", NorvelListe{1.0, NorvelMap{{"x", std::int64_t{5}}}}},
              {"b", NorvelIkili{2, "ab"}}, {"r", NorvelRegex{"a", "i"}}, {"o", ObjectId::Yeni()},
              {"t", NorvelTarih{5}}, {"n", nullptr}, {"i", std::int32_t{3}},
              {"d", NorvelDecimal128::IntDen(5)}, {"z", NorvelZamanDamgasi{1, 1}},
              {"c", NorvelKod{"k", NorvelMap{{"v", 1.0}}}}, {"m", NorvelMinKey{}}};
  const std::string tam = BsonYaz(m);
  // The last element is a min key, which has no value bytes, so the longest prefix ends in the NUL
  // of its key "m". That zero then passes for the document's terminator, and the refusal has to
  // come from the key being left without an end.
  for (std::size_t n = 0; n < tam.size(); ++n) {
    SCOPED_TRACE(n);
    std::string kisa = tam.substr(0, n);
    // Without the patch every prefix would fail at the first comparison of length and size, and
    // the checks of the elements inside would never run. Prefixes under 4 bytes have no full
    // length field to patch.
    if (n >= 4) kisa.replace(0, 4, i32(static_cast<std::int32_t>(n)));
    // A fresh heap block of exactly n bytes, so any over-read is caught.
    std::unique_ptr<char[]> tampon(new char[n == 0 ? 1 : n]);
    std::memcpy(tampon.get(), kisa.data(), n);
    EXPECT_FALSE(BsonOku(std::string_view(tampon.get(), n)));
  }
}

TEST(BsonTest, TekrarlananAnahtardaSonDegerKazanir) {
  const std::string b = belge("\x10" "a\0"s + i32(1) + "\x10" "b\0"s + i32(2) + "\x10" "a\0"s + i32(3));
  auto s = BsonOku(b);
  ASSERT_TRUE(s);
  // "a" is read as 1, then "b" as 2, then "a" again as 3: the value is replaced while "a" stays
  // first. The extra parentheses keep the macro from splitting the braces at their commas.
  EXPECT_EQ(*s, (NorvelMap{{"a", std::int32_t{3}}, {"b", std::int32_t{2}}}));
}

TEST(BsonTest, DiziAnahtarlariSirayiBelirlemez) {
  // Elements are taken in stored order whatever their keys say.
  const std::string b =
      belge("\x04" "a\0"s + belge("\x10" "5\0"s + i32(1) + "\x10" "x\0"s + i32(2)));
  auto s = BsonOku(b);
  ASSERT_TRUE(s);
  // Using the keys as positions would put the 1 at index 5 and find no place for "x"; the expected
  // list has just the two values, in stored order.
  EXPECT_EQ(*s->bul("a"), NorvelDeger(NorvelListe{std::int32_t{1}, std::int32_t{2}}));
}

TEST(BsonTest, VarOlanCiktiyaEkler) {
  std::string s = "xy";
  BsonYaz(NorvelMap{{"a", 1.0}}, s);
  EXPECT_EQ(s.substr(0, 2), "xy");
  // The reader wants a document that fills its input exactly, so this also shows that the length
  // field counts from where the document starts: 16 bytes here, although the string holds 18.
  auto geri = BsonOku(std::string_view(s).substr(2));
  ASSERT_TRUE(geri);
  EXPECT_EQ(*geri, (NorvelMap{{"a", 1.0}}));
}

}  // namespace
}  // namespace norvel
