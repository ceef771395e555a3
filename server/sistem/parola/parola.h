#pragma once
// Password hashes: Argon2id with a random salt per hash, over the keyed
// HMAC-SHA256 of the password (the installation's key is a pepper: a hash
// taken from the database alone cannot be attacked without it, and a changed
// key makes every password fail). Hashing is memory-hard on purpose, so it
// runs in a bounded number of slots at once: a flood of logins waits for a
// slot, or is told the server is busy, rather than taking all memory or all
// handler threads.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "norvel_map/expected.h"

namespace parola {

// Argon2id's cost: memory in KiB, passes, lanes.
struct Maliyet {
  std::uint32_t bellekKib = 19456;
  std::uint32_t gecis = 2;
  std::uint32_t paralellik = 1;
  friend bool operator==(const Maliyet&, const Maliyet&) = default;
};

// Bounds of the cost settings (and of any cost read from a stored hash, so a
// tampered document cannot make one login take gigabytes or hours).
inline constexpr std::uint32_t kEnAzBellekKib = 8;
inline constexpr std::uint32_t kEnCokBellekKib = 4u * 1024 * 1024;  // 4 GiB
inline constexpr std::uint32_t kEnCokGecis = 100;
inline constexpr std::uint32_t kEnCokParalellik = 16;

struct Ayar {
  std::string anahtar;  // sifreleme_kiliti, as bytes
  Maliyet maliyet;
  // Hashes computed at once, and logins that may wait for one of those
  // slots; a login beyond them, or one that waited `bekleme`, is busy.
  int esZamanli = 1;
  int bekleyebilen = 1;
  std::chrono::milliseconds bekleme{5000};
};

// Sets up the process-wide hasher; call once at start, before serving.
// Returns an error text when the settings cannot work (empty key, a cost
// outside the bounds, memory below 8 KiB per lane).
std::optional<std::string> Kur(Ayar ayar);

struct ParolaHatasi {
  bool mesgul = false;  // no hashing slot in time: answer 503, try later
  std::string mesaj;
};

// A new hash of `parola` in the standard encoded form
// "$argon2id$v=19$m=...,t=...,p=...$<salt>$<hash>" (16 random bytes of salt,
// 32 bytes of hash, base64 without padding).
norvel::Expected<std::string, ParolaHatasi> Ozetle(std::string_view parola);

struct Dogrulama {
  bool eslesti = false;
  // The stored hash is of an older form (the keyed HMAC alone, 64 hexadecimal
  // digits) or of another cost than the current one: on a successful login
  // it should be replaced with Ozetle's.
  bool yenilenmeli = false;
};

// Checks `parola` against a stored hash: the encoded Argon2id form, or the
// older form of 64 lower-case hexadecimal digits (HMAC-SHA256 under the key).
// Anything else, or a cost outside the bounds, matches nothing.
norvel::Expected<Dogrulama, ParolaHatasi> Dogrula(std::string_view saklanan, std::string_view parola);

// The same work as checking a password against a hash of the current cost,
// for a user name that does not exist: the answer's timing must not tell.
// Fails (mesgul) exactly as Dogrula would, so that a busy server does not
// tell unknown names from known ones either.
norvel::Expected<norvel::Bos, ParolaHatasi> BosDogrula(std::string_view parola);

// --- pieces tested on their own ---

// The slots of the hashes computed at once, with a bounded line of waiters:
// gir takes a slot, waiting up to `bekleme` behind at most `bekleyebilen`
// others; false when the line is full or the wait ran out. Every true gir
// is matched by one cik.
class SlotKapisi {
 public:
  SlotKapisi(int esZamanli, int bekleyebilen, std::chrono::milliseconds bekleme)
      : bos_(esZamanli), bekleyebilen_(bekleyebilen), bekleme_(bekleme) {}
  bool gir();
  void cik();
  int bekleyenSayisi();

 private:
  std::mutex kilit_;
  std::condition_variable kosul_;
  int bos_;
  int bekleyen_ = 0;
  const int bekleyebilen_;
  const std::chrono::milliseconds bekleme_;
};

// HMAC-SHA256 of `parola` under `anahtar` as 64 lower-case hexadecimal digits
// (the older stored form).
std::string HmacHex(std::string_view anahtar, std::string_view parola);

// The cost of an encoded Argon2id hash; nullopt when it is not one.
std::optional<Maliyet> MaliyetOku(std::string_view kodlu);

}  // namespace parola
