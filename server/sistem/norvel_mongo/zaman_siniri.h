#pragma once
// The time limit of database operations (the setting sorgu_zaman_asimi) and
// how a request learns that one of its operations ran out of it. The
// embedded store bounds every operation of the collection interface by the
// limit, libmongoc sends it as maxTimeMS with finds, counts, aggregates and
// deletes (not with updates: see the driver). Past it the operation fails
// with DepoKod::zamanAsimi (MongoDB's code 50, "operation exceeded time
// limit") and hands back no partial result. The limit counts each
// operation's own time from its start, not the time its request waited
// before.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "depo/sozluk/hata.h"

namespace norvel_mongo {

inline constexpr std::chrono::seconds kVarsayilanSorguZamanAsimi{30};

namespace zaman_ic {
inline std::atomic<std::int64_t> gSinirMs{std::chrono::milliseconds(kVarsayilanSorguZamanAsimi).count()};
class ZamanAsimiGozlemi;
inline thread_local ZamanAsimiGozlemi* tGozlem = nullptr;
}  // namespace zaman_ic

// Set at start-up (and by tests between requests); every later operation
// uses the new value.
inline void SorguZamanAsimiAyarla(std::chrono::milliseconds sinir) noexcept {
  zaman_ic::gSinirMs.store(sinir.count(), std::memory_order_relaxed);
}
inline std::chrono::milliseconds SorguZamanAsimi() noexcept {
  return std::chrono::milliseconds(zaman_ic::gSinirMs.load(std::memory_order_relaxed));
}

namespace zaman_ic {
// Watches the database operations this thread runs while it lives (one
// request's handler) and keeps the first failure for running out of time,
// however the handler dealt with it. Watches nest; the innermost sees it.
class ZamanAsimiGozlemi {
 public:
  ZamanAsimiGozlemi() noexcept : onceki_(tGozlem) { tGozlem = this; }
  ~ZamanAsimiGozlemi() { tGozlem = onceki_; }
  ZamanAsimiGozlemi(const ZamanAsimiGozlemi&) = delete;
  ZamanAsimiGozlemi& operator=(const ZamanAsimiGozlemi&) = delete;
  const std::optional<depo::DepoHata>& hata() const noexcept { return hata_; }

  // Called for every failure of an operation (GetCollection's handles do).
  static void Bildir(const depo::DepoHata& h) {
    if (h.kod != depo::DepoKod::zamanAsimi || tGozlem == nullptr || tGozlem->hata_) return;
    tGozlem->hata_ = h;
  }

 private:
  ZamanAsimiGozlemi* onceki_;
  std::optional<depo::DepoHata> hata_;
};
}  // namespace zaman_ic

using zaman_ic::ZamanAsimiGozlemi;

}  // namespace norvel_mongo
