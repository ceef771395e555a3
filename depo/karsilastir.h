#pragma once
// MongoDB's comparison order of BSON values, shared by the matcher, sorts,
// indexes and the aggregation pipeline.
//   MinKey < null/missing < numbers < strings < objects < arrays < binary
//   < ObjectId < booleans < dates < timestamps < regex < MaxKey
// Numbers compare by value across int32, int64 and double (NaN below every
// other number); strings by bytes; objects field by field (type bracket of
// the value, then key, then value); arrays element by element.

#include <string_view>

#include "sistem/norvel_map/norvel_map.h"

namespace depo {

// The canonical type rank of a value (its "type bracket"): values of the same
// rank compare with each other; $gt and friends match only within a rank.
int turSirasi(const norvel::NorvelDeger& d) noexcept;

// <0, 0, >0. Numbers equal in value compare equal (int32 1 == double 1.0).
int karsilastir(const norvel::NorvelDeger& a, const norvel::NorvelDeger& b) noexcept;
int karsilastirMap(const norvel::NorvelMap& a, const norvel::NorvelMap& b) noexcept;

// Sort keys of arrays: the smallest element for ascending sorts, the largest
// for descending ones; an empty array sorts as undefined (below null).
// The result is already in the requested direction: negative means `a` comes
// first in a sort with this direction (artan false reverses the order, the
// caller does not negate it again). Missing fields are passed as null.
int siralamaKarsilastir(const norvel::NorvelDeger& a, const norvel::NorvelDeger& b,
                        bool artan) noexcept;

}  // namespace depo
