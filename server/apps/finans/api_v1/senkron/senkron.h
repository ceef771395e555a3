#pragma once
// Synchronisation for offline clients: push a batch of local changes, pull
// the changes since a point in time, and read a summary of a system.

#include <optional>
#include <string_view>

#include "apps/finans/api_v1/ortak/cerceve.h"
#include "norvel_map/norvel_map.h"
#include "sistem/web/web.h"

namespace senkron {

void Ayarla(web::Grup& grup);

web::HataOpt senkronPush(finans_cerceve::Baglam& b);
web::HataOpt senkronPull(finans_cerceve::Baglam& b);
web::HataOpt senkronDurum(finans_cerceve::Baglam& b);

// Parses an RFC 3339 date-time ("2024-05-06T07:08:09.123456Z", offsets as
// "+03:00"); nullopt for anything else. The result is cut to the millisecond
// toward the past, as a stored date compares.
std::optional<norvel::NorvelTarih> rfc3339Oku(std::string_view metin) noexcept;

}  // namespace senkron
