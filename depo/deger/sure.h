#pragma once
// A time limit on the store's operations, as MongoDB's maxTimeMS. While a
// SureSiniri lives, every operation of the store that the thread runs fails
// once the deadline has passed with zamanAsimiHatasi() (code 50, "operation
// exceeded time limit"), and leaves nothing behind: a read returns no part of
// its result, a write rolls back whatever it had done. The deadline is
// checked inside every scan, every pipeline stage's loop and every SQLite
// statement, so an operation ends soon after it, whatever its shape (within
// the time of a few documents' work, or of one in-memory sort, which the
// memory limit of blocking stages bounds). A write handed to another thread
// for its group commit keeps the deadline of the thread that asked for it.
//
// Scopes nest: the innermost one holds until it ends, then the outer one
// again. Without a scope operations have no limit.

#include <chrono>
#include <cstdint>
#include <optional>

#include "depo/sozluk/hata.h"

namespace depo {

namespace ic {

struct SureDurumu {
  bool etkin = false;
  bool doldu = false;  // seen past the deadline: stays so until the scope ends
  // Whether a SQLite statement may be broken off inside (reads). A write's
  // statement is not: SQLite would roll back the whole transaction, which a
  // group commit shares with other writes; writes stop between rows.
  bool sqliteKesebilir = true;
  std::uint32_t sayac = 0;
  std::chrono::steady_clock::time_point son{};
};

inline thread_local SureDurumu tSure;

// True once the deadline has passed. The clock is read on one call in
// kOkumaAraligi (a call is a document or more of work, a clock read some
// twenty nanoseconds); once past, every call says so without reading it.
inline constexpr std::uint32_t kOkumaAraligi = 16;
inline bool sureDoldu() noexcept {
  SureDurumu& s = tSure;
  if (!s.etkin) return false;
  if (s.doldu) return true;
  if (++s.sayac % kOkumaAraligi != 0) return false;
  if (std::chrono::steady_clock::now() >= s.son) s.doldu = true;
  return s.doldu;
}

// sureDoldu, reading the clock now: after one large piece of work (an
// expression that built megabytes of values), which may take longer than
// kOkumaAraligi small ones.
inline bool sureDolduSimdi() noexcept {
  SureDurumu& s = tSure;
  if (!s.etkin) return false;
  if (!s.doldu && std::chrono::steady_clock::now() >= s.son) s.doldu = true;
  return s.doldu;
}

// The failure to return from a loop once the deadline has passed.
inline std::optional<DepoHata> sureKontrol() {
  if (sureDoldu()) return zamanAsimiHatasi();
  return std::nullopt;
}

// Whether the deadline was seen passed, without reading the clock (for an
// error path that must tell a time limit from another failure).
inline bool sureAsildi() noexcept { return tSure.etkin && tSure.doldu; }

// For SQLite's progress handler: break the running statement off.
inline bool sqliteKesilsin() noexcept { return tSure.etkin && tSure.sqliteKesebilir && sureDoldu(); }

}  // namespace ic

class SureSiniri {
 public:
  explicit SureSiniri(std::chrono::steady_clock::time_point son) noexcept : onceki_(ic::tSure) {
    ic::tSure = ic::SureDurumu{true, false, true, 0, son};
  }
  // A write's own part of a group commit (see SureDurumu::sqliteKesebilir).
  struct Yazma {};
  SureSiniri(std::chrono::steady_clock::time_point son, Yazma) noexcept : onceki_(ic::tSure) {
    ic::tSure = ic::SureDurumu{true, false, false, 0, son};
  }
  // No limit inside this scope (work done for others: the commit of a group).
  struct Sinirsiz {};
  explicit SureSiniri(Sinirsiz) noexcept : onceki_(ic::tSure) { ic::tSure = ic::SureDurumu{}; }
  // The deadline in force on this thread now (to hand to another thread).
  static std::optional<std::chrono::steady_clock::time_point> Simdiki() noexcept {
    if (!ic::tSure.etkin) return std::nullopt;
    return ic::tSure.son;
  }
  ~SureSiniri() { ic::tSure = onceki_; }
  SureSiniri(const SureSiniri&) = delete;
  SureSiniri& operator=(const SureSiniri&) = delete;

 private:
  ic::SureDurumu onceki_;
};

}  // namespace depo
