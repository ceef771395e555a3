/*
 * Checks the JSON reader and writer against tables of inputs and expected texts, with separate
 * tests for what a table cannot show: key order, error offsets, reserved sizes, memory estimates
 * and stack use. Many reader results are compared after passing through JsonYaz, so a change in
 * the writer's form can fail reader tests too. The writer tests build values directly, and some
 * read the text back to prove the round trip. The exact-number tests go through turlu, because the
 * written text alone does not tell a double from an int64 or a decimal128. The tests share only
 * constant tables and small helpers, so they can run in any order.
 */
#include "norvel_map/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>

namespace norvel {
namespace {

// ------------------------------------------------------------------ reader

struct OkumaDurumu {
  const char* ad;
  // A view with its own length, not a C string, because the last row holds a NUL: as a plain
  // pointer "1\0" would end after the "1" and be accepted.
  std::string_view girdi;
  const char* beklenen;  // JsonYaz of the result; nullptr: must be refused
};

// Inputs compared through the writer, which fixes their form (sorted keys,
// ECMAScript numbers); refused rows check that no value leaks out.
const OkumaDurumu kOkumaDurumlari[] = {
    {"null", "null", "null"},
    {"true", " true ", "true"},
    {"false", "\t\r\nfalse\n", "false"},
    {"integer", "123", "123"},
    {"negative zero", "-0", "0"},
    {"fraction and exponent", "-1.5e3", "-1500"},
    {"capital E, plus sign", "2E+2", "200"},
    {"empty object", "{}", "{}"},
    {"empty list", "[ ]", "[]"},
    {"nested", R"({"a":[1,{"b":null}],"c":{}})", R"({"a":[1,{"b":null}],"c":{}})"},
    {"white space everywhere", " { \"a\" : [ 1 , 2 ] } ", R"({"a":[1,2]})"},
    {"escapes", R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\u0008\u000c\n\r\t")"},
    {"unicode escape", R"("\u00e7\u011F")", "\"\xC3\xA7\xC4\x9F\""},
    {"surrogate pair", R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
    {"lone high surrogate", R"("\ud83dx")", "\"\xEF\xBF\xBDx\""},
    {"lone low surrogate", R"("\ude00")", "\"\xEF\xBF\xBD\""},
    {"high surrogate then non-surrogate escape", R"("\ud83d\u0041")", "\"\xEF\xBF\xBD" "A\""},
    {"two high surrogates", R"("\ud83d\ud83d\ude00")", "\"\xEF\xBF\xBD\xF0\x9F\x98\x80\""},
    {"escaped NUL", R"("a\u0000b")", R"("a\u0000b")"},
    {"underflow reads as zero", "1e-400", "0"},
    {"negative underflow", "-1e-400", "0"},
    {"smallest subnormal", "5e-324", "5e-324"},
    {"largest double", "1.7976931348623157e308", "1.7976931348623157e+308"},
    {"long mantissa", "0.1000000000000000055511151231257827", "0.1"},
    {"many zeros before a small exponent", "0.000000000000e999999", "0"},

    {"empty", "", nullptr},
    {"only white space", "  \n", nullptr},
    {"overflow", "1e400", nullptr},
    {"negative overflow", "-1e400", nullptr},
    {"overflow by digits", "1000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000", nullptr},
    {"leading zero", "01", nullptr},
    {"leading plus", "+1", nullptr},
    {"bare minus", "-", nullptr},
    {"dot without digits", "1.", nullptr},
    {"dot first", ".5", nullptr},
    {"exponent without digits", "1e", nullptr},
    {"exponent sign only", "1e+", nullptr},
    {"NaN", "NaN", nullptr},
    {"Infinity", "-Infinity", nullptr},
    {"hex number", "0x10", nullptr},
    {"trailing comma in list", "[1,]", nullptr},
    {"trailing comma in object", R"({"a":1,})", nullptr},
    {"missing value", R"({"a":})", nullptr},
    {"missing colon", R"({"a" 1})", nullptr},
    {"unquoted key", "{a:1}", nullptr},
    {"single quotes", "'a'", nullptr},
    {"line comment", "[1]//c", nullptr},
    {"block comment", "/*c*/[1]", nullptr},
    {"unclosed list", "[1,2", nullptr},
    {"unclosed object", R"({"a":1)", nullptr},
    {"unclosed string", R"("abc)", nullptr},
    {"mismatched brackets", "[1}", nullptr},
    {"raw newline in string", "\"a\nb\"", nullptr},
    {"raw tab in string", "\"a\tb\"", nullptr},
    {"bad escape", R"("\x")", nullptr},
    {"short unicode escape", R"("\u12")", nullptr},
    {"non-hex unicode escape", R"("\u12g4")", nullptr},
    {"text after value", "{} x", nullptr},
    {"second value", "1 2", nullptr},
    {"misspelt literal", "tru", nullptr},
    {"literal with tail", "nullx", nullptr},
    {"capitalised literal", "True", nullptr},
    {"NUL after value", std::string_view("1\0", 2), nullptr},
};

// Each row carries its own trace name, so a failure tells which input caused it. A refused row
// must also give a message and an offset inside the text, and an accepted row is compared in the
// writer's form: "-1.5e3" is expected back as "-1500".
TEST(JsonOkuTest, KabulVeRetTablosu) {
  for (const auto& d : kOkumaDurumlari) {
    SCOPED_TRACE(d.ad);
    auto sonuc = JsonOku(d.girdi);
    if (d.beklenen == nullptr) {
      EXPECT_FALSE(sonuc) << "accepted as " << (sonuc ? JsonYaz(*sonuc) : "");
      // EXPECT_FALSE does not leave the test, so this check keeps error() from being called on a
      // result that holds a value.
      if (!sonuc) {
        EXPECT_FALSE(sonuc.error().mesaj.empty());
        // The offset may equal the length, since a text that ends too early, such as "[1,2", can
        // only be faulted at its end; for the empty text both are 0.
        EXPECT_LE(sonuc.error().konum, d.girdi.size());
      }
    } else {
      // ASSERT leaves the whole test, because the next line dereferences the result; the rows
      // after a wrongly refused one are then not run.
      ASSERT_TRUE(sonuc) << sonuc.error().mesaj << " at " << sonuc.error().konum;
      EXPECT_EQ(JsonYaz(*sonuc), d.beklenen);
    }
  }
}

// Looks at the value itself rather than its written form. The writer sorts keys and writes -0 as
// "0", so neither the order of the keys nor the sign of zero could be seen through it.
TEST(JsonOkuTest, TurlerVeSayilarDouble) {
  auto s = JsonOku(R"({"n":1,"m":-0,"t":"x","b":true,"l":[null],"o":{"i":2}})");
  ASSERT_TRUE(s);
  const NorvelMap* m = s->map();
  ASSERT_NE(m, nullptr);
  // Keys keep the order of the text; the writer sorts them.
  std::vector<std::string> anahtarlar;
  for (const auto& [k, v] : *m) anahtarlar.push_back(k);
  EXPECT_EQ(anahtarlar, (std::vector<std::string>{"n", "m", "t", "b", "l", "o"}));
  ASSERT_NE(m->bul("n")->al<double>(), nullptr);
  EXPECT_EQ(*m->bul("n")->al<double>(), 1.0);
  const double* eksiSifir = m->bul("m")->al<double>();
  ASSERT_NE(eksiSifir, nullptr);
  // -0.0 == 0 is true, so only signbit tells that the minus of "-0" survived the reading.
  EXPECT_TRUE(*eksiSifir == 0 && std::signbit(*eksiSifir));
  EXPECT_EQ(*m->bul("t"), NorvelDeger("x"));
  EXPECT_EQ(*m->bul("b"), NorvelDeger(true));
  ASSERT_NE(m->bul("l")->liste(), nullptr);
  EXPECT_TRUE(m->bul("l")->liste()->at(0).bosMu());
  ASSERT_NE(m->bul("o")->map(), nullptr);
  EXPECT_EQ(*m->bul("o")->map()->bul("i"), NorvelDeger(2.0));
}

TEST(JsonOkuTest, HataKonumuBaytOfseti) {
  struct Durum {
    const char* girdi;
    std::size_t konum;
  };
  // The offset is that of the first byte that cannot belong there, counted from 0. In "[1,]" it is
  // the "]" at 3, after the comma that called for another element. In the second row the blank at
  // 7 is skipped and the x at 8 is at fault. In "[01]" the 0 at 1 is a complete number, so the
  // fault is the 1 at 2.
  const Durum durumlar[] = {
      {"[1,]", 3},
      {"{\"a\":1} x", 8},
      {"\"ab\ncd\"", 3},
      {"[01]", 2},
      {"", 0},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.girdi);
    auto s = JsonOku(d.girdi);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().konum, d.konum) << s.error().mesaj;
  }
}

TEST(JsonOkuTest, HataMetinleriKisaKalir) {
  // A huge number is quoted only in part, so the error text does not grow
  // with the input.
  auto s = JsonOku("1" + std::string(100'000, '0'));
  ASSERT_FALSE(s);
  // The input has 100,001 digits, so a message that quoted the whole number would be far over this
  // bound.
  EXPECT_LT(s.error().mesaj.size(), 120u);
  // rfind with position 0 can match only at the start of the string, which makes this a prefix
  // test. A number as short as the 1e400 below is quoted whole.
  EXPECT_EQ(s.error().mesaj.rfind("number 1000", 0), 0u) << s.error().mesaj;
  auto k = JsonOku("1e400");
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error().mesaj, "number 1e400 is out of the range of a 64-bit float");
}

TEST(JsonOkuTest, TekrarlananAnahtardaSonDegerKazanir) {
  auto s = JsonOku(R"({"a":1,"b":2,"a":{"x":3},"a":"son"})");
  ASSERT_TRUE(s);
  const NorvelMap& m = *s->map();
  ASSERT_EQ(m.size(), 2u);
  // The merged key stays where it first appeared, before "b", although its last value came after
  // it. This has to be read from the map, since the sorted output would look the same either way.
  // The values of "a" also change type, from number to object to text.
  EXPECT_EQ(m.begin()->first, "a");
  EXPECT_EQ(m.begin()->second, NorvelDeger("son"));
  EXPECT_EQ(JsonYaz(*s), R"({"a":"son","b":2})");
}

TEST(JsonOkuTest, CokAnahtarliNesnedeTekrarlar) {
  // Past the small-object threshold duplicates are merged by sorting; every
  // key must still appear once, at its first position, with its last value.
  std::string metin = "{";
  // Writes the same 1000 keys twice with different values: k7 is 7 in the first round and 10007 in
  // the second, and only 10007 may remain.
  for (int tur = 0; tur < 2; ++tur) {
    for (int i = 0; i < 1000; ++i) {
      if (metin.size() > 1) metin += ",";
      metin += "\"k" + std::to_string(i) + "\":" + std::to_string(i + tur * 10000);
    }
  }
  metin += "}";
  auto s = JsonOku(metin);
  ASSERT_TRUE(s);
  const NorvelMap& m = *s->map();
  ASSERT_EQ(m.size(), 1000u);
  int i = 0;
  // The keys must come out in the order of the text, k0, k1, k2 and so on. In byte order k10 would
  // come before k2, so a map left in the order of the sorting would fail at the third key.
  for (const auto& [k, v] : m) {
    ASSERT_EQ(k, "k" + std::to_string(i));
    ASSERT_EQ(v, NorvelDeger(static_cast<double>(i + 10000)));
    ++i;
  }
}

// Every container is allocated at its final size from the structural scan;
// texts holding brackets, commas and escaped quotes must not confuse it.
TEST(JsonOkuTest, KaplarSonBoyutlariylaAyrilir) {
  // The second element is the text ,[{" which holds a comma, two opening brackets and an escaped
  // quote, and "a,]" and "}" do the same for a key and a value. A scan that counted these as
  // structure would get the sizes wrong. The repeated "k" checks an object that ends up with fewer
  // entries than the text has.
  const std::string metin =
      R"([1,"],[{\"",[],{},[[2,3],{"a,]":[4,5,6],"b":"}"}],{"k":1,"k":2,"l":[7]},[ "x" , null ]])";
  auto s = JsonOku(metin);
  ASSERT_TRUE(s) << s.error().mesaj;
  EXPECT_EQ(JsonYaz(*s), R"([1,"],[{\"",[],{},[[2,3],{"a,]":[4,5,6],"b":"}"}],{"k":2,"l":[7]},["x",null]])");
  // Walk every list: reserved exactly as many elements as it holds.
  std::vector<const NorvelDeger*> bekleyen{&*s};
  std::size_t liste = 0;
  while (!bekleyen.empty()) {
    const NorvelDeger* d = bekleyen.back();
    bekleyen.pop_back();
    if (const NorvelListe* l = d->liste()) {
      ++liste;
      // Equal capacity and size mean that the list neither grew by reallocation nor was reserved
      // too large; for the empty list both are 0.
      EXPECT_EQ(l->capacity(), l->size()) << JsonYaz(*d);
      for (const auto& e : *l) bekleyen.push_back(&e);
    } else if (const NorvelMap* m = d->map()) {
      for (const auto& [k, v] : *m) bekleyen.push_back(&v);
    }
  }
  // Proves that the walk reached every list: the outer one, [], the one holding [2,3] and an
  // object, [2,3] itself, [4,5,6], [7] and ["x",null]. Without the count a walk that stopped early
  // would pass unnoticed.
  EXPECT_EQ(liste, 7u);
}

// The permission is asked once, before anything is built, with an estimate
// no smaller than what the elements themselves take; a refusal fails the read.
TEST(JsonOkuTest, BellekIzniOnceSorulur) {
  std::string metin = "[0";
  for (int i = 1; i < 100'000; ++i) metin += ",0";
  metin += "]";
  std::vector<std::size_t> sorulan;
  // Records every call instead of only the last, so that the size check below can prove the
  // permission was asked exactly once.
  auto izinli = JsonOku(metin, [&](std::size_t n) {
    sorulan.push_back(n);
    return true;
  });
  ASSERT_TRUE(izinli);
  EXPECT_EQ(izinli->liste()->size(), 100'000u);
  ASSERT_EQ(sorulan.size(), 1u);
  EXPECT_GE(sorulan[0], 100'000 * sizeof(NorvelDeger));
  // The upper bound keeps the estimate useful: one far above the real need would make a budget
  // refuse texts that fit. Twice the size of the elements plus 1024 bytes leaves room for
  // overhead.
  EXPECT_LE(sorulan[0], 2 * 100'000 * sizeof(NorvelDeger) + 1024);

  auto reddedilen = JsonOku(metin, [](std::size_t) { return false; });
  ASSERT_FALSE(reddedilen);
  EXPECT_EQ(reddedilen.error().mesaj, "memory budget exceeded");

  // Long texts and keys count with their bytes.
  const std::string uzun = "[\"" + std::string(1'000'000, 'x') + "\"]";
  std::size_t tahmin = 0;
  ASSERT_TRUE(JsonOku(uzun, [&](std::size_t n) {
    tahmin = n;
    return true;
  }));
  // The list has a single element, so the estimate can reach a million only by counting the bytes
  // of the text.
  EXPECT_GE(tahmin, 1'000'000u);
}

TEST(JsonOkuTest, GecersizUtf8YerineKarakter) {
  struct Durum {
    const char* ad;
    std::string_view girdi;
    std::string_view metin;  // decoded text
  };
  // One U+FFFD stands for the longest start of a valid sequence, or for a single byte when there
  // is none. E2 82 could begin a three-byte character, so the two bytes give one replacement. C0
  // can begin nothing, so C0 AF gives two, and A0 may not follow ED, so ED A0 80 gives three. The
  // literals are split after some escapes because a following "a" or "b" would be taken as another
  // hex digit.
  const Durum durumlar[] = {
      {"valid two-byte", "\"\xC3\xA7\"", "\xC3\xA7"},
      {"valid four-byte", "\"\xF0\x9F\x98\x80\"", "\xF0\x9F\x98\x80"},
      {"lone continuation", "\"a\x80" "b\"", "a\xEF\xBF\xBD" "b"},
      {"truncated three-byte is one subpart", "\"\xE2\x82" "a\"", "\xEF\xBF\xBD" "a"},
      {"truncated at closing quote", "\"\xE2\"", "\xEF\xBF\xBD"},
      {"overlong slash", "\"\xC0\xAF\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate encoded", "\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"above U+10FFFF", "\"\xF4\x90\x80\x80\"",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"F5 lead", "\"\xF5\"", "\xEF\xBF\xBD"},
      {"truncated four-byte", "\"\xF0\x9F\x98" "x\"", "\xEF\xBF\xBDx"},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    auto s = JsonOku(d.girdi);
    ASSERT_TRUE(s) << s.error().mesaj;
    ASSERT_NE(s->metin(), nullptr);
    EXPECT_EQ(*s->metin(), d.metin);
  }
  // Keys are cleaned too.
  auto s = JsonOku("{\"k\xFF\":1}");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->map()->begin()->first, "k\xEF\xBF\xBD");
}

// Gives derinlik opening characters followed by as many closing ones: ic(3, '[', ']') is "[[[]]]".
std::string ic(int derinlik, char ac, char kapa) {
  return std::string(static_cast<std::size_t>(derinlik), ac) +
         std::string(static_cast<std::size_t>(derinlik), kapa);
}

// The innermost "{}" is itself a level, so only derinlik - 1 objects are wrapped around it:
// icNesne(3) is {"a":{"a":{}}}. derinlik must be at least 1, since 0 would turn the count of
// closing braces into a huge unsigned number.
std::string icNesne(int derinlik) {
  std::string s;
  for (int i = 0; i < derinlik - 1; ++i) s += "{\"a\":";
  s += "{}";
  s += std::string(static_cast<std::size_t>(derinlik - 1), '}');
  return s;
}

TEST(JsonOkuTest, DerinlikSiniri) {
  struct Durum {
    const char* ad;
    std::string girdi;
    bool kabul;
  };
  // The limit itself is allowed and one level more is not, for lists and objects alike. The two
  // rows with a million openings are never closed, yet must fail with the depth message, which
  // shows that the reader stops at the limit instead of finding the missing ends first.
  const Durum durumlar[] = {
      {"lists at the limit", ic(kJsonAzamiDerinlik, '[', ']'), true},
      {"lists one past the limit", ic(kJsonAzamiDerinlik + 1, '[', ']'), false},
      {"objects at the limit", icNesne(kJsonAzamiDerinlik), true},
      {"objects one past the limit", icNesne(kJsonAzamiDerinlik + 1), false},
      {"a million open brackets", std::string(1'000'000, '['), false},
      {"a million open objects",
       [] {
         std::string s;
         for (int i = 0; i < 1'000'000; ++i) s += "{\"a\":";
         return s;
       }(),
       false},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    auto s = JsonOku(d.girdi);
    EXPECT_EQ(static_cast<bool>(s), d.kabul);
    if (s) {
      // The writer must take the deepest accepted value back to the same text.
      EXPECT_EQ(JsonYaz(*s), d.girdi);
    } else {
      EXPECT_EQ(s.error().mesaj, "exceeded max depth");
    }
  }
}

TEST(JsonOkuTest, DerinDegerKucukYiginliIsParcacigindaOkunurVeYazilir) {
  // The reader and writer use heap stacks: a thread with a small stack
  // (much less than 10,000 recursive frames would need) is enough for them.
  // The value itself is kept alive by the caller and destroyed here on the
  // main thread: tearing it down is the value model's business.
  const std::string metin = ic(kJsonAzamiDerinlik, '[', ']');
  std::optional<Expected<NorvelDeger, JsonHata>> sonuc;
  std::string yazilan;
  pthread_attr_t nitelik;
  ASSERT_EQ(pthread_attr_init(&nitelik), 0);
  // 256 KiB over 10,000 levels leaves about 26 bytes for each, less than a function call with any
  // state would need, so a reader or writer that recursed once per level would overrun this stack.
  ASSERT_EQ(pthread_attr_setstacksize(&nitelik, 256 * 1024), 0);
  // pthread_create passes a single pointer, so the three addresses travel in one struct. They
  // point to locals of this test, which stay alive because the thread is joined before the
  // function goes on to its end.
  struct Is {
    const std::string* metin;
    std::optional<Expected<NorvelDeger, JsonHata>>* sonuc;
    std::string* yazilan;
  } gorev{&metin, &sonuc, &yazilan};
  pthread_t t;
  ASSERT_EQ(pthread_create(
                &t, &nitelik,
                [](void* p) -> void* {
                  auto* is = static_cast<Is*>(p);
                  is->sonuc->emplace(JsonOku(*is->metin));
                  // The first star gives the optional, the second the Expected inside it, which is
                  // tested here, and the third the value to write. After a failed read nothing is
                  // written and the check after the join reports it.
                  if (**is->sonuc) JsonYaz(***is->sonuc, *is->yazilan);
                  return nullptr;
                },
                &gorev),
            0);
  // The results may be read only after the join, which both waits for the thread and makes what it
  // wrote visible here.
  pthread_join(t, nullptr);
  pthread_attr_destroy(&nitelik);
  ASSERT_TRUE(sonuc && *sonuc);
  EXPECT_EQ(yazilan, metin);
}

// ------------------------------------------------------------------ writer

struct SayiDurumu {
  double sayi;
  const char* metin;
};

TEST(JsonYazTest, SayiBicimiEcmaScript) {
  // The rows sit on both sides of each change of form: 1e20 is written in full and 1e21 with an
  // exponent, 1e-6 as a fraction and 1e-7 with an exponent. 9007199254740993 is 2^53 + 1, which no
  // double can hold, so the literal is already 9007199254740992 before the writer sees it.
  const SayiDurumu durumlar[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {100.0, "100"},
      {-42.0, "-42"},
      {0.5, "0.5"},
      {-1.25, "-1.25"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1.5e21, "1.5e+21"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {0.000001234, "0.000001234"},
      {-1e-7, "-1e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-1.7976931348623157e308, "-1.7976931348623157e+308"},
      {9007199254740993.0, "9007199254740992"},
      {123.456, "123.456"},
      {1e100, "1e+100"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.metin);
    std::string s;
    JsonSayiYaz(d.sayi, s);
    EXPECT_EQ(s, d.metin);
    EXPECT_EQ(JsonYaz(NorvelDeger(d.sayi)), d.metin);
    // Every finite number written must read back to the same double.
    if (std::isfinite(d.sayi)) {
      auto geri = JsonOku(s);
      ASSERT_TRUE(geri);
      // -0.0 is written as "0", so a plain zero is expected back for it. NaN and the infinities
      // are left out of the round trip because they are written as null.
      EXPECT_EQ(*geri->al<double>(), d.sayi == 0 ? 0.0 : d.sayi);
    }
  }
}

TEST(JsonYazTest, Tamsayilar) {
  // The minimum is formed by subtraction because 2147483648 on its own does not fit an int.
  EXPECT_EQ(JsonYaz(NorvelDeger(std::int32_t{-2147483647 - 1})), "-2147483648");
  // This would fail if integers went through the double form: the nearest double is 2^63, which
  // would be written as 9223372036854776000.
  EXPECT_EQ(JsonYaz(NorvelDeger(std::int64_t{9223372036854775807})), "9223372036854775807");
  EXPECT_EQ(JsonYaz(NorvelDeger(std::int64_t{0})), "0");
}

TEST(JsonYazTest, MetinKacislari) {
  struct Durum {
    const char* ad;
    std::string_view metin;
    const char* json;
  };
  const Durum durumlar[] = {
      {"plain", "abc", R"("abc")"},
      {"empty", "", R"("")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short escapes", "\n\r\t", R"("\n\r\t")"},
      {"other controls", std::string_view("\0\x01\b\f\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"DEL stays", "\x7f", "\"\x7f\""},
      {"html characters", "<a href='x'>&</a>", R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
      {"slash stays", "a/b", R"("a/b")"},
      {"line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9", R"("a\u2028b\u2029")"},
      {"other U+20xx stays", "\xE2\x80\xA6", "\"\xE2\x80\xA6\""},
      {"turkish letters stay", "\xC3\xA7\xC4\x9F\xC4\xB1", "\"\xC3\xA7\xC4\x9F\xC4\xB1\""},
      {"emoji stays", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"invalid byte", "a\xFF" "b", R"("a\ufffdb")"},
      {"truncated sequence is one replacement", "\xE2\x82" "a", R"("\ufffda")"},
      {"truncated at the end", "a\xF0\x9F\x98", R"("a\ufffd")"},
      {"encoded surrogate", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"overlong", "\xC1\xBF", R"("\ufffd\ufffd")"},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    std::string s;
    JsonMetinYaz(d.metin, s);
    EXPECT_EQ(s, d.json);
    // Keys follow the same rules.
    NorvelMap m;
    m.ayarla(d.metin, nullptr);
    // The expected text for a key is the same as for a value, put in front of ":null", so a row
    // added to the table tests both.
    EXPECT_EQ(JsonYaz(NorvelDeger(m)), std::string("{") + d.json + ":null}");
  }
}

TEST(JsonYazTest, AnahtarlarBaytSirasiyla) {
  NorvelMap m;
  // Added out of byte order on purpose, so that the output can be sorted only if the writer does
  // it, and "b" coming first in the map afterwards shows that the map was left alone.
  for (const char* k : {"b", "a", "B", "\xC3\xA7", "", "ab", "_x", "1"}) m.ayarla(k, nullptr);
  // Byte order: "" < "1" < "B" < "_x" < "a" < "ab" < "b" < "\xC3\xA7".
  EXPECT_EQ(JsonYaz(NorvelDeger(m)),
            "{\"\":null,\"1\":null,\"B\":null,\"_x\":null,\"a\":null,\"ab\":null,\"b\":null,"
            "\"\xC3\xA7\":null}");
  // Writing does not reorder the map itself.
  EXPECT_EQ(m.begin()->first, "b");
  // Nested maps are sorted on their own, and lists keep their order.
  NorvelMap ic{{"z", 1.0}, {"y", NorvelListe{3.0, 2.0, NorvelMap{{"d", 1.0}, {"c", 2.0}}}}};
  // Sorting applies at every depth but only to maps: y comes before z and c before d, while the
  // list between them keeps 3 before 2.
  EXPECT_EQ(JsonYaz(NorvelDeger(NorvelMap{{"k", ic}, {"j", NorvelMap{}}})),
            R"({"j":{},"k":{"y":[3,2,{"c":2,"d":1}],"z":1}})");
}

TEST(JsonYazTest, DigerTurler) {
  // The digits go in as upper case and must come out as lower case. The star takes the value
  // without a check, so the text here has to be a valid id.
  auto oid = *ObjectId::HexOku("65A1B2C3D4E5F60718293A4B");
  struct Durum {
    const char* ad;
    NorvelDeger deger;
    const char* json;
  };
  // Values written as objects follow the key order too, so "$options" comes before "$regex" and
  // "i" before "t", although the timestamp is given here as t first. The bytes FB FF 00 give
  // "+/8A", which shows the standard Base64 alphabet and not the URL one. A decimal128 keeps the
  // sign of zero, unlike a double. The scope rows check that nested scopes are sorted, closed
  // properly and followed by the rest of the list.
  const Durum durumlar[] = {
      {"objectId", oid, R"("65a1b2c3d4e5f60718293a4b")"},
      {"date", NorvelTarih{1704164645120}, R"("2024-01-02T03:04:05.12Z")"},
      {"clock", NorvelSaat{1704164645123456789, 3 * 3600}, R"("2024-01-02T06:04:05.123456789+03:00")"},
      {"binary empty", NorvelIkili{0, ""}, R"("")"},
      {"binary one byte", NorvelIkili{0, "f"}, R"("Zg==")"},
      {"binary two bytes", NorvelIkili{0, "fo"}, R"("Zm8=")"},
      {"binary three bytes", NorvelIkili{0, "foo"}, R"("Zm9v")"},
      {"binary high bytes", NorvelIkili{4, std::string("\xFB\xFF\x00", 3)}, R"("+/8A")"},
      {"regex", NorvelRegex{"^a<b", "i"}, R"({"$options":"i","$regex":"^a\u003cb"})"},
      {"null", nullptr, "null"},
      {"list of mixed", NorvelListe{true, "x", nullptr, std::int32_t{7}}, R"([true,"x",null,7])"},
      {"decimal128 keeps its digits", *NorvelDecimal128::MetinOku("12.50"), "12.50"},
      {"decimal128 negative zero", *NorvelDecimal128::MetinOku("-0"), "-0"},
      {"decimal128 with exponent", *NorvelDecimal128::MetinOku("1.2E+7"), "1.2E+7"},
      {"decimal128 NaN", NorvelDecimal128::NaN(), "null"},
      {"decimal128 infinity", NorvelDecimal128::Sonsuz(true), "null"},
      {"timestamp", NorvelZamanDamgasi{4294967295u, 3}, R"({"$timestamp":{"i":3,"t":4294967295}})"},
      {"code", NorvelKod{"a<b", std::nullopt}, R"({"$code":"a\u003cb"})"},
      {"code with scope", NorvelKod{"x", NorvelMap{{"b", NorvelListe{1.0}}, {"a", NorvelKod{"y", NorvelMap{}}}}},
       R"({"$code":"x","$scope":{"a":{"$code":"y","$scope":{}},"b":[1]}})"},
      {"code with scope in a list", NorvelListe{NorvelKod{"x", NorvelMap{}}, 2.0},
       R"([{"$code":"x","$scope":{}},2])"},
      {"min and max key", NorvelMap{{"a", NorvelMinKey{}}, {"b", NorvelMaxKey{}}},
       R"({"a":{"$minKey":1},"b":{"$maxKey":1}})"},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    EXPECT_EQ(JsonYaz(d.deger), d.json);
  }
}

TEST(JsonYazTest, TarihMetinleri) {
  struct Durum {
    std::int64_t ms;
    const char* metin;
  };
  // Trailing zeros of the fraction are dropped: 120 ms is ".12" and 100 ms is ".1", while 1 ms
  // needs all three digits. Times before 1970 round down to the second: -1 ms is second -1 plus
  // 999 ms, so the text ends in 59.999 on the day before.
  const Durum durumlar[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1, "1970-01-01T00:00:00.001Z"},
      {100, "1970-01-01T00:00:00.1Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {951782400000, "2000-02-29T00:00:00Z"},
      {1704164645120, "2024-01-02T03:04:05.12Z"},
      {253402300799999, "9999-12-31T23:59:59.999Z"},
      {-62167219200000, "0000-01-01T00:00:00Z"},
      {-62135596800000, "0001-01-01T00:00:00Z"},
      // Outside RFC 3339's years: ISO 8601's expanded year, never a crash.
      {253402300800000, "10000-01-01T00:00:00Z"},
      {-62167219200001, "-0001-12-31T23:59:59.999Z"},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.metin);
    EXPECT_EQ(TarihMetni(NorvelTarih{d.ms}), d.metin);
  }
  // The extremes of the type stay well formed.
  for (std::int64_t ms : {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    const std::string s = TarihMetni(NorvelTarih{ms});
    // Only the shape is checked here, since years this far out have no form in RFC 3339 to compare
    // with.
    EXPECT_EQ(s.back(), 'Z');
    EXPECT_NE(s.find('T'), std::string::npos);
  }
}

TEST(JsonYazTest, SaatMetinleri) {
  struct Durum {
    std::int64_t ns;
    std::int32_t ofset;
    const char* metin;
  };
  // The offset moves the clock time and is also written at the end, so the instant stays the same:
  // 03:04:05 UTC at -05:00 is 22:04:05 on the day before. The sign covers hours and minutes
  // together, which the rows +05:30 and -03:30 check.
  const Durum durumlar[] = {
      {1704164645123456789, 10800, "2024-01-02T06:04:05.123456789+03:00"},
      {1704164645000000000, 10800, "2024-01-02T06:04:05+03:00"},
      {1704164645120000000, 0, "2024-01-02T03:04:05.12Z"},
      {1704164645000000001, 0, "2024-01-02T03:04:05.000000001Z"},
      {1704164645500000000, -5 * 3600, "2024-01-01T22:04:05.5-05:00"},
      {1704164645000000000, 5 * 3600 + 1800, "2024-01-02T08:34:05+05:30"},
      {1704164645000000000, -(3 * 3600 + 30 * 60), "2024-01-01T23:34:05-03:30"},
      {-1, 0, "1969-12-31T23:59:59.999999999Z"},
      {0, 3600, "1970-01-01T01:00:00+01:00"},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.metin);
    EXPECT_EQ(SaatMetni(NorvelSaat{d.ns, d.ofset}), d.metin);
  }
  for (std::int64_t ns : {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    // All six pairs matter: the offset in nanoseconds added to a time at the edge of int64 would
    // leave its range, and the smallest int32 has no positive counterpart for a writer that takes
    // the sign off first.
    for (std::int32_t ofset : {std::numeric_limits<std::int32_t>::min(), 0, std::numeric_limits<std::int32_t>::max()}) {
      const std::string s = SaatMetni(NorvelSaat{ns, ofset});
      EXPECT_NE(s.find('T'), std::string::npos) << s;
    }
  }
}

TEST(JsonYazTest, GidisDonus) {
  // The inputs are not in the writer's form throughout, for example the emoji is escaped here but
  // written as plain UTF-8. The test therefore compares values and second outputs, never the
  // output with the input.
  const char* metinler[] = {
      R"({"a":[1,2.5,-3e-7,"x\u003c"],"b":{"c":null,"d":true,"e":false},"f":"\u2028\ud83d\ude00"})",
      R"([[],{},[[{}]],""])",
      R"("\u0000\u001f\\\"")",
  };
  for (const char* m : metinler) {
    SCOPED_TRACE(m);
    auto a = JsonOku(m);
    ASSERT_TRUE(a) << a.error().mesaj;
    const std::string yazilan = JsonYaz(*a);
    auto b = JsonOku(yazilan);
    ASSERT_TRUE(b);
    EXPECT_EQ(*a, *b);
    // Writing the value that was read back must give the same bytes, so the writer's form is
    // stable after one pass.
    EXPECT_EQ(JsonYaz(*b), yazilan);
  }
}

// The two-argument form adds to the string and keeps what is there, which callers that build JSON
// piece by piece rely on.
TEST(JsonYazTest, VarOlanCiktiyaEkler) {
  std::string s = "x=";
  JsonYaz(NorvelDeger(NorvelMap{{"a", 1.0}}), s);
  EXPECT_EQ(s, R"(x={"a":1})");
}

// ------------------------------------------------------------ exact numbers

// The value with its type: D decimal128 (its text), I int64, F double, else
// the writer's form.
std::string turlu(const NorvelDeger& d) {
  // al gives a pointer only when the value holds that very type, so the letter shows what the
  // reader chose: 10.10 is "D:10.10" with tamOndalik and "F:10.1" without.
  if (const auto* x = d.al<NorvelDecimal128>()) return "D:" + x->Metin();
  if (const auto* x = d.al<std::int64_t>()) return "I:" + std::to_string(*x);
  if (d.al<double>()) return "F:" + JsonYaz(d);
  if (const auto* l = d.liste()) {
    std::string s = "[";
    // The text is just "[" before the first element, so a comma is added only from the second on.
    // Elements are marked by recursion, giving "[F:1,D:2.5]".
    for (const auto& e : *l) s += (s.size() > 1 ? "," : "") + turlu(e);
    return s + "]";
  }
  // Objects, texts and the other types are written plainly; numbers inside an object lose their
  // letter.
  return JsonYaz(d);
}

struct TamSayiDurumu {
  const char* ad;
  const char* secenek;  // O: $numberDecimal objects, T: tam_ondalik, I: exact integers
  std::string_view girdi;
  const char* beklenen;  // turlu() of "v" (of the whole value when it has no "v"); nullptr: refused
  // Compared only for refused rows, so accepted rows can leave it null. An empty text is
  // different: it is the path of the top value itself.
  const char* hataAlani;  // the path the refusal names
};

// A decimal128 holds 34 significant digits, and what counts is whether digits would be lost. Zeros
// at the end beyond the 34th can go, so a 35-digit integer ending in 0 is accepted with an
// exponent, while one ending in 5 is refused. For integers 2^53 = 9007199254740992 is still a
// double, the next one is an int64, and 12345678901234567890 is above the int64 maximum and
// becomes a decimal.
const TamSayiDurumu kTamSayiDurumlari[] = {
    {"decimal object", "O", R"({"v": {"$numberDecimal": "0.10"}})", "D:0.10", nullptr},
    {"decimal keeps trailing zeros", "O", R"({"v": {"$numberDecimal": "21.010"}})", "D:21.010", nullptr},
    {"decimal exponent", "O", R"({"v": {"$numberDecimal": "1e3"}})", "D:1E+3", nullptr},
    {"decimal NaN", "O", R"({"v": {"$numberDecimal": "NaN"}})", "D:NaN", nullptr},
    {"decimal -Infinity", "O", R"({"v": {"$numberDecimal": "-Infinity"}})", "D:-Infinity", nullptr},
    {"decimal negative zero", "O", R"({"v": {"$numberDecimal": "-0.00"}})", "D:-0.00", nullptr},
    {"decimal at the top", "O", R"({"$numberDecimal": "5"})", "D:5", nullptr},
    {"decimal inside a list", "O", R"({"v": [1, {"$numberDecimal": "2.5"}]})", "[F:1,D:2.5]", nullptr},
    {"decimal 34 digits and trailing zeros", "O",
     R"({"v": {"$numberDecimal": "1.2345678901234567890123456789012340000"}})",
     "D:1.234567890123456789012345678901234", nullptr},
    {"other keys beside it stay an object", "O", R"({"v": {"$numberDecimal": "1", "x": 2}})",
     R"({"$numberDecimal":"1","x":2})", nullptr},
    {"without the option an object", "", R"({"v": {"$numberDecimal": "0.10"}})", R"({"$numberDecimal":"0.10"})",
     nullptr},
    {"decimal not a number", "O", R"({"a": {"b": [0, {"$numberDecimal": "abc"}]}})", nullptr, "a.b.1"},
    {"decimal value not a text", "O", R"({"v": {"$numberDecimal": 10}})", nullptr, "v"},
    {"decimal would round", "O", R"({"v": {"$numberDecimal": "1.0000000000000000000000000000000001"}})",
     nullptr, "v"},
    {"decimal too large", "O", R"({"x": 1, "v": {"$numberDecimal": "1E+7000"}})", nullptr, "v"},
    {"decimal at the top refused", "O", R"({"$numberDecimal": ""})", nullptr, ""},

    {"tam_ondalik fraction", "T", R"({"v": 10.10})", "D:10.10", nullptr},
    {"tam_ondalik exponent", "T", R"({"v": 1.5E-3})", "D:0.0015", nullptr},
    {"tam_ondalik big exponent", "T", R"({"v": 1e400})", "D:1E+400", nullptr},
    {"tam_ondalik negative zero", "T", R"({"v": -0.0})", "D:-0.0", nullptr},
    {"tam_ondalik leaves integers", "T", R"({"v": 10})", "F:10", nullptr},
    {"tam_ondalik too many digits", "T", R"({"a": [{"v": 0.10000000000000000000000000000000001}]})", nullptr,
     "a.0.v"},
    {"without tam_ondalik a double", "", R"({"v": 10.10})", "F:10.1", nullptr},

    {"2^53 stays a double", "I", R"({"v": 9007199254740992})", "F:9007199254740992", nullptr},
    {"-2^53 stays a double", "I", R"({"v": -9007199254740992})", "F:-9007199254740992", nullptr},
    {"2^53 + 1 an int64", "I", R"({"v": 9007199254740993})", "I:9007199254740993", nullptr},
    {"int64 minimum", "I", R"({"v": -9223372036854775808})", "I:-9223372036854775808", nullptr},
    {"beyond int64 a decimal", "I", R"({"v": 12345678901234567890})", "D:12345678901234567890", nullptr},
    {"negative beyond int64", "I", R"({"v": -9223372036854775809})", "D:-9223372036854775809", nullptr},
    {"34 digits", "I", R"({"v": 1234567890123456789012345678901234})",
     "D:1234567890123456789012345678901234", nullptr},
    {"trailing zeros beyond 34 digits", "I", R"({"v": 12345678901234567890123456789012340})",
     "D:1.234567890123456789012345678901234E+34", nullptr},
    {"35 significant digits", "I", R"({"x": {"v": 12345678901234567890123456789012345}})", nullptr, "x.v"},
    {"without the option rounded", "", R"({"v": 12345678901234567890})", "F:12345678901234567000", nullptr},
    {"big integer at the top", "I", "12345678901234567890", "D:12345678901234567890", nullptr},
};

TEST(JsonOkuTest, TamSayilar) {
  for (const auto& d : kTamSayiDurumlari) {
    SCOPED_TRACE(d.ad);
    const std::string_view s = d.secenek;
    const JsonSecenekleri sec{.ondalikNesnesi = s.find('O') != s.npos,
                              .tamOndalik = s.find('T') != s.npos,
                              .tamTamsayi = s.find('I') != s.npos};
    // The options can be passed only together with a memory permission, so one that always agrees
    // is given.
    auto r = JsonOku(d.girdi, [](std::size_t) { return true; }, sec);
    if (d.beklenen == nullptr) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().sayiHatasi) << r.error().mesaj;
      EXPECT_EQ(r.error().alan, d.hataAlani);
      continue;
    }
    ASSERT_TRUE(r) << r.error().mesaj;
    // Falls back to the whole value when there is no "v" to look at: a number at the top is not a
    // map, and neither is {"$numberDecimal": "5"} once it has been read as a decimal.
    const NorvelDeger* v = r->map() ? r->map()->bul("v") : nullptr;
    EXPECT_EQ(turlu(v ? *v : *r), d.beklenen);
  }
}

// A malformed text stays a plain syntax error (handlers see no body), not a
// number refused by name.
TEST(JsonOkuTest, SozdizimiHatasiSayiHatasiDegil) {
  const JsonSecenekleri sec{.ondalikNesnesi = true, .tamOndalik = true, .tamTamsayi = true};
  // The second text holds a good decimal but lacks the outer closing brace, so a valid number
  // inside must not change the kind of error. "1." and "01" look like numbers but break the
  // grammar, which counts as syntax even with every exact option on.
  for (std::string_view g : {R"({"v": 1.})", R"({"v": {"$numberDecimal": "1"})", "[1,", "01"}) {
    auto r = JsonOku(g, [](std::size_t) { return true; }, sec);
    ASSERT_FALSE(r) << g;
    EXPECT_FALSE(r.error().sayiHatasi) << g;
  }
}

// Decimals read from numbers take their heap block from the memory budget.
TEST(JsonOkuTest, OndalikSayilarBellekTahmininde) {
  std::string g = "[";
  for (int i = 0; i < 1000; ++i) g += (i ? ",1.5" : "1.5");
  g += "]";
  std::size_t duz = 0, tam = 0;
  ASSERT_TRUE(JsonOku(g, [&](std::size_t b) { duz = b; return true; }, {}));
  // The same text is measured again with only the option changed, so the difference between the
  // two estimates comes from the decimals alone.
  ASSERT_TRUE(JsonOku(g, [&](std::size_t b) { tam = b; return true; }, {.tamOndalik = true}));
  // A decimal128 is 128 bits, so each of the 1000 numbers must add at least 16 bytes to the
  // estimate.
  EXPECT_GE(tam, duz + 1000 * 16);
}

}  // namespace
}  // namespace norvel
