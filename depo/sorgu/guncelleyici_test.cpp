#include "depo/sorgu/guncelleyici.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "depo/depo.h"
#include "depo/sorgu/test_json.h"

namespace depo {
namespace {

using norvel::NorvelDeger;
using norvel::NorvelListe;
using norvel::NorvelMap;
using test::belge;

constexpr norvel::NorvelTarih kSimdi{1'700'000'000'000};

struct GuncellemeDurumu {
  const char* ad;
  const char* belge;
  const char* guncelleme;
  const char* beklenen;  // whole document after the update (JSON, types as written)
  bool degisti;
};

const GuncellemeDurumu kGuncellemeler[] = {
    // $set and no-op detection.
    {"$set yeni alan", R"({"_id": 1})", R"({"$set": {"a": 1}})", R"({"_id": 1, "a": 1})", true},
    {"$set ayni deger degisiklik degil", R"({"_id": 1, "a": 1})", R"({"$set": {"a": 1}})", R"({"_id": 1, "a": 1})",
     false},
    {"$set baska sayi turu degisiklik", R"({"_id": 1, "a": 1})", R"({"$set": {"a": 1.0}})", R"({"_id": 1, "a": 1.0})",
     true},
    {"$set yerinde kalir", R"({"_id": 1, "a": 1, "b": 2})", R"({"$set": {"a": 5}})", R"({"_id": 1, "a": 5, "b": 2})",
     true},
    {"$set ara belgeler", R"({"_id": 1})", R"({"$set": {"veri.ad": "x", "veri.renk": "y"}})",
     R"({"_id": 1, "veri": {"ad": "x", "renk": "y"}})", true},
    {"$set ic alan digerlerini korur", R"({"_id": 1, "veri": {"ad": "a", "ikon": "w"}})",
     R"({"$set": {"veri.ad": "b"}})", R"({"_id": 1, "veri": {"ad": "b", "ikon": "w"}})", true},
    {"$set alan adina gore sirali eklenir", R"({"_id": 1})", R"({"$set": {"z": 1, "b": 2, "a": 3}})",
     R"({"_id": 1, "a": 3, "b": 2, "z": 1})", true},
    {"$set dizi indeksi", R"({"_id": 1, "a": [1, 2]})", R"({"$set": {"a.1": 9}})", R"({"_id": 1, "a": [1, 9]})",
     true},
    {"$set dizi null ile uzar", R"({"_id": 1, "a": [1]})", R"({"$set": {"a.3": 9}})",
     R"({"_id": 1, "a": [1, null, null, 9]})", true},
    {"$set dizi elemaninda alan", R"({"_id": 1, "a": [{"b": 1}]})", R"({"$set": {"a.0.c": 2}})",
     R"({"_id": 1, "a": [{"b": 1, "c": 2}]})", true},
    {"$set derinde dolar anahtar", R"({"_id": 1})", R"({"$set": {"a": {"$x": 1}}})", R"({"_id": 1, "a": {"$x": 1}})",
     true},
    {"$set _id ayni deger", R"({"_id": 1, "a": 1})", R"({"$set": {"_id": 1, "a": 2}})", R"({"_id": 1, "a": 2})",
     true},
    {"$set bos islenen", R"({"_id": 1})", R"({"$set": {}})", R"({"_id": 1})", false},
    // $unset.
    {"$unset", R"({"_id": 1, "a": 1, "b": 2})", R"({"$unset": {"a": ""}})", R"({"_id": 1, "b": 2})", true},
    {"$unset olmayan", R"({"_id": 1})", R"({"$unset": {"a": 1, "b.c": 1}})", R"({"_id": 1})", false},
    {"$unset dizi elemani null olur", R"({"_id": 1, "a": [1, 2]})", R"({"$unset": {"a.0": 1}})",
     R"({"_id": 1, "a": [null, 2]})", true},
    {"$unset ic alan", R"({"_id": 1, "a": {"b": 1, "c": 2}})", R"({"$unset": {"a.b": 1}})",
     R"({"_id": 1, "a": {"c": 2}})", true},
    // $inc and $mul number types.
    {"$inc int32 kalir", R"({"_id": 1, "v": 1})", R"({"$inc": {"v": 1}})", R"({"_id": 1, "v": 2})", true},
    {"$inc int32 tasar int64 olur", R"({"_id": 1, "v": 2147483647})", R"({"$inc": {"v": 1}})",
     R"({"_id": 1, "v": {"$numberLong": "2147483648"}})", true},
    {"$inc int64 tasar double olur", R"({"_id": 1, "v": {"$numberLong": "9223372036854775807"}})",
     R"({"$inc": {"v": 1}})", R"({"_id": 1, "v": 9223372036854775808.0})", true},
    {"$inc double ile double", R"({"_id": 1, "v": 1})", R"({"$inc": {"v": 0.5}})", R"({"_id": 1, "v": 1.5})", true},
    {"$inc int64 ile int32", R"({"_id": 1, "v": {"$numberLong": "5"}})", R"({"$inc": {"v": 1}})",
     R"({"_id": 1, "v": {"$numberLong": "6"}})", true},
    {"$inc eksik alan operand olur", R"({"_id": 1})", R"({"$inc": {"_versiyon": 1}})",
     R"({"_id": 1, "_versiyon": 1})", true},
    {"$inc sifir degisiklik degil", R"({"_id": 1, "v": 3})", R"({"$inc": {"v": 0}})", R"({"_id": 1, "v": 3})", false},
    {"$inc negatif", R"({"_id": 1, "v": 3})", R"({"$inc": {"v": -5}})", R"({"_id": 1, "v": -2})", true},
    {"$mul", R"({"_id": 1, "v": 3})", R"({"$mul": {"v": 4}})", R"({"_id": 1, "v": 12})", true},
    {"$mul eksik alan sifir", R"({"_id": 1})", R"({"$mul": {"v": 4.5}})", R"({"_id": 1, "v": 0.0})", true},
    {"$mul int32 tasar", R"({"_id": 1, "v": 65536})", R"({"$mul": {"v": 65536}})",
     R"({"_id": 1, "v": {"$numberLong": "4294967296"}})", true},
    // $min / $max across types.
    {"$min kucukse", R"({"_id": 1, "v": 5})", R"({"$min": {"v": 3}})", R"({"_id": 1, "v": 3})", true},
    {"$min buyukse", R"({"_id": 1, "v": 5})", R"({"$min": {"v": 7}})", R"({"_id": 1, "v": 5})", false},
    {"$max eksik", R"({"_id": 1})", R"({"$max": {"v": 7}})", R"({"_id": 1, "v": 7})", true},
    {"$max tur sirasi", R"({"_id": 1, "v": 5})", R"({"$max": {"v": "a"}})", R"({"_id": 1, "v": "a"})", true},
    {"$min esit deger", R"({"_id": 1, "v": 5})", R"({"$min": {"v": 5.0}})", R"({"_id": 1, "v": 5})", false},
    // $currentDate, $setOnInsert (not inserting), $rename.
    {"$currentDate true", R"({"_id": 1})", R"({"$currentDate": {"t": true}})",
     R"({"_id": 1, "t": {"$date": 1700000000000}})", true},
    {"$currentDate type date", R"({"_id": 1})", R"({"$currentDate": {"t": {"$type": "date"}}})",
     R"({"_id": 1, "t": {"$date": 1700000000000}})", true},
    {"$setOnInsert eklemede degil", R"({"_id": 1})", R"({"$setOnInsert": {"a": 1}})", R"({"_id": 1})", false},
    {"$rename", R"({"_id": 1, "a": 1, "b": 2})", R"({"$rename": {"a": "c"}})", R"({"_id": 1, "b": 2, "c": 1})", true},
    {"$rename ic belgeye", R"({"_id": 1, "a": 1})", R"({"$rename": {"a": "x.y"}})", R"({"_id": 1, "x": {"y": 1}})",
     true},
    {"$rename olmayan kaynak", R"({"_id": 1})", R"({"$rename": {"a": "b"}})", R"({"_id": 1})", false},
    {"$rename hedef ustune", R"({"_id": 1, "a": 1, "b": 2})", R"({"$rename": {"a": "b"}})", R"({"_id": 1, "b": 1})",
     true},
    // $push.
    {"$push", R"({"_id": 1, "a": [1]})", R"({"$push": {"a": 2}})", R"({"_id": 1, "a": [1, 2]})", true},
    {"$push eksik alan", R"({"_id": 1})", R"({"$push": {"a": 2}})", R"({"_id": 1, "a": [2]})", true},
    {"$push dizi eleman olarak", R"({"_id": 1, "a": []})", R"({"$push": {"a": [1, 2]}})",
     R"({"_id": 1, "a": [[1, 2]]})", true},
    {"$push $each", R"({"_id": 1, "a": [1]})", R"({"$push": {"a": {"$each": [2, 3]}}})",
     R"({"_id": 1, "a": [1, 2, 3]})", true},
    {"$push $position", R"({"_id": 1, "a": [1, 2]})", R"({"$push": {"a": {"$each": [9], "$position": 1}}})",
     R"({"_id": 1, "a": [1, 9, 2]})", true},
    {"$push negatif $position", R"({"_id": 1, "a": [1, 2, 3]})", R"({"$push": {"a": {"$each": [9], "$position": -1}}})",
     R"({"_id": 1, "a": [1, 2, 9, 3]})", true},
    {"$push $slice son", R"({"_id": 1, "a": [1, 2]})", R"({"$push": {"a": {"$each": [3, 4], "$slice": -3}}})",
     R"({"_id": 1, "a": [2, 3, 4]})", true},
    {"$push $sort $slice", R"({"_id": 1, "a": [5, 1]})", R"({"$push": {"a": {"$each": [3], "$sort": -1, "$slice": 2}}})",
     R"({"_id": 1, "a": [5, 3]})", true},
    {"$push $sort alan", R"({"_id": 1, "a": [{"s": 2}, {"s": 1}]})",
     R"({"$push": {"a": {"$each": [{"s": 3}], "$sort": {"s": 1}}}})", R"({"_id": 1, "a": [{"s": 1}, {"s": 2}, {"s": 3}]})",
     true},
    {"$push bos $each", R"({"_id": 1, "a": [1]})", R"({"$push": {"a": {"$each": []}}})", R"({"_id": 1, "a": [1]})",
     false},
    {"$push $each olmadan dolar belge deger", R"({"_id": 1, "a": []})", R"({"$push": {"a": {"$slice": 1}}})",
     R"({"_id": 1, "a": [{"$slice": 1}]})", true},
    // $addToSet.
    {"$addToSet yeni", R"({"_id": 1, "s": [1]})", R"({"$addToSet": {"s": 2}})", R"({"_id": 1, "s": [1, 2]})", true},
    {"$addToSet var olan", R"({"_id": 1, "s": [1, 2]})", R"({"$addToSet": {"s": 2}})", R"({"_id": 1, "s": [1, 2]})",
     false},
    {"$addToSet sayi turleri esit", R"({"_id": 1, "s": [1]})", R"({"$addToSet": {"s": 1.0}})", R"({"_id": 1, "s": [1]})",
     false},
    {"$addToSet eksik alan", R"({"_id": 1})", R"({"$addToSet": {"sistemler": {"$oid": "65a1b2c3d4e5f60718293a4b"}}})",
     R"({"_id": 1, "sistemler": [{"$oid": "65a1b2c3d4e5f60718293a4b"}]})", true},
    {"$addToSet $each tekrarsiz", R"({"_id": 1, "s": [1]})", R"({"$addToSet": {"s": {"$each": [2, 1, 2, 3]}}})",
     R"({"_id": 1, "s": [1, 2, 3]})", true},
    // $pop, $pull, $pullAll.
    {"$pop son", R"({"_id": 1, "a": [1, 2, 3]})", R"({"$pop": {"a": 1}})", R"({"_id": 1, "a": [1, 2]})", true},
    {"$pop bas", R"({"_id": 1, "a": [1, 2, 3]})", R"({"$pop": {"a": -1}})", R"({"_id": 1, "a": [2, 3]})", true},
    {"$pop bos dizi", R"({"_id": 1, "a": []})", R"({"$pop": {"a": 1}})", R"({"_id": 1, "a": []})", false},
    {"$pop eksik", R"({"_id": 1})", R"({"$pop": {"a": 1}})", R"({"_id": 1})", false},
    {"$pull deger", R"({"_id": 1, "u": [1, 2, 1, 3]})", R"({"$pull": {"u": 1}})", R"({"_id": 1, "u": [2, 3]})", true},
    {"$pull sayi turleri", R"({"_id": 1, "u": [1, 2.0]})", R"({"$pull": {"u": 2}})", R"({"_id": 1, "u": [1]})", true},
    {"$pull yok", R"({"_id": 1, "u": [1]})", R"({"$pull": {"u": 5}})", R"({"_id": 1, "u": [1]})", false},
    {"$pull kosul", R"({"_id": 1, "u": [1, 6, 9]})", R"({"$pull": {"u": {"$gte": 6}}})", R"({"_id": 1, "u": [1]})",
     true},
    {"$pull ic belge kosulu", R"({"_id": 1, "r": [{"s": 8, "i": "A"}, {"s": 8, "i": "B"}, {"s": 7, "i": "B"}]})",
     R"({"$pull": {"r": {"s": 8, "i": "B"}}})", R"({"_id": 1, "r": [{"s": 8, "i": "A"}, {"s": 7, "i": "B"}]})", true},
    {"$pull eksik", R"({"_id": 1})", R"({"$pull": {"u": 1}})", R"({"_id": 1})", false},
    {"$pull ObjectId", R"({"_id": 1, "uyeler": [{"$oid": "65a1b2c3d4e5f60718293a4b"}, {"$oid": "65a1b2c3d4e5f60718293a4c"}]})",
     R"({"$pull": {"uyeler": {"$oid": "65a1b2c3d4e5f60718293a4b"}}})",
     R"({"_id": 1, "uyeler": [{"$oid": "65a1b2c3d4e5f60718293a4c"}]})", true},
    {"$pullAll", R"({"_id": 1, "u": [1, 2, 3, 2]})", R"({"$pullAll": {"u": [2, 3]}})", R"({"_id": 1, "u": [1]})", true},
    // Several operators at once, as the handlers send them.
    {"kayit guncelleme", R"({"_id": 1, "veri": {"a": 1}, "_versiyon": 1})",
     R"({"$set": {"veri": {"b": 2}, "guncellemeTarihi": {"$date": 5}}, "$inc": {"_versiyon": 1}})",
     R"({"_id": 1, "veri": {"b": 2}, "_versiyon": 2, "guncellemeTarihi": {"$date": 5}})", true},
};

TEST(Guncelleyici, Tablo) {
  for (const auto& d : kGuncellemeler) {
    SCOPED_TRACE(std::string(d.ad) + ": " + d.guncelleme);
    auto g = Guncelleyici::Derle(belge(d.guncelleme));
    ASSERT_TRUE(g) << g.error().mesaj;
    NorvelMap b = belge(d.belge);
    auto r = g->uygula(b, false, kSimdi);
    ASSERT_TRUE(r) << r.error().mesaj;
    EXPECT_EQ(*r, d.degisti);
    // Structural equality: types (int32/int64/double) and key order count.
    EXPECT_EQ(b, belge(d.beklenen));
  }
}

struct HataDurumu {
  const char* ad;
  const char* belge;  // nullptr: the update itself is refused
  const char* guncelleme;
  const char* mesaj;  // prefix of the expected text
  int kod;
};

const HataDurumu kHatalar[] = {
    {"bos guncelleme", nullptr, R"({})", "Update document requires atomic operators", 9},
    {"islecsiz belge", nullptr, R"({"a": 1})", "Update document requires atomic operators", 9},
    {"bilinmeyen islec", nullptr, R"({"$foo": {"a": 1}})", "Unknown modifier: $foo", 9},
    {"islenen belge degil", nullptr, R"({"$set": 5})", "Modifiers operate on fields but we found type int instead", 9},
    {"ayni yol iki islec", nullptr, R"({"$set": {"a": 1}, "$inc": {"a": 1}})",
     "Updating the path 'a' would create a conflict at 'a'", 40},
    {"ust yol sonra", nullptr, R"({"$set": {"a.b": 1, "a": 2}})", "Updating the path 'a' would create a conflict at 'a'",
     40},
    {"alt yol sonra", nullptr, R"({"$set": {"a": 1}, "$unset": {"a.b": 1}})",
     "Updating the path 'a.b' would create a conflict at 'a'", 40},
    {"rename hedefi cakisir", nullptr, R"({"$rename": {"a": "b"}, "$set": {"b": 1}})",
     "Updating the path 'b' would create a conflict at 'b'", 40},
    {"ust duzey dolar alan", nullptr, R"({"$set": {"$x": 1}})",
     "The dollar ($) prefixed field '$x' in '$x' is not valid for storage.", 52},
    {"konumsal islec ilk parcada", nullptr, R"({"$set": {"$.a": 1}})",
     "Cannot have positional (i.e. '$') element in the first position in path '$.a'", 2},
    {"iki konumsal islec", nullptr, R"({"$set": {"a.$.b.$": 1}})",
     "Too many positional (i.e. '$') elements found in path 'a.$.b.$'", 2},
    {"filtresiz kimlik", nullptr, R"({"$set": {"a.$[x]": 1}})", "No array filter found for identifier 'x' in path 'a.$[x]'",
     2},
    {"rename konumsal", nullptr, R"({"$rename": {"a.$": "b"}})", "The source field for $rename may not be dynamic: a.$",
     2},
    {"bos yol parcasi", nullptr, R"({"$set": {"a..b": 1}})",
     "The update path 'a..b' contains an empty field name, which is not allowed.", 56},
    {"bos yol", nullptr, R"({"$set": {"": 1}})", "An empty update path is not valid.", 56},
    {"$inc metin", nullptr, R"({"$inc": {"a": "1"}})", "Cannot increment with non-numeric argument: {a: \"1\"}", 14},
    {"$mul metin", nullptr, R"({"$mul": {"a": true}})", "Cannot multiply with non-numeric argument", 14},
    {"$pop gecersiz", nullptr, R"({"$pop": {"a": 2}})", "$pop expects 1 or -1, found: 2", 9},
    {"$pullAll dizi ister", nullptr, R"({"$pullAll": {"a": 1}})", "$pullAll requires an array argument", 2},
    {"$pull bilinmeyen islec", nullptr, R"({"$pull": {"a": {"$foo": 1}}})", "unknown operator: $foo", 2},
    {"$rename metin ister", nullptr, R"({"$rename": {"a": 1}})", "The 'to' field for $rename must be a string", 2},
    {"$rename ayni", nullptr, R"({"$rename": {"a": "a"}})", "The source and target field for $rename must differ", 2},
    {"$rename ayni yol", nullptr, R"({"$rename": {"a": "a.b"}})",
     "The source and target field for $rename must not be on the same path", 2},
    {"$push $each dizi ister", nullptr, R"({"$push": {"a": {"$each": 1}}})",
     "The argument to $each in $push must be an array", 2},
    {"$push bilinmeyen", nullptr, R"({"$push": {"a": {"$each": [], "$foo": 1}}})", "Unrecognized clause in $push: $foo",
     2},
    {"$push $sort", nullptr, R"({"$push": {"a": {"$each": [], "$sort": 2}}})", "The $sort is invalid", 2},
    {"$push $slice", nullptr, R"({"$push": {"a": {"$each": [], "$slice": "x"}}})",
     "The value for $slice must be an integer value", 2},
    {"$currentDate timestamp", nullptr, R"({"$currentDate": {"t": {"$type": "timestamp"}}})",
     "$currentDate with $type 'timestamp' is not supported", 2},
    {"$currentDate gecersiz", nullptr, R"({"$currentDate": {"t": 1}})", "t is not valid type for $currentDate", 2},
    // Refused only against a particular document.
    {"_id degisemez", R"({"_id": 1})", R"({"$set": {"_id": 2}})",
     "Performing an update on the path '_id' would modify the immutable field '_id'", 66},
    {"_id tur degisimi de degisiklik", R"({"_id": 1})", R"({"$set": {"_id": 1.0}})",
     "Performing an update on the path '_id' would modify the immutable field '_id'", 66},
    {"_id silinemez", R"({"_id": 1})", R"({"$unset": {"_id": 1}})",
     "Performing an update on the path '_id' would modify the immutable field '_id'", 66},
    {"skalerin icinde alan", R"({"_id": 1, "a": 1})", R"({"$set": {"a.b": 2}})",
     "Cannot create field 'b' in element {a: 1}", 28},
    {"null icinde alan", R"({"_id": 1, "a": null})", R"({"$set": {"a.b": 2}})",
     "Cannot create field 'b' in element {a: null}", 28},
    {"dizide alan adi", R"({"_id": 1, "a": [1]})", R"({"$set": {"a.b": 2}})",
     "Cannot create field 'b' in element {a: [ 1 ]}", 28},
    {"$inc metin alana", R"({"_id": 1, "a": "x"})", R"({"$inc": {"a": 1}})",
     "Cannot apply $inc to a value of non-numeric type. {_id: 1} has the field 'a' of non-numeric type string", 14},
    {"$push dizi olmayan", R"({"_id": 1, "a": 1})", R"({"$push": {"a": 1}})",
     "The field 'a' must be an array but is of type int in document {_id: 1}", 2},
    {"$addToSet dizi olmayan", R"({"_id": 1, "a": "x"})", R"({"$addToSet": {"a": 1}})",
     "Cannot apply $addToSet to non-array field. Field named 'a' has non-array type string", 2},
    {"$pull dizi olmayan", R"({"_id": 1, "a": 1})", R"({"$pull": {"a": 1}})", "Cannot apply $pull to a non-array value",
     2},
    {"$pop dizi olmayan", R"({"_id": 1, "a": 1})", R"({"$pop": {"a": 1}})",
     "Path 'a' contains an element of non-array type 'int'", 14},
    {"$rename dizi ustunden", R"({"_id": 1, "a": [{"b": 1}]})", R"({"$rename": {"a.b": "c"}})",
     "The source field cannot be an array element", 2},
    {"dizi doldurma siniri", R"({"_id": 1, "a": []})", R"({"$set": {"a.99999999": 1}})",
     "can't backfill array to larger than 1500000 elements", 2},
    // Without the position the query matched, "$" has nothing to name.
    {"konumsuz konumsal islec", R"({"_id": 1, "a": [1]})", R"({"$set": {"a.$": 1}})",
     "The positional operator did not find the match needed from the query.", 2},
    {"$[] dizi olmayan", R"({"_id": 1, "a": {"b": 1}})", R"({"$set": {"a.$[].b": 1}})",
     "The path 'a' must exist in the document in order to apply array updates.", 2},
    {"$[] eksik alan", R"({"_id": 1})", R"({"$inc": {"a.$[]": 1}})",
     "The path 'a' must exist in the document in order to apply array updates.", 2},
};

// arrayFilters that are refused before any document is touched.
TEST(Guncelleyici, DiziFiltresiHatalari) {
  struct Durum {
    const char* ad;
    const char* guncelleme;
    const char* filtreler;
    const char* mesaj;
    int kod;
  };
  const Durum durumlar[] = {
      {"kullanilmayan filtre", R"({"$set": {"a.$[x]": 1}})", R"([{"x": 1}, {"y": 2}])",
       "The array filter for identifier 'y' was not used in the update", 9},
      {"ayni kimlik iki kez", R"({"$set": {"a.$[x]": 1}})", R"([{"x": 1}, {"x.b": 2}])",
       "Found multiple array filters with the same top-level field name x", 9},
      {"buyuk harfle kimlik", R"({"$set": {"a.$[X]": 1}})", R"([{"X": 1}])",
       "Error parsing array filter :: caused by :: The top-level field name must be an alphanumeric string", 2},
      {"iki kimlikli filtre", R"({"$set": {"a.$[x]": 1}})", R"([{"x": 1, "y": 1}])",
       "Error parsing array filter :: caused by :: Expected a single top-level field name", 9},
      {"bos filtre", R"({"$set": {"a.$[x]": 1}})", R"([{}])",
       "Cannot use an expression without a top-level field name in arrayFilters", 2},
      {"belge olmayan filtre", R"({"$set": {"a.$[x]": 1}})", R"([1])",
       "BSON field 'arrayFilters' element must be an object", 14},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    auto g = Guncelleyici::Derle(belge(d.guncelleme), *test::deger(d.filtreler).liste());
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().mongoKodu, d.kod);
    EXPECT_EQ(g.error().mesaj.rfind(d.mesaj, 0), 0u) << g.error().mesaj;
  }
}

// "$" takes the position given, "$[]" every element, "$[<id>]" the elements
// its filter accepts; nested placeholders expand per level.
TEST(Guncelleyici, KonumsalVeFiltreliDiziGuncellemeleri) {
  struct Durum {
    const char* ad;
    const char* belge;
    const char* guncelleme;
    const char* filtreler;
    std::optional<std::size_t> konum;
    const char* beklenen;
  };
  const Durum durumlar[] = {
      {"konumsal", R"({"a": [1, 2, 3]})", R"({"$set": {"a.$": 9}})", "[]", 1, R"({"a": [1, 9, 3]})"},
      {"konumsal alt alan", R"({"a": [{"b": 1}, {"b": 2}]})", R"({"$inc": {"a.$.b": 5}})", "[]", 0,
       R"({"a": [{"b": 6}, {"b": 2}]})"},
      {"hepsi", R"({"a": [1, 2, 3]})", R"({"$mul": {"a.$[]": 2}})", "[]", std::nullopt, R"({"a": [2, 4, 6]})"},
      {"hepsi bos dizi", R"({"a": []})", R"({"$set": {"a.$[]": 1}})", "[]", std::nullopt, R"({"a": []})"},
      {"filtreli", R"({"a": [1, 5, 3, 7]})", R"({"$set": {"a.$[x]": 0}})", R"([{"x": {"$gt": 4}}])",
       std::nullopt, R"({"a": [1, 0, 3, 0]})"},
      {"filtreli alt alan", R"({"a": [{"k": "x", "v": 1}, {"k": "y", "v": 1}]})",
       R"({"$set": {"a.$[e].v": 2}})", R"([{"e.k": "y"}])", std::nullopt,
       R"({"a": [{"k": "x", "v": 1}, {"k": "y", "v": 2}]})"},
      {"ic ice", R"({"a": [{"b": [1, 2]}, {"b": [3]}]})", R"({"$inc": {"a.$[].b.$[n]": 10}})",
       R"([{"n": {"$gte": 2}}])", std::nullopt, R"({"a": [{"b": [1, 12]}, {"b": [13]}]})"},
      {"filtre hic eslesmez", R"({"a": [1, 2]})", R"({"$set": {"a.$[x]": 0}})", R"([{"x": 9}])", std::nullopt,
       R"({"a": [1, 2]})"},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    auto g = Guncelleyici::Derle(belge(d.guncelleme), *test::deger(d.filtreler).liste());
    ASSERT_TRUE(g) << g.error().mesaj;
    NorvelMap b = belge(d.belge);
    auto r = g->uygula(b, false, kSimdi, d.konum);
    ASSERT_TRUE(r) << r.error().mesaj;
    EXPECT_EQ(b, belge(d.beklenen));
  }
}

TEST(Guncelleyici, Hatalar) {
  for (const auto& d : kHatalar) {
    SCOPED_TRACE(std::string(d.ad) + ": " + d.guncelleme);
    auto g = Guncelleyici::Derle(belge(d.guncelleme));
    DepoHata h;
    if (d.belge == nullptr) {
      ASSERT_FALSE(g);
      h = g.error();
    } else {
      ASSERT_TRUE(g) << g.error().mesaj;
      NorvelMap b = belge(d.belge);
      const NorvelMap once = b;
      auto r = g->uygula(b, false, kSimdi);
      ASSERT_FALSE(r);
      h = r.error();
      // A refused update leaves the document untouched.
      EXPECT_EQ(b, once);
    }
    EXPECT_EQ(h.kod, DepoKod::gecersiz);
    EXPECT_EQ(h.mongoKodu, d.kod);
    EXPECT_EQ(h.mesaj.rfind(d.mesaj, 0), 0u) << h.mesaj;
  }
}

TEST(Guncelleyici, EklemedeSetOnInsertVeIdKorunur) {
  // An upsert seeds the new document from the filter, then applies the update
  // as an insert: $setOnInsert applies, a matching _id in $set is no change.
  auto g = Guncelleyici::Derle(
      belge(R"({"$set": {"_id": 7, "veri": 1}, "$setOnInsert": {"olusturma": 1}, "$inc": {"_versiyon": 1}})"));
  ASSERT_TRUE(g);
  NorvelMap b = belge(R"({"_id": 7})");
  auto r = g->uygula(b, true, kSimdi);
  ASSERT_TRUE(r) << r.error().mesaj;
  EXPECT_TRUE(*r);
  EXPECT_EQ(b, belge(R"({"_id": 7, "_versiyon": 1, "olusturma": 1, "veri": 1})"));
}

TEST(Guncelleyici, SaatTarihOlarakKarsilastirilir) {
  // $set of a clock reading over the date it was stored as, to the same
  // millisecond, is no change.
  NorvelMap b{{"_id", 1}, {"t", norvel::NorvelTarih{1'000}}};
  auto g = Guncelleyici::Derle(NorvelMap{{"$set", NorvelMap{{"t", norvel::NorvelSaat{1'000'400'000, 0}}}}});
  ASSERT_TRUE(g);
  auto r = g->uygula(b, false, kSimdi);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
}

struct ProjeksiyonDurumu {
  const char* ad;
  const char* projeksiyon;
  const char* belge;
  const char* beklenen;
};

const ProjeksiyonDurumu kProjeksiyonlar[] = {
    {"bos projeksiyon", R"({})", R"({"_id": 1, "a": 1})", R"({"_id": 1, "a": 1})"},
    {"dahil etme _id ile", R"({"a": 1})", R"({"b": 2, "_id": 1, "a": 1})", R"({"_id": 1, "a": 1})"},
    {"dahil etme belge sirasi", R"({"b": 1, "a": 1})", R"({"_id": 1, "a": 1, "b": 2, "c": 3})",
     R"({"_id": 1, "a": 1, "b": 2})"},
    {"dahil etme _id olmadan", R"({"a": 1, "_id": 0})", R"({"_id": 1, "a": 1, "b": 2})", R"({"a": 1})"},
    {"true dahil eder", R"({"a": true})", R"({"_id": 1, "a": 1, "b": 2})", R"({"_id": 1, "a": 1})"},
    {"haric tutma", R"({"a": 0})", R"({"_id": 1, "a": 1, "b": 2})", R"({"_id": 1, "b": 2})"},
    {"yalniz _id haric", R"({"_id": 0})", R"({"_id": 1, "a": 1})", R"({"a": 1})"},
    {"yalniz _id dahil", R"({"_id": 1})", R"({"_id": 1, "a": 1})", R"({"_id": 1})"},
    {"nokta dahil", R"({"veri.ad": 1})", R"({"_id": 1, "veri": {"ad": "x", "renk": "y"}, "z": 1})",
     R"({"_id": 1, "veri": {"ad": "x"}})"},
    {"nokta dahil skaler dusurulur", R"({"a.b": 1})", R"({"_id": 1, "a": 5})", R"({"_id": 1})"},
    {"nokta dahil bos belge kalir", R"({"a.b": 1})", R"({"_id": 1, "a": {"c": 1}})", R"({"_id": 1, "a": {}})"},
    {"nokta dahil dizi", R"({"a.b": 1})", R"({"_id": 1, "a": [{"b": 1, "c": 2}, 5, {"c": 3}]})",
     R"({"_id": 1, "a": [{"b": 1}, {}]})"},
    {"nokta haric dizi", R"({"a.b": 0})", R"({"_id": 1, "a": [{"b": 1, "c": 2}, 5]})",
     R"({"_id": 1, "a": [{"c": 2}, 5]})"},
    {"$slice ilk", R"({"a": {"$slice": 2}})", R"({"_id": 1, "a": [1, 2, 3], "b": 1})",
     R"({"_id": 1, "a": [1, 2], "b": 1})"},
    {"$slice son", R"({"a": {"$slice": -1}})", R"({"_id": 1, "a": [1, 2, 3]})", R"({"_id": 1, "a": [3]})"},
    {"$slice atla sinir", R"({"a": {"$slice": [1, 1]}})", R"({"_id": 1, "a": [1, 2, 3]})", R"({"_id": 1, "a": [2]})"},
    {"$elemMatch", R"({"a": {"$elemMatch": {"k": 2}}})", R"({"_id": 1, "a": [{"k": 1}, {"k": 2, "x": 1}], "b": 1})",
     R"({"_id": 1, "a": [{"k": 2, "x": 1}]})"},
    {"hesaplanan alan", R"({"kopya": "$a"})", R"({"_id": 1, "a": 4})", R"({"_id": 1, "kopya": 4})"},
};

TEST(Projeksiyon, Tablo) {
  for (const auto& d : kProjeksiyonlar) {
    SCOPED_TRACE(d.ad);
    auto p = Projeksiyon::Derle(belge(d.projeksiyon));
    ASSERT_TRUE(p) << p.error().mesaj;
    EXPECT_EQ(p->uygula(belge(d.belge)), belge(d.beklenen));
  }
}

struct ProjeksiyonHatasi {
  const char* ad;
  const char* projeksiyon;
  const char* mesaj;
  int kod;
};

const ProjeksiyonHatasi kProjeksiyonHatalari[] = {
    {"dahil sonra haric", R"({"a": 1, "b": 0})", "Cannot do exclusion on field b in inclusion projection", 31254},
    {"haric sonra dahil", R"({"a": 0, "b": 1})", "Cannot do inclusion on field b in exclusion projection", 31253},
    {"yol cakismasi", R"({"a": 1, "a.b": 1})", "Path collision at a.b", 31250},
    {"dolar alan", R"({"$a": 1})", "FieldPath field names may not start with '$'.", 16410},
    {"konumsal", R"({"a.$": 1})", "FieldPath field names may not start with '$'.", 16410},
    {"ic $elemMatch", R"({"a.b": {"$elemMatch": {"k": 1}}})", "Cannot use $elemMatch projection on a nested field.",
     31275},
};

TEST(Projeksiyon, Hatalar) {
  for (const auto& d : kProjeksiyonHatalari) {
    SCOPED_TRACE(d.ad);
    auto p = Projeksiyon::Derle(belge(d.projeksiyon));
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().mongoKodu, d.kod);
    EXPECT_EQ(p.error().mesaj.rfind(d.mesaj, 0), 0u) << p.error().mesaj;
  }
}

TEST(BelgeDogrula, BoyutBsonIleAyni) {
  // {"a": 1} is 4 + (1 + 2 + 4) + 1 = 12 bytes of BSON.
  auto r = belgeDogrula(belge(R"({"a": 1})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 12u);
  // Every type once: 5 + key bytes + values.
  NorvelMap tum{{"n", nullptr},
                {"b", true},
                {"i", std::int32_t{1}},
                {"l", std::int64_t{1}},
                {"d", 1.0},
                {"s", "abc"},
                {"o", norvel::ObjectId{}},
                {"t", norvel::NorvelTarih{0}},
                {"c", norvel::NorvelSaat{0, 0}},
                {"x", norvel::NorvelIkili{0, "xy"}},
                {"r", norvel::NorvelRegex{"a", "i"}},
                {"y", NorvelListe{1, 2}},
                {"m", NorvelMap{{"k", 1}}}};
  const std::size_t beklenen = 5 + 13 * 3 + 0 + 1 + 4 + 8 + 8 + (4 + 4) + 12 + 8 + 8 + (4 + 1 + 2) + (2 + 2) +
                               (5 + 2 * (3 + 4)) + (5 + 3 + 4);
  auto t = belgeDogrula(tum);
  ASSERT_TRUE(t) << t.error().mesaj;
  EXPECT_EQ(*t, beklenen);
}

TEST(BelgeDogrula, Sinirlar) {
  struct Durum {
    const char* ad;
    NorvelMap belge;
    DepoKod kod;
    int mongoKodu;
    const char* mesaj;
  };
  auto derin = [](int n) {
    NorvelDeger d = 1;
    for (int i = 0; i < n; ++i) d = NorvelMap{{"a", std::move(d)}};
    return *d.map();
  };
  auto derinDizi = [](int n) {
    NorvelDeger d = 1;
    for (int i = 0; i < n; ++i) d = NorvelListe{std::move(d)};
    return NorvelMap{{"a", std::move(d)}};
  };
  const Durum kDurumlar[] = {
      {"16 MiB ustu", NorvelMap{{"s", std::string(kAzamiBelgeBoyutu, 'x')}}, DepoKod::sinir, 10334, "BSONObj size: "},
      {"101 seviye belge", derin(102), DepoKod::sinir, 15, "Document exceeds maximum nesting depth of 100"},
      {"101 seviye dizi", derinDizi(101), DepoKod::sinir, 15, "Document exceeds maximum nesting depth of 100"},
      {"_id dizi", NorvelMap{{"_id", NorvelListe{1}}}, DepoKod::gecersiz, 53, "The '_id' value cannot be of type array"},
      {"_id icinde dolar", NorvelMap{{"_id", NorvelMap{{"b", 1}, {"$a", 1}}}}, DepoKod::gecersiz, 53,
       "_id fields may not contain '$'-prefixed fields: $a is not valid for storage."},
      {"anahtarda sifir bayt", NorvelMap{{"a", NorvelMap{{std::string("k\0z", 3), 1}}}}, DepoKod::gecersiz, 2,
       "Document field names cannot contain embedded null bytes"},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    auto r = belgeDogrula(d.belge);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kod, d.kod);
    EXPECT_EQ(r.error().mongoKodu, d.mongoKodu);
    EXPECT_EQ(r.error().mesaj.rfind(d.mesaj, 0), 0u) << r.error().mesaj;
  }
  // The limits themselves pass: 100 levels, and a derinlik-100 array.
  EXPECT_TRUE(belgeDogrula(derin(101)));
  EXPECT_TRUE(belgeDogrula(derinDizi(100)));
  EXPECT_TRUE(belgeDogrula(NorvelMap{{"ic", NorvelMap{{"$x", 1}}}}));
  // "$"-prefixed names are stored at the top level too; only a replacement
  // document refuses them there, where they would read as operators.
  EXPECT_TRUE(belgeDogrula(NorvelMap{{"_id", 1}, {"$a", 1}}));
  EXPECT_TRUE(yerineDogrula(NorvelMap{{"_id", 1}, {"a", NorvelMap{{"$b", 1}}}, {"c.d", 1}}));
  auto yerine = yerineDogrula(NorvelMap{{"_id", 1}, {"$a", 1}});
  ASSERT_FALSE(yerine);
  EXPECT_EQ(yerine.error().mongoKodu, 52);
  EXPECT_EQ(yerine.error().mesaj.rfind("The dollar ($) prefixed field '$a' in '$a' is not allowed", 0), 0u);
  EXPECT_TRUE(belgeDogrula(NorvelMap{{"s", std::string(kAzamiBelgeBoyutu - 100, 'x')}}));
}

}  // namespace
}  // namespace depo
