// The grouping plan on stored bytes against the general plan: the same
// documents, the same pipeline, byte for byte the same result (types, field
// order and order of groups included), or the same error.

#include "depo/toplama/boru_hatti.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "depo/sorgu/eslestirici.h"
#include "depo/sorgu/test_json.h"
#include "norvel_map/bson.h"
#include "norvel_map/json.h"

namespace depo {
namespace {

using norvel::NorvelDeger;
using norvel::NorvelListe;
using norvel::NorvelMap;

using Sonuc = Expected<std::vector<NorvelMap>>;

// Gives the form in which two results are compared. An error becomes its `mongoKodu` and message,
// so both have to agree for two failures to count as equal. A success becomes the BSON of its
// documents end to end. BSON carries the type of a value and the order of fields, and joining
// documents in result order makes a different order of groups show up as different bytes. No
// documents at all give an empty string.
std::string bsonlar(const Sonuc& s) {
  if (!s) return "error " + std::to_string(s.error().mongoKodu) + ": " + s.error().mesaj;
  std::string c;
  for (const auto& b : *s) c += norvel::BsonYaz(b);
  return c;
}

// The readable twin of bsonlar, for failure messages and for expectations written as text. The
// error text is built the same way in both.
std::string jsonlar(const Sonuc& s) {
  if (!s) return "error " + std::to_string(s.error().mongoKodu) + ": " + s.error().mesaj;
  NorvelListe l(s->begin(), s->end());
  return norvel::JsonYaz(NorvelDeger(std::move(l)));
}

// The general plan, as storage runs it: every document decoded, matched by
// the leading filter, then all stages.
Sonuc genel(const BoruHatti& hat, const std::vector<std::string>& belgeler) {
  // The leading filter is not among the stages that calistir applies to what the source yields, so
  // the source has to apply it. hizli compiles the same filter for the documents handed back to
  // it.
  auto filtre = Eslestirici::Derle(hat.baslangicFiltresi());
  if (!filtre) return filtre.error();
  // The position lives outside the lambda and is captured by reference, so a later call goes on
  // after the last document read instead of starting over.
  std::size_t i = 0;
  // A pull source: one call yields the next matching document, skipping those that don't match, or
  // an error if bytes can't be decoded. Undecodable bytes get code 1 with the decoder's message,
  // the same error hizli builds, so both plans can be compared on them.
  BelgeKaynagi kaynak = [&]() -> Expected<std::optional<NorvelMap>> {
    while (i < belgeler.size()) {
      auto b = norvel::BsonOku(belgeler[i++]);
      if (!b) return DepoHata{DepoKod::ic, 1, b.error().mesaj};
      if (filtre->eslesir(*b)) return std::optional<NorvelMap>(std::move(*b));
    }
    // An empty optional means the end of the input, as opposed to an error.
    return std::optional<NorvelMap>();
  };
  return hat.calistir(kaynak);
}

// The plan on stored bytes, with the caller's part for the documents it
// hands back. `baytlardan`: how many it decided itself.
Sonuc hizli(const BoruHatti& hat, const std::vector<std::string>& belgeler, std::int64_t& baytlardan) {
  // A plan gathers groups as documents are added, so a new one is taken for this run. Asking for a
  // plan where there is none becomes an ordinary error here, which then shows up as a mismatch
  // with the general plan.
  auto plan = hat.bsonGrup();
  if (!plan) return DepoHata{DepoKod::ic, 1, "no plan on bytes"};
  auto filtre = Eslestirici::Derle(hat.baslangicFiltresi());
  if (!filtre) return filtre.error();
  for (const auto& b : belgeler) {
    // ekle has three outcomes. An error ends the run. True means the document is settled from its
    // bytes, whether it was counted or turned away by the filter. False means that nothing was
    // decided, and the caller must decode, filter and add the document itself.
    auto karar = plan->ekle(b);
    if (!karar) return karar.error();
    if (*karar) continue;
    auto cozulen = norvel::BsonOku(b);
    if (!cozulen) return DepoHata{DepoKod::ic, 1, cozulen.error().mesaj};
    // A document handed back has not passed the filter yet, so it must be matched here. Without
    // this, genelEkle would also group documents that the leading `$match` excludes.
    if (!filtre->eslesir(*cozulen)) continue;
    // Goes into the same plan, at this document's turn. Accumulators such as `$first`, `$last` and
    // `$push` depend on input order, so documents handed back can't be saved up and added after
    // the loop.
    auto e = plan->genelEkle(*cozulen);
    if (!e) return e.error();
  }
  // Set only once the whole input has gone through. On an earlier error the caller's value stays
  // as it was, which is why karsilastir looks at it only after a success.
  baytlardan = plan->baytlardanKarar();
  return plan->bitir();
}

// Turns a JSON array of documents into one BSON string per document, the stored form both plans
// take. The text must be an array holding nothing but documents, because the list and map pointers
// are followed without a check.
std::vector<std::string> bsonListesi(const char* json) {
  std::vector<std::string> c;
  // Kept in a named variable so that the value outlives the loop over its list. Calling liste() on
  // a temporary in the loop header could leave the loop with a pointer into a destroyed value.
  const NorvelDeger liste = test::deger(json);
  for (const auto& d : *liste.liste()) c.push_back(norvel::BsonYaz(*d.map()));
  return c;
}

BoruHatti derle(const char* boru) {
  const NorvelDeger asamalar = test::deger(boru);
  auto hat = BoruHatti::Derle(*asamalar.liste());
  // A helper that returns a value can't use ASSERT, so a refused pipeline is thrown; GoogleTest
  // reports the exception as a failure of the running test.
  if (!hat) throw std::runtime_error("pipeline refused: " + hat.error().mesaj);
  return std::move(*hat);
}

// Checks one pipeline over the documents; `enAzBaytlardan`: the documents
// the plan must decide on their bytes, so that a row cannot pass by sending
// everything down the general path.
void karsilastir(const BoruHatti& hat, const std::vector<std::string>& belgeler, std::int64_t enAzBaytlardan) {
  // Starts below every bound the tests pass, 0 included, so a count that was never written can't
  // satisfy the check.
  std::int64_t baytlardan = -1;
  const Sonuc beklenen = genel(hat, belgeler);
  const Sonuc bulunan = hizli(hat, belgeler, baytlardan);
  // The comparison is on BSON; the JSON is there to make a failure legible. The two JSON texts may
  // look alike when only a number's type differs.
  EXPECT_EQ(bsonlar(bulunan), bsonlar(beklenen)) << "on bytes: " << jsonlar(bulunan)
                                                 << "\ngeneral:  " << jsonlar(beklenen);
  if (bulunan) {
    EXPECT_GE(baytlardan, enAzBaytlardan);
  }
}

// Documents with everything that makes a sum, a key or a condition go
// wrong: each number type, overflows, decimals, NaN, non-numbers, missing
// and null fields, arrays and documents on the paths, a scalar where a path
// goes on, deleted and not.
constexpr const char* kBelgeler = R"([
  {"tur": "gelir", "_silindi": false, "veri": {"tutar": 5}},
  {"tur": "gelir", "veri": {"tutar": 2147483647}},
  {"tur": "gelir", "_silindi": true, "veri": {"tutar": 1000}},
  {"tur": "gider", "veri": {"tutar": 2.5}},
  {"tur": "gider", "veri": {"tutar": {"$numberLong": "9223372036854775807"}}},
  {"tur": "gider", "veri": {"tutar": 1}},
  {"tur": "ödeme", "veri": {"tutar": {"$numberDecimal": "0.1"}}},
  {"tur": "ödeme", "veri": {"tutar": 0.2}},
  {"tur": null, "veri": {"tutar": 3}},
  {"veri": {"tutar": 4}},
  {"tur": 1, "veri": {"tutar": "7"}},
  {"tur": 1.0, "veri": {"tutar": true}},
  {"tur": {"$numberLong": "1"}, "veri": {"tutar": null}},
  {"tur": "dizi", "veri": [{"tutar": 1}, {"tutar": 2}]},
  {"tur": ["a", "b"], "veri": {"tutar": 6}},
  {"tur": {"alt": 1}, "veri": {"tutar": 8}},
  {"tur": "skaler", "veri": 12},
  {"tur": "nan", "veri": {"tutar": {"$numberDouble": "NaN"}}},
  {"tur": "tarih", "veri": {"tutar": {"$date": 86400000}}, "_silindi": [true]},
  {"tur": "oid", "veri": {"tutar": {"$oid": "0123456789abcdef01234567"}}, "_silindi": "true"},
  {"tur": "gelir", "veri": {"tutar": -3, "diger": [1, 2]}, "_silindi": 1},
  {"tur": "bos", "veri": {}},
  {"tur": "sonsuz", "veri": {"tutar": {"$numberDouble": "Infinity"}}},
  {"tur": "sonsuz", "veri": {"tutar": {"$numberDouble": "-Infinity"}}},
  {"tur": {"$numberDouble": "NaN"}, "veri": {"tutar": 1}},
  {"tur": {"$numberDouble": "-0.0"}, "veri": {"tutar": 1}},
  {"tur": 0, "veri": {"tutar": 1}}
])";

// One pipeline run over kBelgeler, with a name for the failure trace and the least number of
// documents that must be settled from bytes.
struct Satir {
  const char* ad;
  const char* boru;
  // kBelgeler has 27 documents, so a bound of 18 leaves room for nine to be handed back, such as
  // those with arrays or documents on the paths read. The row whose condition reads `veri` itself
  // asks for just 1: that field is a document in 25 of them and an array in one, which leaves the
  // scalar 12. Adding or removing documents may mean adjusting these bounds.
  std::int64_t enAzBaytlardan;
};

// In the first row the group "gelir" takes 5, 2147483647 and -3. The 1000 is left out because its
// `_silindi` is true, while the number 1 is not equal to true and stays in. That gives n = 3 and t
// = 2147483649, two more than an int32 can hold, so the row also checks how the sum widens. The
// rows where nothing matches still ask for 18 decisions, which shows that documents rejected by
// the filter count as decided.
constexpr Satir kSatirlar[] = {
    {"the report", R"([{"$match": {"_silindi": {"$ne": true}}},
       {"$group": {"_id": "$tur", "n": {"$sum": 1}, "t": {"$sum": "$veri.tutar"}}}])", 18},
    {"no filter, every accumulator of a path",
     R"([{"$group": {"_id": "$tur", "a": {"$avg": "$veri.tutar"}, "mi": {"$min": "$veri.tutar"},
        "ma": {"$max": "$veri.tutar"}, "f": {"$first": "$veri.tutar"}, "l": {"$last": "$veri.tutar"},
        "p": {"$push": "$veri.tutar"}, "s": {"$addToSet": "$veri.tutar"}, "c": {"$count": {}}}}])", 18},
    {"constant key and constant sums", R"([{"$group": {"_id": null, "n": {"$sum": 2}, "x": {"$sum": 1.5},
       "t": {"$sum": "$veri.tutar"}}}])", 18},
    {"constant text key", R"([{"$group": {"_id": "hepsi", "t": {"$sum": "$veri.tutar"}}}])", 18},
    {"a key of several paths", R"([{"$group": {"_id": {"t": "$tur", "s": "$_silindi", "v": "$veri.tutar"},
       "n": {"$sum": 1}}}])", 18},
    {"a key of paths and literals", R"([{"$match": {"_silindi": {"$ne": true}}},
       {"$group": {"_id": {"k": "sabit", "t": "$tur", "b": 1, "z": null}, "t": {"$sum": "$veri.tutar"}}}])", 18},
    {"key inside a document", R"([{"$group": {"_id": "$veri.tutar", "n": {"$sum": 1}}}])", 18},
    {"equality on text", R"([{"$match": {"tur": "gelir"}}, {"$group": {"_id": null, "t": {"$sum": "$veri.tutar"}}}])",
     18},
    {"equality on numbers across types",
     R"([{"$match": {"tur": 1}}, {"$group": {"_id": "$tur", "n": {"$sum": 1}}}])", 18},
    {"null matches missing", R"([{"$match": {"tur": null}}, {"$group": {"_id": "$tur", "n": {"$sum": 1}}}])", 18},
    {"$ne null", R"([{"$match": {"tur": {"$ne": null}}}, {"$group": {"_id": "$tur", "n": {"$sum": 1}}}])", 18},
    {"ranges stay in their type bracket",
     R"([{"$match": {"_silindi": {"$gte": 0, "$lt": 5}}}, {"$group": {"_id": "$tur", "n": {"$sum": 1}}}])", 18},
    {"text range", R"([{"$match": {"tur": {"$gt": "g", "$lte": "ödeme"}}}, {"$group": {"_id": "$tur", "n": {"$sum": 1}}}])",
     18},
    {"null bounds", R"([{"$match": {"tur": {"$gte": null}}}, {"$group": {"_id": "$tur", "n": {"$sum": 1}}}])", 18},
    {"above null", R"([{"$match": {"tur": {"$gt": null}}}, {"$group": {"_id": "$tur", "n": {"$sum": 1}}}])", 18},
    {"$in of mixed scalars", R"([{"$match": {"tur": {"$in": ["gider", 1, "ödeme", {"$numberDouble": "NaN"}, 0.0]}}},
       {"$group": {"_id": "$tur", "t": {"$sum": "$veri.tutar"}}}])", 18},
    {"$in with null takes missing", R"([{"$match": {"tur": {"$in": [null, "gelir"]}}},
       {"$group": {"_id": "$tur", "n": {"$sum": 1}}}])", 18},
    {"$nin", R"([{"$match": {"_silindi": {"$nin": [true, 1]}}}, {"$group": {"_id": "$tur", "n": {"$sum": 1}}}])", 18},
    {"bool equality", R"([{"$match": {"_silindi": false}}, {"$group": {"_id": "$tur", "n": {"$sum": 1}}}])", 18},
    {"$and of conditions", R"([{"$match": {"$and": [{"tur": {"$ne": "gider"}}, {"_silindi": {"$ne": true}}]}},
       {"$group": {"_id": "$tur", "t": {"$sum": "$veri.tutar"}}}])", 18},
    {"two leading $match stages", R"([{"$match": {"tur": {"$ne": "gider"}}}, {"$match": {"_silindi": {"$ne": true}}},
       {"$group": {"_id": "$tur", "t": {"$sum": "$veri.tutar"}}}])", 18},
    {"stages after the group", R"([{"$group": {"_id": "$tur", "t": {"$sum": "$veri.tutar"}}},
       {"$sort": {"_id": -1}}, {"$project": {"t": 1}}, {"$limit": 5}])", 18},
    {"a path read twice", R"([{"$match": {"tur": {"$ne": "x"}}}, {"$group": {"_id": "$tur", "k": {"$first": "$tur"},
       "t": {"$sum": "$veri.tutar"}}}])", 18},
    {"NaN in a condition", R"([{"$match": {"tur": {"$ne": {"$numberDouble": "NaN"}}}},
       {"$group": {"_id": "$tur", "n": {"$sum": 1}}}])", 18},
    {"NaN against a range", R"([{"$match": {"tur": {"$gte": 0}}}, {"$group": {"_id": "$tur", "n": {"$sum": 1}}}])", 18},
    {"a document where a condition reads", R"([{"$match": {"veri": {"$ne": 1}}},
       {"$group": {"_id": "$tur", "n": {"$sum": 1}}}])", 1},
    {"$count", R"([{"$match": {"_silindi": {"$ne": true}}}, {"$count": "n"}])", 18},
    {"$count of nothing", R"([{"$match": {"tur": "yok"}}, {"$count": "n"}])", 18},
    {"$count then stages", R"([{"$count": "n"}, {"$project": {"m": "$n"}}])", 18},
    {"no document matches", R"([{"$match": {"tur": "yok"}}, {"$group": {"_id": "$tur", "n": {"$sum": 1}}}])", 18},
};

TEST(BsonGrup, GenelPlanlaAyniSonuc) {
  const auto belgeler = bsonListesi(kBelgeler);
  for (const auto& s : kSatirlar) {
    SCOPED_TRACE(s.ad);
    const BoruHatti hat = derle(s.boru);
    // Having a plan is part of what is tested here. ASSERT leaves the test function, so a row
    // without a plan also ends the rows after it.
    ASSERT_TRUE(hat.bsonGrup().has_value());
    karsilastir(hat, belgeler, s.enAzBaytlardan);
  }
}

// Amounts stored as decimals, beside doubles and integers: sums, means,
// extremes, keys that differ only in trailing zeros (one group, as values
// equal), conditions that compare a decimal with the other number types.
TEST(BsonGrup, OndalikTutarlarGenelPlanlaAyni) {
  // Nine documents whose `k` and amounts mix decimals with other types. `k` equals 1.5 in two
  // ways, as the decimal 1.50 and the double 1.5, so grouping by `k` must join them. In the same
  // way the amounts 1.0 and 1.00 share a group when the amount is the key.
  const auto belgeler = bsonListesi(R"([
    {"tur": "a", "k": {"$numberDecimal": "1.50"}, "veri": {"tutar": {"$numberDecimal": "0.10"}}},
    {"tur": "a", "k": 1.5, "veri": {"tutar": {"$numberDecimal": "19.99"}}},
    {"tur": "a", "k": 1, "veri": {"tutar": 0.5}},
    {"tur": "a", "k": {"$numberDecimal": "1.2"}, "veri": {"tutar": 2}},
    {"tur": "b", "k": {"$numberDecimal": "-0"}, "veri": {"tutar": {"$numberDecimal": "-0.00"}}},
    {"tur": "b", "k": {"$numberDecimal": "NaN"}, "veri": {"tutar": {"$numberDecimal": "1.0"}}},
    {"tur": "b", "k": 3, "veri": {"tutar": {"$numberDecimal": "1.00"}}},
    {"tur": "c", "k": {"$numberDecimal": "Infinity"}, "veri": {"tutar": {"$numberDecimal": "1E+3"}}},
    {"tur": "c", "k": "1.5", "veri": {"tutar": {"$numberDecimal": "NaN"}}}
  ])");
  // Equality with the decimal 1.5 takes the first two documents, and their amounts give 0.10 +
  // 19.99 = 20.09. The range from 1.2 up to but not including 3 also takes the decimal 1.2, for a
  // total of 22.09. It leaves out the number 3, NaN, Infinity and the text "1.5". The last
  // pipeline drops just the document with -0, because it equals 0.0, and counts 8.
  constexpr const char* kBorular[] = {
      R"([{"$group": {"_id": "$tur", "t": {"$sum": "$veri.tutar"}, "o": {"$avg": "$veri.tutar"},
          "mi": {"$min": "$veri.tutar"}, "ma": {"$max": "$veri.tutar"}, "n": {"$sum": 1}}}])",
      R"([{"$group": {"_id": "$veri.tutar", "n": {"$sum": 1}}}, {"$sort": {"_id": 1}}])",
      R"([{"$group": {"_id": "$k", "t": {"$sum": "$veri.tutar"}}}, {"$sort": {"_id": 1}}])",
      R"([{"$match": {"k": {"$numberDecimal": "1.5"}}}, {"$group": {"_id": null, "t": {"$sum": "$veri.tutar"}}}])",
      R"([{"$match": {"k": {"$gte": {"$numberDecimal": "1.2"}, "$lt": 3}}},
          {"$group": {"_id": "$tur", "t": {"$sum": "$veri.tutar"}}}])",
      R"([{"$match": {"k": {"$in": [{"$numberDecimal": "1.50"}, 3, {"$numberDecimal": "NaN"}]}}},
          {"$group": {"_id": "$tur", "n": {"$sum": 1}}}])",
      R"([{"$match": {"k": {"$ne": {"$numberDecimal": "0.0"}}}}, {"$count": "n"}])",
  };
  for (const char* b : kBorular) {
    SCOPED_TRACE(b);
    const BoruHatti hat = derle(b);
    ASSERT_TRUE(hat.bsonGrup().has_value());
    // Nine is the size of the set: no document may be handed back, so decimals have to be handled
    // on the bytes themselves.
    karsilastir(hat, belgeler, 9);
  }
}

// Pipelines the plan must leave to the general path: what it would read
// differently.
TEST(BsonGrup, OlmayanSekillerGenelYoldan) {
  // These cover computed or nested keys, whole-document variables, accumulator inputs that are
  // expressions, and conditions on dotted paths, lists, documents or regular expressions. There is
  // also a stage before the group and a pipeline with no group at all. A dotted path is refused in
  // `$match` but accepted as a group key or accumulator input, as the table above shows.
  constexpr const char* kBorular[] = {
      R"([{"$group": {"_id": {"$toUpper": "$tur"}, "n": {"$sum": 1}}}])",
      R"([{"$group": {"_id": {"t": {"u": "$tur"}}, "n": {"$sum": 1}}}])",
      R"([{"$group": {"_id": {"t": ["$tur"]}, "n": {"$sum": 1}}}])",
      R"([{"$group": {"_id": {"t": "$$ROOT"}, "n": {"$sum": 1}}}])",
      R"([{"$group": {"_id": "$tur", "n": {"$sum": {"$multiply": ["$veri.tutar", 2]}}}}])",
      R"([{"$group": {"_id": "$tur", "r": {"$push": "$$ROOT"}}}])",
      R"([{"$match": {"$or": [{"tur": "a"}, {"tur": "b"}]}}, {"$group": {"_id": "$tur"}}])",
      R"([{"$match": {"veri.tutar": 5}}, {"$group": {"_id": "$tur"}}])",
      R"([{"$match": {"tur": {"$in": ["a", {"$regularExpression": {"pattern": "^g", "options": ""}}]}}},
          {"$group": {"_id": "$tur"}}])",
      R"([{"$match": {"tur": {"$in": [["a"]]}}}, {"$group": {"_id": "$tur"}}])",
      R"([{"$match": {"tur": {"$exists": true}}}, {"$group": {"_id": "$tur"}}])",
      R"([{"$match": {"tur": {"$regularExpression": {"pattern": "^g", "options": ""}}}}, {"$group": {"_id": "$tur"}}])",
      R"([{"$match": {"veri": {"tutar": 5}}}, {"$group": {"_id": "$tur"}}])",
      R"([{"$match": {"tur": [1, 2]}}, {"$group": {"_id": "$tur"}}])",
      R"([{"$match": {"$expr": {"$eq": ["$tur", "a"]}}}, {"$group": {"_id": "$tur"}}])",
      R"([{"$skip": 0}, {"$group": {"_id": "$tur"}}])",
      R"([{"$project": {"tur": 1}}])",
  };
  for (const char* b : kBorular) {
    SCOPED_TRACE(b);
    // derle throws if a pipeline is refused, so this also shows that the shapes are valid for the
    // general path and merely have no plan on bytes.
    EXPECT_FALSE(derle(b).bsonGrup().has_value());
  }
}

// Bytes the decoder reads differently from a walk, built by hand: a key
// repeated (the decoder keeps the last value), an undefined value on a path
// (the decoder refuses it), a malformed string. The plan must hand each back.
std::string elemanlar(const NorvelMap& m) {
  // A BSON document is a four-byte length, its elements and a closing zero byte. Dropping four
  // bytes in front and one at the end leaves the bare elements, hence size minus 5; an empty
  // document, five bytes long, gives an empty string.
  std::string b = norvel::BsonYaz(m);
  return b.substr(4, b.size() - 5);
}
// The inverse of elemanlar: wraps raw elements into a document with a correct length. Element
// strings can be joined first, which is how a key gets to appear twice.
std::string belgeYap(const std::string& icerik) {
  std::string b(4, '\0');
  b += icerik;
  b.push_back('\0');
  // The length counts its own four bytes and the closing zero, so it is taken after both are in
  // place.
  const auto n = static_cast<std::uint32_t>(b.size());
  // Writes the length lowest byte first, as BSON requires, whatever the byte order of the machine.
  // A size of 300 becomes the bytes 44, 1, 0, 0.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((n >> (8 * i)) & 0xff);
  return b;
}

TEST(BsonGrup, KararVerilemeyenBaytlarGenelYoldan) {
  const BoruHatti hat = derle(R"([{"$match": {"_silindi": {"$ne": true}}},
      {"$group": {"_id": "$tur", "n": {"$sum": 1}, "t": {"$sum": "$veri.tutar"}}}])");
  // `tur` is "a" first and "b" last. A walk that stopped at the first match would group this under
  // "a", while the decoder gives "b".
  const std::string tekrar = belgeYap(elemanlar(test::belge(R"({"tur": "a", "veri": {"tutar": 1}})")) +
                                      elemanlar(test::belge(R"({"tur": "b"})")));
  // Builds an element by hand: type byte 3 for an embedded document, the key, its closing zero,
  // then the document. The zero is added as a separate string because a literal converted from a
  // char pointer ends at its first zero. A hex escape also swallows any hex digits after it, so a
  // key starting with a to f would need its literal split.
  const std::string icTekrar = belgeYap(
      elemanlar(test::belge(R"({"tur": "a"})")) + "\x03veri" + std::string(1, '\0') +
      belgeYap(elemanlar(test::belge(R"({"tutar": 1})")) + elemanlar(test::belge(R"({"tutar": 2})"))));
  // By the first `_silindi` the filter would drop this document, by the last one it would keep it.
  const std::string silindiTekrar = belgeYap(elemanlar(test::belge(R"({"_silindi": true, "tur": "a"})")) +
                                             elemanlar(test::belge(R"({"_silindi": false})")));
  // Type byte 6 is BSON's undefined. It has no value bytes, so the element ends with the zero of
  // its key.
  std::string tanimsiz = belgeYap(elemanlar(test::belge(R"({"tur": "a"})")) + "\x06veri" + std::string(1, '\0'));
  std::string kotuMetin = norvel::BsonYaz(test::belge(R"({"tur": "ab", "veri": {"tutar": 1}})"));
  // The byte 0xff can't occur in valid UTF-8. Overwriting one character in place keeps the string
  // and document lengths correct, so the text itself is the sole thing wrong.
  kotuMetin[kotuMetin.find("ab")] = static_cast<char>(0xff);
  std::string kotuBool = norvel::BsonYaz(test::belge(R"({"tur": "a", "_silindi": false})"));
  // The last byte closes the document and the one before it is the boolean's value, which may be 0
  // or 1. This holds as long as `_silindi` stays the last field.
  kotuBool[kotuBool.size() - 2] = 2;
  const std::string iyi = norvel::BsonYaz(test::belge(R"({"tur": "a", "veri": {"tutar": 10}})"));

  struct Durum {
    const char* ad;
    std::string belge;
  };
  const Durum kDurumlar[] = {{"repeated key", tekrar},     {"repeated key inside", icTekrar},
                             {"repeated filter key", silindiTekrar}, {"undefined on a path", tanimsiz},
                             {"invalid UTF-8", kotuMetin}, {"invalid boolean", kotuBool}};
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    // A new plan per case, so that neither the counter nor the groups carry over from the case
    // before.
    auto plan = hat.bsonGrup();
    ASSERT_TRUE(plan);
    auto karar = plan->ekle(d.belge);
    // Checks that the call did not fail; the next check reads the answer. Handing back is an
    // ordinary false, not an error.
    ASSERT_TRUE(karar);
    EXPECT_FALSE(*karar);
    EXPECT_EQ(plan->baytlardanKarar(), 0);
    // Nothing of a document handed back is counted.
    ASSERT_TRUE(plan->ekle(iyi));
    auto s = plan->bitir();
    ASSERT_TRUE(s);
    // The document handed back is not passed to genelEkle here, so just the good one may show. Had
    // the plan kept part of the repeated inner key, such as its first amount 1, the total for "a"
    // would be 11 instead of 10.
    EXPECT_EQ(jsonlar(s), R"([{"_id":"a","n":1,"t":10}])");
  }
  // The repeated keys decode to their last values, as the general plan
  // sees them.
  karsilastir(hat, {tekrar, icTekrar, silindiTekrar, iyi}, 1);
}

// A generated set: random types, shapes and repeats over the fields the
// report reads, through several pipelines.
NorvelDeger rastgeleSayi(std::mt19937& r) {
  // One kind of value per case, so that sums change type along the way and meet values that are
  // not numbers.
  switch (r() % 9) {
    case 0: return NorvelDeger(static_cast<std::int32_t>(r() % 2001) - 1000);
    // Within two of the int32 maximum, so two of these in one group already pass the int32 range.
    case 1: return NorvelDeger(std::numeric_limits<std::int32_t>::max() - static_cast<std::int32_t>(r() % 3));
    // The generator gives at most 4294967295, so the product stays below 8.6e18 and the result
    // lies between -4e18 and about 4.59e18. One value fits an int64, but three large ones of the
    // same sign can pass its range when summed.
    case 2: return NorvelDeger(static_cast<std::int64_t>(r()) * std::int64_t{2000000000} - std::int64_t{4000000000000000000});
    // Eighths are exact in binary, so these values carry no rounding of their own.
    case 3: return NorvelDeger(static_cast<double>(r() % 1000) / 8.0);
    case 4: return NorvelDeger(*norvel::NorvelDecimal128::MetinOku(std::to_string(r() % 1000) + ".25"));
    case 5: return NorvelDeger("12");
    case 6: return NorvelDeger(nullptr);
    case 7: return NorvelDeger(r() % 2 == 0);
    default: return NorvelDeger(-0.0);
  }
}

TEST(BsonGrup, UretilmisBelgelerGenelPlanlaAyni) {
  // A fixed seed with plain remainders gives the same documents on each run; the standard
  // distributions may differ between libraries. An extra draw anywhere shifts the values that
  // follow it.
  std::mt19937 r(20270103);
  // The number 1 appears here as int32, double, int64 and decimal. These are equal as keys, so
  // they must share a group, and the comparison on bytes also sees which type the `_id` carries.
  const NorvelDeger turler[] = {NorvelDeger("gelir"), NorvelDeger("gider"), NorvelDeger(std::int32_t{1}),
                                NorvelDeger(1.0),     NorvelDeger(nullptr), NorvelDeger(std::int64_t{1}),
                                NorvelDeger("Gelir"), NorvelDeger(*norvel::NorvelDecimal128::MetinOku("1.0"))};
  std::vector<std::string> belgeler;
  for (int i = 0; i < 3000; ++i) {
    NorvelMap b;
    b.ekleSona("_id", NorvelDeger(static_cast<std::int32_t>(i)));
    if (r() % 10 != 0) b.ekleSona("tur", turler[r() % std::size(turler)]);
    // `tur` is usually set by now, so the array goes in through ayarla instead of a second
    // ekleSona.
    if (r() % 50 == 0) b.ayarla("tur", NorvelListe{NorvelDeger("gelir")});
    switch (r() % 6) {
      case 0: b.ekleSona("_silindi", NorvelDeger(true)); break;
      case 1: b.ekleSona("_silindi", NorvelDeger(false)); break;
      case 2: b.ekleSona("_silindi", NorvelDeger(std::int32_t{1})); break;
      default: break;
    }
    NorvelMap veri;
    // Stands ahead of `tutar`, so a walk over the bytes has to step across a text of varying
    // length to reach the amount.
    veri.ekleSona("aciklama", NorvelDeger("kayit " + std::to_string(i)));
    if (r() % 8 != 0) veri.ekleSona("tutar", rastgeleSayi(r));
    if (r() % 40 == 0) {
      b.ekleSona("veri", NorvelListe{NorvelDeger(veri), NorvelDeger(veri)});
    } else if (r() % 40 == 0) {
      // This branch makes a draw of its own, so about one in forty of the remaining documents has
      // a scalar where the path goes on to `tutar`.
      b.ekleSona("veri", NorvelDeger(std::int32_t{5}));
    } else {
      b.ekleSona("veri", std::move(veri));
    }
    belgeler.push_back(norvel::BsonYaz(b));
  }
  constexpr const char* kBorular[] = {
      R"([{"$match": {"_silindi": {"$ne": true}}},
          {"$group": {"_id": "$tur", "n": {"$sum": 1}, "t": {"$sum": "$veri.tutar"}}}])",
      R"([{"$match": {"_silindi": {"$ne": true}, "tur": {"$gte": 1}}},
          {"$group": {"_id": "$tur", "a": {"$avg": "$veri.tutar"}, "mi": {"$min": "$veri.tutar"},
                      "ma": {"$max": "$veri.tutar"}, "l": {"$last": "$veri.tutar"}}}])",
      R"([{"$group": {"_id": "$veri.tutar", "n": {"$sum": 1}, "s": {"$addToSet": "$tur"}}},
          {"$sort": {"_id": 1}}])",
      R"([{"$match": {"tur": {"$ne": null}}}, {"$group": {"_id": null, "t": {"$sum": "$veri.tutar"}}}])",
      R"([{"$match": {"tur": {"$in": ["gelir", 1, null]}, "_silindi": {"$nin": [true]}}},
          {"$group": {"_id": "$tur", "t": {"$sum": "$veri.tutar"}}}])",
      R"([{"$match": {"_silindi": {"$ne": true}, "tur": {"$lt": "h"}}}, {"$count": "n"}])",
  };
  for (const char* b : kBorular) {
    SCOPED_TRACE(b);
    // At least 2000 of the 3000 documents must be settled from bytes; the rest leaves room for
    // arrays and other shapes that are handed back.
    karsilastir(derle(b), belgeler, 2000);
  }
}

}  // namespace
}  // namespace depo

namespace depo {
namespace {

// A document whose values, read once per accumulator, pass the budget of one
// evaluation: the general path fails with code 146, and so must the plan.
TEST(BsonGrup, ButceyiAsanBelgeAyniHatayiVerir) {
  NorvelMap b;
  b.ekleSona("tur", NorvelDeger("a"));
  // 4 << 20 is 4194304 bytes. Read by the 26 accumulators below, this one field adds up to 104 MiB
  // for a single document.
  b.ekleSona("s", NorvelDeger(std::string(4 << 20, 'x')));
  std::string boru = R"([{"$group": {"_id": "$tur")";
  // The raw string before this leaves the array, the stage and the group document open. The fields
  // f0 to f25 are added inside, and the text after the loop closes the three.
  for (int i = 0; i < 26; ++i) boru += ", \"f" + std::to_string(i) + R"(": {"$first": "$s"})";
  boru += "}}]";
  const BoruHatti hat = derle(boru.c_str());
  const std::vector<std::string> belgeler{norvel::BsonYaz(b)};
  std::int64_t baytlardan = -1;
  const Sonuc beklenen = genel(hat, belgeler);
  // Makes sure there is an error to read, and that the comparison below is between two failures
  // and not two successes.
  ASSERT_FALSE(beklenen);
  EXPECT_EQ(beklenen.error().mongoKodu, 146);
  EXPECT_EQ(bsonlar(hizli(hat, belgeler, baytlardan)), bsonlar(beklenen));
}

}  // namespace
}  // namespace depo

namespace depo {
namespace {

// Random pipelines of the plan's shape over random documents: conditions of
// every operator it takes on values of every bracket, keys and accumulator
// inputs of every kind, $count now and then.
TEST(BsonGrup, RastgeleBorularGenelPlanlaAyni) {
  std::mt19937 r(1403);
  // Holds equal values of different types, such as the four forms of 1 and the two zeros, next to
  // values from other type brackets. Drawing both documents and conditions from one small pool
  // makes matches frequent.
  const NorvelDeger havuz[] = {NorvelDeger("gelir"),
                               NorvelDeger("gider"),
                               NorvelDeger(""),
                               NorvelDeger(std::int32_t{1}),
                               NorvelDeger(1.0),
                               NorvelDeger(std::int64_t{1}),
                               NorvelDeger(std::int32_t{0}),
                               NorvelDeger(-0.0),
                               NorvelDeger(std::numeric_limits<double>::quiet_NaN()),
                               NorvelDeger(*norvel::NorvelDecimal128::MetinOku("1.0")),
                               NorvelDeger(nullptr),
                               NorvelDeger(true),
                               NorvelDeger(false),
                               NorvelDeger(norvel::NorvelTarih{1000}),
                               NorvelDeger(norvel::ObjectId{})};
  auto rastgele = [&]() -> const NorvelDeger& { return havuz[r() % std::size(havuz)]; };
  std::vector<std::string> belgeler;
  for (int i = 0; i < 600; ++i) {
    NorvelMap b;
    for (const char* alan : {"tur", "_silindi", "n"}) {
      // Of twelve outcomes one leaves the field out, one makes it an array of two values and ten
      // make it a scalar.
      const unsigned k = static_cast<unsigned>(r() % 12);
      if (k == 0) continue;  // missing
      if (k == 1) {
        b.ekleSona(alan, NorvelListe{rastgele(), rastgele()});
      } else {
        b.ekleSona(alan, rastgele());
      }
    }
    NorvelMap veri;
    if (r() % 6 != 0) veri.ekleSona("tutar", rastgele());
    if (r() % 30 == 0) {
      b.ekleSona("veri", NorvelListe{NorvelDeger(veri)});
    } else {
      b.ekleSona("veri", std::move(veri));
    }
    belgeler.push_back(norvel::BsonYaz(b));
  }
  const char* kAlanlar[] = {"tur", "_silindi", "n"};
  // The empty operator stands for the short form, where the field is given the value directly.
  const char* kIslecler[] = {"", "$eq", "$ne", "$gt", "$gte", "$lt", "$lte", "$in", "$nin"};
  const char* kBirikimler[] = {"$sum", "$avg", "$min", "$max", "$first", "$last", "$push", "$addToSet"};
  const char* kGirdiler[] = {"$veri.tutar", "$n", "$tur", "$veri", "$_silindi"};
  for (int deneme = 0; deneme < 150; ++deneme) {
    NorvelMap filtre;
    const unsigned kosulSayisi = r() % 4;
    for (unsigned i = 0; i < kosulSayisi; ++i) {
      const std::string alan = kAlanlar[r() % std::size(kAlanlar)];
      const std::string islec = kIslecler[r() % std::size(kIslecler)];
      NorvelDeger v = rastgele();
      if (islec == "$in" || islec == "$nin") {
        NorvelListe l;
        // The bound is drawn again on each pass. The first pass always runs, since 0 is never
        // above the draw, and a fourth can't, since the draw is at most 2. The list therefore has
        // one to three values.
        for (unsigned j = 0; j <= r() % 3; ++j) l.push_back(rastgele());
        v = std::move(l);
      }
      // `v` is moved from only when there is an operator, and the line that builds `tek` reads `v`
      // only when there is none. The two conditions must stay in step, or a moved-from value would
      // be used.
      NorvelMap kosul = islec.empty() ? NorvelMap{} : NorvelMap{{islec, std::move(v)}};
      // Two conditions on one field go through $and.
      const NorvelDeger tek = islec.empty() ? v : NorvelDeger(std::move(kosul));
      if (filtre.var(alan)) {
        filtre.ayarla("$and", NorvelListe{NorvelDeger(NorvelMap{{alan, tek}})});
      } else {
        filtre.ekleSona(alan, tek);
      }
    }
    NorvelListe boru{NorvelDeger(NorvelMap{{"$match", std::move(filtre)}})};
    if (r() % 10 == 0) {
      boru.push_back(NorvelMap{{"$count", "n"}});
    } else {
      NorvelMap grup;
      // With five inputs this draws 0 to 6: 0 to 4 pick a path as the key, 5 the constant null and
      // 6 a document of two paths.
      const unsigned a = static_cast<unsigned>(r() % (std::size(kGirdiler) + 2));
      if (a == std::size(kGirdiler) + 1) {
        grup.ekleSona("_id", NorvelMap{{"x", kGirdiler[r() % std::size(kGirdiler)]},
                                       {"y", kGirdiler[r() % std::size(kGirdiler)]}});
      } else {
        grup.ekleSona("_id", a == std::size(kGirdiler) ? NorvelDeger(nullptr) : NorvelDeger(kGirdiler[a]));
      }
      const unsigned birikimSayisi = static_cast<unsigned>(1 + r() % 3);
      for (unsigned i = 0; i < birikimSayisi; ++i) {
        // One step beyond the inputs stands for the constant 1, so that `$sum` also counts.
        const unsigned g = static_cast<unsigned>(r() % (std::size(kGirdiler) + 1));
        const NorvelDeger girdi = g == std::size(kGirdiler) ? NorvelDeger(std::int32_t{1}) : NorvelDeger(kGirdiler[g]);
        grup.ekleSona("b" + std::to_string(i), NorvelMap{{kBirikimler[r() % std::size(kBirikimler)], girdi}});
      }
      boru.push_back(NorvelMap{{"$group", std::move(grup)}});
    }
    // Used for the trace and, further down, to find out whether the whole of `veri` is an input.
    // The search includes the closing quote, so "$veri.tutar" does not count as a match.
    const std::string metin = norvel::JsonYaz(NorvelDeger(boru));
    SCOPED_TRACE(metin);
    // Compiled from the values themselves rather than through derle, which takes text, so the
    // pipeline does not depend on a round trip through JSON.
    auto hat = BoruHatti::Derle(boru);
    ASSERT_TRUE(hat) << hat.error().mesaj;
    ASSERT_TRUE(hat->bsonGrup().has_value());
    // A document as an input sends every document down the general path.
    karsilastir(*hat, belgeler, metin.find("\"$veri\"") == std::string::npos ? 1 : 0);
  }
}

}  // namespace
}  // namespace depo
