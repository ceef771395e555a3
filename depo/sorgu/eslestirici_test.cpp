/*
 * Pins down what compiled filters accept, refuse and report, by feeding JSON literals through
 * `Derle` and then asking the result about a document or a single value. Most tests walk a table:
 * each row is parsed with `belge` or `deger`, compiled, and checked against the answer the row
 * carries, with the row named in a trace so that a failure can be found. Tests outside the tables
 * build their input in code, because they need sizes, nesting depths or value types that are
 * awkward to write as JSON. Compilation is asserted before the result is used, since a failed
 * `Derle` holds an error in place of a matcher.
 */
#include "depo/sorgu/eslestirici.h"

#include <gtest/gtest.h>

#include <string>

#include "depo/sorgu/test_json.h"

namespace depo {
namespace {

using norvel::NorvelDeger;
using norvel::NorvelMap;
using test::belge;
using test::deger;

// One question to the matcher: does `filtre` accept `belge`? Both sides stay JSON text until the
// test parses them, so a row can be added without touching the test body. The initialisers are
// positional, so the order of the members here is the order in the table.
struct EslesmeDurumu {
  // Label for the failure trace. It takes no part in the result.
  const char* ad;
  // Extended JSON is used where plain JSON can't name the type: {"$numberLong": "7"} is a 64-bit
  // integer and {"$date": 2000} a date. Missing and null are kept apart with care here: {} passes
  // {a: null}, {a: []} does not, and {a: 5} passes {"a.b": null} while {a: [1, 2]} does not.
  const char* belge;
  // Conditions side by side on one path may be met by different array elements. [0, 20] passes
  // {$gt: 1, $lt: 10} because 20 meets the first and 0 the second. Under $elemMatch one element
  // has to meet them together, so [1, 12] fails {$gt: 4, $lt: 6} there and passes it without.
  const char* filtre;
  // The expected answer. Negated operators turn round the answer for the whole path, not for one
  // element: [1, 2] fails {$ne: 1} although 2 differs from 1, and a document without the field
  // passes {$ne: "hesap"} and {$nin: [1, 2]}.
  bool eslesir;
};

// Each row is one MongoDB behaviour that a naive matcher gets wrong.
const EslesmeDurumu kEslesmeler[] = {
    // Equality, missing fields and null.
    {"esitlik", R"({"tur": "hesap"})", R"({"tur": "hesap"})", true},
    {"bos filtre", R"({"a": 1})", R"({})", true},
    {"alan yok", R"({})", R"({"tur": "hesap"})", false},
    {"sayi turler arasi esit", R"({"n": 1})", R"({"n": 1.0})", true},
    {"int64 ve int32", R"({"n": {"$numberLong": "7"}})", R"({"n": 7})", true},
    {"metin sayi degil", R"({"n": "1"})", R"({"n": 1})", false},
    {"null eksik alani bulur", R"({})", R"({"a": null})", true},
    {"null null degeri bulur", R"({"a": null})", R"({"a": null})", true},
    {"null dizideki null'u bulur", R"({"a": [1, null]})", R"({"a": null})", true},
    {"null bos diziyi bulmaz", R"({"a": []})", R"({"a": null})", false},
    {"null dolu alani bulmaz", R"({"a": 0})", R"({"a": null})", false},
    {"null ic belgede eksik", R"({"a": [{"c": 1}]})", R"({"a.b": null})", true},
    {"null skalerin altinda eksik", R"({"a": 5})", R"({"a.b": null})", true},
    {"null skaler dizinin altinda yok", R"({"a": [1, 2]})", R"({"a.b": null})", false},
    {"$ne null eksik alan", R"({})", R"({"a": {"$ne": null}})", false},
    {"$ne null dolu alan", R"({"a": 1})", R"({"a": {"$ne": null}})", true},
    {"$ne null dizide null varsa", R"({"a": [1, null]})", R"({"a": {"$ne": null}})", false},
    {"$ne alan yok", R"({})", R"({"tur": {"$ne": "hesap"}})", true},
    {"$ne dizinin elemani", R"({"a": [1, 2]})", R"({"a": {"$ne": 1}})", false},
    {"$ne false ile _silindi yok", R"({"x": 1})", R"({"_silindi": {"$ne": true}})", true},
    {"$ne false ile _silindi false", R"({"_silindi": false})", R"({"_silindi": {"$ne": true}})", true},
    {"$ne false ile _silindi true", R"({"_silindi": true})", R"({"_silindi": {"$ne": true}})", false},
    {"$eq acik", R"({"a": 3})", R"({"a": {"$eq": 3}})", true},
    // Documents and arrays as values.
    {"belge tam esitlik", R"({"a": {"x": 1, "y": 2}})", R"({"a": {"x": 1, "y": 2}})", true},
    {"belge alan sirasi onemli", R"({"a": {"x": 1, "y": 2}})", R"({"a": {"y": 2, "x": 1}})", false},
    {"belge eksik alan", R"({"a": {"x": 1, "y": 2}})", R"({"a": {"x": 1}})", false},
    {"belge icinde sayi turu serbest", R"({"a": {"x": 1}})", R"({"a": {"x": 1.0}})", true},
    {"dizi tam esitlik", R"({"a": [1, 2]})", R"({"a": [1, 2]})", true},
    {"dizi sira onemli", R"({"a": [1, 2]})", R"({"a": [2, 1]})", false},
    {"dizinin bir elemani", R"({"u": ["a", "b"]})", R"({"u": "b"})", true},
    {"dizinin elemani olan dizi", R"({"a": [[1, 2], 3]})", R"({"a": [1, 2]})", true},
    {"ic ice dizi kendiliginden acilmaz", R"({"a": [[1, 2]]})", R"({"a": 1})", false},
    {"ObjectId uyeler", R"({"uyeler": [{"$oid": "65a1b2c3d4e5f60718293a4b"}]})",
     R"({"uyeler": {"$oid": "65a1b2c3d4e5f60718293a4b"}})", true},
    // Dotted paths.
    {"nokta ic belge", R"({"veri": {"id": 5}})", R"({"veri.id": 5})", true},
    {"nokta dizi elemanlarinda", R"({"a": [{"b": 1}, {"b": 2}]})", R"({"a.b": 2})", true},
    {"nokta dizi elemanlarinda yok", R"({"a": [{"b": 1}, {"b": 2}]})", R"({"a.b": 3})", false},
    {"nokta sayi indeksi", R"({"a": [10, 20]})", R"({"a.1": 20})", true},
    {"nokta sayi indeksi baska eleman", R"({"a": [10, 20]})", R"({"a.0": 20})", false},
    {"nokta indeks sonra alan", R"({"a": [{"b": 1}, {"b": 2}]})", R"({"a.1.b": 2})", true},
    {"nokta sayisal alan adi belgede", R"({"a": {"0": "x"}})", R"({"a.0": "x"})", true},
    {"nokta iki dizi katmani", R"({"a": [{"b": [{"c": 4}]}]})", R"({"a.b.c": 4})", true},
    {"nokta yapraktaki dizi acilir", R"({"a": {"b": [7, 8]}})", R"({"a.b": 8})", true},
    // Comparisons and type brackets.
    {"$gt", R"({"n": 5})", R"({"n": {"$gt": 1}})", true},
    {"$gt farkli tur", R"({"n": "5"})", R"({"n": {"$gt": 1}})", false},
    {"$lt metin", R"({"s": "abc"})", R"({"s": {"$lt": "abd"}})", true},
    {"$gte esit", R"({"n": 2})", R"({"n": {"$gte": 2.0}})", true},
    {"$lte", R"({"n": 3})", R"({"n": {"$lte": 2}})", false},
    {"aralik iki kosul", R"({"n": 5})", R"({"n": {"$gt": 1, "$lt": 10}})", true},
    {"aralik dizide farkli elemanlar", R"({"n": [0, 20]})", R"({"n": {"$gt": 1, "$lt": 10}})", true},
    {"$gt eksik alan", R"({})", R"({"n": {"$gt": 1}})", false},
    {"$gte null eksik alani bulur", R"({})", R"({"n": {"$gte": null}})", true},
    {"$gt null hicbir sey", R"({"n": null})", R"({"n": {"$gt": null}})", false},
    {"$lt NaN bulmaz", R"({"n": {"$numberDouble": "NaN"}})", R"({"n": {"$lt": 5}})", false},
    {"$gt NaN operand", R"({"n": 5})", R"({"n": {"$gt": {"$numberDouble": "NaN"}}})", false},
    {"$gte NaN NaN'i bulur", R"({"n": {"$numberDouble": "NaN"}})", R"({"n": {"$gte": {"$numberDouble": "NaN"}}})",
     true},
    {"int64 sinirinda kesin", R"({"n": {"$numberLong": "9223372036854775807"}})",
     R"({"n": {"$lt": 9223372036854775808.0}})", true},
    {"tarih karsilastirma", R"({"t": {"$date": 2000}})", R"({"t": {"$gt": {"$date": 1000}}})", true},
    {"tarih sayi ile karsilasmaz", R"({"t": {"$date": 2000}})", R"({"t": {"$gt": 1000}})", false},
    {"$gt dizi elemani", R"({"a": [1, 9]})", R"({"a": {"$gt": 5}})", true},
    // $in and $nin.
    {"$in", R"({"n": 2})", R"({"n": {"$in": [1, 2]}})", true},
    {"$in yok", R"({"n": 3})", R"({"n": {"$in": [1, 2]}})", false},
    {"$in null eksik alan", R"({})", R"({"n": {"$in": [null, 5]}})", true},
    {"$in dizi elemani", R"({"tur": ["fatura", "x"]})", R"({"tur": {"$in": ["borc", "fatura"]}})", true},
    {"$in regex", R"({"s": "Merhaba"})", R"({"s": {"$in": [{"$regularExpression": {"pattern": "^mer", "options": "i"}}]}})",
     true},
    {"$in karisik turler", R"({"n": 2.0})", R"({"n": {"$in": ["2", {"$numberLong": "2"}]}})", true},
    {"$in bos liste", R"({"n": 1})", R"({"n": {"$in": []}})", false},
    {"$nin", R"({"n": 3})", R"({"n": {"$nin": [1, 2]}})", true},
    {"$nin eksik alan", R"({})", R"({"n": {"$nin": [1, 2]}})", true},
    {"$nin dizide biri var", R"({"n": [3, 1]})", R"({"n": {"$nin": [1, 2]}})", false},
    // $exists and $type.
    {"$exists true", R"({"a": null})", R"({"a": {"$exists": true}})", true},
    {"$exists true yok", R"({})", R"({"a": {"$exists": true}})", false},
    {"$exists false", R"({})", R"({"a": {"$exists": false}})", true},
    {"$exists 0", R"({"a": 1})", R"({"a": {"$exists": 0}})", false},
    {"$exists nokta dizi", R"({"a": [{"b": 1}, {"c": 1}]})", R"({"a.b": {"$exists": false}})", false},
    {"$exists skaler dizi altinda", R"({"a": [1, 2]})", R"({"a.b": {"$exists": false}})", true},
    {"$type number", R"({"a": {"$numberLong": "1"}})", R"({"a": {"$type": "number"}})", true},
    {"$type string", R"({"a": "x"})", R"({"a": {"$type": "string"}})", true},
    {"$type kod", R"({"a": 1.5})", R"({"a": {"$type": 1}})", true},
    {"$type int degil double", R"({"a": 1.0})", R"({"a": {"$type": "int"}})", false},
    {"$type dizi elemani", R"({"a": [1, "x"]})", R"({"a": {"$type": "string"}})", true},
    {"$type array", R"({"a": [1]})", R"({"a": {"$type": "array"}})", true},
    {"$type array skaler", R"({"a": 1})", R"({"a": {"$type": "array"}})", false},
    {"$type null eksik degil", R"({})", R"({"a": {"$type": "null"}})", false},
    {"$type liste", R"({"a": true})", R"({"a": {"$type": ["string", "bool"]}})", true},
    {"$type objectId", R"({"a": {"$oid": "65a1b2c3d4e5f60718293a4b"}})", R"({"a": {"$type": "objectId"}})", true},
    {"$type date", R"({"a": {"$date": 0}})", R"({"a": {"$type": 9}})", true},
    // Logical operators.
    {"$and", R"({"a": 1, "b": 2})", R"({"$and": [{"a": 1}, {"b": 2}]})", true},
    {"$and biri tutmaz", R"({"a": 1, "b": 2})", R"({"$and": [{"a": 1}, {"b": 3}]})", false},
    {"$or", R"({"a": 1})", R"({"$or": [{"a": 2}, {"a": 1}]})", true},
    {"$or hicbiri", R"({"a": 1})", R"({"$or": [{"a": 2}, {"b": 1}]})", false},
    {"$nor", R"({"a": 1})", R"({"$nor": [{"a": 2}, {"b": 1}]})", true},
    {"$nor biri tutar", R"({"a": 1})", R"({"$nor": [{"a": 1}]})", false},
    {"$not", R"({"a": 1})", R"({"a": {"$not": {"$gt": 5}}})", true},
    {"$not eksik alan", R"({})", R"({"a": {"$not": {"$gt": 5}}})", true},
    {"$not dizide biri tutar", R"({"a": [1, 9]})", R"({"a": {"$not": {"$gt": 5}}})", false},
    {"$not regex", R"({"a": "abc"})", R"({"a": {"$not": {"$regex": "^x"}}})", true},
    {"$not regex degeri", R"({"a": "xbc"})", R"({"a": {"$not": {"$regularExpression": {"pattern": "^x", "options": ""}}}})",
     false},
    {"$comment yok sayilir", R"({"a": 1})", R"({"a": 1, "$comment": "neden"})", true},
    // $regex.
    {"$regex", R"({"s": "Norvel"})", R"({"s": {"$regex": "orv"}})", true},
    {"$regex capali", R"({"s": "Norvel"})", R"({"s": {"$regex": "^orv"}})", false},
    {"$regex i", R"({"s": "Norvel"})", R"({"s": {"$regex": "^norvel$", "$options": "i"}})", true},
    {"$regex options once", R"({"s": "Norvel"})", R"({"s": {"$options": "i", "$regex": "NORVEL"}})", true},
    {"$regex m satirlar", "{\"s\": \"a\\nb\"}", R"({"s": {"$regex": "^b", "$options": "m"}})", true},
    {"$regex m olmadan", "{\"s\": \"a\\nb\"}", R"({"s": {"$regex": "^b"}})", false},
    {"$regex s nokta satir sonu", "{\"s\": \"a\\nb\"}", R"({"s": {"$regex": "a.b", "$options": "s"}})", true},
    {"$regex s olmadan", "{\"s\": \"a\\nb\"}", R"({"s": {"$regex": "a.b"}})", false},
    {"$regex x bosluk yok sayilir", R"({"s": "abc"})", R"({"s": {"$regex": "a b c # yorum", "$options": "x"}})",
     true},
    {"$regex x sinifta bosluk kalir", R"({"s": "a c"})", R"({"s": {"$regex": "^a[ ]c$", "$options": "x"}})", true},
    {"$regex sayi degil", R"({"s": 5})", R"({"s": {"$regex": "5"}})", false},
    {"$regex dizi elemani", R"({"s": ["x", "yz"]})", R"({"s": {"$regex": "^y"}})", true},
    {"regex degeri esitlikte", R"({"s": "abc"})", R"({"s": {"$regularExpression": {"pattern": "b", "options": ""}}})",
     true},
    {"$eq regex literal", R"({"s": "abc"})", R"({"s": {"$eq": {"$regularExpression": {"pattern": "b", "options": ""}}}})",
     false},
    {"saklanan regex ayni desen", R"({"s": {"$regularExpression": {"pattern": "b", "options": "i"}}})",
     R"({"s": {"$regex": "b", "$options": "i"}})", true},
    {"$regex UTF-8", R"({"s": "şeker"})", R"({"s": {"$regex": "^.eker$"}})", true},
    // $elemMatch, $size, $all, $mod.
    {"$elemMatch belge", R"({"a": [{"x": 1, "y": 1}, {"x": 2, "y": 2}]})",
     R"({"a": {"$elemMatch": {"x": 1, "y": 2}}})", false},
    {"$elemMatch belge tutar", R"({"a": [{"x": 1, "y": 1}, {"x": 2, "y": 2}]})",
     R"({"a": {"$elemMatch": {"x": 2, "y": {"$gte": 2}}}})", true},
    {"nokta ile ayni sorgu ayri elemanlardan", R"({"a": [{"x": 1, "y": 1}, {"x": 2, "y": 2}]})",
     R"({"a.x": 1, "a.y": 2})", true},
    {"$elemMatch deger", R"({"a": [1, 5, 12]})", R"({"a": {"$elemMatch": {"$gt": 4, "$lt": 6}}})", true},
    {"$elemMatch deger tek elemanda", R"({"a": [1, 12]})", R"({"a": {"$elemMatch": {"$gt": 4, "$lt": 6}}})", false},
    {"aralik dizide elemMatch olmadan", R"({"a": [1, 12]})", R"({"a": {"$gt": 4, "$lt": 6}})", true},
    {"$elemMatch dizi olmayan", R"({"a": 5})", R"({"a": {"$elemMatch": {"$gt": 4}}})", false},
    {"$elemMatch bos belge", R"({"a": [1, {"k": 1}]})", R"({"a": {"$elemMatch": {}}})", true},
    {"$elemMatch ic $or", R"({"a": [{"k": 3}]})", R"({"a": {"$elemMatch": {"$or": [{"k": 1}, {"k": 3}]}}})", true},
    {"$size", R"({"a": [1, 2]})", R"({"a": {"$size": 2}})", true},
    {"$size farkli", R"({"a": [1, 2]})", R"({"a": {"$size": 1}})", false},
    {"$size dizi degil", R"({"a": "ab"})", R"({"a": {"$size": 2}})", false},
    {"$size ic dizi sayilmaz", R"({"a": [[1, 2]]})", R"({"a": {"$size": 2}})", false},
    {"$size 0 bos dizi", R"({"a": []})", R"({"a": {"$size": 0}})", true},
    {"$all", R"({"a": [1, 2, 3]})", R"({"a": {"$all": [3, 1]}})", true},
    {"$all eksik eleman", R"({"a": [1, 2, 3]})", R"({"a": {"$all": [3, 4]}})", false},
    {"$all skaler", R"({"a": 1})", R"({"a": {"$all": [1]}})", true},
    {"$all bos", R"({"a": [1]})", R"({"a": {"$all": []}})", false},
    {"$all dizi degeri", R"({"a": [1, 2]})", R"({"a": {"$all": [[1, 2]]}})", true},
    {"$all elemMatch", R"({"a": [{"q": 1}, {"q": 5}]})",
     R"({"a": {"$all": [{"$elemMatch": {"q": 1}}, {"$elemMatch": {"q": {"$gt": 4}}}]}})", true},
    {"$mod", R"({"n": 10})", R"({"n": {"$mod": [4, 2]}})", true},
    {"$mod double kesilir", R"({"n": 10.9})", R"({"n": {"$mod": [4, 2]}})", true},
    {"$mod negatif", R"({"n": -5})", R"({"n": {"$mod": [3, -2]}})", true},
    {"$mod sayi degil", R"({"n": "10"})", R"({"n": {"$mod": [4, 2]}})", false},
    // $expr compares fields of the same document.
    {"$expr alanlar", R"({"a": 5, "b": 3})", R"({"$expr": {"$gt": ["$a", "$b"]}})", true},
    {"$expr tutmaz", R"({"a": 1, "b": 3})", R"({"$expr": {"$gt": ["$a", "$b"]}})", false},
    {"$expr sifir yanlis", R"({"a": 0})", R"({"$expr": "$a"})", false},
    {"$expr eksik yanlis", R"({})", R"({"$expr": "$a"})", false},
    {"$expr bos metin dogru", R"({"a": ""})", R"({"$expr": "$a"})", true},
};

// Each row compiles its own filter, so no row depends on what an earlier one left behind, and rows
// can be reordered freely.
TEST(Eslestirici, Tablo) {
  for (const auto& d : kEslesmeler) {
    // The trace prints the label and the filter with any failure below it in this iteration.
    // Without it a failed expectation would show two booleans and no hint of the row.
    SCOPED_TRACE(std::string(d.ad) + ": " + d.filtre);
    auto e = Eslestirici::Derle(belge(d.filtre));
    // ASSERT leaves the test at the first filter that doesn't compile, which also keeps the
    // dereference in the next statement from touching an empty result. A wrong answer below is an
    // EXPECT, so the remaining rows still run.
    ASSERT_TRUE(e) << e.error().mesaj;
    EXPECT_EQ(e->eslesir(belge(d.belge)), d.eslesir);
  }
}

// A long array crossed by many conditions is searched through an index of
// its element fields from the second crossing on; a single condition crosses
// it once and searches it directly. Every pair of conditions together must
// decide as the two alone do, and some known answers pin both down.
TEST(Eslestirici, UzunDizideAlanDiziniTekTekAramaylaAyni) {
  // `b` is the one document that the whole test queries. It gets two long arrays: "a" with mixed
  // element shapes and "s" with bare numbers.
  NorvelMap b;
  norvel::NorvelListe a;
  // Sixty elements in six shapes, ten of each. The loop counter goes into the values, so a number
  // in a filter tells which shape can answer it: 42 % 6 is 0, so 42 is a plain `b`, while 3 % 6 is
  // 3, so 3 is a bare number and never a `b`.
  for (int i = 0; i < 60; ++i) {
    switch (i % 6) {
      // Plain scalars under b: 0, 6, 12 up to 54. The element with 0 is what makes {"a.b": {$ne:
      // 0}} false.
      case 0: a.emplace_back(NorvelMap{{"b", i}}); break;
      // Here b is itself an array, with i = 7 giving [7, 107], so 107 is found only by opening the
      // array at the end of the path. The same arrays satisfy {$size: 2}. The values of c end at
      // 55, which puts the $gt rows on either side: 50 matches, 60 does not.
      case 1: a.emplace_back(NorvelMap{{"c", i}, {"b", norvel::NorvelListe{i, i + 100}}}); break;
      // One level deeper: b.d takes 2, 8, 14 up to 56. 14 is therefore found, while 15 % 6 is 3
      // and falls on a bare number, so no b.d holds 15.
      case 2: a.emplace_back(NorvelMap{{"b", NorvelMap{{"d", i}}}}); break;
      // A bare number has no fields for "a.b" to reach, but its position still counts: element 3
      // is the number 3, which {"a.3": 3} relies on.
      case 3: a.emplace_back(i); break;
      // The value -1 occurs nowhere else in the document. If {"a.b": -1} ever matched, the path
      // would have stepped through an array lying directly inside another one.
      case 4: a.emplace_back(norvel::NorvelListe{NorvelMap{{"b", -1}}}); break;
      // Has e but no b, so {"a.b": null} finds an element in which the field is missing.
      case 5: a.emplace_back(NorvelMap{{"e", nullptr}}); break;
    }
  }
  b.ayarla("a", a);
  norvel::NorvelListe skalerler;
  // Each value equals its index, so {"s.5": 5} checks that a numeric path part selects by
  // position. With no documents among the elements, "s.x" leads nowhere: {$exists: false} holds,
  // yet null does not match.
  for (int i = 0; i < 40; ++i) skalerler.emplace_back(i);
  b.ayarla("s", skalerler);

  // Local to the test and without a document member, because the rows all run against `b`. The
  // filter text doubles as the label in the trace.
  struct Kosul {
    const char* filtre;
    bool eslesir;
  };
  // Related rows are meant to disagree. {"a.b": null} is true because some elements lack b, while
  // {"a.b": {$exists: false}} is false because one element with b is enough to make the path
  // exist. Every row must be a complete filter object, since the pair loop below pastes the texts
  // into an $and list.
  const Kosul kKosullar[] = {
      {R"({"a.b": 6})", true},
      {R"({"a.b": 107})", true},        // inside an element's array
      {R"({"a.b": -1})", false},        // arrays in arrays are not crossed
      {R"({"a.b.d": 14})", true},
      {R"({"a.b.d": 15})", false},
      {R"({"a.b": null})", true},       // elements without b
      {R"({"a.e": null})", true},
      {R"({"a.yok": {"$exists": false}})", true},
      {R"({"a.b": {"$exists": false}})", false},
      {R"({"a.c": {"$gt": 50}})", true},
      {R"({"a.c": {"$gt": 60}})", false},
      {R"({"a.b": {"$ne": 0}})", false},
      {R"({"a.b": {"$in": [3, 42]}})", true},
      {R"({"a.3": 3})", true},          // a numeric part picks the element
      {R"({"a.0.b": 0})", true},
      {R"({"a.b": {"$size": 2}})", true},
      {R"({"a": {"$elemMatch": {"b": 12}}})", true},
      {R"({"s.x": null})", false},      // only scalars: the path reaches nothing
      {R"({"s.x": {"$exists": false}})", true},
      {R"({"s.5": 5})", true},
  };
  // Checks each condition alone first, against answers worked out by hand. The pair loop derives
  // its expectations from the same flags, so a wrong flag shows up here in its simplest form.
  for (const auto& k : kKosullar) {
    SCOPED_TRACE(k.filtre);
    auto e = Eslestirici::Derle(belge(k.filtre));
    ASSERT_TRUE(e) << e.error().mesaj;
    EXPECT_EQ(e->eslesir(b), k.eslesir);
  }
  // Runs over ordered pairs, including a condition with itself. Twenty rows give 400 filters, and
  // each pair is tried both ways round, so the order in which the conditions reach the array is
  // covered too.
  for (const auto& k1 : kKosullar) {
    for (const auto& k2 : kKosullar) {
      // The first condition is repeated at the end. That can't change the logical answer, but it
      // brings the same path back after the other condition has run. It matters when one condition
      // is on "a" and the other on "s": without the repeat, neither array would be named twice in
      // the filter.
      const std::string filtre = std::string(R"({"$and": [)") + k1.filtre + "," + k2.filtre + "," + k1.filtre + "]}";
      SCOPED_TRACE(filtre);
      auto e = Eslestirici::Derle(belge(filtre.c_str()));
      ASSERT_TRUE(e) << e.error().mesaj;
      // Plain conjunction is the whole expectation. A lookup through the index that answers
      // differently from the direct search breaks it for some pair, and the trace shows the
      // combined filter.
      EXPECT_EQ(e->eslesir(b), k1.eslesir && k2.eslesir);
    }
  }
}

// A filter that must be refused, with the error it has to produce. Clients can see both the text
// and the number, so both are part of the row.
struct HataDurumu {
  const char* ad;
  const char* filtre;
  const char* mesaj;  // prefix of the expected text
  // Compared with `mongoKodu`, not with the `DepoKod`. Most rows expect 2; $text expects 27, and
  // the regex rows use 51091, 51108 and 51075 according to what is wrong with the pattern or its
  // options.
  int kod;
};

// The rows also fix which part of a filter gets blamed. In {a: {$gt: 1, b: 2}} the leading $gt
// makes the value an operator document, so b is reported as an unknown operator instead of being
// read as a field. An error inside an $or branch comes out with its own text, with nothing about
// the $or in front.
const HataDurumu kHatalar[] = {
    {"bilinmeyen islec", R"({"a": {"$foo": 1}})", "unknown operator: $foo", 2},
    {"islec yaninda alan", R"({"a": {"$gt": 1, "b": 2}})", "unknown operator: b", 2},
    {"bilinmeyen ust islec", R"({"$foo": 1})", "unknown top level operator: $foo", 2},
    {"$in dizi ister", R"({"a": {"$in": 5}})", "$in needs an array", 2},
    {"$nin dizi ister", R"({"a": {"$nin": {}}})", "$nin needs an array", 2},
    {"$in icinde islec", R"({"a": {"$in": [{"$gt": 1}]}})", "cannot nest $ under $in", 2},
    {"$and bos", R"({"$and": []})", "$and/$or/$nor must be a nonempty array", 2},
    {"$or dizi degil", R"({"$or": {"a": 1}})", "$and/$or/$nor must be a nonempty array", 2},
    {"$nor eleman belge degil", R"({"$nor": [1]})", "$or/$and/$nor entries need to be full objects", 2},
    {"ic filtrede hata", R"({"$or": [{"a": {"$bar": 1}}]})", "unknown operator: $bar", 2},
    {"gecersiz regex", R"({"a": {"$regex": "(abc"}})", "Regular expression is invalid: ", 51091},
    {"geri referans", R"({"a": {"$regex": "(a)\\1"}})", "Regular expression is invalid: ", 51091},
    {"regex bayragi", R"({"a": {"$regex": "a", "$options": "z"}})", "invalid flag in regex options: z", 51108},
    {"regex iki yerde secenek",
     R"({"a": {"$regex": {"$regularExpression": {"pattern": "a", "options": "i"}}, "$options": "m"}})",
     "options set in both $regex and $options", 51075},
    {"$options yalniz", R"({"a": {"$options": "i"}})", "$options needs a $regex", 2},
    {"$regex metin ister", R"({"a": {"$regex": 5}})", "$regex has to be a string", 2},
    {"$ne regex", R"({"a": {"$ne": {"$regularExpression": {"pattern": "a", "options": ""}}}})",
     "Can't have regex as arg to $ne.", 2},
    {"$not bos", R"({"a": {"$not": {}}})", "$not cannot be empty", 2},
    {"$not sayi", R"({"a": {"$not": 5}})", "$not needs a regex or a document", 2},
    {"$elemMatch belge ister", R"({"a": {"$elemMatch": 5}})", "$elemMatch needs an Object", 2},
    {"$size metin", R"({"a": {"$size": "2"}})", "$size needs a number", 2},
    {"$size negatif", R"({"a": {"$size": -1}})", "$size may not be negative", 2},
    {"$size kesirli", R"({"a": {"$size": 1.5}})", "$size must be a whole number", 2},
    {"$all dizi ister", R"({"a": {"$all": 1}})", "$all needs an array", 2},
    {"$mod dizi ister", R"({"a": {"$mod": 4}})", "malformed mod, needs to be an array", 2},
    {"$mod eksik", R"({"a": {"$mod": [4]}})", "malformed mod, not enough elements", 2},
    {"$mod fazla", R"({"a": {"$mod": [4, 1, 2]}})", "malformed mod, too many elements", 2},
    {"$mod sifir", R"({"a": {"$mod": [0, 1]}})", "divisor cannot be 0", 2},
    {"$mod bolen metin", R"({"a": {"$mod": ["4", 1]}})", "malformed mod, divisor not a number", 2},
    {"$type takma ad", R"({"a": {"$type": "sayi"}})", "Unknown type name alias: sayi", 2},
    {"$type kod", R"({"a": {"$type": 42}})", "Invalid numerical type code: 42", 2},
    {"$type tur", R"({"a": {"$type": true}})", "type must be represented as a number or a string", 2},
    {"$where", R"({"$where": "1"})", "$where is not allowed in this context", 2},
    {"$text", R"({"$text": {"$search": "x"}})", "text index required for $text query", 27},
    {"yakinlik", R"({"a": {"$near": [0, 0]}})", "unknown operator: $near", 2},
};

TEST(Eslestirici, Hatalar) {
  for (const auto& d : kHatalar) {
    SCOPED_TRACE(std::string(d.ad) + ": " + d.filtre);
    auto e = Eslestirici::Derle(belge(d.filtre));
    // Has to stop the test when a filter compiles by mistake, because the checks below read
    // `error()`, which is there only after a failure.
    ASSERT_FALSE(e);
    // The same for each row: whatever is wrong with the filter, the caller's own category is
    // `gecersiz`, and the finer distinction lies in the number and the text.
    EXPECT_EQ(e.error().kod, DepoKod::gecersiz);
    EXPECT_EQ(e.error().mongoKodu, d.kod);
    // `rfind` with start position 0 can match only at the very beginning, so this is a prefix
    // test. It lets a row such as "Regular expression is invalid: " leave open the detail that
    // follows. The real message is printed on failure.
    EXPECT_EQ(e.error().mesaj.rfind(d.mesaj, 0), 0u) << e.error().mesaj;
  }
}

TEST(Eslestirici, DerinFiltreReddedilir) {
  // A client can nest $and as deep as its JSON allows; compiling must not
  // recurse without a bound.
  // Built by moves: an initializer list would copy the whole nesting at
  // every level, which is quadratic and recurses as deep as the filter.
  auto sar = [](NorvelMap ic) {
    // Wraps a filter in one more {$and: [ ... ]}. The argument is taken by value and moved on at
    // each step, so the cost of a wrap doesn't grow with the depth already reached.
    norvel::NorvelListe l;
    l.push_back(NorvelDeger(std::move(ic)));
    NorvelMap dis;
    dis.ekleSona("$and", NorvelDeger(std::move(l)));
    return dis;
  };
  NorvelMap f{{"a", 1}};
  // Moving `f` in and assigning the result back leaves one filter, 5000 levels deep, with {a: 1}
  // at its core.
  for (int i = 0; i < 5000; ++i) f = sar(std::move(f));
  auto e = Eslestirici::Derle(f);
  // A depth error has to come back as an ordinary failed result. Running out of stack would end
  // the whole test program here.
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().mesaj.rfind("exceeded maximum query tree depth", 0), 0u);

  // The other side of the limit: 50 levels must still compile and also match, so the bound can't
  // be lowered below ordinary nesting unnoticed. Together the two halves place the limit between
  // 50 and 5000 without fixing its exact value.
  NorvelMap sig{{"a", 1}};
  for (int i = 0; i < 50; ++i) sig = sar(std::move(sig));
  auto s = Eslestirici::Derle(sig);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->eslesir(belge(R"({"a": 1})")));
}

TEST(Eslestirici, RegexSaldirisiDogrusalKalir) {
  // (a+)+$ backtracks exponentially in PCRE on "aaaa...b"; RE2 answers in
  // linear time, so this row finishes at once instead of hanging the test.
  auto e = Eslestirici::Derle(belge(R"({"s": {"$regex": "^(a+)+$"}})"));
  // The pattern has to be accepted. Refusing nested repetition would avoid the slow case as well,
  // but would turn away a valid filter.
  ASSERT_TRUE(e);
  const std::string metin = std::string(50'000, 'a') + "b";
  EXPECT_FALSE(e->eslesir(NorvelMap{{"s", metin}}));
  // The same run of letters without the final b has to match. This shows that the false above
  // comes from the b and not from giving up on long text.
  EXPECT_TRUE(e->eslesir(NorvelMap{{"s", std::string(50'000, 'a')}}));
}

// Two separate limits with two messages: one on the length of the pattern text, the other on the
// size of what it compiles to. A short pattern can break the second without coming near the first.
TEST(Eslestirici, UzunRegexReddedilir) {
  auto uzun = Eslestirici::Derle(NorvelMap{{"s", NorvelMap{{"$regex", std::string(40'000, 'a')}}}});
  ASSERT_FALSE(uzun);
  EXPECT_EQ(uzun.error().mongoKodu, 51091);
  // Compared in full and not as a prefix, because this text carries no variable detail.
  EXPECT_EQ(uzun.error().mesaj, "Regular expression is too long");
  // A pattern whose program exceeds RE2's memory budget fails to compile
  // with a clear error instead of growing.
  std::string buyuk;
  // One unit is 16 characters long, so 3000 of them make 48,000. The cut to 32,000 below falls
  // exactly after unit 2000, which leaves the pattern well formed: the failure then comes from its
  // size and not from a broken bracket. It also stays short enough to get past the length check
  // that refuses 40,000.
  for (int i = 0; i < 3000; ++i) buyuk += "(a|b|c|d){1,100}";
  auto b = Eslestirici::Derle(NorvelMap{{"s", NorvelMap{{"$regex", buyuk.substr(0, 32'000)}}}});
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().mesaj.rfind("Regular expression is invalid: ", 0), 0u) << b.error().mesaj;
}

TEST(Eslestirici, SaatMilisaniyeyeKesilir) {
  // A clock reading in a filter compares as the BSON date it becomes.
  const NorvelDeger kayitli = norvel::NorvelTarih{1'700'000'000'123};
  // The first number is in nanoseconds and comes to 1,700,000,000,123.9 milliseconds. Cut down,
  // the threshold is ...123, the same instant as `kayitli`.
  const NorvelDeger esik = norvel::NorvelSaat{1'700'000'000'123'900'000, 3 * 3600};
  auto e = Eslestirici::Derle(NorvelMap{{"t", NorvelMap{{"$gt", esik}}}});
  ASSERT_TRUE(e);
  // Equal after the cut, so $gt is false.
  EXPECT_FALSE(e->eslesir(NorvelMap{{"t", kayitli}}));
  // One millisecond later is already greater. Had the threshold been rounded up to ...124, this
  // would be equal and the expectation would fail.
  EXPECT_TRUE(e->eslesir(NorvelMap{{"t", norvel::NorvelTarih{1'700'000'000'124}}}));
}

TEST(Eslestirici, HepsiMi) {
  EXPECT_TRUE(Eslestirici::Derle(NorvelMap{})->hepsiMi());
  // $comment adds no condition, so a filter made of nothing else still counts as matching
  // everything. The test is on what was compiled, not on whether the filter document had any keys.
  EXPECT_TRUE(Eslestirici::Derle(belge(R"({"$comment": "x"})"))->hepsiMi());
  EXPECT_FALSE(Eslestirici::Derle(belge(R"({"a": 1})"))->hepsiMi());
}

// A filter and the fields an upsert would take from it. An empty object in `beklenen` means that
// the filter compiles but yields nothing.
struct EsitlikDurumu {
  const char* ad;
  const char* filtre;
  const char* beklenen;  // JSON object of the equalities in order
};

// A condition is taken when it leaves exactly one possible value. An $or with one branch and an
// $in with one element do; {$or: [{a: 1}, {a: 2}]} leaves two candidates for a, so neither is
// used. A regex describes many values and is left out, while a plain document such as {x: 1} is a
// value and is taken whole.
const EsitlikDurumu kEsitlikler[] = {
    {"duz alanlar", R"({"a": 1, "b.c": "x"})", R"({"a": 1, "b.c": "x"})"},
    {"$eq alinir", R"({"d": {"$eq": 3}, "e": {"$gt": 1}})", R"({"d": 3})"},
    {"$and icinden", R"({"$and": [{"a": 1}, {"b": {"$eq": 2}}], "c": 3})", R"({"a": 1, "b": 2, "c": 3})"},
    {"tek kolu olan $or", R"({"$or": [{"a": 1}]})", R"({"a": 1})"},
    {"cok kollu $or alinmaz", R"({"$or": [{"a": 1}, {"a": 2}]})", R"({})"},
    {"tek elemanli $in", R"({"a": {"$in": [5]}})", R"({"a": 5})"},
    {"regex alinmaz", R"({"a": {"$regularExpression": {"pattern": "x", "options": ""}}})", R"({})"},
    {"belge degeri oldugu gibi", R"({"a": {"x": 1}, "_id": 7})", R"({"a": {"x": 1}, "_id": 7})"},
};

TEST(Eslestirici, Esitlikler) {
  for (const auto& d : kEsitlikler) {
    SCOPED_TRACE(d.ad);
    auto e = Eslestirici::Derle(belge(d.filtre));
    ASSERT_TRUE(e);
    NorvelMap bulunan;
    // Collected under the key as returned, so a dotted path stays one key: "b.c" is compared as
    // "b.c" and isn't unfolded into a nested document. Building a map lets the row state its
    // expectation as one JSON object.
    for (auto& [k, v] : e->esitlikler()) bulunan.ekleSona(k, v);
    EXPECT_EQ(bulunan, belge(d.beklenen));
  }
}

// Like `EslesmeDurumu`, but for a condition on one value. Neither side has to be an object, so the
// texts are parsed with `deger` and may be a bare number, a string or an array.
struct DegerDurumu {
  const char* ad;
  const char* kosul;
  const char* deger;
  bool eslesir;
};

// A document as a condition acts as a filter here, not as a value to equal: {score: 8} accepts
// {score: 8, item: "B"}. In a field condition it is the other way round, where {a: {x: 1}} refuses
// an a that also holds y. The scalar 8 is refused because it has no score field to look at.
const DegerDurumu kDegerler[] = {
    {"esitlik sayi turleri", "6", "6.0", true},
    {"islec bicimi", R"({"$gte": 6})", "7", true},
    {"islec bicimi tutmaz", R"({"$gte": 6})", "5", false},
    {"belge bicimi alt kume", R"({"score": 8})", R"({"score": 8, "item": "B"})", true},
    {"belge bicimi skaler eleman", R"({"score": 8})", "8", false},
    {"belge bicimi ic islec", R"({"q": {"$in": [1, 2]}})", R"({"q": 2})", true},
    {"regex", R"({"$regularExpression": {"pattern": "^a", "options": ""}})", R"("abc")", true},
    {"dizi esitligi", "[1, 2]", "[1, 2]", true},
};

TEST(DegerEslestirici, Tablo) {
  for (const auto& d : kDegerler) {
    SCOPED_TRACE(d.ad);
    auto e = DegerEslestirici::Derle(deger(d.kosul));
    ASSERT_TRUE(e) << e.error().mesaj;
    EXPECT_EQ(e->eslesir(deger(d.deger)), d.eslesir);
  }
  // An unknown operator fails at compile time in the value form too, instead of being taken as a
  // document with a field named $foo.
  EXPECT_FALSE(DegerEslestirici::Derle(deger(R"({"$foo": 1})")));
}

}  // namespace
}  // namespace depo
