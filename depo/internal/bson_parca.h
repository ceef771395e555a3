#pragma once
// Reading part of a stored document without decoding all of it: counting and
// sorting need only the fields that the filter and the sort name, and most
// of a record's bytes are elsewhere.

#include <string>
#include <string_view>
#include <vector>

namespace depo::ic {

// Writes into `cikti` (replacing its contents; a caller reuses one buffer for
// many documents) a BSON document holding, in their stored order, the parts
// of `belge` that the dotted paths `yollar` reach: "a" keeps the element a,
// "a.b" keeps b inside the document a (and all of a when a is an array or a
// scalar, since what the path means there depends on a's contents). Reading
// these paths in the result gives what reading them in `belge` gives. False
// when the bytes are not a well-formed document: the caller then decodes the
// whole document and reports the decoder's error.
bool bsonAlanSec(std::string_view belge, const std::vector<std::string>& yollar, std::string& cikti);

}  // namespace depo::ic
