#pragma once
// The update language: an update document of operators compiled once, then
// applied to documents.

#include <memory>

#include "depo/hata.h"
#include "sistem/norvel_map/norvel_map.h"

namespace depo {

class Guncelleyici {
 public:
  // Refuses, with MongoDB's texts and codes: an empty update, a key that is
  // not an operator ("Unknown modifier: $foo" code 9 / replacement documents
  // are replaceOne's business), conflicting paths ("Updating the path 'a.b'
  // would create a conflict at 'a'" code 40), bad operands ("Cannot increment
  // with non-numeric argument" code 14, ...).
  static Expected<Guncelleyici> Derle(const norvel::NorvelMap& guncelleme);

  // Applies the update to one document. `ekleme` is true while an upsert
  // builds a new document ($setOnInsert applies only then). `simdi` is the
  // time for $currentDate. Returns whether the document changed; fails when
  // a path cannot be applied to this document ("Cannot create field 'b' in
  // element {a: 1}" code 28, "Cannot apply $inc to a value of non-numeric
  // type" code 14, changing _id code 66 "Performing an update on the path
  // '_id' would modify the immutable field '_id'").
  Expected<bool> uygula(norvel::NorvelMap& belge, bool ekleme, norvel::NorvelTarih simdi) const;

  struct Islem;

 private:
  std::shared_ptr<const std::vector<Islem>> islemler_;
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
// ("$"-prefixed top-level keys are refused). Returns the BSON size.
Expected<std::size_t> belgeDogrula(const norvel::NorvelMap& belge);

}  // namespace depo
