#pragma once
// Fair shares of the handler threads. Every request counts against a key
// (its signed-in user, or the client address of a request without one); the
// requests of one key hold at most `pay` handler threads at once. Further
// requests of that key wait in a line of its own, bounded by `azamiBekleyen`,
// and move to the pool, behind whatever is queued there already, as one of
// the key's running requests ends. The pool serves what it is given in
// arrival order, so a key with many requests waiting never delays the
// requests of other keys by more than its share of the threads.

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "sistem/web/internal/is_havuzu.h"

namespace web::internal {

// What the scheduler reports, read without a lock (for metrics).
struct IsleyiciSayaclari {
  std::atomic<std::size_t> mesgul{0};    // handler threads running a request now
  std::atomic<std::size_t> bekleyen{0};  // requests waiting: in the pool's queue and in the keys' lines
};

class AdilPay {
 public:
  // `pay` is at least 1. The pool and the counters outlive the scheduler.
  AdilPay(IsHavuzu& havuz, std::size_t pay, std::size_t azamiBekleyen, IsleyiciSayaclari& sayaclar);
  AdilPay(const AdilPay&) = delete;
  AdilPay& operator=(const AdilPay&) = delete;

  // Runs `f` on a handler thread within the share of `anahtar`. False when
  // the key's line is full: `f` is not taken (it is left as it was) and the
  // caller answers the request itself.
  template <class F>
  bool gonder(const std::string& anahtar, F& f) {
    return gonderIs(anahtar, [&f] { return std::unique_ptr<Is>(new IsF<F>(std::move(f))); });
  }

  std::size_t pay() const noexcept { return pay_; }

  struct Is {
    virtual ~Is() = default;
    virtual void calistir() = 0;
  };

 private:
  template <class F>
  struct IsF final : Is {
    explicit IsF(F f) : f_(std::move(f)) {}
    void calistir() override { f_(); }
    F f_;
  };

  struct Hat {
    std::size_t calisan = 0;  // handed to the pool, queued there or running
    std::deque<std::unique_ptr<Is>> sira;
  };

  template <class Yap>
  bool gonderIs(const std::string& anahtar, Yap yap);
  bool gonderIsIc(const std::string& anahtar, std::unique_ptr<Is> (*yap)(void*), void* baglam);
  void havuzaVer(std::string anahtar, std::unique_ptr<Is> is);
  void bitti(const std::string& anahtar);

  IsHavuzu& havuz_;
  const std::size_t pay_;
  const std::size_t azamiBekleyen_;
  IsleyiciSayaclari& sayaclar_;
  std::mutex kilit_;
  // Only the keys with requests in flight: bounded by the requests the
  // server holds, not by the number of clients it has seen.
  std::unordered_map<std::string, Hat> hatlar_;  // guarded by kilit_
};

template <class Yap>
bool AdilPay::gonderIs(const std::string& anahtar, Yap yap) {
  return gonderIsIc(
      anahtar, [](void* b) { return (*static_cast<Yap*>(b))(); }, &yap);
}

}  // namespace web::internal
