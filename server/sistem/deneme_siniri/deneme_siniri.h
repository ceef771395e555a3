#pragma once
// Limits on repeated attempts (failed logins, sign-ups) per key, kept in
// memory. Nothing here locks anything for good: every wait ends, and an
// entry that sees no new attempt for its window is forgotten. The number of
// keys is bounded; beyond it the least recently touched key is dropped.
// Safe for concurrent use.

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace deneme_siniri {

using Saat = std::chrono::steady_clock;

struct Politika {
  int sinir = 5;                              // attempts before the first wait
  std::chrono::seconds pencere{900};
  // Failures (kayipli): counted while they come less than `pencere` apart;
  // the `sinir`-th and every later one makes the key wait, 1 s, then twice
  // as long each time, at most `enCokBekleme`.
  // Counted events (sabit): at most `sinir` within `pencere` from the first
  // of them; the key then waits for the rest of that window.
  enum class Tur { kayipli, sabit } tur = Tur::kayipli;
  std::chrono::seconds enCokBekleme{900};
};

class DenemeSiniri {
 public:
  explicit DenemeSiniri(std::size_t enCokAnahtar = 100000) : enCokAnahtar_(enCokAnahtar) {}

  // How long `anahtar` must still wait before its next attempt; zero: now.
  std::chrono::seconds bekleme(std::string_view anahtar, Saat::time_point simdi);
  // Counts one attempt (a failure, or an event of a fixed window); returns
  // the wait it starts (zero when none).
  std::chrono::seconds say(std::string_view anahtar, const Politika& p, Saat::time_point simdi);
  // Forgets the key (a successful login clears its pair).
  void temizle(std::string_view anahtar);

  std::size_t anahtarSayisi();

 private:
  struct Kayit {
    std::string anahtar;
    Saat::time_point ilk;   // the first counted attempt
    Saat::time_point son;   // the last one
    Saat::time_point kilit; // no attempt before
    Saat::time_point unut;  // forgotten after
    int sayi = 0;
  };
  std::mutex kilit_;
  std::list<Kayit> sira_;  // least recently touched first
  std::unordered_map<std::string_view, std::list<Kayit>::iterator> dizin_;
  const std::size_t enCokAnahtar_;
};

}  // namespace deneme_siniri
