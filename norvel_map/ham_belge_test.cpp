// Stored documents kept as their BSON bytes (NorvelHamBelge) must read and
// write exactly as the values BsonOku builds from the same bytes: the same
// JSON text, the same refusals with the same texts, the same fields.
#include "norvel_map/bson.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "norvel_map/json.h"
#include "norvel_map/test_bson.h"

namespace norvel {
namespace {

using namespace std::string_literals;

using test::belge;
using test::i32;

// What the value path writes, or the reader's error.
std::string degerYoluJson(const std::string& bayt) {
  auto m = BsonOku(bayt);
  if (!m) return "HATA " + m.error().mesaj;
  return JsonYaz(NorvelDeger(std::move(*m)));
}
std::string hamYolJson(const std::string& bayt) {
  auto h = HamBelgeOku(bayt);
  if (!h) return "HATA " + h.error().mesaj;
  return JsonYaz(NorvelDeger(std::move(*h)));
}

// Every BSON type the store keeps, at its edges, nested and empty.
NorvelMap zenginBelge() {
  const auto oid = *ObjectId::HexOku("65a1b2c3d4e5f60718293a4b");
  NorvelMap sayilar{
      {"int32 min", std::numeric_limits<std::int32_t>::min()},
      {"int32 max", std::numeric_limits<std::int32_t>::max()},
      {"int32 sifir", std::int32_t{0}},
      {"int64 min", std::numeric_limits<std::int64_t>::min()},
      {"int64 max", std::numeric_limits<std::int64_t>::max()},
      {"double kesir", 0.1},
      {"double eksi sifir", -0.0},
      {"double nan", std::numeric_limits<double>::quiet_NaN()},
      {"double sonsuz", std::numeric_limits<double>::infinity()},
      {"double eksi sonsuz", -std::numeric_limits<double>::infinity()},
      {"double en kucuk", 5e-324},
      {"double en buyuk", std::numeric_limits<double>::max()},
      {"double 1e21", 1e21},
      {"double 1e-7", 1e-7},
      {"double buyuk tam", 123456789012345680000.0},
      {"double tam", 42.0},
      {"dec 1.50", *NorvelDecimal128::MetinOku("1.50")},
      {"dec eksi sifir", *NorvelDecimal128::MetinOku("-0")},
      {"dec us", *NorvelDecimal128::MetinOku("1.2E+7")},
      {"dec kucuk", *NorvelDecimal128::MetinOku("1E-6176")},
      {"dec buyuk", *NorvelDecimal128::MetinOku("9.999999999999999999999999999999999E+6144")},
      {"dec nan", NorvelDecimal128::NaN()},
      {"dec sonsuz", NorvelDecimal128::Sonsuz(false)},
      {"dec eksi sonsuz", NorvelDecimal128::Sonsuz(true)},
  };
  NorvelMap tarihler{
      {"epoch", NorvelTarih{0}},
      {"once", NorvelTarih{-1}},
      {"ms", NorvelTarih{1'700'000'000'123}},
      {"yil 1", NorvelTarih{-62'135'596'800'000}},
      {"yil 9999", NorvelTarih{253'402'300'799'999}},
      {"yil 10000", NorvelTarih{253'402'300'800'000}},
      {"en kucuk", NorvelTarih{std::numeric_limits<std::int64_t>::min()}},
      {"en buyuk", NorvelTarih{std::numeric_limits<std::int64_t>::max()}},
      {"damga", NorvelZamanDamgasi{0xFFFFFFFFu, 0xFFFFFFFFu}},
      {"damga sifir", NorvelZamanDamgasi{0, 0}},
  };
  NorvelMap metinler{
      {"bos", ""},
      {"kontrol", "\x01\x08\t\n\x0b\x0c\r\x1f\x7f"},
      {"kacis", "\"\\/<>&"},
      {"satir ayiricilar", "\xE2\x80\xA8\xE2\x80\xA9"},
      {"turkce", "\xC3\xA7\xC4\x9F\xC4\xB1\xC3\xB6\xC5\x9F\xC3\xBC \xC4\xB0"},
      {"dort bayt", "\xF0\x9F\x98\x80"},
      {"yerine karakter", "\xEF\xBF\xBD"},
      {"24 hex", "65a1b2c3d4e5f60718293a4b"},
      {"", "anahtari bos"},
      {"<anahtar>&\"\x01", "kacan anahtar"},
      {"\xC3\xA7", "yuksek bayt anahtar"},
      {"z", "ascii anahtar"},
  };
  NorvelMap digerleri{
      {"oid", oid},
      {"dogru", true},
      {"yanlis", false},
      {"null", nullptr},
      {"ikili", NorvelIkili{0, "\x00\xFF\x01 ab"s}},
      {"ikili bos", NorvelIkili{0, ""}},
      {"ikili eski", NorvelIkili{2, "eski"}},
      {"ikili uuid", NorvelIkili{4, std::string(16, '\x11')}},
      {"ikili kullanici", NorvelIkili{0x80, "xy"}},
      {"regex", NorvelRegex{"^a.*\\d$", "imsx"}},
      {"regex bos", NorvelRegex{"", ""}},
      {"kod", NorvelKod{"function() { return 1 < 2; }", std::nullopt}},
      {"kod kapsamli", NorvelKod{"x + y", NorvelMap{{"y", std::int32_t{2}}, {"x", NorvelMap{{"b", 1.0}, {"a", 2.0}}}}}},
      {"kod bos kapsam", NorvelKod{"", NorvelMap{}}},
      {"min", NorvelMinKey{}},
      {"max", NorvelMaxKey{}},
  };
  NorvelMap m;
  // Keys out of order on purpose: the writer sorts them.
  m.ekleSona("veri", NorvelMap{{"z", std::int32_t{1}}, {"a", NorvelListe{}}, {"m", NorvelMap{}}});
  m.ekleSona("_id", oid);
  m.ekleSona("sayilar", std::move(sayilar));
  m.ekleSona("tarihler", std::move(tarihler));
  m.ekleSona("metinler", std::move(metinler));
  m.ekleSona("digerleri", std::move(digerleri));
  m.ekleSona("liste", NorvelListe{std::int32_t{1}, "iki", NorvelListe{NorvelListe{}, NorvelMap{}},
                                  NorvelMap{{"b", nullptr}, {"a", NorvelListe{NorvelTarih{5}}}}, nullptr});
  m.ekleSona("bos liste", NorvelListe{});
  m.ekleSona("bos belge", NorvelMap{});
  return m;
}

TEST(HamBelge, DegerYoluylaAyniJson) {
  const NorvelMap zengin = zenginBelge();
  struct Durum {
    const char* ad;
    std::string bayt;
  };
  std::vector<Durum> durumlar = {
      {"empty document", BsonYaz(NorvelMap{})},
      {"every type", BsonYaz(zengin)},
      {"a record", BsonYaz(NorvelMap{{"_id", ObjectId::Yeni()},
                                     {"tur", "fatura"},
                                     {"guncellemeTarihi", NorvelTarih{1'700'000'000'000}},
                                     {"_silindi", false},
                                     {"_versiyon", std::int32_t{3}},
                                     {"veri", NorvelMap{{"tutar", 12.5}, {"ad", "kira"}}}})},
      // Shapes BsonYaz never writes but another writer may have stored.
      {"repeated key: the last value", belge("\x10" "a\0"s + i32(1) + "\x02" "b\0"s + i32(2) + "x\0"s +
                                             "\x10" "a\0"s + i32(3))},
      {"repeated key in a nested document",
       belge("\x03" "d\0"s + belge("\x0A" "k\0"s + "\x08" "k\0\x01"s + "\x08" "j\0\x00"s))},
      {"array with keys out of order",
       belge("\x04" "a\0"s + belge("\x10" "5\0"s + i32(1) + "\x10" "x\0"s + i32(2) + "\x10" "0\0"s + i32(3)))},
      {"array with a repeated key", belge("\x04" "a\0"s + belge("\x10" "0\0"s + i32(1) + "\x10" "0\0"s + i32(2)))},
      {"keys that sort by unsigned bytes",
       belge("\x10" "\xC3\xA7\0"s + i32(1) + "\x10" "z\0"s + i32(2) + "\x10" "Z\0"s + i32(3) + "\x10" "\0"s + i32(4))},
      {"keys that are prefixes of each other", belge("\x10" "ab\0"s + i32(1) + "\x10" "a\0"s + i32(2) + "\x10" "abc\0"s + i32(3))},
  };
  // Nested as deep as the reader allows, in documents and in arrays.
  std::string derin = belge("\x0A" "x\0"s);
  std::string derinDizi = belge("\x0A" "0\0"s);
  for (int i = 1; i < 200; ++i) {
    derin = belge("\x03" "d\0"s + derin);
    derinDizi = belge("\x04" "a\0"s + derinDizi);
  }
  durumlar.push_back({"200 levels of documents", derin});
  durumlar.push_back({"200 levels of arrays", derinDizi});

  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    auto okunan = BsonOku(d.bayt);
    ASSERT_TRUE(okunan) << okunan.error().mesaj;
    auto ham = HamBelgeOku(d.bayt);
    ASSERT_TRUE(ham) << ham.error().mesaj;
    EXPECT_EQ(ham->bayt(), d.bayt);
    const std::string json = JsonYaz(NorvelDeger(*okunan));
    EXPECT_EQ(JsonYaz(NorvelDeger(*ham)), json);
    // Inside other values, and after text already in the buffer.
    NorvelMap kap{{"kayitlar", NorvelListe{NorvelDeger(*ham), NorvelDeger(*ham)}}, {"a", std::int32_t{1}}};
    std::string cikti = "onek";
    JsonYaz(NorvelDeger(kap), cikti);
    EXPECT_EQ(cikti, "onek{\"a\":1,\"kayitlar\":[" + json + "," + json + "]}");
    // Compared through their encoding: NaN is not equal to itself.
    EXPECT_EQ(BsonYaz(HamCoz(*ham)), BsonYaz(*okunan));
    // Every top-level field, read alone.
    for (const auto& [k, v] : *okunan) {
      auto alan = HamAlan(*ham, k);
      ASSERT_TRUE(alan) << k;
      EXPECT_EQ(BsonYaz(NorvelMap{{k, *alan}}), BsonYaz(NorvelMap{{k, v}})) << k;
    }
    EXPECT_FALSE(HamAlan(*ham, "yok boyle bir alan"));
    // Written into BSON again, its bytes are kept as stored (array keys
    // included) and read back as the document.
    const std::string gomulu = BsonYaz(NorvelMap{{"b", NorvelDeger(*ham)}});
    EXPECT_NE(gomulu.find(d.bayt), std::string::npos);
    auto geri = BsonOku(gomulu, 1000);
    ASSERT_TRUE(geri);
    EXPECT_EQ(BsonYaz(*geri), BsonYaz(NorvelMap{{"b", *okunan}}));
  }
}

TEST(HamBelge, ArdisikBelgelerinAnahtarlariKarismaz) {
  // One answer writes many raw documents; the writer reuses the key order
  // of the previous one when the keys are the same. Documents whose keys
  // differ a little (one more, one fewer, another order, a repeated key,
  // keys whose concatenations agree) must each be written as their own.
  auto d = [](const std::string& ogeler) { return belge(ogeler); };
  const std::string a1 = "\x10" "a\0"s + i32(1), b2 = "\x10" "b\0"s + i32(2), c3 = "\x10" "c\0"s + i32(3);
  const std::string ab4 = "\x10" "ab\0"s + i32(4);
  const std::vector<std::string> belgeler = {
      d(b2 + a1), d(b2 + a1), d(a1 + b2), d(b2 + a1 + c3), d(b2 + a1), d(b2), d(""), d(""), d(b2 + a1 + a1),
      d(b2 + a1 + "\x10" "a\0"s + i32(9)), d(ab4), d(a1 + b2), d(ab4), d(a1 + "\x03" "i\0"s + d(c3 + a1)),
      d(a1 + "\x03" "i\0"s + d(a1 + c3)), d(b2 + a1), BsonYaz(zenginBelge()), d(b2 + a1),
  };
  NorvelListe hamlar, degerler;
  for (const auto& b : belgeler) {
    auto h = HamBelgeOku(b);
    auto m = BsonOku(b);
    ASSERT_TRUE(h && m);
    hamlar.emplace_back(std::move(*h));
    degerler.emplace_back(std::move(*m));
  }
  EXPECT_EQ(JsonYaz(NorvelDeger(std::move(hamlar))), JsonYaz(NorvelDeger(std::move(degerler))));
}

TEST(HamBelge, DerinlikOkuyucununSinirinaUyar) {
  // The nesting of the kept bytes counts against a document that embeds them.
  std::string b = belge("\x0A" "x\0"s);
  for (int i = 1; i < 10; ++i) b = belge("\x03" "d\0"s + b);
  auto ham = HamBelgeOku(b);
  ASSERT_TRUE(ham);
  EXPECT_EQ(ham->derinlik(), 10);
  std::string cikti;
  EXPECT_TRUE(BsonYazDenetimli(NorvelMap{{"h", NorvelDeger(*ham)}}, cikti, 11));
  cikti.clear();
  EXPECT_FALSE(BsonYazDenetimli(NorvelMap{{"h", NorvelDeger(*ham)}}, cikti, 10));
  EXPECT_TRUE(cikti.empty());
  // Code with scope counts as BsonOku counts it.
  const std::string kodlu = BsonYaz(NorvelMap{{"k", NorvelKod{"x", NorvelMap{{"a", NorvelMap{}}}}}});
  auto kh = HamBelgeOku(kodlu);
  ASSERT_TRUE(kh);
  EXPECT_EQ(kh->derinlik(), 3);
  EXPECT_FALSE(HamBelgeOku(kodlu, 2));
  EXPECT_FALSE(BsonOku(kodlu, 2));
  EXPECT_TRUE(HamBelgeOku(kodlu, 3));
  // Whatever the caller allows, a raw document stays shallow enough for its
  // writer's recursion.
  std::string cokDerin = belge("\x0A" "x\0"s);
  for (int i = 1; i < kHamAzamiDerinlik + 1; ++i) cokDerin = belge("\x03" "d\0"s + cokDerin);
  EXPECT_TRUE(BsonOku(cokDerin, std::numeric_limits<int>::max()));
  auto red = HamBelgeOku(cokDerin, std::numeric_limits<int>::max());
  ASSERT_FALSE(red);
  EXPECT_NE(red.error().mesaj.find("nesting exceeds 1000"), std::string::npos) << red.error().mesaj;
  cokDerin = belge("\x0A" "x\0"s);
  for (int i = 1; i < kHamAzamiDerinlik; ++i) cokDerin = belge("\x03" "d\0"s + cokDerin);
  auto derin = HamBelgeOku(cokDerin, std::numeric_limits<int>::max());
  ASSERT_TRUE(derin);
  EXPECT_EQ(JsonYaz(NorvelDeger(*derin)), JsonYaz(NorvelDeger(*BsonOku(cokDerin, kHamAzamiDerinlik))));
}

TEST(HamBelge, BozukBaytlardaOkuyucuIleAyniHata) {
  const std::string zengin = BsonYaz(zenginBelge());
  std::vector<std::string> girdiler = {
      "",
      i32(4),
      i32(6) + "\0"s,
      i32(5) + "\x01"s,
      belge("\x0A" "\xFF\0"s),
      belge("\x02" "s\0"s + i32(3) + "\xE2\x82\0"s),
      belge("\x08" "b\0"s + "\x02"s),
      belge("\x05" "b\0"s + i32(5) + "\x02"s + i32(2) + "a"s),
      belge("\x06" "u\0"s),
      belge("\x0C" "p\0"s + i32(2) + "x\0"s + std::string(12, 'a')),
      belge("\x0E" "s\0"s + i32(2) + "x\0"s),
      belge("\x20" "x\0"s),
      belge("\x0F" "c\0"s + i32(16) + i32(2) + "x\0"s + i32(7) + "\x20" "\0\0"s),
      // A fault after good elements, and one inside a later nested document.
      belge("\x10" "a\0"s + i32(1) + "\x03" "d\0"s + belge("\x02" "s\0"s + i32(2) + "\xFF\0"s)),
  };
  std::string cokDerin = belge("\x0A" "x\0"s);
  for (int i = 0; i < 200; ++i) cokDerin = belge("\x03" "d\0"s + cokDerin);
  girdiler.push_back(cokDerin);
  // Every prefix of the rich document, its length patched to the prefix.
  for (std::size_t n = 0; n < zengin.size(); n += 3) {
    std::string kisa = zengin.substr(0, n);
    if (n >= 4) kisa.replace(0, 4, i32(static_cast<std::int32_t>(n)));
    girdiler.push_back(std::move(kisa));
  }
  for (std::size_t i = 0; i < girdiler.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string deger = degerYoluJson(girdiler[i]);
    ASSERT_EQ(deger.rfind("HATA ", 0), 0u) << "accepted: " << deger.substr(0, 80);
    EXPECT_EQ(hamYolJson(girdiler[i]), deger);
  }
}

TEST(HamBelge, RastgeleBozulmaIkiYoldaAyni) {
  // Bytes changed at random in a document of every type: whatever the
  // reader says (a refusal and its text, or the JSON of what it read), the
  // raw path says the same. A fixed seed keeps the run repeatable.
  const std::string zengin = BsonYaz(zenginBelge());
  std::mt19937 rastgele(20240601);
  std::uniform_int_distribution<std::size_t> konum(0, zengin.size() - 1);
  std::uniform_int_distribution<int> bayt(0, 255);
  int kabul = 0;
  for (int tur = 0; tur < 20000; ++tur) {
    std::string b = zengin;
    const int kac = 1 + tur % 3;
    for (int i = 0; i < kac; ++i) b[konum(rastgele)] = static_cast<char>(bayt(rastgele));
    const std::string deger = degerYoluJson(b);
    if (deger.rfind("HATA ", 0) != 0) ++kabul;
    ASSERT_EQ(hamYolJson(b), deger) << "round " << tur;
  }
  // Most single changes land inside values and still read: both paths were
  // compared on accepted documents, not only on refusals.
  EXPECT_GT(kabul, 1000);
}

}  // namespace
}  // namespace norvel
