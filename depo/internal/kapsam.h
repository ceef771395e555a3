#pragma once
// Covered queries: counts and groups answered from index keys alone, without
// reading a document (MongoDB's COUNT_SCAN and covered plans). A filter is
// covered by an index when every condition names one of the index's fields
// and can be decided from that field's value; the index must not be multikey,
// so each document has exactly one key and counting keys counts documents.
//
// Index keys are decoded back into values. Only encodings that read back to
// the very same bytes are trusted; anything else (numbers, whose keys a
// decimal128 shares; documents, arrays, binary; a value this decoder does
// not know) makes the caller fall back to reading the documents, so a
// covered answer is never a guess.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "depo/internal/katalog.h"
#include "depo/sorgu/eslestirici.h"
#include "norvel_map/norvel_map.h"

namespace depo::ic {

// Reads the value at the front of an ascending key encoding and removes its
// bytes from `s`; nullopt for brackets that are not decoded (see above) or
// bytes that are not a valid encoding.
std::optional<norvel::NorvelDeger> anahtarCoz(std::string_view& s);

// A filter that the keys of one index decide.
class AnahtarFiltresi {
 public:
  // nullopt when the filter is not covered by the index: a top-level
  // operator other than $and, a field the index does not hold, an operator
  // other than $eq/$ne/$gt/$gte/$lt/$lte/$in/$nin, or an operand that is not
  // a plain scalar (null, bool, number, string, ObjectId, date). Those
  // operators treat null and missing alike, which is what the index's null
  // key holds.
  static std::optional<AnahtarFiltresi> Kur(const IndexYapisi& idx, const norvel::NorvelMap& filtre);

  // The values of the index's fields in one key, in index order; nullopt
  // when the key holds a value that is not decoded.
  std::optional<std::vector<norvel::NorvelDeger>> coz(std::string_view anahtar) const;
  // Whether the document behind these field values matches the filter.
  bool eslesir(const std::vector<norvel::NorvelDeger>& degerler) const;

  // The index position of a field; nullopt when the index does not hold it.
  std::optional<std::size_t> alanSirasi(std::string_view yol) const;

 private:
  AnahtarFiltresi(const IndexYapisi& idx, Eslestirici es) : idx_(&idx), es_(std::move(es)) {}
  const IndexYapisi* idx_;
  Eslestirici es_;
};

// A $group that a covered count can answer: _id is a constant or "$field",
// and every accumulator is {$sum: <integer constant>} (which counts).
struct SayimGrubu {
  std::optional<std::string> alan;         // the grouped field; nullopt: one group
  norvel::NorvelDeger sabitId;             // the _id of the one group
  std::vector<std::pair<std::string, norvel::NorvelDeger>> toplamlar;  // name, constant added per document
};
std::optional<SayimGrubu> sayimGrubu(const norvel::NorvelMap& grupTanimi);

// The value of {$sum: c} over n documents, typed as $sum types it: int32
// while it fits, then int64, then double. nullopt when c is a double whose
// exact product is not known to match a running sum.
std::optional<norvel::NorvelDeger> sabitToplam(const norvel::NorvelDeger& c, std::int64_t n);

}  // namespace depo::ic
