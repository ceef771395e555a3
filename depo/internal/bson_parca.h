#pragma once
// Reading part of a stored document without decoding all of it: counting and
// sorting need only the fields that the filter and the sort name, and most
// of a record's bytes are elsewhere.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace depo::ic {

// The dotted paths to keep, prepared once for all the documents of a query:
// cutting one document costs its own elements (each looked up in a hash
// table), not the number of paths, so a filter of many keys stays linear.
class YolSecici {
 public:
  explicit YolSecici(const std::vector<std::string>& yollar);
  YolSecici(YolSecici&&) noexcept;
  YolSecici& operator=(YolSecici&&) noexcept;
  ~YolSecici();

  // Writes into `cikti` (replacing its contents; a caller reuses one buffer
  // for many documents) a BSON document holding, in their stored order, the
  // parts of `belge` that the paths reach: "a" keeps the element a, "a.b"
  // keeps b inside the document a (and all of a when a is an array or a
  // scalar, since what the path means there depends on a's contents).
  // Reading these paths in the result gives what reading them in `belge`
  // gives. False when the bytes are not a well-formed document: the caller
  // then decodes the whole document and reports the decoder's error.
  bool sec(std::string_view belge, std::string& cikti) const;

  struct Dugum;

 private:
  std::unique_ptr<Dugum> kok_;
};

// YolSecici(yollar).sec(belge, cikti), for a single document.
bool bsonAlanSec(std::string_view belge, const std::vector<std::string>& yollar, std::string& cikti);

}  // namespace depo::ic
