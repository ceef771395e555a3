#pragma once
// Users: sign-up, login, logout and the active-user query. Sign-in state is
// the session value "aktifKullaniciID" and nothing else.

#include <string>
#include <string_view>

#include "apps/finans/api_v1/ortak/cerceve.h"
#include "norvel_map/expected.h"
#include "sistem/web/web.h"

namespace kullanici {

// Registers /uye-ol, /giris-yap, /cikis-yap and /aktif-kullanici (POST) on
// the /finans group, in this order.
void Ayarla(web::Grup& grup);

web::HataOpt uyeOl(finans_cerceve::Baglam& b);
web::HataOpt girisYap(finans_cerceve::Baglam& b);
web::HataOpt cikisYap(finans_cerceve::Baglam& b);
web::HataOpt aktifKullaniciBilgi(finans_cerceve::Baglam& b);

// --- pure pieces, tested on their own ---

// Why a password could not be hashed (the text goes into the error record).
struct SifrelemeHatasi {
  std::string mesaj;
};

// HMAC-SHA256 of the password bytes as received, keyed by the setting
// sifreleme_kiliti, as 64 lower-case hexadecimal digits. Fails when the key
// is empty or the MAC cannot be computed. No salt: under one key equal
// passwords give equal hashes.
norvel::Expected<std::string, SifrelemeHatasi> parolaSifrele(std::string_view parola);

// Byte-for-byte equality of two hashes in time independent of where they
// differ, so response times reveal nothing about a stored hash.
bool parolaEsit(std::string_view saklanan, std::string_view hesaplanan) noexcept;

// The whole text matches ^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}$
// (ASCII classes only). Linear in the length of the text.
bool epostaGecerli(std::string_view eposta) noexcept;

}  // namespace kullanici
