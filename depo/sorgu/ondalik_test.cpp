// Decimal arithmetic of the store: expressions, accumulators and update
// operators on decimal128 values give MongoDB's results, digits and exponent
// included (IEEE 754-2008 decimal128, round half to even at 34 digits, the
// exponent range clamped, negative zero kept). Expected values follow
// MongoDB's documentation of each operator and the General Decimal
// Arithmetic rules for the exponent of a result.

#include "depo/deger/ondalik.h"

#include <gtest/gtest.h>

#include <string>

#include "depo/sorgu/guncelleyici.h"
#include "depo/sorgu/test_json.h"
#include "depo/toplama/boru_hatti.h"
#include "norvel_map/json.h"

namespace depo {
namespace {

using norvel::NorvelDeger;
using norvel::NorvelMap;
using test::belge;
using test::deger;

// The value with its type, so that 1.0 and 1.00, or a decimal and a double,
// differ in a failure message as they do in the comparison.
std::string turlu(const NorvelDeger& d) {
  if (const auto* x = d.al<norvel::NorvelDecimal128>()) return "NumberDecimal(" + x->Metin() + ")";
  return std::string(norvel::TurAdi(d)) + "(" + norvel::JsonYaz(d) + ")";
}

#define DEC(x) R"({"$numberDecimal": ")" x R"("})"

struct Durum {
  const char* ad;
  const char* ifade;
  const char* beklenen;  // test JSON: 5 int32, 5.0 double, DEC("5") decimal
};

const Durum kIfadeler[] = {
    // Sums keep the smaller exponent: trailing zeros are significant.
    {"0.10 + 0.20", R"({"$add": [)" DEC("0.10") ", " DEC("0.20") "]}", DEC("0.30")},
    {"decimal + int", R"({"$add": [)" DEC("1.5") ", 2]}", DEC("3.5")},
    {"decimal + double: the double by 15 digits", R"({"$add": [)" DEC("0.1") ", 0.1]}", DEC("0.200000000000000")},
    {"decimal + long", R"({"$add": [)" DEC("0.01") R"(, {"$numberLong": "9007199254740993"}]})",
     DEC("9007199254740993.01")},
    {"rounding at 34 digits, half to even stays", R"({"$add": [)" DEC("1234567890123456789012345678901234") ", " DEC("0.5") "]}",
     DEC("1234567890123456789012345678901234")},
    {"rounding at 34 digits, above half", R"({"$add": [)" DEC("1234567890123456789012345678901234") ", " DEC("0.6") "]}",
     DEC("1234567890123456789012345678901235")},
    {"carry into a 35th digit", R"({"$add": [)" DEC("9999999999999999999999999999999999") ", 1]}",
     DEC("1.000000000000000000000000000000000E+34")},
    {"10.10 - 0.10", R"({"$subtract": [)" DEC("10.10") ", " DEC("0.10") "]}", DEC("10.00")},
    {"x - x is positive zero", R"({"$subtract": [)" DEC("1.5") ", " DEC("1.5") "]}", DEC("0.0")},
    {"-0 - 0 is negative zero", R"({"$subtract": [)" DEC("-0") ", " DEC("0") "]}", DEC("-0")},
    {"products add exponents", R"({"$multiply": [)" DEC("1.0") ", " DEC("2.50") "]}", DEC("2.500")},
    {"1.1 * 1.1", R"({"$multiply": [)" DEC("1.1") ", " DEC("1.1") "]}", DEC("1.21")},
    {"negative times zero is negative zero", R"({"$multiply": [-1, )" DEC("0") "]}", DEC("-0")},
    {"product beyond the largest exponent is clamped", R"({"$multiply": [)" DEC("1E+6111") ", 10]}",
     DEC("1.0E+6112")},
    {"product overflows to infinity", R"({"$multiply": [)" DEC("9E+6144") ", 10]}", DEC("Infinity")},
    {"1 / 3 to 34 digits", R"({"$divide": [)" DEC("1") ", 3]}", DEC("0.3333333333333333333333333333333333")},
    {"2 / 3 rounds up the last digit", R"({"$divide": [2, )" DEC("3") "]}", DEC("0.6666666666666666666666666666666667")},
    {"exact quotient at the ideal exponent", R"({"$divide": [)" DEC("10") ", 4]}", DEC("2.5")},
    {"exact quotient keeps the dividend's exponent", R"({"$divide": [)" DEC("1.00") ", 4]}", DEC("0.25")},
    {"quotient below the smallest exponent rounds to zero", R"({"$divide": [)" DEC("1E-6176") ", 10]}",
     DEC("0E-6176")},
    {"$abs", R"({"$abs": )" DEC("-1.50") "}", DEC("1.50")},
    {"$abs of negative zero", R"({"$abs": )" DEC("-0") "}", DEC("0")},
    // $round halves to even and brings the value to the place's exponent.
    {"$round 2.5", R"({"$round": )" DEC("2.5") "}", DEC("2")},
    {"$round 3.5", R"({"$round": )" DEC("3.5") "}", DEC("4")},
    {"$round to 2 places", R"({"$round": [)" DEC("1234.5678") ", 2]}", DEC("1234.57")},
    {"$round left of the point", R"({"$round": [)" DEC("1234.5678") ", -2]}", DEC("1.2E+3")},
    {"$round pads to the place", R"({"$round": [)" DEC("1.5") ", 2]}", DEC("1.50")},
    {"$round keeps the sign of zero", R"({"$round": )" DEC("-0.4") "}", DEC("-0")},
    {"$round of NaN", R"({"$round": )" DEC("NaN") "}", DEC("NaN")},
    {"$trunc to 2 places", R"({"$trunc": [)" DEC("1234.5678") ", 2]}", DEC("1234.56")},
    {"$trunc toward zero", R"({"$trunc": )" DEC("-2.7") "}", DEC("-2")},
    {"$trunc left of the point", R"({"$trunc": [)" DEC("1299.99") ", -2]}", DEC("1.2E+3")},
    {"$trunc of a double", R"({"$trunc": [1234.5678, 2]})", "1234.56"},
    {"$trunc of a negative double", R"({"$trunc": [-1234.5678, -2]})", "-1200.0"},
    {"$floor", R"({"$floor": )" DEC("-1.5") "}", DEC("-2")},
    {"$ceil", R"({"$ceil": )" DEC("1.1") "}", DEC("2")},
    // Conversions (MongoDB's $toDecimal examples).
    {"$toDecimal of a double: 15 digits", R"({"$toDecimal": 2.5})", DEC("2.50000000000000")},
    {"$toDecimal of true", R"({"$toDecimal": true})", DEC("1")},
    {"$toDecimal of a text", R"({"$toDecimal": "-5.5"})", DEC("-5.5")},
    {"$toDecimal of a date", R"({"$toDecimal": {"$date": 1522039108044}})", DEC("1522039108044")},
    {"$toDecimal of a long", R"({"$toDecimal": {"$numberLong": "10000"}})", DEC("10000")},
    {"$convert to decimal", R"({"$convert": {"input": 5, "to": "decimal"}})", DEC("5")},
    {"$toDouble", R"({"$toDouble": )" DEC("-5.5") "}", "-5.5"},
    {"$toString keeps the digits", R"({"$toString": )" DEC("2.50") "}", R"("2.50")"},
    {"$toString with an exponent", R"({"$toString": )" DEC("1E+3") "}", R"("1E+3")"},
    {"$toInt truncates", R"({"$toInt": )" DEC("5.9") "}", "5"},
    {"$toLong truncates", R"({"$toLong": )" DEC("-5.9") "}", R"({"$numberLong": "-5"})"},
    // Order across the number types: a double meets a decimal by its exact
    // binary value, so the double 1.1 is above the decimal 1.10.
    {"$max across types", R"({"$max": [)" DEC("1.10") ", 1.1, 1]}", "1.1"},
    {"$min across types", R"({"$min": [)" DEC("1.10") ", 1.1, 1]}", "1"},
    {"$eq by value", R"({"$eq": [)" DEC("1.00") ", 1]}", "true"},
    {"$lt against the double's binary value", R"({"$lt": [)" DEC("0.1") ", 0.1]}", "true"},
    {"$sum", R"({"$sum": [)" DEC("0.1") ", " DEC("0.1") ", " DEC("0.1") "]}", DEC("0.3")},
    {"$avg of decimals is a decimal", R"({"$avg": [)" DEC("10") ", " DEC("20") ", " DEC("30") "]}", DEC("20")},
    {"$avg rounds at 34 digits", R"({"$avg": [)" DEC("1") ", 0, 1]}", DEC("0.6666666666666666666666666666666667")},
};

TEST(Ondalik, Ifadeler) {
  for (const auto& d : kIfadeler) {
    SCOPED_TRACE(std::string(d.ad) + ": " + d.ifade);
    auto ifade = Ifade::Derle(deger(d.ifade));
    ASSERT_TRUE(ifade) << ifade.error().mesaj;
    auto sonuc = ifade->degerlendir(belge("{}"));
    ASSERT_TRUE(sonuc) << sonuc.error().mesaj;
    ASSERT_TRUE(sonuc->has_value());
    EXPECT_EQ(turlu(**sonuc), turlu(deger(d.beklenen)));
  }
}

TEST(Ondalik, IfadeHatalari) {
  const struct {
    const char* ifade;
    const char* mesaj;
  } kHatalar[] = {
      {R"({"$divide": [1, )" DEC("0.00") "]}", "can't $divide by zero"},
      {R"({"$toDecimal": "12abc"})", "Failed to parse number '12abc'"},
      {R"({"$toInt": )" DEC("1E+10") "}", "Conversion would overflow target type"},
      {R"({"$toLong": )" DEC("NaN") "}", "Attempt to convert NaN value to integer type"},
      {R"({"$toDouble": )" DEC("1E+400") "}", "Conversion would overflow target type"},
      {R"({"$round": [1, )" DEC("1.5") "]}", "$round requires \"place\" argument"},
  };
  for (const auto& h : kHatalar) {
    SCOPED_TRACE(h.ifade);
    auto ifade = Ifade::Derle(deger(h.ifade));
    ASSERT_TRUE(ifade) << ifade.error().mesaj;
    auto sonuc = ifade->degerlendir(belge("{}"));
    ASSERT_FALSE(sonuc);
    EXPECT_EQ(sonuc.error().mesaj.rfind(h.mesaj, 0), 0u) << sonuc.error().mesaj;
  }
}

// Group accumulators: a decimal among the terms makes the result a decimal;
// the other terms' total joins by its 34 leading digits.
TEST(Ondalik, Birikimler) {
  const auto boru = deger(R"([{"$group": {"_id": null, "t": {"$sum": "$v"}, "o": {"$avg": "$v"},
                                "mi": {"$min": "$v"}, "ma": {"$max": "$v"}}}])");
  const struct {
    const char* belgeler;
    const char* beklenen;
  } kDurumlar[] = {
      {R"([{"v": )" DEC("19.99") R"(}, {"v": )" DEC("0.01") R"(}, {"v": )" DEC("1.00") "}]",
       R"({"_id": null, "t": )" DEC("21.00") R"(, "o": )" DEC("7.00") R"(, "mi": )" DEC("0.01") R"(, "ma": )" DEC("19.99") "}"},
      {R"([{"v": 0.5}, {"v": 2}, {"v": )" DEC("0.25") "}]",
       R"({"_id": null, "t": )" DEC("2.750000000000000000000000000000000") R"(, "o": )"
       DEC("0.9166666666666666666666666666666667") R"(, "mi": )" DEC("0.25") R"(, "ma": 2})"},
      {R"([{"v": )" DEC("-0.00") R"(}, {"v": "metin"}, {"v": null}])",
       R"({"_id": null, "t": )" DEC("0.00") R"(, "o": )" DEC("0.00") R"(, "mi": )" DEC("-0.00") R"(, "ma": "metin"})"},
  };
  auto hat = BoruHatti::Derle(*boru.liste());
  ASSERT_TRUE(hat) << hat.error().mesaj;
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.belgeler);
    const NorvelDeger liste = deger(d.belgeler);
    std::size_t i = 0;
    BelgeKaynagi kaynak = [&]() -> Expected<std::optional<NorvelMap>> {
      if (i == liste.liste()->size()) return std::optional<NorvelMap>();
      return std::optional<NorvelMap>(*(*liste.liste())[i++].map());
    };
    auto sonuc = hat->calistir(kaynak);
    ASSERT_TRUE(sonuc) << sonuc.error().mesaj;
    ASSERT_EQ(sonuc->size(), 1u);
    const NorvelMap beklenen = belge(d.beklenen);
    for (const char* alan : {"t", "o", "mi", "ma"}) {
      EXPECT_EQ(turlu(*(*sonuc)[0].bul(alan)), turlu(*beklenen.bul(alan))) << alan;
    }
  }
}

TEST(Ondalik, IncVeMul) {
  const struct {
    const char* belge;
    const char* guncelleme;
    const char* beklenen;  // the value of "a" afterwards
  } kDurumlar[] = {
      {R"({"a": )" DEC("1.10") "}", R"({"$inc": {"a": 1}})", DEC("2.10")},
      {R"({"a": 1})", R"({"$inc": {"a": )" DEC("0.05") "}}", DEC("1.05")},
      {R"({"a": 0.5})", R"({"$inc": {"a": )" DEC("0.25") "}}", DEC("0.750000000000000")},
      {R"({})", R"({"$inc": {"a": )" DEC("0.10") "}}", DEC("0.10")},
      {R"({"a": )" DEC("2.50") "}", R"({"$mul": {"a": 2}})", DEC("5.00")},
      {R"({"a": )" DEC("-2.5") "}", R"({"$mul": {"a": 0}})", DEC("-0.0")},
      {R"({})", R"({"$mul": {"a": )" DEC("1.50") "}}", DEC("0.00")},
      {R"({"a": {"$numberLong": "9223372036854775807"}})", R"({"$inc": {"a": )" DEC("1") "}}",
       DEC("9223372036854775808")},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(std::string(d.belge) + " " + d.guncelleme);
    auto g = Guncelleyici::Derle(belge(d.guncelleme));
    ASSERT_TRUE(g) << g.error().mesaj;
    NorvelMap b = belge(d.belge);
    auto r = g->uygula(b, false, norvel::NorvelTarih{0});
    ASSERT_TRUE(r) << r.error().mesaj;
    ASSERT_NE(b.bul("a"), nullptr);
    EXPECT_EQ(turlu(*b.bul("a")), turlu(deger(d.beklenen)));
  }
}

}  // namespace
}  // namespace depo
