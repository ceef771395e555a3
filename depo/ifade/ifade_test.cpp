/*
 * Runs JSON text through the expression engine: Ifade::Derle compiles an expression and
 * degerlendir evaluates it against a document. Two constant tables hold the bulk of the cases, one
 * of expected values and one of expected failures, and a looping test walks each. The tests keep
 * three outcomes apart: an error, a success without a value (a missing field), and a success with
 * a value, which may itself be null. The remaining tests cover what a table row cannot express
 * well: random output, truthiness called directly, and expressions large enough to hit the depth
 * and work limits.
 */
#include "depo/ifade/ifade.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "depo/sorgu/test_json.h"
#include "norvel_map/json.h"

namespace norvel {
// Failures print values as JSON rather than bytes.
void PrintTo(const NorvelDeger& d, std::ostream* os) { *os << JsonYaz(d); }
}  // namespace norvel

namespace depo {
namespace {

using norvel::NorvelDeger;
using norvel::NorvelListe;
using norvel::NorvelMap;
using test::belge;
using test::deger;

// Literals keep their JSON spelling's type: 5 is int32, 5.0 a double,
// 5000000000 an int64; {"$date": ms} is a date, {"$oid": hex} an ObjectId.
struct IfadeDurumu {
  // Passed to SCOPED_TRACE, so a failed check inside the loop names its row. No index is printed,
  // so two rows with the same name would be hard to tell apart.
  const char* ad;
  // JSON text of the input document. A path that the document lacks, such as $yok, is how a row
  // feeds a missing value to an operator, since JSON has no spelling for one.
  const char* belge;
  // JSON text too, so a path or plain string needs its own quotes inside the raw literal; without
  // them the text would not parse as JSON.
  const char* ifade;
  // The text null and a nullptr are different expectations. $ifNull over two missing fields
  // expects nullptr, while $add with a missing term expects the text null.
  const char* beklenen;  // nullptr: the value is missing
};

// 2024-02-29T13:45:30.123Z, a Thursday, day 60 of a leap year.
#define TARIH R"({"$date": 1709214330123})"

// TARIH has to stay a macro, because rows splice it in by joining adjacent string literals, which
// a constexpr variable cannot do. $round with place -2 sends ties to the even hundred: 1250 gives
// 1200, but 1350 gives 1400. $dateTrunc counts its bins from 2000-01-01. 29 February 2024 is 8825
// days after that, and 8825 mod 7 is 5, so the seven-day bin starts at day 8820, 24 February. In
// five-year bins, 24 / 5 leaves 4 whole bins, so the result is 2020.
constexpr IfadeDurumu kDurumlar[] = {
    // Field paths and variables
    {"ic ice alan", R"({"a": {"b": 7}})", R"("$a.b")", "7"},
    {"dizi icinden alan toplar", R"({"a": [{"b": 1}, {"c": 2}, {"b": [3]}, 5]})", R"("$a.b")", "[1, [3]]"},
    {"ic ice dizi sekli korunur", R"({"a": [[{"b": 1}], {"b": 2}]})", R"("$a.b")", "[[1], 2]"},
    {"sayisal parca dizi indeksi degil", R"({"a": [{"0": "x"}, "y"]})", R"("$a.0")", R"(["x"])"},
    {"olmayan alan eksik", R"({"a": 1})", R"("$b")", nullptr},
    {"skalerin altindaki alan eksik", R"({"a": 1})", R"("$a.b")", nullptr},
    {"ROOT tum belge", R"({"a": 1, "b": [2]})", R"("$$ROOT")", R"({"a": 1, "b": [2]})"},
    {"CURRENT yolu", R"({"a": {"b": "x"}})", R"("$$CURRENT.a.b")", R"("x")"},
    {"REMOVE eksik", R"({"a": 1})", R"("$$REMOVE")", nullptr},
    {"duz metin sabit", R"({})", R"("abc")", R"("abc")"},
    {"literal yol yazisini korur", R"({"a": 1})", R"({"$literal": "$a"})", R"("$a")"},
    {"getField noktali ad", R"({"a.b": 1, "a": {"b": 2}})", R"({"$getField": "a.b"})", "1"},
    {"getField dolarli ad", R"({"$x": 3})", R"({"$getField": {"field": {"$literal": "$x"}, "input": "$$ROOT"}})", "3"},
    {"getField eksik", R"({})", R"({"$getField": "a"})", nullptr},
    {"setField ekler", R"({"a": {"b": 1}})", R"({"$setField": {"field": "c.d", "input": "$a", "value": 2}})",
     R"({"b": 1, "c.d": 2})"},
    {"setField REMOVE siler", R"({"a": {"b": 1, "c": 2}})",
     R"({"$setField": {"field": "b", "input": "$a", "value": "$$REMOVE"}})", R"({"c": 2})"},
    {"unsetField", R"({"a": {"b": 1, "c": 2}})", R"({"$unsetField": {"field": "c", "input": "$a"}})", R"({"b": 1})"},
    {"setField null girdi", R"({})", R"({"$setField": {"field": "x", "input": null, "value": 1}})", "null"},
    {"literal dizi acilmaz", R"({})", R"({"$literal": [1, 2]})", "[1, 2]"},
    {"nesne ifadesi eksik alani atar", R"({"a": 1})", R"({"x": "$a", "y": "$yok"})", R"({"x": 1})"},
    {"dizi ifadesinde eksik null olur", R"({"a": 1})", R"(["$a", "$yok"])", "[1, null]"},

    // Arithmetic and numeric result types
    {"int32 toplami int32", R"({})", R"({"$add": [1, 2]})", "3"},
    {"int32 tasmasi int64", R"({})", R"({"$add": [2147483647, 1]})", "2147483648"},
    {"int64 tasmasi double", R"({})", R"({"$add": [9223372036854775807, 1]})", "9223372036854775808.0"},
    {"double varsa double", R"({})", R"({"$add": [1, 2.5]})", "3.5"},
    {"null toplam null", R"({})", R"({"$add": [1, null]})", "null"},
    {"eksik toplam null", R"({})", R"({"$add": [1, "$yok"]})", "null"},
    {"tarih arti sayi", R"({})", R"({"$add": [{"$date": 1000}, 500]})", R"({"$date": 1500})"},
    {"tarih arti double yuvarlanir", R"({})", R"({"$add": [1.6, {"$date": 1000}]})", R"({"$date": 1002})"},
    {"tarih eksi tarih int64", R"({})", R"({"$subtract": [{"$date": 5000}, {"$date": 2000}]})", "{\"$numberLong\": \"3000\"}"},
    {"tarih eksi sayi tarih", R"({})", R"({"$subtract": [{"$date": 5000}, 1000]})", R"({"$date": 4000})"},
    {"cikarma tasmasi int64", R"({})", R"({"$subtract": [-2147483648, 1]})", "-2147483649"},
    {"carpma int32", R"({})", R"({"$multiply": [3, 4]})", "12"},
    {"carpma int32 tasmasi", R"({})", R"({"$multiply": [65536, 65536]})", "4294967296"},
    {"carpma int64 tasmasi double", R"({})", R"({"$multiply": [4294967296, 4294967296]})", "18446744073709551616.0"},
    {"bolme hep double", R"({})", R"({"$divide": [6, 3]})", "2.0"},
    {"bolme kesirli", R"({})", R"({"$divide": [7, 2]})", "3.5"},
    {"mod int32", R"({})", R"({"$mod": [-7, 3]})", "-1"},
    {"mod double", R"({})", R"({"$mod": [7.5, 2]})", "1.5"},
    {"mod en kucuk int64 eksi bir", R"({})", R"({"$mod": [{"$numberLong": "-9223372036854775808"}, -1]})",
     R"({"$numberLong": "0"})"},
    {"abs int32", R"({})", R"({"$abs": -5})", "5"},
    {"abs int32 en kucuk int64 olur", R"({})", R"({"$abs": -2147483648})", "2147483648"},
    {"abs null", R"({})", R"({"$abs": null})", "null"},
    {"floor double", R"({})", R"({"$floor": 2.7})", "2.0"},
    {"floor int degismez", R"({})", R"({"$floor": 5})", "5"},
    {"ceil double", R"({})", R"({"$ceil": -2.7})", "-2.0"},
    {"round yarim cifte", R"({})", R"({"$round": [2.5]})", "2.0"},
    {"round yarim cifte yukari", R"({})", R"({"$round": [3.5]})", "4.0"},
    {"round negatif yarim", R"({})", R"({"$round": [-2.5]})", "-2.0"},
    {"round iki basamak", R"({})", R"({"$round": [1234.5678, 2]})", "1234.57"},
    {"round ikili deger tam", R"({})", R"({"$round": [2.675, 2]})", "2.67"},
    {"round sola double", R"({})", R"({"$round": [1234.5678, -2]})", "1200.0"},
    {"round sola tamsayi yarim cifte", R"({})", R"({"$round": [1250, -2]})", "1200"},
    {"round sola tamsayi yukari", R"({})", R"({"$round": [1350, -2]})", "1400"},
    {"round sola basamak artar", R"({})", R"({"$round": [60, -2]})", "100"},

    // Comparison and logic
    {"eq sayilar turden bagimsiz", R"({})", R"({"$eq": [1, 1.0]})", "true"},
    // A missing value sorts below null (above MinKey) in expressions.
    {"eq eksik null degil", R"({})", R"({"$eq": ["$yok", null]})", "false"},
    {"ne eksik null", R"({"a": null})", R"({"$ne": ["$yok", "$a"]})", "true"},
    {"lt eksik null", R"({})", R"({"$lt": ["$yok", null]})", "true"},
    {"cmp eksik null", R"({})", R"({"$cmp": ["$yok", null]})", "-1"},
    {"cmp null eksik", R"({})", R"({"$cmp": [null, "$yok"]})", "1"},
    {"eq iki eksik", R"({})", R"({"$eq": ["$yok", "$hic"]})", "true"},
    {"gt eksik sayi", R"({})", R"({"$gt": ["$yok", 0]})", "false"},
    {"gt tur sirasi", R"({})", R"({"$gt": ["a", 5]})", "true"},
    {"lt null sayidan kucuk", R"({})", R"({"$lt": [null, 0]})", "true"},
    {"cmp int32", R"({})", R"({"$cmp": [2, 1]})", "1"},
    {"ne diziler", R"({})", R"({"$ne": [[1, 2], [1, 2]]})", "false"},
    {"and bos dogru", R"({})", R"({"$and": []})", "true"},
    {"and sifir yanlis", R"({})", R"({"$and": [1, 0]})", "false"},
    {"and kisa devre", R"({})", R"({"$and": [false, {"$divide": [1, 0]}]})", "false"},
    {"or null eksik yanlis", R"({})", R"({"$or": [0, null, "$yok"]})", "false"},
    {"or bos metin dogru", R"({})", R"({"$or": [0, ""]})", "true"},
    {"not bos dizi dogru sayilir", R"({})", R"({"$not": [[]]})", "false"},
    {"cond dizi", R"({"a": 5})", R"({"$cond": [{"$gt": ["$a", 3]}, "buyuk", "kucuk"]})", R"("buyuk")"},
    {"cond nesne", R"({})", R"({"$cond": {"if": "$yok", "then": 1, "else": 2}})", "2"},
    {"cond secilmeyen dal calismaz", R"({})", R"({"$cond": [true, 1, {"$divide": [1, 0]}]})", "1"},
    {"ifNull ilk dolu", R"({})", R"({"$ifNull": [null, "$yok", "x"]})", R"("x")"},
    {"ifNull sifir dolu sayilir", R"({})", R"({"$ifNull": [0, "x"]})", "0"},
    {"ifNull son da eksik", R"({})", R"({"$ifNull": ["$yok", "$yok2"]})", nullptr},
    {"switch ilk dogru dal", R"({"a": 2})",
     R"({"$switch": {"branches": [{"case": {"$eq": ["$a", 1]}, "then": "bir"},
                                  {"case": {"$eq": ["$a", 2]}, "then": "iki"}], "default": "yok"}})",
     R"("iki")"},
    {"switch varsayilan", R"({"a": 9})",
     R"({"$switch": {"branches": [{"case": {"$eq": ["$a", 1]}, "then": "bir"}], "default": "yok"}})", R"("yok")"},

    // Strings
    {"concat", R"({"a": "x"})", R"({"$concat": ["$a", "-", "y"]})", R"("x-y")"},
    {"concat null", R"({})", R"({"$concat": ["a", null]})", "null"},
    {"toLower yalniz ascii", R"({})", R"({"$toLower": "ÀBC"})", R"("Àbc")"},
    {"toUpper sayi", R"({})", R"({"$toUpper": 5})", R"("5")"},
    {"toLower null bos metin", R"({})", R"({"$toLower": null})", R"("")"},
    {"substrCP kod noktasi", R"({})", R"({"$substrCP": ["héllo", 1, 3]})", R"("éll")"},
    {"substrCP sonun otesi", R"({})", R"({"$substrCP": ["abc", 5, 2]})", R"("")"},
    {"strLenCP", R"({})", R"({"$strLenCP": "héllo"})", "5"},
    {"split", R"({})", R"({"$split": ["a,b,,c", ","]})", R"(["a", "b", "", "c"])"},
    {"split null", R"({})", R"({"$split": [null, ","]})", "null"},

    // Dates
    {"year", R"({})", R"({"$year": )" TARIH "}", "2024"},
    {"month", R"({"d": )" TARIH "}", R"({"$month": "$d"})", "2"},
    {"dayOfMonth dizi bicimi", R"({"d": )" TARIH "}", R"({"$dayOfMonth": ["$d"]})", "29"},
    {"hour minute second", R"({"d": )" TARIH "}",
     R"([{"$hour": "$d"}, {"$minute": "$d"}, {"$second": "$d"}, {"$millisecond": "$d"}])", "[13, 45, 30, 123]"},
    {"dayOfWeek pazar bir", R"({"d": )" TARIH "}", R"({"$dayOfWeek": "$d"})", "5"},
    {"dayOfYear", R"({"d": )" TARIH "}", R"({"$dayOfYear": "$d"})", "60"},
    {"week isoWeek", R"({"d": )" TARIH "}", R"([{"$week": "$d"}, {"$isoWeek": "$d"}, {"$isoDayOfWeek": "$d"}])",
     "[8, 9, 4]"},
    {"iso yili onceki yil", R"({})", R"([{"$isoWeekYear": {"$date": 1609632000000}}, {"$isoWeek": {"$date": 1609632000000}}])",
     "[2020, 53]"},
    {"year dilimle yil degisir", R"({})", R"({"$year": {"date": {"$date": 1704052800000}, "timezone": "+11:00"}})",
     "2024"},
    {"year null tarih", R"({})", R"({"$year": "$yok"})", "null"},
    {"year ObjectId zamani", R"({})", R"({"$year": {"$oid": "65e08a7a0000000000000000"}})", "2024"},
    {"dateToString varsayilan", R"({"d": )" TARIH "}", R"({"$dateToString": {"date": "$d"}})",
     R"("2024-02-29T13:45:30.123Z")"},
    {"dateToString bicim", R"({"d": )" TARIH "}",
     R"({"$dateToString": {"date": "$d", "format": "%Y/%m/%d %H:%M:%S.%L %j %w %u %U %V %G %%"}})",
     R"("2024/02/29 13:45:30.123 060 5 4 08 09 2024 %")"},
    {"dateToString dilim", R"({"d": )" TARIH "}",
     R"({"$dateToString": {"date": "$d", "format": "%H:%M %z %Z", "timezone": "-0330"}})",
     R"("10:15 -0330 -210")"},
    {"dateToString 1970 oncesi", R"({})", R"({"$dateToString": {"date": {"$date": -1}}})",
     R"("1969-12-31T23:59:59.999Z")"},
    {"dateToString en buyuk tarih", R"({})", R"({"$dateToString": {"date": {"$date": 9223372036854775807}}})",
     R"("292278994-08-17T07:12:55.807Z")"},
    {"dateToString en kucuk tarih", R"({})", R"({"$dateToString": {"date": {"$date": -9223372036854775808}}})",
     R"("-292275055-05-16T16:47:04.192Z")"},
    {"dateTrunc en buyuk tarih gune", R"({})",
     R"({"$dateTrunc": {"date": {"$date": 9223372036854775807}, "unit": "day"}})",
     R"({"$date": 9223372036828800000})"},
    {"dateToString onNull", R"({})", R"({"$dateToString": {"date": "$yok", "onNull": "yok"}})", R"("yok")"},
    {"dateTrunc ay", R"({"d": )" TARIH "}", R"({"$dateTrunc": {"date": "$d", "unit": "month"}})",
     R"({"$date": 1706745600000})"},
    {"dateTrunc hafta pazar", R"({"d": )" TARIH "}", R"({"$dateTrunc": {"date": "$d", "unit": "week"}})",
     R"({"$date": 1708819200000})"},
    {"dateTrunc hafta pazartesi", R"({"d": )" TARIH "}",
     R"({"$dateTrunc": {"date": "$d", "unit": "week", "startOfWeek": "Mon"}})", R"({"$date": 1708905600000})"},
    {"dateTrunc alti saat", R"({"d": )" TARIH "}",
     R"({"$dateTrunc": {"date": "$d", "unit": "hour", "binSize": 6}})", R"({"$date": 1709208000000})"},
    {"dateTrunc yedi gun 2000 referansi", R"({"d": )" TARIH "}",
     R"({"$dateTrunc": {"date": "$d", "unit": "day", "binSize": 7}})", R"({"$date": 1708732800000})"},
    {"dateTrunc ceyrek", R"({"d": )" TARIH "}", R"({"$dateTrunc": {"date": "$d", "unit": "quarter"}})",
     R"({"$date": 1704067200000})"},
    {"dateTrunc bes yil", R"({"d": )" TARIH "}", R"({"$dateTrunc": {"date": "$d", "unit": "year", "binSize": 5}})",
     R"({"$date": 1577836800000})"},
    {"dateTrunc null birim", R"({"d": )" TARIH "}", R"({"$dateTrunc": {"date": "$d", "unit": null}})", "null"},

    // Arrays
    {"size", R"({"a": [1, 2, 3]})", R"({"$size": "$a"})", "3"},
    {"range", R"({"n": 4})", R"({"$range": [0, "$n"]})", "[0, 1, 2, 3]"},
    {"range adimli", R"({})", R"({"$range": [0, 10, 3]})", "[0, 3, 6, 9]"},
    {"range geri", R"({})", R"({"$range": [5, -1, -2]})", "[5, 3, 1]"},
    {"range bos", R"({})", R"({"$range": [5, 1]})", "[]"},
    {"range double tam deger", R"({})", R"({"$range": [1.0, 3.0]})", "[1, 2]"},
    {"arrayElemAt sondan", R"({})", R"({"$arrayElemAt": [[1, 2, 3], -1]})", "3"},
    {"arrayElemAt disarida eksik", R"({})", R"({"$arrayElemAt": [[1], 5]})", nullptr},
    {"in sayisal esitlik", R"({})", R"({"$in": [2, [1, 2.0]]})", "true"},
    {"filter this", R"({"a": [1, 2, 3, 4]})", R"({"$filter": {"input": "$a", "cond": {"$gt": ["$$this", 2]}}})",
     "[3, 4]"},
    {"filter as ve limit", R"({"a": [1, 2, 3, 4]})",
     R"({"$filter": {"input": "$a", "as": "x", "cond": {"$gt": ["$$x", 1]}, "limit": 2}})", "[2, 3]"},
    {"map", R"({})", R"({"$map": {"input": [1, 2], "as": "x", "in": {"$multiply": ["$$x", 10]}}})", "[10, 20]"},
    {"ic ice map dis degiskeni gorur", R"({})",
     R"({"$map": {"input": [1, 2], "as": "a", "in": {"$map": {"input": [10], "as": "b", "in": {"$add": ["$$a", "$$b"]}}}}})",
     "[[11], [12]]"},
    {"map this alan yolu", R"({"a": [{"n": 1}, {"n": 2}]})", R"({"$map": {"input": "$a", "in": "$$this.n"}})",
     "[1, 2]"},
    {"map null", R"({})", R"({"$map": {"input": "$yok", "in": 1}})", "null"},
    {"first last", R"({})", R"([{"$first": [[1, 2]]}, {"$last": [[1, 2]]}])", "[1, 2]"},
    {"last bos dizi eksik", R"({})", R"({"$last": [[]]})", nullptr},
    {"let", R"({"a": 3})", R"({"$let": {"vars": {"x": 2}, "in": {"$multiply": ["$$x", "$a"]}}})", "6"},
    {"mergeObjects", R"({"a": {"x": 1, "y": 2}})", R"({"$mergeObjects": ["$a", {"y": 3}, null]})",
     R"({"x": 1, "y": 3})"},
    {"sum ifadesi dizi", R"({"a": [1, 2.5, "x"]})", R"({"$sum": "$a"})", "3.5"},
    {"avg ifadesi", R"({})", R"({"$avg": [1, 2]})", "1.5"},
    {"max tur sirasi", R"({})", R"({"$max": [1, "a", null]})", R"("a")"},

    // Conversions and types
    {"toString double", R"({})", R"({"$toString": 1.5})", R"("1.5")"},
    {"toString tarih", R"({})", R"({"$toString": {"$date": 1709214330123}})", R"("2024-02-29T13:45:30.123Z")"},
    {"toString ObjectId", R"({})", R"({"$toString": {"$oid": "65E08A7A0000000000000001"}})",
     R"("65e08a7a0000000000000001")"},
    {"toInt metin", R"({})", R"({"$toInt": "42"})", "42"},
    {"toInt double kesilir", R"({})", R"({"$toInt": -3.9})", "-3"},
    {"toLong tarih", R"({})", R"({"$toLong": {"$date": 1500}})", R"({"$numberLong": "1500"})"},
    {"toDouble metin", R"({})", R"({"$toDouble": "1e3"})", "1000.0"},
    {"toDate ofsetli metin", R"({})", R"({"$toDate": "2024-02-29T13:45:30.123+02:00"})",
     R"({"$date": 1709207130123})"},
    {"toDate int64", R"({})", R"({"$toDate": 5000000000})", R"({"$date": 5000000000})"},
    {"toBool", R"({})", R"([{"$toBool": 0}, {"$toBool": ""}])", "[false, true]"},
    {"type adlari", R"({"a": 1})",
     R"([{"$type": "$yok"}, {"$type": "$a"}, {"$type": 1.5}, {"$type": 5000000000}, {"$type": "$$ROOT"}, {"$type": [[]]}])",
     R"(["missing", "int", "double", "long", "object", "array"])"},
    {"convert onError", R"({})", R"({"$convert": {"input": "abc", "to": "int", "onError": -1}})", "-1"},
    {"convert onNull", R"({})", R"({"$convert": {"input": "$yok", "to": 16, "onNull": 0}})", "0"},
};

// The checks mix two strengths. ASSERT leaves the whole test function at the first failure, so
// rows after it go unchecked, while EXPECT records a wrong value and lets the loop go on. ASSERT
// guards the places where the following lines would read a result that is not there.
TEST(Ifade, Degerler) {
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    // Compilation sees only the expression, not the document, so a compiled expression has to
    // carry everything except field values.
    auto ifade = Ifade::Derle(deger(d.ifade));
    ASSERT_TRUE(ifade) << ifade.error().mesaj;
    // The result has two layers: the outer one tells success from error, the inner optional tells
    // a value from a missing one. The outer layer must be checked before the inner one is touched.
    auto sonuc = ifade->degerlendir(belge(d.belge));
    ASSERT_TRUE(sonuc) << sonuc.error().mesaj;
    // This branch has to finish the row before beklenen is parsed below, because a nullptr is not
    // JSON text and must not reach deger.
    if (d.beklenen == nullptr) {
      // The double dereference in the message is evaluated only when the check fails, which is
      // exactly when a value exists. Moving it out of the stream expression would read an empty
      // optional on the passing path.
      EXPECT_FALSE(sonuc->has_value()) << norvel::JsonYaz(**sonuc);
      continue;
    }
    // A missing result where a value was expected stops here, before the comparison dereferences
    // the empty optional.
    ASSERT_TRUE(sonuc->has_value());
    const NorvelDeger beklenen = deger(d.beklenen);
    // The type name is printed beside the JSON because many rows are about the numeric type of a
    // result. For instance, 2147483647 + 1 has to leave int32 and become the int64 2147483648.
    EXPECT_EQ(**sonuc, beklenen) << "sonuc: " << norvel::JsonYaz(**sonuc) << " turu " << norvel::TurAdi(**sonuc);
  }
}

// A row for an expression that must fail. It does not say whether compiling or evaluating reports
// the error, so a check can move from one step to the other without a change to the table.
struct HataDurumu {
  const char* ad;
  const char* belge;
  const char* ifade;
  // Compared as a whole, not as a prefix or pattern, so rewording an engine message, even its
  // punctuation, means changing the row as well.
  const char* mesaj;
  // Compared with the mongoKodu field of the error, the number a MongoDB client would see, and not
  // with the separate kod field, which the nesting test further down checks.
  int kod;
};

// Messages that embed a computed number pin the computation too: 2147483647 elements at 16 bytes
// make the 34359738352 bytes reported for $range. The two bad-format rows use an empty document,
// so the format error must be raised even though $d is missing. Date overflow depends on
// direction: truncation moves a date back, so the largest int64 date can still be cut to its day
// in the value table, while cutting the smallest one to its week would pass below the int64
// minimum and has to fail.
constexpr HataDurumu kHatalar[] = {
    {"bilinmeyen islem", R"({})", R"({"$foo": 1})", "Unrecognized expression '$foo'", 168},
    {"sifira bolme", R"({})", R"({"$divide": [1, 0]})", "can't $divide by zero", 2},
    {"sifira mod", R"({})", R"({"$mod": [1, 0]})", "can't $mod by zero", 16610},
    {"add metin", R"({})", R"({"$add": [1, "a"]})", "$add only supports numeric or date types, not string", 16554},
    {"add iki tarih", R"({})", R"({"$add": [{"$date": 1}, {"$date": 2}]})",
     "only one date allowed in an $add expression", 16612},
    {"sayidan tarih cikarilmaz", R"({})", R"({"$subtract": [1, {"$date": 1}]})", "cant $subtract a date from a int",
     16556},
    {"arguman sayisi", R"({})", R"({"$eq": [1]})", "Expression $eq takes exactly 2 arguments. 1 were passed in.",
     16020},
    {"iki islem anahtari", R"({})", R"({"$add": 1, "$sum": 2})",
     "an expression definition must contain exactly one field, the name of the expression. Found 2 fields in "
     R"({"$add":1,"$sum":2})",
     15983},
    {"tanimsiz degisken", R"({})", R"("$$tanimsiz")", "Use of undefined variable: tanimsiz", 17276},
    {"yalniz dolar", R"({})", R"("$")", "'$' by itself is not a valid FieldPath", 16872},
    {"bos yol parcasi", R"({})", R"("$a..b")", "FieldPath field names may not be empty strings.", 15998},
    {"dolarli yol parcasi", R"({})", R"("$a.$b")", "FieldPath field names may not start with '$'.", 16410},
    {"nesne anahtari noktali", R"({})", R"({"a.b": 1})", "FieldPath field names may not contain '.'.", 16412},
    {"switch dal yok", R"({})", R"({"$switch": {"branches": [{"case": false, "then": 1}]}})",
     "$switch could not find a matching branch for an input, and no default was specified.", 40066},
    {"range baslangic metin", R"({})", R"({"$range": ["a", 5]})",
     "$range requires a numeric starting value, found value of type: string", 34443},
    {"range bitis eksik", R"({})", R"({"$range": [0, "$yok"]})",
     "$range requires a numeric ending value, found value of type: missing", 34445},
    {"range bitis kesirli", R"({})", R"({"$range": [0, 2.5]})",
     "$range requires an ending value that can be represented as a 32-bit integer, found value: 2.5", 34446},
    {"range adim null", R"({})", R"({"$range": [0, 5, null]})",
     "$range requires a numeric step value, found value of type: null", 34447},
    {"range adim sifir", R"({})", R"({"$range": [0, 5, 0]})", "$range requires a non-zero step value", 34449},
    {"range cok buyuk", R"({})", R"({"$range": [0, 2147483647]})",
     "$range would use too much memory (34359738352 bytes) and cannot spill to disk. Memory limit: 67108864 bytes",
     5029600},
    {"size eksik", R"({})", R"({"$size": "$yok"})", "The argument to $size must be an array. Type of argument: missing",
     17124},
    {"toInt kesirli metin", R"({})", R"({"$toInt": "4.5"})",
     "Failed to parse number '4.5' in $convert with no onError value", 241},
    {"toInt tasma", R"({})", R"({"$toInt": 5000000000})",
     "Conversion would overflow target type in $convert with no onError value", 241},
    {"toDate int32 desteklenmez", R"({})", R"({"$toDate": 5})",
     "Unsupported conversion from int to date in $convert with no onError value", 241},
    {"year metin", R"({})", R"({"$year": "abc"})", "can't convert from BSON type string to Date", 16006},
    {"bilinmeyen dilim", R"({"d": {"$date": 0}})", R"({"$year": {"date": "$d", "timezone": "Europe/Istanbul"}})",
     "unrecognized time zone identifier: \"Europe/Istanbul\"", 40485},
    {"dateToString bicim harfi", R"({})", R"({"$dateToString": {"date": "$d", "format": "%Q"}})",
     "Invalid format character '%Q' in format string", 18536},
    {"dateToString yarim yuzde", R"({})", R"({"$dateToString": {"date": "$d", "format": "%Y%"}})",
     "Unmatched '%' at end of format string", 18535},
    {"dateTrunc birim", R"({"d": {"$date": 0}})", R"({"$dateTrunc": {"date": "$d", "unit": "fortnight"}})",
     "$dateTrunc parameter 'unit' value cannot be recognized as a time unit: fortnight", 5439014},
    {"dateTrunc bin sifir", R"({"d": {"$date": 0}})", R"({"$dateTrunc": {"date": "$d", "unit": "day", "binSize": 0}})",
     "$dateTrunc requires 'binSize' to be greater than 0, but got value 0", 5439018},
    {"filter dizi degil", R"({})", R"({"$filter": {"input": "x", "cond": true}})",
     "input to $filter must be an array not string", 28651},
    {"map in eksik", R"({})", R"({"$map": {"input": []}})", "Missing 'in' parameter to $map", 16882},
    {"degisken buyuk harf", R"({})", R"({"$let": {"vars": {"X": 1}, "in": 1}})",
     "'X' starts with an invalid character for a user variable name", 16870},
    {"as kapsami disinda", R"({})", R"([{"$map": {"input": [], "as": "x", "in": 1}}, "$$x"])",
     "Use of undefined variable: x", 17276},
    {"cond eksik", R"({})", R"({"$cond": {"if": true, "then": 1}})", "Missing 'else' parameter to $cond", 17082},
    {"arrayElemAt kesirli indeks", R"({})", R"({"$arrayElemAt": [[1], 0.5]})",
     "$arrayElemAt's second argument must be representable as a 32-bit integer: 0.5", 28691},
    {"substrCP negatif", R"({})", R"({"$substrCP": ["abc", -1, 1]})",
     "$substrCP: the starting index must be nonnegative integer.", 34455},
    {"concat sayi", R"({})", R"({"$concat": ["a", 1]})", "$concat only supports strings, not int", 16702},
    {"filter limit NaN", R"({})", R"({"$filter": {"input": [1], "cond": true, "limit": {"$numberDouble": "NaN"}}})",
     "$filter: limit must be represented as a 32-bit integral value: NaN", 327392},
    {"dateTrunc tarih araligi disi", R"({})",
     R"({"$dateTrunc": {"date": {"$date": -5000000000000000}, "unit": "year", "binSize": 5000000000000000000}})",
     "date overflow in $dateTrunc", 2},
    {"tarih toplama tasmasi", R"({})", R"({"$add": [{"$date": 9223372036854775807}, 1]})", "date overflow in $add", 2},
    {"tarih farki tasmasi", R"({})",
     R"({"$subtract": [{"$date": 9223372036854775807}, {"$date": -9223372036854775808}]})",
     "date overflow in $subtract", 2},
    {"dateTrunc en kucuk tarih haftaya", R"({})",
     R"({"$dateTrunc": {"date": {"$date": -9223372036854775808}, "unit": "week"}})", "date overflow in $dateTrunc", 2},
    {"dilim tarihi tasirir", R"({})",
     R"({"$hour": {"date": {"$date": 9223372036854775807}, "timezone": "+01:00"}})",
     "date overflow applying the time zone", 2},
    {"in dizi degil", R"({})", R"({"$in": [1, "$yok"]})", "$in requires an array as a second argument, found: missing",
     40081},
};

// Each row must fail in one of two steps, and both paths end in the same pair of checks on one
// error object.
TEST(Ifade, Hatalar) {
  for (const auto& d : kHatalar) {
    SCOPED_TRACE(d.ad);
    auto ifade = Ifade::Derle(deger(d.ifade));
    // Declared outside the branches so that the error from either step outlives the evaluation
    // result, which is local to the else branch.
    DepoHata hata;
    // A compile error settles the row without evaluating anything, so the row's document is not
    // even parsed in that case.
    if (!ifade) {
      hata = ifade.error();
    } else {
      auto sonuc = ifade->degerlendir(belge(d.belge));
      // An unexpected success must stop here, because the next line asks the result for an error
      // that it would not hold.
      ASSERT_FALSE(sonuc) << "hata bekleniyordu";
      hata = sonuc.error();
    }
    // EXPECT on both fields, so a row with a wrong message still reports whether its code matched.
    EXPECT_EQ(hata.mesaj, d.mesaj);
    EXPECT_EQ(hata.mongoKodu, d.kod);
  }
}

// $rand draws anew at every evaluation, a double in [0, 1); it takes no
// arguments.
TEST(Ifade, RandHerDegerlendirmedeYeniSayi) {
  // Compiled once, outside the loop, and reused for all the draws. A number drawn at compile time
  // and kept as a constant would then come back twenty times and fail the check on distinct
  // values.
  auto ifade = Ifade::Derle(deger(R"({"$rand": {}})"));
  ASSERT_TRUE(ifade) << ifade.error().mesaj;
  // A set drops repeats, so its size after the loop is the number of distinct draws.
  std::set<double> gorulen;
  for (int i = 0; i < 20; ++i) {
    auto sonuc = ifade->degerlendir(belge("{}"));
    ASSERT_TRUE(sonuc && sonuc->has_value());
    // The range checks alone would accept an integer 0, so the type is checked first.
    ASSERT_EQ((*sonuc)->tur(), norvel::DegerTuru::ondalik);
    const double x = *(*sonuc)->sayi();
    EXPECT_GE(x, 0.0);
    // The upper bound is strict and the lower one is not: 0.0 is a valid draw and 1.0 is not.
    EXPECT_LT(x, 1.0);
    gorulen.insert(x);
  }
  // Asks for more than one distinct value instead of twenty, because a repeated draw is legal for
  // a random source. Twenty equal doubles in a row are too unlikely to make the test flaky.
  EXPECT_GT(gorulen.size(), 1u);
  // An object with a field, a bare number and an empty array. The last one shows that having no
  // arguments must be written as the empty object and not as an empty argument list.
  for (const char* yanlis : {R"({"$rand": {"a": 1}})", R"({"$rand": 1})", R"({"$rand": []})"}) {
    auto h = Ifade::Derle(deger(yanlis));
    // The refusal has to come from compilation, before any document is involved, so a bad $rand
    // fails even if it would never be evaluated.
    ASSERT_FALSE(h) << yanlis;
    EXPECT_EQ(h.error().mongoKodu, 3040500);
  }
}

// Calls dogruMu on parsed values directly, without compiling them. Here [] and {} are plain values
// and not array or document expressions.
TEST(Ifade, DogrulukMongoKurallari) {
  struct Durum {
    const char* deger;
    bool dogru;
  };
  // Truth follows the type before the content. Only false, null and numeric zeros, negative zero
  // included, count as false in this list. An empty string, an empty array and an empty object are
  // true, and so is the date at 0 milliseconds, because it is a date and not a number.
  constexpr Durum kDegerler[] = {
      {"false", false}, {"null", false}, {"0", false},     {"0.0", false},  {"-0.0", false},
      {"true", true},   {"1", true},     {"\"\"", true},   {"[]", true},    {"{}", true},
      {"0.5", true},    {"\"0\"", true}, {R"({"$date": 0})", true},
  };
  for (const auto& d : kDegerler) {
    SCOPED_TRACE(d.deger);
    EXPECT_EQ(dogruMu(deger(d.deger)), d.dogru);
  }
  // A missing value has no JSON spelling, so it cannot be a row above and is passed as an empty
  // optional.
  EXPECT_FALSE(dogruMu(std::nullopt));
}

// Client expressions are outside input: deep nesting and exponential growth
// must end in an error, not a crashed or exhausted process.
TEST(Ifade, SinirlarHataylaDurur) {
  {
    SCOPED_TRACE("derin ic ice ifade");
    // Innermost operand. The tree is built as values and not as text, so that no JSON reader's own
    // depth limit can reject it before the compiler sees it.
    NorvelDeger ic(std::int32_t{1});
    // Each turn wraps the previous tree once: after two turns the value is $abs of $abs of 1. The
    // result is 5000 levels, far over the 200 that kAzamiIfadeDerinligi allows.
    for (int i = 0; i < 5000; ++i) {
      NorvelMap m;
      // Moving hands the whole subtree over; a copy would duplicate all earlier levels on every
      // turn. The moved-from variable gets a new value on the next line before it is read again.
      m.ekleSona("$abs", std::move(ic));
      ic = NorvelDeger(std::move(m));
    }
    auto ifade = Ifade::Derle(ic);
    // The depth has to be refused while compiling, since the compiler itself recurses and would
    // exhaust the stack before any evaluation starts.
    ASSERT_FALSE(ifade);
    // Checks the internal category and not the MongoDB number, so this case fixes the kind of
    // error only.
    EXPECT_EQ(ifade.error().kod, DepoKod::sinir);
  }
  {
    SCOPED_TRACE("ic ice map ustel is");
    NorvelListe dizi;
    // Three nested loops over 2000 elements make 8,000,000,000 steps. At the 32 bytes that
    // kDonguAdimMaliyeti charges for a step, that is 256,000,000,000 bytes of work, although the
    // innermost result is just the constant 1.
    for (int i = 0; i < 2000; ++i) dizi.emplace_back(i);
    NorvelMap b{{"a", dizi}};
    auto ifade = Ifade::Derle(deger(R"({"$map": {"input": "$a", "as": "x", "in":
        {"$map": {"input": "$a", "as": "y", "in":
          {"$map": {"input": "$a", "as": "z", "in": 1}}}}}})"));
    // Compiling has to succeed: the expression is only three maps deep, and its cost depends on
    // the array length, which is known at evaluation.
    ASSERT_TRUE(ifade) << ifade.error().mesaj;
    auto sonuc = ifade->degerlendir(b);
    ASSERT_FALSE(sonuc);
    // 146 is the code butceHatasi gives for the memory limit, so this also shows that the work
    // budget ended the run and not the operation's deadline.
    EXPECT_EQ(sonuc.error().mongoKodu, 146);
  }
  {
    SCOPED_TRACE("let zinciriyle ikiye katlanan metin");
    // The text is built from the inside out, starting with the body that reads the last variable.
    std::string govde = R"("$$v40")";
    // Counting down puts v40 innermost and v1 outermost. The order matters because the definition
    // of each variable reads the one numbered just below it, which an enclosing $let must already
    // have bound.
    for (int i = 40; i >= 1; --i) {
      // With i at 40 this binds v40 to the concatenation of v39 with itself, around a body that
      // reads v40. The text grows by a fixed shape per turn, while the value it describes doubles.
      govde = R"({"$let": {"vars": {"v)" + std::to_string(i) + R"(": {"$concat": ["$$v)" + std::to_string(i - 1) +
              R"(", "$$v)" + std::to_string(i - 1) + R"("]}}, "in": )" + govde + "}}";
    }
    // Added last so that it encloses the whole chain: v0 takes the seed string from the document,
    // and v1 can then refer to it.
    govde = R"({"$let": {"vars": {"v0": "$s"}, "in": )" + govde + "}}";
    // Deeper than the test reader allows; the system's reader takes it.
    auto okunan = norvel::JsonOku(govde);
    ASSERT_TRUE(okunan.has_value());
    auto ifade = Ifade::Derle(*okunan);
    // Forty-one nested $let levels must stay within the depth limit; otherwise the case would stop
    // here and never exercise the work budget.
    ASSERT_TRUE(ifade) << ifade.error().mesaj;
    // Starting from 1024 bytes, v1 holds 2048, v2 holds 4096, and v40 would need 1024 * 2^40 =
    // 2^50 bytes. The budget has to be charged as the strings grow, because checking only the
    // finished value would come too late.
    auto sonuc = ifade->degerlendir(NorvelMap{{"s", std::string(1024, 'x')}});
    ASSERT_FALSE(sonuc);
    EXPECT_EQ(sonuc.error().mongoKodu, 146);
  }
}

}  // namespace
}  // namespace depo
