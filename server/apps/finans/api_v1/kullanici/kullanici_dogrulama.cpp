// The password hash and the e-mail check: no storage, no HTTP.

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>

#include "apps/finans/api_v1/kullanici/kullanici.h"

namespace kullanici {

norvel::Expected<std::string, SifrelemeHatasi> parolaSifrele(std::string_view parola) {
  const char* anahtar = std::getenv("sifreleme_kiliti");
  if (anahtar == nullptr || *anahtar == '\0') {
    // Start-up refuses an empty key; this guards a process that was started
    // some other way from hashing with no key at all.
    return SifrelemeHatasi{"sifreleme_kiliti ayari bos"};
  }
  const std::string_view kilit(anahtar);

  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macUzunlugu = 0;
  // One-shot HMAC: no context object survives the call, so nothing to free.
  const unsigned char* sonuc =
      HMAC(EVP_sha256(), kilit.data(), static_cast<int>(kilit.size()),
           reinterpret_cast<const unsigned char*>(parola.data()), parola.size(), mac, &macUzunlugu);
  if (sonuc == nullptr || macUzunlugu != 32) {
    return SifrelemeHatasi{"parola ozeti hesaplanamadi"};
  }

  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (unsigned int i = 0; i < macUzunlugu; ++i) {
    hex.push_back(kHex[mac[i] >> 4]);
    hex.push_back(kHex[mac[i] & 0x0F]);
  }
  return hex;
}

bool parolaEsit(std::string_view saklanan, std::string_view hesaplanan) noexcept {
  // The length of a hash is no secret (always 64); only the contents are
  // compared in constant time.
  if (saklanan.size() != hesaplanan.size()) return false;
  return CRYPTO_memcmp(saklanan.data(), hesaplanan.data(), saklanan.size()) == 0;
}

std::size_t parolaUzunlugu(std::string_view parola) noexcept {
  std::size_t n = 0;
  for (unsigned char c : parola) n += (c & 0xC0) != 0x80;
  return n;
}

namespace {

bool harfMi(unsigned char k) noexcept { return (k >= 'a' && k <= 'z') || (k >= 'A' && k <= 'Z'); }
bool rakamMi(unsigned char k) noexcept { return k >= '0' && k <= '9'; }
bool yerelKarakter(unsigned char k) noexcept {
  return harfMi(k) || rakamMi(k) || k == '.' || k == '_' || k == '%' || k == '+' || k == '-';
}
bool alanKarakteri(unsigned char k) noexcept { return harfMi(k) || rakamMi(k) || k == '.' || k == '-'; }

}  // namespace

// Written out by hand rather than with std::regex: the library's backtracking
// matcher recurses once per character and a long enough address would
// exhaust the stack. The pattern's structure makes a single pass enough:
// neither class holds '@', so the address splits at its only '@'; the final
// part holds no '.', so it starts after the last '.' of the domain.
bool epostaGecerli(std::string_view eposta) noexcept {
  const std::size_t at = eposta.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  for (std::size_t i = 0; i < at; ++i) {
    if (!yerelKarakter(static_cast<unsigned char>(eposta[i]))) return false;
  }
  const std::string_view alan = eposta.substr(at + 1);
  for (char k : alan) {
    if (!alanKarakteri(static_cast<unsigned char>(k))) return false;
  }
  const std::size_t nokta = alan.rfind('.');
  // At least one character before the dot, at least two letters after it.
  if (nokta == std::string_view::npos || nokta == 0) return false;
  const std::string_view son = alan.substr(nokta + 1);
  if (son.size() < 2) return false;
  for (char k : son) {
    if (!harfMi(static_cast<unsigned char>(k))) return false;
  }
  return true;
}

}  // namespace kullanici
