#include "depo/toplama/boru_hatti.h"

#include <gtest/gtest.h>

#include <string>

#include "depo/depo.h"
#include "depo/sorgu/eslestirici.h"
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
using test::deger;

using Sonuc = Expected<std::vector<NorvelMap>>;

// Runs a pipeline the way storage does: the leading $match filter first,
// then the remaining stages over what passed.
Sonuc calistir(const NorvelListe& belgeler, const NorvelListe& asamalar) {
  auto hat = BoruHatti::Derle(asamalar);
  if (!hat) return hat.error();
  auto filtre = Eslestirici::Derle(hat->baslangicFiltresi());
  if (!filtre) return filtre.error();
  std::size_t i = 0;
  BelgeKaynagi kaynak = [&]() -> Expected<std::optional<NorvelMap>> {
    while (i < belgeler.size()) {
      const NorvelMap& b = *belgeler[i++].map();
      if (filtre->eslesir(b)) return std::optional<NorvelMap>(b);
    }
    return std::optional<NorvelMap>();
  };
  return hat->calistir(kaynak);
}

std::string yaz(const std::vector<NorvelMap>& belgeler) {
  NorvelListe l(belgeler.begin(), belgeler.end());
  return norvel::JsonYaz(NorvelDeger(std::move(l)));
}

// One row: documents in, stages, and either the documents out (in order,
// with their field order and value types) or the error.
struct Durum {
  const char* ad;
  const char* girdi;
  const char* boru;
  const char* beklenen;  // nullptr: an error is expected
  const char* hata = nullptr;
  int kod = 0;
};

void tabloyuCalistir(const Durum* ilk, const Durum* son) {
  for (const Durum* d = ilk; d != son; ++d) {
    SCOPED_TRACE(d->ad);
    const NorvelDeger girdi = deger(d->girdi);
    const NorvelDeger boru = deger(d->boru);
    Sonuc r = calistir(*girdi.liste(), *boru.liste());
    if (d->beklenen == nullptr) {
      ASSERT_FALSE(r) << "hata bekleniyordu, sonuc: " << yaz(*r);
      EXPECT_EQ(r.error().mesaj, d->hata);
      EXPECT_EQ(r.error().mongoKodu, d->kod);
      continue;
    }
    ASSERT_TRUE(r) << r.error().mesaj;
    const NorvelDeger beklenen = deger(d->beklenen);
    const NorvelListe alinan(r->begin(), r->end());
    EXPECT_EQ(NorvelDeger(alinan), beklenen) << "sonuc: " << yaz(*r);
  }
}

constexpr const char* kKayitlar = R"([{"_id": 1, "tur": "hesap", "tutar": 10, "etiket": ["a", "b"]},
                                       {"_id": 2, "tur": "fatura", "tutar": 5.5},
                                       {"_id": 3, "tur": "hesap", "tutar": 2147483647},
                                       {"_id": 4, "tutar": null}])";

constexpr Durum kTemel[] = {
    {"bos boru hatti", R"([{"a": 1}, {"b": 2}])", "[]", R"([{"a": 1}, {"b": 2}])"},
    {"match sonra project", kKayitlar, R"([{"$match": {"tur": "hesap"}}, {"$project": {"tutar": 1}}])",
     R"([{"_id": 1, "tutar": 10}, {"_id": 3, "tutar": 2147483647}])"},
    {"ortadaki match", kKayitlar, R"([{"$project": {"tur": 1}}, {"$match": {"tur": "fatura"}}])",
     R"([{"_id": 2, "tur": "fatura"}])"},
    {"durum ozeti tur sayilari", kKayitlar,
     R"([{"$match": {"_silindi": {"$ne": true}}},
         {"$group": {"_id": "$tur", "sayi": {"$sum": 1}}},
         {"$sort": {"_id": 1}}])",
     R"([{"_id": null, "sayi": 1}, {"_id": "fatura", "sayi": 1}, {"_id": "hesap", "sayi": 2}])"},
    {"skip limit", kKayitlar, R"([{"$skip": 1}, {"$limit": 2}, {"$project": {"_id": 1}}])",
     R"([{"_id": 2}, {"_id": 3}])"},
    {"limit girdiden buyuk", R"([{"a": 1}])", R"([{"$limit": 5}])", R"([{"a": 1}])"},
    {"count", kKayitlar, R"([{"$count": "n"}])", R"([{"n": 4}])"},
    {"count bos girdi", "[]", R"([{"$count": "n"}])", "[]"},
    {"replaceRoot", R"([{"_id": 1, "ic": {"x": 1}}])", R"([{"$replaceRoot": {"newRoot": "$ic"}}])",
     R"([{"x": 1}])"},
    {"replaceWith mergeObjects", R"([{"_id": 1, "ic": {"x": 1}}])",
     R"([{"$replaceWith": {"$mergeObjects": [{"_id": "$_id"}, "$ic"]}}])", R"([{"_id": 1, "x": 1}])"},
};

TEST(BoruHatti, Temel) { tabloyuCalistir(std::begin(kTemel), std::end(kTemel)); }

constexpr Durum kProjeksiyon[] = {
    {"dahil etme belge sirasini korur", R"([{"_id": 1, "b": 2, "a": 1, "c": 3}])", R"([{"$project": {"a": 1, "b": 1}}])",
     R"([{"_id": 1, "b": 2, "a": 1}])"},
    {"_id disarida", R"([{"_id": 1, "a": 1, "b": 2}])", R"([{"$project": {"a": 1, "_id": 0}}])", R"([{"a": 1}])"},
    {"haric tutma", R"([{"_id": 1, "b": 2, "a": 1, "c": 3}])", R"([{"$project": {"c": 0}}])",
     R"([{"_id": 1, "b": 2, "a": 1}])"},
    {"yalniz _id sifir haric tutmadir", R"([{"_id": 1, "a": 1}])", R"([{"$project": {"_id": 0}}])", R"([{"a": 1}])"},
    {"hesaplanan alan dahil edilenlerden sonra", R"([{"_id": 1, "b": 2, "a": 1}])",
     R"([{"$project": {"toplam": {"$add": ["$a", "$b"]}, "a": 1}}])", R"([{"_id": 1, "a": 1, "toplam": 3}])"},
    {"duz metin sabit deger", R"([{"_id": 1}])", R"([{"$project": {"x": "sabit", "_id": 0}}])", R"([{"x": "sabit"}])"},
    {"dizi icinde dahil etme", R"([{"_id": 1, "a": [{"b": 1, "c": 2}, 5, {"c": 3}]}])",
     R"([{"$project": {"a.b": 1}}])", R"([{"_id": 1, "a": [{"b": 1}, {}]}])"},
    {"ic ice bicim noktali ile ayni", R"([{"_id": 1, "a": [{"b": 1, "c": 2}, 5, {"c": 3}]}])",
     R"([{"$project": {"a": {"b": 1}}}])", R"([{"_id": 1, "a": [{"b": 1}, {}]}])"},
    {"dizi icinde haric skalerleri korur", R"([{"_id": 1, "a": [{"b": 1, "c": 2}, 5, {"c": 3}]}])",
     R"([{"$project": {"a.c": 0}}])", R"([{"_id": 1, "a": [{"b": 1}, 5, {}]}])"},
    {"skaler ustune ic ice hesap", R"([{"_id": 1, "a": 5}])", R"([{"$project": {"a.b": {"$literal": 1}}}])",
     R"([{"_id": 1, "a": {"b": 1}}])"},
    {"dizi ogelerine hesap", R"([{"_id": 1, "a": [{"x": 1}, {"x": 2}]}])", R"([{"$project": {"a.y": "$_id"}}])",
     R"([{"_id": 1, "a": [{"y": 1}, {"y": 1}]}])"},
    {"REMOVE alani birakir", R"([{"_id": 1, "a": 1, "b": 2}])", R"([{"$project": {"a": 1, "b": "$$REMOVE"}}])",
     R"([{"_id": 1, "a": 1}])"},
    {"addFields yerinde gunceller ve ekler", R"([{"_id": 1, "a": {"b": 1}, "c": 2}])",
     R"([{"$addFields": {"c": 3, "a.d": 4, "e": "$a.b"}}])", R"([{"_id": 1, "a": {"b": 1, "d": 4}, "c": 3, "e": 1}])"},
    {"addFields ic ice nesne birlesir", R"([{"_id": 1, "a": {"b": 1}, "c": 2}])",
     R"([{"$addFields": {"a": {"x": "$c"}}}])", R"([{"_id": 1, "a": {"b": 1, "x": 2}, "c": 2}])"},
    {"addFields ROOT girdiyi gorur", R"([{"_id": 1, "a": 1}])", R"([{"$addFields": {"a": 2, "b": "$a"}}])",
     R"([{"_id": 1, "a": 2, "b": 1}])"},
    {"set REMOVE siler", R"([{"_id": 1, "a": {"b": 1}, "c": 2}])", R"([{"$set": {"c": "$$REMOVE"}}])",
     R"([{"_id": 1, "a": {"b": 1}}])"},
    {"unset dizi", R"([{"_id": 1, "a": {"b": 1}, "c": 2}])", R"([{"$unset": ["c", "a.b"]}])",
     R"([{"_id": 1, "a": {}}])"},
    {"unset metin", R"([{"_id": 1, "a": {"b": 1}, "c": 2}])", R"([{"$unset": "a"}])", R"([{"_id": 1, "c": 2}])"},
};

TEST(BoruHatti, Projeksiyon) { tabloyuCalistir(std::begin(kProjeksiyon), std::end(kProjeksiyon)); }

constexpr Durum kGruplama[] = {
    {"1 ve 1.0 ayni grup ilk anahtar kalir", R"([{"k": 1}, {"k": 1.0}, {"k": "1"}])",
     R"([{"$group": {"_id": "$k", "n": {"$count": {}}}}])", R"([{"_id": 1, "n": 2}, {"_id": "1", "n": 1}])"},
    {"ilk gorulme sirasi", R"([{"k": "b"}, {"k": "a"}, {"k": "b"}])", R"([{"$group": {"_id": "$k", "n": {"$sum": 1}}}])",
     R"([{"_id": "b", "n": 2}, {"_id": "a", "n": 1}])"},
    {"belge anahtar", R"([{"y": 2024, "m": 1, "t": 5}, {"y": 2024, "m": 1, "t": 7}, {"y": 2024, "m": 2, "t": 1}])",
     R"([{"$group": {"_id": {"y": "$y", "m": "$m"}, "t": {"$sum": "$t"}}}])",
     R"([{"_id": {"y": 2024, "m": 1}, "t": 12}, {"_id": {"y": 2024, "m": 2}, "t": 1}])"},
    {"tum birikimler", kKayitlar,
     R"([{"$group": {"_id": null, "toplam": {"$sum": "$tutar"}, "ort": {"$avg": "$tutar"},
                     "enk": {"$min": "$tutar"}, "enb": {"$max": "$tutar"}, "ilk": {"$first": "$tur"},
                     "son": {"$last": "$tur"}, "turler": {"$push": "$tur"}, "kume": {"$addToSet": "$tur"},
                     "n": {"$count": {}}}}])",
     R"([{"_id": null, "toplam": 2147483662.5, "ort": 715827887.5, "enk": 5.5, "enb": 2147483647,
          "ilk": "hesap", "son": null, "turler": ["hesap", "fatura", "hesap"], "kume": ["hesap", "fatura"],
          "n": 4}])"},
    {"sum int32 tasmasi int64", R"([{"v": 2147483647}, {"v": 1}])",
     R"([{"$group": {"_id": null, "s": {"$sum": "$v"}}}])", R"([{"_id": null, "s": 2147483648}])"},
    {"sum sayisiz sifir avg null max null", R"([{"v": "x", "w": null}, {"v": null}])",
     R"([{"$group": {"_id": null, "s": {"$sum": "$v"}, "o": {"$avg": "$v"}, "m": {"$max": "$w"}, "k": {"$min": "$v"}}}])",
     R"([{"_id": null, "s": 0, "o": null, "m": null, "k": "x"}])"},
    {"addToSet sayisal esitlik", R"([{"v": 1}, {"v": 1.0}, {"v": [1]}, {"v": [1.0]}])",
     R"([{"$group": {"_id": null, "k": {"$addToSet": "$v"}}}])", R"([{"_id": null, "k": [1, [1]]}])"},
    {"sortByCount", R"([{"t": "x"}, {"t": "y"}, {"t": "y"}, {"t": "z"}])", R"([{"$sortByCount": "$t"}])",
     R"([{"_id": "y", "count": 2}, {"_id": "x", "count": 1}, {"_id": "z", "count": 1}])"},
    {"bucket varsayilan ve cikti",
     R"([{"v": 1, "ad": "a"}, {"v": 12, "ad": "b"}, {"v": 15, "ad": "c"}, {"v": "x", "ad": "d"}, {"ad": "e"}])",
     R"([{"$bucket": {"groupBy": "$v", "boundaries": [0, 10, 20], "default": "diger",
                      "output": {"n": {"$sum": 1}, "adlar": {"$push": "$ad"}}}}])",
     R"([{"_id": 0, "n": 1, "adlar": ["a"]}, {"_id": 10, "n": 2, "adlar": ["b", "c"]},
         {"_id": "diger", "n": 2, "adlar": ["d", "e"]}])"},
    {"bucket ciktisiz sayar", R"([{"v": 3}, {"v": 25}, {"v": 29.5}])",
     R"([{"$bucket": {"groupBy": "$v", "boundaries": [0, 20, 30]}}])",
     R"([{"_id": 0, "count": 1}, {"_id": 20, "count": 2}])"},
};

TEST(BoruHatti, Gruplama) { tabloyuCalistir(std::begin(kGruplama), std::end(kGruplama)); }

constexpr Durum kSiralama[] = {
    {"iki anahtar", R"([{"a": 1, "b": 2}, {"a": 1, "b": 1}, {"a": 0, "b": 5}])", R"([{"$sort": {"a": 1, "b": -1}}])",
     R"([{"a": 0, "b": 5}, {"a": 1, "b": 2}, {"a": 1, "b": 1}])"},
    {"tur sirasi eksik once", R"([{"_id": 1, "v": "x"}, {"_id": 2, "v": 3}, {"_id": 3}, {"_id": 4, "v": null},
                                 {"_id": 5, "v": {"$date": 0}}])",
     R"([{"$sort": {"v": 1}}, {"$project": {"_id": 1}}])", R"([{"_id": 3}, {"_id": 4}, {"_id": 2}, {"_id": 1}, {"_id": 5}])"},
    {"dizi artan en kucuk", R"([{"_id": 1, "v": [5, 1]}, {"_id": 2, "v": 3}])",
     R"([{"$sort": {"v": 1}}, {"$project": {"_id": 1}}])", R"([{"_id": 1}, {"_id": 2}])"},
    {"dizi azalan en buyuk", R"([{"_id": 1, "v": [5, 1]}, {"_id": 2, "v": 3}])",
     R"([{"$sort": {"v": -1}}, {"$project": {"_id": 1}}])", R"([{"_id": 1}, {"_id": 2}])"},
    {"esitler girdi sirasinda", R"([{"_id": 1, "v": 1}, {"_id": 2, "v": 0}, {"_id": 3, "v": 1}, {"_id": 4, "v": 1}])",
     R"([{"$sort": {"v": -1}}])", R"([{"_id": 1, "v": 1}, {"_id": 3, "v": 1}, {"_id": 4, "v": 1}, {"_id": 2, "v": 0}])"},
    {"sort limit ilk k", R"([{"v": 5}, {"v": 1}, {"v": 9}, {"v": 1}, {"v": 7}, {"v": 0}, {"v": 1}, {"v": 8}])",
     R"([{"$sort": {"v": 1}}, {"$limit": 3}])", R"([{"v": 0}, {"v": 1}, {"v": 1}])"},
    {"sort limit esitlerde girdi sirasi", R"([{"_id": 1, "v": 2}, {"_id": 2, "v": 1}, {"_id": 3, "v": 1},
                                            {"_id": 4, "v": 1}, {"_id": 5, "v": 0}])",
     R"([{"$sort": {"v": 1}}, {"$limit": 3}, {"$project": {"_id": 1}}])", R"([{"_id": 5}, {"_id": 2}, {"_id": 3}])"},
    {"sort skip limit", R"([{"v": 5}, {"v": 1}, {"v": 9}, {"v": 3}, {"v": 7}])",
     R"([{"$sort": {"v": -1}}, {"$skip": 1}, {"$limit": 2}])", R"([{"v": 7}, {"v": 5}])"},
    {"ic ice alanla sirala", R"([{"a": {"b": 2}}, {"a": {"b": 1}}])", R"([{"$sort": {"a.b": 1}}])",
     R"([{"a": {"b": 1}}, {"a": {"b": 2}}])"},
};

TEST(BoruHatti, Siralama) { tabloyuCalistir(std::begin(kSiralama), std::end(kSiralama)); }

constexpr const char* kAcilacaklar =
    R"([{"_id": 1, "a": [1, 2]}, {"_id": 2, "a": []}, {"_id": 3, "a": null}, {"_id": 4}, {"_id": 5, "a": "x"}])";

constexpr Durum kUnwindFacet[] = {
    {"unwind metin bicimi", kAcilacaklar, R"([{"$unwind": "$a"}])",
     R"([{"_id": 1, "a": 1}, {"_id": 1, "a": 2}, {"_id": 5, "a": "x"}])"},
    {"unwind koru ve indeks", kAcilacaklar,
     R"([{"$unwind": {"path": "$a", "includeArrayIndex": "i", "preserveNullAndEmptyArrays": true}}])",
     R"([{"_id": 1, "a": 1, "i": {"$numberLong": "0"}}, {"_id": 1, "a": 2, "i": {"$numberLong": "1"}},
         {"_id": 2, "i": null}, {"_id": 3, "a": null, "i": null}, {"_id": 4, "i": null},
         {"_id": 5, "a": "x", "i": null}])"},
    {"unwind ic ice yol", R"([{"_id": 1, "s": {"k": [1, 2]}}])", R"([{"$unwind": "$s.k"}])",
     R"([{"_id": 1, "s": {"k": 1}}, {"_id": 1, "s": {"k": 2}}])"},
    {"facet iki alt boru", kKayitlar,
     R"([{"$facet": {"sayi": [{"$count": "n"}],
                     "son": [{"$sort": {"_id": -1}}, {"$limit": 1}, {"$project": {"_id": 1}}]}}])",
     R"([{"sayi": [{"n": 4}], "son": [{"_id": 4}]}])"},
    {"facet icindeki bastaki match calisir", kKayitlar,
     R"([{"$facet": {"hesaplar": [{"$match": {"tur": "hesap"}}, {"$count": "n"}]}}])",
     R"([{"hesaplar": [{"n": 2}]}])"},
    {"facet bos girdi", "[]", R"([{"$facet": {"a": [{"$limit": 1}]}}])", R"([{"a": []}])"},
};

TEST(BoruHatti, UnwindFacet) { tabloyuCalistir(std::begin(kUnwindFacet), std::end(kUnwindFacet)); }

constexpr Durum kHatalar[] = {
    {"nesne olmayan asama", "[]", "[5]", nullptr, "Each element of the 'pipeline' array must be an object", 14},
    {"iki anahtarli asama", "[]", R"([{"$match": {}, "$project": {"a": 1}}])", nullptr,
     "A pipeline stage definition object must contain exactly one field.", 40323},
    {"bos asama", "[]", "[{}]", nullptr, "A pipeline stage definition object must contain exactly one field.",
     40323},
    {"bilinmeyen asama", "[]", R"([{"$foo": {}}])", nullptr, "Unrecognized pipeline stage name: '$foo'", 40324},
    {"lookup reddedilir", "[]", R"([{"$lookup": {"from": "x"}}])", nullptr,
     "$lookup is not supported by the embedded store", 238},
    {"merge reddedilir", "[]", R"([{"$merge": "x"}])", nullptr, "$merge is not supported by the embedded store", 238},
    {"facet icinde lookup", "[]", R"([{"$facet": {"a": [{"$graphLookup": {}}]}}])", nullptr,
     "$graphLookup is not supported by the embedded store", 238},
    {"facet icinde facet", "[]", R"([{"$facet": {"a": [{"$facet": {"b": [{"$limit": 1}]}}]}}])", nullptr,
     "$facet is not allowed to be used within a $facet stage", 40600},
    {"project dahil sonra haric", "[]", R"([{"$project": {"a": 1, "b": 0}}])", nullptr,
     "Invalid $project :: caused by :: Cannot do exclusion on field b in inclusion projection", 31254},
    {"project haric sonra dahil", "[]", R"([{"$project": {"a": 0, "b.c": 1}}])", nullptr,
     "Invalid $project :: caused by :: Cannot do inclusion on field b.c in exclusion projection", 31253},
    {"project haric ve hesap", "[]", R"([{"$project": {"a": 0, "b": "$x"}}])", nullptr,
     "Invalid $project :: caused by :: Cannot use expression other than $meta in exclusion projection", 31252},
    {"project yol carpismasi", "[]", R"([{"$project": {"a": 1, "a.b": 1}}])", nullptr,
     "Invalid $project :: caused by :: Path collision at a.b", 31250},
    {"project bos", "[]", R"([{"$project": {}}])", nullptr,
     "Invalid $project :: caused by :: projection definition must have at least one field", 51272},
    {"project bilinmeyen ifade", "[]", R"([{"$project": {"a": {"$foo": 1}}}])", nullptr,
     "Invalid $project :: caused by :: Unrecognized expression '$foo'", 168},
    {"addFields bilinmeyen ifade", "[]", R"([{"$addFields": {"a": {"$foo": 1}}}])", nullptr,
     "Invalid $addFields :: caused by :: Unrecognized expression '$foo'", 168},
    {"group _id yok", "[]", R"([{"$group": {"n": {"$sum": 1}}}])", nullptr,
     "a group definition must include an _id", 15955},
    {"bilinmeyen birikim", "[]", R"([{"$group": {"_id": null, "n": {"$foo": 1}}}])", nullptr,
     "unknown group operator '$foo'", 15952},
    {"noktali grup alani", "[]", R"([{"$group": {"_id": null, "a.b": {"$sum": 1}}}])", nullptr,
     "The field name 'a.b' cannot contain '.'", 40235},
    {"birikim dizi argumani", "[]", R"([{"$group": {"_id": null, "s": {"$sum": [1, 2]}}}])", nullptr,
     "The $sum accumulator is a unary operator", 40237},
    {"sort yonu", "[]", R"([{"$sort": {"a": 2}}])", nullptr,
     "$sort key ordering must be 1 (for ascending) or -1 (for descending)", 15975},
    {"limit sifir", "[]", R"([{"$limit": 0}])", nullptr, "the limit must be positive", 15958},
    {"skip negatif", "[]", R"([{"$skip": -1}])", nullptr, "Argument to $skip cannot be negative", 15956},
    {"limit NaN", "[]", R"([{"$limit": {"$numberDouble": "NaN"}}])", nullptr, "the limit must be positive", 15958},
    {"count dolarli", "[]", R"([{"$count": "$n"}])", nullptr, "the count field cannot be a $-prefixed path", 40158},
    {"unwind dolarsiz yol", "[]", R"([{"$unwind": "a"}])", nullptr,
     "path option to $unwind stage should be prefixed with a '$': a", 28818},
    {"match nesne degil", "[]", R"([{"$match": 1}])", nullptr, "the match filter must be an expression in an object",
     15959},
    {"replaceRoot nesne olmayan sonuc", R"([{"_id": 1, "a": 5}])", R"([{"$replaceRoot": {"newRoot": "$a"}}])", nullptr,
     R"('newRoot' expression must evaluate to an object, but resulting value was: 5. Type of resulting value: 'int'. Input document: {"_id":1,"a":5})",
     40228},
    {"bucket sirasiz sinirlar", "[]", R"([{"$bucket": {"groupBy": "$v", "boundaries": [10, 0]}}])", nullptr,
     "The 'boundaries' option to $bucket must be sorted in ascending order, but elements 0 and 1 are not in "
     "ascending order (10 is not less than 0).",
     40194},
    {"bucket karisik turler", "[]", R"([{"$bucket": {"groupBy": "$v", "boundaries": [0, "a"]}}])", nullptr,
     "All values in the the 'boundaries' option to $bucket must have the same type. Found conflicting types int and "
     "string.",
     40193},
    {"bucket varsayilan aralikta", "[]",
     R"([{"$bucket": {"groupBy": "$v", "boundaries": [0, 10], "default": 5}}])", nullptr,
     "The $bucket 'default' field must be less than the lowest boundary or greater than or equal to the highest "
     "boundary.",
     40199},
    {"bucket disarida varsayilansiz", R"([{"v": 10}])", R"([{"$bucket": {"groupBy": "$v", "boundaries": [0, 10]}}])",
     nullptr, "$switch could not find a matching branch for an input, and no default was specified.", 40066},
    {"group icinde calisma hatasi", R"([{"v": 1}])",
     R"([{"$group": {"_id": null, "s": {"$sum": {"$divide": ["$v", 0]}}}}])", nullptr, "can't $divide by zero", 2},
};

TEST(BoruHatti, Hatalar) { tabloyuCalistir(std::begin(kHatalar), std::end(kHatalar)); }

// Definitions deeper than any document could be refuse to compile rather
// than recurse without bound.
TEST(BoruHatti, DerinTanimlarReddedilir) {
  std::string uzunYol = "a";
  for (int i = 0; i < 300; ++i) uzunYol += ".a";
  NorvelMap icIce{{"x", std::int32_t{1}}};
  for (int i = 0; i < 300; ++i) icIce = NorvelMap{{"a", icIce}};
  const NorvelListe boru[] = {
      {NorvelMap{{"$project", NorvelMap{{uzunYol, std::int32_t{1}}}}}},
      {NorvelMap{{"$addFields", NorvelMap{{uzunYol, std::int32_t{1}}}}}},
      {NorvelMap{{"$project", icIce}}},
      {NorvelMap{{"$addFields", icIce}}},
      {NorvelMap{{"$group", NorvelMap{{"_id", icIce}}}}},
      {NorvelMap{{"$sort", NorvelMap{{uzunYol, std::int32_t{1}}}}}},
      {NorvelMap{{"$bucket", NorvelMap{{"groupBy", "$a"}, {"boundaries", NorvelListe{icIce, icIce}}}}}},
  };
  for (std::size_t i = 0; i < std::size(boru); ++i) {
    SCOPED_TRACE(i);
    auto hat = BoruHatti::Derle(boru[i]);
    ASSERT_FALSE(hat);
    EXPECT_EQ(hat.error().kod, DepoKod::sinir);
  }
}

TEST(BoruHatti, BaslangicFiltresi) {
  struct Satir {
    const char* ad;
    const char* boru;
    const char* filtre;
    std::size_t kalanBelge;  // documents calistir returns from the three inputs
  };
  constexpr Satir kSatirlar[] = {
      {"match yok", R"([{"$project": {"a": 1}}])", "{}", 3},
      {"tek match", R"([{"$match": {"a": 1}}])", R"({"a": 1})", 3},
      {"iki match and olur", R"([{"$match": {"a": 1}}, {"$match": {"b": 2}}, {"$limit": 2}])",
       R"({"$and": [{"a": 1}, {"b": 2}]})", 2},
      {"aradaki match hatta kalir", R"([{"$match": {"a": 1}}, {"$limit": 5}, {"$match": {"a": 2}}])", R"({"a": 1})",
       1},
  };
  const NorvelListe girdi = *deger(R"([{"a": 1}, {"a": 2}, {"a": 3}])").liste();
  for (const auto& s : kSatirlar) {
    SCOPED_TRACE(s.ad);
    auto hat = BoruHatti::Derle(*deger(s.boru).liste());
    ASSERT_TRUE(hat) << hat.error().mesaj;
    EXPECT_EQ(NorvelDeger(hat->baslangicFiltresi()), deger(s.filtre));
    // calistir leaves the leading filter to storage: here nothing applies it.
    std::size_t i = 0;
    auto r = hat->calistir([&]() -> Expected<std::optional<NorvelMap>> {
      if (i == girdi.size()) return std::optional<NorvelMap>();
      return std::optional<NorvelMap>(*girdi[i++].map());
    });
    ASSERT_TRUE(r) << r.error().mesaj;
    EXPECT_EQ(r->size(), s.kalanBelge);
  }
}

// Streaming stages pass documents on one at a time: over an endless source,
// $limit ends the run after pulling only what it needs.
TEST(BoruHatti, AkanAsamalarGirdiyiBiriktirmez) {
  auto hat = BoruHatti::Derle(*deger(R"([{"$addFields": {"j": "$i"}}, {"$unwind": "$l"},
                                         {"$match": {"i": {"$gte": 1}}}, {"$project": {"l": 0}}, {"$limit": 3}])")
                                   .liste());
  ASSERT_TRUE(hat) << hat.error().mesaj;
  std::int32_t cekilen = 0;
  auto r = hat->calistir([&]() -> Expected<std::optional<NorvelMap>> {
    const std::int32_t i = cekilen++;
    return std::optional<NorvelMap>(NorvelMap{{"i", i}, {"l", NorvelListe{i, i}}});
  });
  ASSERT_TRUE(r) << r.error().mesaj;
  EXPECT_EQ(NorvelDeger(NorvelListe(r->begin(), r->end())),
            deger(R"([{"i": 1, "j": 1}, {"i": 1, "j": 1}, {"i": 2, "j": 2}])"));
  EXPECT_EQ(cekilen, 3);
}

TEST(BoruHatti, KaynakHatasiIletilir) {
  auto hat = BoruHatti::Derle(*deger(R"([{"$sort": {"a": 1}}])").liste());
  ASSERT_TRUE(hat);
  auto r = hat->calistir([]() -> Expected<std::optional<NorvelMap>> {
    return DepoHata{DepoKod::baglanti, 6, "disk okunamadi"};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().mesaj, "disk okunamadi");
}

// Blocking stages hold at most kBloklayanAsamaSiniri bytes; $sort before
// $limit holds only the documents that can reach the output.
TEST(BoruHatti, BellekSiniri) {
  constexpr std::int32_t kBelgeSayisi = 110;  // 110 documents of 1 MiB: past the 100 MiB limit
  const std::string buyuk(1024 * 1024, 'x');
  struct Satir {
    const char* ad;
    const char* boru;
    const char* hata;  // nullptr: succeeds
    int kod;
  };
  constexpr Satir kSatirlar[] = {
      {"group", R"([{"$group": {"_id": null, "h": {"$push": "$$ROOT"}}}])",
       "Exceeded memory limit for $group, but didn't allow external sort. Pass allowDiskUse:true to opt in.", 292},
      {"sort", R"([{"$sort": {"i": 1}}])",
       "Exceeded memory limit for $sort, but didn't allow external sort. Pass allowDiskUse:true to opt in.", 292},
      {"bucket", R"([{"$bucket": {"groupBy": "$i", "boundaries": [0, 1000], "output": {"h": {"$push": "$s"}}}}])",
       "Exceeded memory limit for $bucket, but didn't allow external sort. Pass allowDiskUse:true to opt in.", 292},
      {"sortByCount", R"([{"$sortByCount": {"$concat": ["$s", {"$toString": "$i"}]}}])",
       "Exceeded memory limit for $sortByCount, but didn't allow external sort. Pass allowDiskUse:true to opt in.",
       292},
      {"facet", R"([{"$facet": {"a": [{"$limit": 1}]}}])",
       "Exceeded memory limit for $facet, but didn't allow external sort. Pass allowDiskUse:true to opt in.", 292},
      {"sonuc", "[]", "aggregation result exceeds maximum size (104857600 bytes)", 16389},
      {"sort limit sinirli bellek", R"([{"$sort": {"i": -1}}, {"$limit": 2}, {"$project": {"i": 1, "_id": 0}}])",
       nullptr, 0},
      {"group sayac kucuk", R"([{"$group": {"_id": null, "n": {"$sum": 1}}}])", nullptr, 0},
  };
  for (const auto& s : kSatirlar) {
    SCOPED_TRACE(s.ad);
    auto hat = BoruHatti::Derle(*deger(s.boru).liste());
    ASSERT_TRUE(hat) << hat.error().mesaj;
    std::int32_t i = 0;
    auto r = hat->calistir([&]() -> Expected<std::optional<NorvelMap>> {
      if (i == kBelgeSayisi) return std::optional<NorvelMap>();
      const std::int32_t n = i++;
      return std::optional<NorvelMap>(NorvelMap{{"i", n}, {"s", buyuk}});
    });
    if (s.hata == nullptr) {
      ASSERT_TRUE(r) << r.error().mesaj;
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mesaj, s.hata);
    EXPECT_EQ(r.error().mongoKodu, s.kod);
    EXPECT_EQ(r.error().kod, DepoKod::sinir);
  }
}

TEST(BoruHatti, SortLimitSonucu) {
  auto hat = BoruHatti::Derle(*deger(R"([{"$sort": {"i": -1}}, {"$limit": 2}, {"$project": {"i": 1, "_id": 0}}])").liste());
  ASSERT_TRUE(hat);
  std::int32_t i = 0;
  auto r = hat->calistir([&]() -> Expected<std::optional<NorvelMap>> {
    if (i == 1000) return std::optional<NorvelMap>();
    const std::int32_t n = (i++ * 7919) % 1000;  // every value once, out of order
    return std::optional<NorvelMap>(NorvelMap{{"i", n}});
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(NorvelDeger(NorvelListe(r->begin(), r->end())), deger(R"([{"i": 999}, {"i": 998}])"));
}

}  // namespace
}  // namespace depo
