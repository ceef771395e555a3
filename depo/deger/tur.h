#pragma once
// MongoDB's type names and truth value of a value, as the query language,
// the expressions and the error texts use them.

#include <string_view>

#include "norvel_map/norvel_map.h"

namespace depo::deger {

// "double", "string", "object", "array", "binData", "objectId", "bool",
// "date", "null", "regex", "int", "long", ...: the names $type and MongoDB's
// error texts use ("missing" for no value).
std::string_view mongoTurAdi(const norvel::NorvelDeger* d) noexcept;
inline std::string_view mongoTurAdi(const norvel::NorvelDeger& d) noexcept { return mongoTurAdi(&d); }

// MongoDB's truth value of an expression result: false, null, missing and
// numeric zero are false; everything else (NaN, empty text and arrays
// included) is true.
bool dogruMu(const norvel::NorvelDeger* d) noexcept;

}  // namespace depo::deger
