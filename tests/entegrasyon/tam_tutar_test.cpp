// Exact amounts over HTTPS: decimals sent as {"$numberDecimal": ...} or, with
// tam_ondalik, as plain numbers are stored, compared, summed and answered to
// the digit; integers beyond 2^53 are kept; a number that cannot be kept is
// refused with nothing written. Runs on whichever driver the test server
// uses (the embedded store, or MongoDB's driver under scripts/test_mongo.sh).

#include <gtest/gtest.h>

#include <regex>

#include "tests/entegrasyon/finans_yardimci.h"

namespace {

using namespace finans_test;
using norvel::NorvelDecimal128;

// An answer read with its exact numbers: decimals as decimal128, integers
// beyond 2^53 as int64 (the test client's own reader makes doubles of them).
NorvelDeger tamOku(const std::string& govde) {
  auto d = norvel::JsonOku(govde, [](std::size_t) { return true; },
                           norvel::JsonSecenekleri{.tamOndalik = true, .tamTamsayi = true});
  if (!d) throw std::runtime_error("yanit okunamadi: " + govde);
  return *d;
}

// A value as the answer wrote it: a number with a fraction or an exponent by
// its digits (D:, so 21.01 and 21.010 differ; a double's answer reads the
// same way), integers beyond 2^53 as I:, other numbers as F:.
std::string turlu(const NorvelDeger& d) {
  if (const auto* x = d.al<NorvelDecimal128>()) return "D:" + x->Metin();
  if (const auto* x = d.al<std::int64_t>()) return "I:" + std::to_string(*x);
  if (d.al<double>()) return "F:" + norvel::JsonYaz(d);
  return norvel::JsonYaz(d);
}

class TamTutarTest : public SistemliTest {
 protected:
  // POSTs the text as written; the envelope with exact numbers.
  std::pair<int, NorvelMap> gonderTam(const std::string& yol, const std::string& govde) {
    norvel_test::Yanit y = istemci_->post(yol, govde);
    NorvelDeger d = tamOku(y.govde);
    return {y.durum, *d.map()};
  }
  std::string sistemli(std::string govde) {
    return std::regex_replace(govde, std::regex("SISTEM"), ben_.sistemId);
  }
  // Adds one "kayit" whose veri.tutar is the JSON text `tutar`.
  void tutarEkle(const std::string& tutar, const std::string& tur = "kayit") {
    auto [durum, zarf] = gonderTam(
        "/finans/kayit/ekle", sistemli(R"({"tur":")" + tur + R"(","sistemId":"SISTEM","veri":{"tutar":)" + tutar + "}}"));
    ASSERT_EQ(durum, 201) << norvel::JsonYaz(zarf);
  }
  NorvelListe aggregate(const std::string& boruHatti) {
    auto [durum, zarf] =
        gonderTam("/finans/kayit/aggregate", sistemli(R"({"sistemId":"SISTEM","aggregate":)" + boruHatti + "}"));
    EXPECT_EQ(durum, 200) << norvel::JsonYaz(zarf);
    const NorvelListe* l = zarf.bul("sonuc") ? zarf.bul("sonuc")->liste() : nullptr;
    return l ? *l : NorvelListe{};
  }
  // The report of the issue: the sum and the average of every "kayit".
  std::pair<std::string, std::string> rapor() {
    NorvelListe r = aggregate(R"([{"$match":{"tur":"kayit"}},{"$group":{"_id":null,"t":{"$sum":"$veri.tutar"},)"
                              R"("o":{"$avg":"$veri.tutar"}}}])");
    if (r.size() != 1) return {"?", "?"};
    return {turlu(*r[0].map()->bul("t")), turlu(*r[0].map()->bul("o"))};
  }
  std::int64_t kayitSayisi() {
    auto [durum, zarf] = gonderTam("/finans/kayit/listele", sistemli(R"({"sistemId":"SISTEM","tur":"kayit"})"));
    EXPECT_EQ(durum, 200);
    return static_cast<std::int64_t>(*zarf.bul("sonuc")->map()->bul("toplam")->sayi());
  }
  // The tutar values of a list, in its order.
  std::vector<std::string> liste(const std::string& ek) {
    auto [durum, zarf] =
        gonderTam("/finans/kayit/listele", sistemli(R"({"sistemId":"SISTEM","tur":"kayit")" + ek + "}"));
    EXPECT_EQ(durum, 200) << norvel::JsonYaz(zarf);
    std::vector<std::string> v;
    for (const auto& k : *zarf.bul("sonuc")->map()->bul("kayitlar")->liste()) {
      v.push_back(turlu(*k.map()->bul("veri")->map()->bul("tutar")));
    }
    return v;
  }
};

// Ten amounts of 0.1, one of 19.99 and two of 0.01 as decimals: the report
// answers 21.01 to the cent (as doubles it answers 21.009999999999998).
TEST_F(TamTutarTest, RaporKurusuKurusunaOndalikNesnesiyle) {
  for (int i = 0; i < 10; ++i) tutarEkle(R"({"$numberDecimal":"0.1"})");
  tutarEkle(R"({"$numberDecimal":"19.99"})");
  for (int i = 0; i < 2; ++i) tutarEkle(R"({"$numberDecimal":"0.01"})");
  const auto [toplam, ortalama] = rapor();
  EXPECT_EQ(toplam, "D:21.01");
  // 21.01 / 13 rounded to 34 digits, half to even.
  EXPECT_EQ(ortalama, "D:1.616153846153846153846153846153846");
  // The same records as plain numbers stay doubles and carry binary rounding.
  NorvelListe cift = aggregate(R"([{"$match":{"tur":"kayit"}},{"$group":{"_id":null,)"
                               R"("t":{"$sum":{"$toDouble":"$veri.tutar"}}}}])");
  ASSERT_EQ(cift.size(), 1u);
  EXPECT_EQ(turlu(*cift[0].map()->bul("t")), "D:21.009999999999998");
}

// A decimal mixed with doubles (every plain JSON number is one) gives a
// decimal: in a sum the doubles' total joins by its 34 leading digits, in an
// operator each double enters with its 15 leading digits, as in MongoDB.
TEST_F(TamTutarTest, KarisikTutarlar) {
  tutarEkle(R"({"$numberDecimal":"0.25"})");
  tutarEkle("0.5");
  tutarEkle("2");
  const auto [toplam, ortalama] = rapor();
  EXPECT_EQ(toplam, "D:2.750000000000000000000000000000000");
  NorvelListe tur = aggregate(R"([{"$match":{"tur":"kayit"}},{"$group":{"_id":null,"t":{"$sum":"$veri.tutar"}}},)"
                              R"({"$project":{"_id":0,"t":{"$type":"$t"}}}])");
  EXPECT_EQ(norvel::JsonYaz(NorvelDeger(tur)), R"([{"t":"decimal"}])");
  EXPECT_EQ(ortalama, "D:0.9166666666666666666666666666666667");
  NorvelListe r = aggregate(R"([{"$match":{"tur":"kayit"}},{"$sort":{"veri.tutar":1}},)"
                            R"({"$project":{"_id":0,"a":{"$add":["$veri.tutar",{"$numberDecimal":"0.10"}]},)"
                            R"("m":{"$multiply":["$veri.tutar",{"$numberDecimal":"1.5"}]}}}])");
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(turlu(*r[0].map()->bul("a")), "D:0.35");
  EXPECT_EQ(turlu(*r[0].map()->bul("m")), "D:0.375");
  EXPECT_EQ(turlu(*r[1].map()->bul("a")), "D:0.600000000000000");
  EXPECT_EQ(turlu(*r[2].map()->bul("a")), "D:2.10000000000000");
  EXPECT_EQ(turlu(*r[2].map()->bul("m")), "D:3.000000000000000");
}

TEST_F(TamTutarTest, OndalikSuzgecVeTurlerArasiSiralama) {
  for (const char* t : {R"({"$numberDecimal":"19.99"})", R"({"$numberDecimal":"19.989"})", "20.5",
                        R"({"$numberDecimal":"-1"})", "2", R"({"$numberDecimal":"2.50"})", "2.25",
                        "9007199254740993", R"("metin")", "null"}) {
    tutarEkle(t);
  }
  EXPECT_EQ(liste(R"(,"filtre":{"veri.tutar":{"$gte":{"$numberDecimal":"19.99"}}},"sirala":{"veri.tutar":1})"),
            (std::vector<std::string>{"D:19.99", "D:20.5", "I:9007199254740993"}));
  // Numbers of every type in one order by value, null before them, texts after.
  EXPECT_EQ(liste(R"(,"sirala":{"veri.tutar":1})"),
            (std::vector<std::string>{"null", "F:-1", "F:2", "D:2.25", "D:2.50", "D:19.989", "D:19.99", "D:20.5",
                                      "I:9007199254740993", R"("metin")"}));
  EXPECT_EQ(liste(R"(,"filtre":{"veri.tutar":{"$eq":{"$numberDecimal":"2.5000"}}})"),
            (std::vector<std::string>{"D:2.50"}));
}

TEST_F(TamTutarTest, BuyukTamsayiOlduguGibi) {
  tutarEkle("12345678901234567890");
  tutarEkle("-9007199254740993");
  norvel_test::Yanit y =
      istemci_->post("/finans/kayit/listele", sistemli(R"({"sistemId":"SISTEM","tur":"kayit","sirala":{"veri.tutar":1}})"));
  ASSERT_EQ(y.durum, 200);
  EXPECT_NE(y.govde.find(R"("tutar":-9007199254740993)"), std::string::npos) << y.govde;
  EXPECT_NE(y.govde.find(R"("tutar":12345678901234567890)"), std::string::npos) << y.govde;
}

// A number that cannot be kept refuses the whole request, naming the value,
// on every route that writes what the client sent: nothing is written.
TEST_F(TamTutarTest, GecersizOndalikReddedilirHicbirSeyYazilmaz) {
  tutarEkle(R"({"$numberDecimal":"1.00"})");
  const std::string kBozuk = R"({"$numberDecimal":"1.2.3"})";
  struct Durum {
    const char* ad;
    const char* yol;
    std::string govde;
    const char* alan;
  };
  const Durum kDurumlar[] = {
      {"ekle, metin olmayan", "/finans/kayit/ekle",
       R"({"tur":"kayit","sistemId":"SISTEM","veri":{"tutar":{"$numberDecimal":12}}})", "veri.tutar"},
      {"ekle, parametreler", "/finans/kayit/ekle",
       R"({"tur":"kayit","sistemId":"SISTEM","parametreler":{"oran":)" + kBozuk + "}}", "parametreler.oran"},
      {"ekle, 35 basamak", "/finans/kayit/ekle",
       R"({"tur":"kayit","sistemId":"SISTEM","veri":{"tutar":12345678901234567890123456789012345}})", "veri.tutar"},
      {"ekle, yuvarlanacak ondalik", "/finans/kayit/ekle",
       R"({"tur":"kayit","sistemId":"SISTEM","veri":{"tutar":{"$numberDecimal":"0.12345678901234567890123456789012345"}}})",
       "veri.tutar"},
      {"toplu ekle, ikinci oge", "/finans/kayit/toplu-ekle",
       R"([{"tur":"kayit","sistemId":"SISTEM","veri":{"tutar":1}},{"tur":"kayit","sistemId":"SISTEM","veri":{"tutar":)" +
           kBozuk + "}}]",
       "1.veri.tutar"},
      {"push, ikinci degisiklik", "/finans/senkron/push",
       R"({"sistemId":"SISTEM","degisiklikler":[{"islem":"ekle","tur":"kayit","veri":{"tutar":1}},)"
       R"({"islem":"ekle","tur":"kayit","veri":{"satirlar":[{"tutar":)" + kBozuk + "}]}}]}",
       "degisiklikler.1.veri.satirlar.0.tutar"},
      {"liste suzgeci", "/finans/kayit/listele",
       R"({"sistemId":"SISTEM","filtre":{"veri.tutar":{"$gte":{"$numberDecimal":"Infi"}}}})", "filtre.veri.tutar.$gte"},
      {"sistem verisi", "/finans/sistem/guncelle", R"({"sistemId":"SISTEM","veri":{"limit":)" + kBozuk + "}}",
       "veri.limit"},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    Zarf z = gonderMetin(*istemci_, d.yol, sistemli(d.govde));
    EXPECT_EQ(z.durum, 400);
    EXPECT_EQ(z.mesaj(), "Bad Request");
    EXPECT_EQ(z.basliklar(), std::vector<std::string>{d.alan});
    EXPECT_EQ(z.hataKodu(), 10010014);
  }
  EXPECT_EQ(kayitSayisi(), 1);
  // The system's veri is unchanged too.
  Zarf s = gonder(*istemci_, "/finans/sistem/listele", NorvelMap{});
  EXPECT_EQ(norvel::JsonYaz(s.sonuc()).find("limit"), std::string::npos);
  EXPECT_EQ(rapor().first, "D:1.00");
}

TEST_F(TamTutarTest, PushVePullOndalikTasir) {
  auto [durum, zarf] = gonderTam(
      "/finans/senkron/push",
      sistemli(R"({"sistemId":"SISTEM","degisiklikler":[{"islem":"ekle","_senkronId":"s1","tur":"kayit",)"
               R"("veri":{"tutar":{"$numberDecimal":"10.10"},"adet":12345678901234567890}}]})"));
  ASSERT_EQ(durum, 200) << norvel::JsonYaz(zarf);
  auto pull = [&]() -> NorvelMap {
    auto [d, z] = gonderTam("/finans/senkron/pull", sistemli(R"({"sistemId":"SISTEM","turler":["kayit"]})"));
    EXPECT_EQ(d, 200);
    const NorvelListe& k = *z.bul("sonuc")->map()->bul("kayitlar")->liste();
    EXPECT_EQ(k.size(), 1u);
    return k.empty() ? NorvelMap{} : *k[0].map()->bul("veri")->map();
  };
  NorvelMap veri = pull();
  EXPECT_EQ(turlu(*veri.bul("tutar")), "D:10.10");
  EXPECT_EQ(turlu(*veri.bul("adet")), "D:12345678901234567890");
  std::tie(durum, zarf) = gonderTam(
      "/finans/senkron/push",
      sistemli(R"({"sistemId":"SISTEM","degisiklikler":[{"islem":"guncelle","_senkronId":"s1",)"
               R"("veri":{"tutar":{"$numberDecimal":"-0.00"},"adet":{"$numberDecimal":"1E+3"}}}]})"));
  ASSERT_EQ(durum, 200);
  veri = pull();
  EXPECT_EQ(turlu(*veri.bul("tutar")), "D:-0.00");
  EXPECT_EQ(turlu(*veri.bul("adet")), "D:1E+3");
}

// NaN and the infinities are stored as decimals and answered as null.
TEST_F(TamTutarTest, OzelDegerlerNullYazilir) {
  tutarEkle(R"({"$numberDecimal":"NaN"})");
  tutarEkle(R"({"$numberDecimal":"-Infinity"})");
  EXPECT_EQ(liste(R"(,"sirala":{"veri.tutar":1})"), (std::vector<std::string>{"null", "null"}));
  NorvelListe r = aggregate(R"([{"$match":{"tur":"kayit"}},{"$project":{"_id":0,"t":{"$type":"$veri.tutar"}}}])");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(norvel::JsonYaz(r[0]), R"({"t":"decimal"})");
}

// With tam_ondalik every number with a fraction or an exponent is a decimal of
// its text.
class TamOndalikAyariTest : public TamTutarTest {
 protected:
  static void SetUpTestSuite() {
    norvel_test::SunucuSecenek s;
    s.ayarlar["tam_ondalik"] = "true";
    sunucu_ = new norvel_test::TestSunucusu(s);
  }
};

TEST_F(TamOndalikAyariTest, DuzSayilarTamOndalik) {
  for (int i = 0; i < 10; ++i) tutarEkle("0.1");
  tutarEkle("19.99");
  for (int i = 0; i < 2; ++i) tutarEkle("1E-2");
  tutarEkle("3", "hesap");
  EXPECT_EQ(rapor().first, "D:21.01");
  EXPECT_EQ(liste(R"(,"filtre":{"veri.tutar":{"$gte":19.99}})"), (std::vector<std::string>{"D:19.99"}));
  EXPECT_EQ(liste(R"(,"filtre":{"veri.tutar":{"$lt":0.1}},"sirala":{"veri.tutar":1})"),
            (std::vector<std::string>{"D:0.01", "D:0.01"}));
  // Request values that are numbers read the same as decimals: limit 2.9 is
  // 2, skip 1.5 is 1, a direction of -1.0 is descending, a pull limit of 1.5
  // is 1.
  EXPECT_EQ(liste(R"(,"filtre":{"veri.tutar":{"$lt":1}},"sirala":{"veri.tutar":-1.0},"limit":2.9,"skip":1.5)"),
            (std::vector<std::string>{"D:0.1", "D:0.1"}));
  EXPECT_EQ(liste(R"(,"sirala":{"veri.tutar":-1.0},"limit":1.0)"), (std::vector<std::string>{"D:19.99"}));
  {
    auto [d, z] = gonderTam("/finans/senkron/pull", sistemli(R"({"sistemId":"SISTEM","limit":1.5})"));
    ASSERT_EQ(d, 200);
    EXPECT_EQ(z.bul("sonuc")->map()->bul("kayitlar")->liste()->size(), 1u);
  }
  // Integers are read as before.
  auto [durum, zarf] = gonderTam("/finans/kayit/listele", sistemli(R"({"sistemId":"SISTEM","tur":"hesap"})"));
  ASSERT_EQ(durum, 200);
  EXPECT_EQ(turlu(*(*zarf.bul("sonuc")->map()->bul("kayitlar")->liste())[0].map()->bul("veri")->map()->bul("tutar")),
            "F:3");
}

}  // namespace
