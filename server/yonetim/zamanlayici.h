#pragma once
// Scheduled backups of the embedded store, taken by the server itself.

#include <chrono>
#include <optional>
#include <string>

namespace yonetim {

// From the settings yedek_dizini (empty: off), yedek_araligi (hours, at
// least 0.001, default 24) and yedek_sayisi (kept, default 7): with the
// embedded store in use, starts a thread that writes a backup named by its
// UTC time (YYYYMMDDTHHMMSSZ) into yedek_dizini at that interval, keeps the
// newest yedek_sayisi and deletes the older ones, and logs one line per
// backup or failure; a failure never stops the server. An invalid setting
// ends the start with a fatal log line.
void ZamanliYedekBaslat();

// The UTC time a backup's name gives; nullopt for any other name.
std::optional<std::chrono::system_clock::time_point> YedekZamani(const std::string& ad);
std::string YedekAdi(std::chrono::system_clock::time_point t);

}  // namespace yonetim
