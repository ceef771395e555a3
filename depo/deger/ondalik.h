#pragma once
// Decimal128 arithmetic of the store, as MongoDB's engine does it: IEEE
// 754-2008 decimal128 with round-half-even (the operations themselves are
// the BID library that GCC's runtime carries, whose encoding is BSON's), so
// digits and exponents come out as the server gives them: 0.10 + 0.20 is
// 0.30, 1.0 * 2.50 is 2.500, 1 / 3 is 0.3333333333333333333333333333333333.

#include <cstdint>
#include <optional>

#include "norvel_map/norvel_map.h"

namespace depo {

using Ondalik = norvel::NorvelDecimal128;

Ondalik ondalikTopla(const Ondalik& a, const Ondalik& b) noexcept;
Ondalik ondalikCikar(const Ondalik& a, const Ondalik& b) noexcept;
Ondalik ondalikCarp(const Ondalik& a, const Ondalik& b) noexcept;
// Division by zero gives an infinity (NaN for 0/0); callers that must refuse
// it check ondalikSifirMi first, as MongoDB's $divide does.
Ondalik ondalikBol(const Ondalik& a, const Ondalik& b) noexcept;
Ondalik ondalikMutlak(const Ondalik& a) noexcept;
bool ondalikSifirMi(const Ondalik& a) noexcept;

// A number as the arithmetic operators take it (MongoDB's coercion):
// integers exactly, a double rounded to 15 significant digits (0.1 becomes
// 0.100000000000000), a decimal as it is. Other types: NaN.
Ondalik ondalikSayidan(const norvel::NorvelDeger& sayi) noexcept;

// How $round, $trunc, $floor and $ceil round.
enum class Yuvarlama { yarimCift, sifiraDogru, asagi, yukari };
// The value brought to the exponent -yer (yer decimal places; a negative yer
// rounds left of the point), as IEEE quantize does: digits below it are
// rounded away, a shorter value gains trailing zeros (1.5 to 2 places is
// 1.50); NaN when the result would need more than 34 digits. NaN and the
// infinities are returned as they are.
Ondalik ondalikYuvarla(const Ondalik& a, int yer, Yuvarlama kip) noexcept;

// The integer part, toward zero; nullopt for NaN, the infinities and values
// outside int64.
std::optional<std::int64_t> ondaliktanTamsayi(const Ondalik& a) noexcept;

}  // namespace depo
