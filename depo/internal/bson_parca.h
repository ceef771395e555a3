#pragma once
// Reading part of a stored document without decoding all of it: counting and
// sorting need only the fields that the filter and the sort name, and most
// of a record's bytes are elsewhere.

#include <string>
#include <string_view>
#include <vector>

namespace depo::ic {

// Writes into `cikti` (replacing its contents; a caller reuses one buffer for
// many documents) a BSON document holding, in their stored order, the
// top-level elements of `belge` whose names are in `alanlar`. False when the
// bytes are not a well-formed document: the caller then decodes the whole
// document and reports the decoder's error.
bool bsonAlanSec(std::string_view belge, const std::vector<std::string>& alanlar, std::string& cikti);

}  // namespace depo::ic
