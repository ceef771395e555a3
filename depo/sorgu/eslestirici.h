#pragma once
// The query language: a filter document compiled once, then matched against
// many documents.

#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "depo/sozluk/hata.h"
#include "norvel_map/norvel_map.h"

namespace depo {

class Eslestirici {
 public:
  // Fails with MongoDB's texts: "unknown operator: $foo",
  // "unknown top level operator: $foo", "$in needs an array",
  // "$and/$or/$nor must be a nonempty array", "Expected an array ...".
  static Expected<Eslestirici> Derle(const norvel::NorvelMap& filtre);

  bool eslesir(const norvel::NorvelMap& belge) const;
  // True for the empty filter.
  bool hepsiMi() const noexcept;

  // The array position a positional ("$") update takes in a matched
  // document: the first element of the array at `diziYolu` for which the
  // filter still matches when the array holds that element alone. nullopt
  // when there is no array there or no element does.
  std::optional<std::size_t> konum(const norvel::NorvelMap& belge, std::string_view diziYolu) const;

  // The equality conditions of the filter's top level (and of top-level
  // $and), as an upsert takes them into a new document: {a: 1, "b.c": 2,
  // d: {$eq: 3}} gives a: 1, b.c: 2, d: 3. Values that are operator
  // documents (other than $eq) are left out.
  std::vector<std::pair<std::string, norvel::NorvelDeger>> esitlikler() const;

  // Opaque compiled form; copyable and immutable once built.
  struct Dugum;

 private:
  std::shared_ptr<const Dugum> kok_;
  norvel::NorvelMap filtre_;
};

// A condition on single values, as $pull and $elemMatch apply it to each
// element of an array: an operator document ({$gte: 6}, value form), a
// document filter ({score: 8}: the element must be a document matching it),
// a regex, or a plain value (equality with MongoDB's numeric rules).
class DegerEslestirici {
 public:
  static Expected<DegerEslestirici> Derle(const norvel::NorvelDeger& kosul);
  bool eslesir(const norvel::NorvelDeger& deger) const;

  struct Kosul;

 private:
  std::shared_ptr<const Kosul> kosul_;
};

}  // namespace depo
