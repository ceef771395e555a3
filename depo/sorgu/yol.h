#pragma once
// Dotted paths through embedded documents and arrays ("veri.id", "a.0.b").

#include <string>
#include <string_view>
#include <vector>

#include "sistem/norvel_map/norvel_map.h"

namespace depo {

std::vector<std::string> yolParcala(std::string_view yol);

// The value at a dotted path for sorting, projection and expressions: a path
// that crosses an array collects the values of its elements into an array
// (as MongoDB's $project and $sort see them). nullptr-like absence is
// reported as std::nullopt.
std::optional<norvel::NorvelDeger> yolDegeri(const norvel::NorvelMap& belge, std::string_view yol);

}  // namespace depo
