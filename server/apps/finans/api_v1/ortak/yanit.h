#pragma once
// Answering with error records or with a success: the two endings every
// handler repeats.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sistem/norvel_ctx/norvel_ctx.h"
#include "sistem/norvel_ctx/norvel_hata/norvel_hata.h"
#include "norvel_map/norvel_map.h"
#include "sistem/web/web.h"

namespace finans_yanit {

// Appends the records in order, sets Hata, Kodu and the HTTP status to `kod`
// and writes the envelope; returns what writing returns.
web::HataOpt hataYaz(web::Ctx& c, norvel_ctx::NorvelCevap& cevap, int kod,
                     std::vector<norvel_hata::NorvelHata> hatalar);
web::HataOpt hataYaz(web::Ctx& c, norvel_ctx::NorvelCevap& cevap, int kod, norvel_hata::NorvelHata hata);

// Sets Sonuc, Kodu and the HTTP status to `kod`, Tamamlandi, and Mesaj when
// `mesaj` is not empty (an empty one leaves the finisher's standard text), and
// writes the envelope.
web::HataOpt basariYaz(web::Ctx& c, norvel_ctx::NorvelCevap& cevap, int kod, std::string_view mesaj,
                       norvel::NorvelDeger sonuc);

}  // namespace finans_yanit
