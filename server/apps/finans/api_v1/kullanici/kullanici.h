#pragma once
// Users: sign-up, login, logout and the active-user query. Sign-in state is
// the session value "aktifKullaniciID" and nothing else.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "apps/finans/api_v1/ortak/cerceve.h"
#include "norvel_map/expected.h"
#include "sistem/web/web.h"

namespace kullanici {

// Registers /uye-ol, /giris-yap, /cikis-yap, /aktif-kullanici and
// /parola-degistir (POST) on the /finans group, in this order.
void Ayarla(web::Grup& grup);

// The limits on guesses and sign-ups, and the password length. Kept in this
// process's memory: with several server processes each counts on its own.
struct HesapAyari {
  // Failed logins of one user name from one client address (counted while
  // they come less than the window apart) before its logins are answered 429;
  // one address alone gets ten times as many, whatever the names.
  int girisDenemeSiniri = 5;
  std::chrono::seconds girisDenemePenceresi{900};
  int uyeOlmaSiniri = 20;  // sign-ups of one client address per hour
  std::size_t parolaEnAzUzunluk = 8;  // characters (UTF-8 code points)
};
// Set once at start, before serving.
void HesapAyarla(HesapAyari ayar);

// A new password is at most this many bytes.
inline constexpr std::size_t kParolaEnCokBayt = 1024;

web::HataOpt uyeOl(finans_cerceve::Baglam& b);
web::HataOpt girisYap(finans_cerceve::Baglam& b);
web::HataOpt cikisYap(finans_cerceve::Baglam& b);
web::HataOpt aktifKullaniciBilgi(finans_cerceve::Baglam& b);
web::HataOpt parolaDegistir(finans_cerceve::Baglam& b);

// --- pure pieces, tested on their own ---

// Why a password could not be hashed (the text goes into the error record).
struct SifrelemeHatasi {
  std::string mesaj;
};

// The older stored form of a password: HMAC-SHA256 of the password bytes as
// received, keyed by the setting sifreleme_kiliti, as 64 lower-case
// hexadecimal digits. Fails when the key is empty or the MAC cannot be
// computed. No salt: under one key equal passwords give equal hashes, which
// is why new hashes are Argon2id (sistem/parola); a user stored in this form
// still signs in, and the login replaces it.
norvel::Expected<std::string, SifrelemeHatasi> parolaSifrele(std::string_view parola);

// Byte-for-byte equality of two hashes in time independent of where they
// differ, so response times reveal nothing about a stored hash.
bool parolaEsit(std::string_view saklanan, std::string_view hesaplanan) noexcept;

// The length of a password in characters: UTF-8 code points (bytes that do
// not begin a sequence are not counted), so a non-Latin password is not
// measured by its bytes.
std::size_t parolaUzunlugu(std::string_view parola) noexcept;

// The whole text matches ^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}$
// (ASCII classes only). Linear in the length of the text.
bool epostaGecerli(std::string_view eposta) noexcept;

}  // namespace kullanici
