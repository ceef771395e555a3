#pragma once
// The update language: an update document of operators compiled once, then
// applied to documents.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "depo/sozluk/hata.h"
#include "norvel_map/norvel_map.h"

namespace depo {

class Guncelleyici {
 public:
  // Refuses, with MongoDB's texts and codes: an empty update, a key that is
  // not an operator ("Unknown modifier: $foo" code 9 / replacement documents
  // are replaceOne's business), conflicting paths ("Updating the path 'a.b'
  // would create a conflict at 'a'" code 40), bad operands ("Cannot increment
  // with non-numeric argument" code 14, ...).
  static Expected<Guncelleyici> Derle(const norvel::NorvelMap& guncelleme);
  // With arrayFilters: each filter names the identifier of "$[<id>]" path
  // parts ({"x.a": {$gt: 1}} for "list.$[x].b"); an identifier without a
  // filter, a filter no path uses, and a malformed filter are refused with
  // MongoDB's texts. "$" parts take the position passed to `uygula`; "$[]"
  // parts every element of the array at their prefix.
  static Expected<Guncelleyici> Derle(const norvel::NorvelMap& guncelleme, const norvel::NorvelListe& diziFiltreleri);

  // Applies the update to one document. `ekleme` is true while an upsert
  // builds a new document ($setOnInsert applies only then). `simdi` is the
  // time for $currentDate. Returns whether the document changed; fails when
  // a path cannot be applied to this document ("Cannot create field 'b' in
  // element {a: 1}" code 28, "Cannot apply $inc to a value of non-numeric
  // type" code 14, changing _id code 66 "Performing an update on the path
  // '_id' would modify the immutable field '_id'").
  // `konum`: the array position the query matched, for "$" parts (without
  // one they fail: "The positional operator did not find the match needed
  // from the query." code 2).
  Expected<bool> uygula(norvel::NorvelMap& belge, bool ekleme, norvel::NorvelTarih simdi,
                        std::optional<std::size_t> konum = std::nullopt) const;

  // The path of the array whose matched position a "$" part takes ("a.b"
  // for "a.b.$.c"); nullopt when no path has a "$" part.
  const std::optional<std::string>& konumYolu() const noexcept { return konumYolu_; }

  struct Islem;
  struct DiziFiltresi;

 private:
  std::shared_ptr<const std::vector<Islem>> islemler_;
  std::shared_ptr<const std::vector<DiziFiltresi>> filtreler_;
  std::optional<std::string> konumYolu_;
};

// {_id: 0, a: 1} style projection. Fails on mixing inclusion and exclusion
// (other than _id).
class Projeksiyon {
 public:
  static Expected<Projeksiyon> Derle(const norvel::NorvelMap& projeksiyon);
  norvel::NorvelMap uygula(const norvel::NorvelMap& belge) const;

  struct Agac;

 private:
  std::shared_ptr<const Agac> agac_;
};

// Validates a document for storage: BSON size, nesting depth, field names
// (no zero byte; "$"-prefixed names are allowed, except inside _id).
// Returns the BSON size.
Expected<std::size_t> belgeDogrula(const norvel::NorvelMap& belge);

// A replacement document (replaceOne, findAndModify) must not hold
// "$"-prefixed fields at its top level: code 52, MongoDB's text.
Expected<Bos> yerineDogrula(const norvel::NorvelMap& yerine);

}  // namespace depo
