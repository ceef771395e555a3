#pragma once
// Reading fields of a request body the way every handler does.

#include <optional>
#include <string>
#include <string_view>

#include "sistem/norvel_ctx/norvel_ctx.h"
#include "norvel_map/norvel_map.h"

namespace finans_govde {

// The text under `anahtar`; "" for a missing key, a value of another type, or
// a body that is not an object (nullopt).
std::string metinAl(const std::optional<norvel::NorvelMap>& govde, std::string_view anahtar);
std::string metinAl(const norvel::NorvelMap& govde, std::string_view anahtar);

// The ObjectId under `anahtar` (after IsleObjectId), else nullopt.
std::optional<norvel::ObjectId> oidAl(const norvel::NorvelMap& govde, std::string_view anahtar);

// The request body after IsleObjectId, converted in place; a body that is
// not an object behaves as an empty one.
norvel::NorvelMap& islenmisGovde(norvel_ctx::NorvelCtx& ctx);

}  // namespace finans_govde
