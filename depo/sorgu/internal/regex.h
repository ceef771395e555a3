#pragma once
// Regular expressions of the query language ($regex, regex values in $in,
// $not and $pull), compiled with RE2: matching time is linear in the text, so
// a pattern sent by a client cannot stall the server the way a backtracking
// engine can.

#include <re2/re2.h>

#include <memory>
#include <string_view>

#include "depo/sozluk/hata.h"

namespace depo::sorgu_ic {

// Options as MongoDB takes them: i (case), m (^ and $ at line breaks),
// s (. matches a line break), x (white space and #-comments in the pattern
// are ignored), u (UTF-8, always on). Fails with code 51108 for another
// letter and 51091 for a pattern RE2 refuses (back-references and look-around
// among them).
Expected<std::shared_ptr<const RE2>> regexDerle(std::string_view desen, std::string_view secenekler);

}  // namespace depo::sorgu_ic
