#pragma once
// Dotted paths through embedded documents and arrays ("veri.id", "a.0.b").

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvel_map/norvel_map.h"

namespace depo {

// "a.b.c" -> {"a", "b", "c"}; empty parts are kept ("a..b" has three).
std::vector<std::string> yolParcala(std::string_view yol);

// The array index a path part names: plain decimal digits without a leading
// zero ("0", "12"); "01", "-1" and "+1" are field names.
std::optional<std::size_t> diziIndeksi(std::string_view parca);

// The value at a dotted path for sorting, projection and expressions: a path
// that crosses an array collects the values of its elements into an array
// (as MongoDB's $project and $sort see them). nullptr-like absence is
// reported as std::nullopt.
// These are the field-path rules of aggregation expressions ("$a.b"): a part
// after an array is looked up in each element that is a document (nested
// arrays are mapped the same way, keeping their shape); elements without the
// field drop out, so {a: [{b: 1}, {c: 2}, 5]} gives [1] for "a.b"; a
// numeric part does not index an array.
std::optional<norvel::NorvelDeger> yolDegeri(const norvel::NorvelMap& belge, std::string_view yol);

// The sort key of a document for a dotted path, in find's rules: a numeric
// part indexes an array, other parts cross arrays element by element, and an
// array at the end contributes its elements. When the path meets an array the
// result is the array of every value found, which siralamaKarsilastir reduces
// to its smallest (ascending) or largest (descending) element; an empty array
// at the end stays an empty array (sorts below null). nullopt: missing (sorts
// as null).
std::optional<norvel::NorvelDeger> siralamaDegeri(const norvel::NorvelMap& belge, std::string_view yol);

}  // namespace depo
