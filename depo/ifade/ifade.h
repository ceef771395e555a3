#pragma once
// The aggregation expression language: compiled once, then evaluated against
// documents. The pipeline's stages and the query language's $expr and
// computed projections use it.

#include <memory>
#include <optional>

#include "depo/sozluk/hata.h"
#include "norvel_map/norvel_map.h"

namespace depo {

// Evaluates one aggregation expression against a document (field paths,
// $$ROOT, operators). Exposed for $expr in the query language. One
// evaluation may build at most kBloklayanAsamaSiniri bytes of values (loop
// iterations count too); past that it fails with code 146.
class Ifade {
 public:
  static Expected<Ifade> Derle(const norvel::NorvelDeger& ifade);
  // Missing values come back as std::nullopt (MongoDB's "missing").
  Expected<std::optional<norvel::NorvelDeger>> degerlendir(const norvel::NorvelMap& belge) const;

  struct Dugum;

 private:
  std::shared_ptr<const Dugum> kok_;
};

// MongoDB's truthiness of an expression's value (what $expr and $cond test):
// false, null, missing and numeric zero are false, everything else is true.
bool dogruMu(const std::optional<norvel::NorvelDeger>& deger) noexcept;

}  // namespace depo
