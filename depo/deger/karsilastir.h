#pragma once
// MongoDB's comparison order of BSON values, shared by the matcher, sorts,
// indexes and the aggregation pipeline.
//   MinKey < null/missing < numbers < strings < objects < arrays < binary
//   < ObjectId < booleans < dates < timestamps < regex < JavaScript code
//   < code with scope < MaxKey
// Numbers compare by value across int32, int64, double and decimal128 (NaN
// below every other number; a double meets a decimal128 as the decimal of
// its 34 leading digits, as MongoDB compares them); strings by bytes; objects field by field (type bracket of
// the value, then key, then value); arrays element by element.

#include <string_view>

#include "norvel_map/norvel_map.h"

namespace depo {

// The canonical type rank of a value (its "type bracket"): values of the same
// rank compare with each other; $gt and friends match only within a rank.
int turSirasi(const norvel::NorvelDeger& d) noexcept;

// <0, 0, >0. Numbers equal in value compare equal (int32 1 == double 1.0).
int karsilastir(const norvel::NorvelDeger& a, const norvel::NorvelDeger& b) noexcept;
int karsilastirMap(const norvel::NorvelMap& a, const norvel::NorvelMap& b) noexcept;

// A number of any type as a decimal128: integers exactly, a double by its 34
// leading digits (so that it compares with decimals as MongoDB does).
norvel::NorvelDecimal128 decimal128Yap(const norvel::NorvelDeger& sayi) noexcept;
// Exact order of two decimal128 values (NaN lowest and equal to itself;
// 1.0 equals 1.00).
int decimal128Karsilastir(const norvel::NorvelDecimal128& a, const norvel::NorvelDecimal128& b) noexcept;
// a + b rounded to 34 digits (half to even), as IEEE 754 decimal arithmetic
// does: NaN absorbs, opposite infinities give NaN, the result keeps the
// smaller exponent while the digits fit.
norvel::NorvelDecimal128 decimal128Topla(const norvel::NorvelDecimal128& a, const norvel::NorvelDecimal128& b);

// Sort keys of arrays: the smallest element for ascending sorts, the largest
// for descending ones; an empty array sorts as undefined (below null).
// The result is already in the requested direction: negative means `a` comes
// first in a sort with this direction (artan false reverses the order, the
// caller does not negate it again). Missing fields are passed as null.
int siralamaKarsilastir(const norvel::NorvelDeger& a, const norvel::NorvelDeger& b,
                        bool artan) noexcept;

}  // namespace depo
