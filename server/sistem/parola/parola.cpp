#include "sistem/parola/parola.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace parola {
namespace {

constexpr std::size_t kTuzUzunlugu = 16;
constexpr std::size_t kOzetUzunlugu = 32;

struct Durum {
  Ayar ayar;
  std::unique_ptr<SlotKapisi> kapi;
  std::string bosOzet;  // a hash of the current cost, for unknown users
};

Durum*& durum() {
  static Durum* d = nullptr;
  return d;
}

class Slot {
 public:
  explicit Slot(SlotKapisi& k) : kapi_(k), var_(k.gir()) {}
  ~Slot() {
    if (var_) kapi_.cik();
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  bool var() const noexcept { return var_; }

 private:
  SlotKapisi& kapi_;
  bool var_;
};

ParolaHatasi mesgul() { return ParolaHatasi{true, "parola ozetleyicisi mesgul"}; }

// The pepper: Argon2id hashes the keyed MAC, not the password itself.
std::string hmacHam(std::string_view anahtar, std::string_view parola) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int uzunluk = 0;
  if (HMAC(EVP_sha256(), anahtar.data(), static_cast<int>(anahtar.size()),
           reinterpret_cast<const unsigned char*>(parola.data()), parola.size(), mac, &uzunluk) == nullptr) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(mac), uzunluk);
}

bool maliyetSinirda(const Maliyet& m) {
  return m.paralellik >= 1 && m.paralellik <= kEnCokParalellik && m.gecis >= 1 && m.gecis <= kEnCokGecis &&
         m.bellekKib >= kEnAzBellekKib && m.bellekKib <= kEnCokBellekKib && m.bellekKib >= 8 * m.paralellik;
}

// Hashes without taking a slot (the caller holds one).
std::optional<std::string> ozetleSlotta(const Ayar& a, std::string_view parola, std::string& hata) {
  const std::string girdi = hmacHam(a.anahtar, parola);
  if (girdi.empty()) {
    hata = "HMAC hesaplanamadi";
    return std::nullopt;
  }
  unsigned char tuz[kTuzUzunlugu];
  if (RAND_bytes(tuz, sizeof tuz) != 1) {
    hata = "rastgele tuz uretilemedi";
    return std::nullopt;
  }
  const Maliyet& m = a.maliyet;
  std::string kodlu(argon2_encodedlen(m.gecis, m.bellekKib, m.paralellik, kTuzUzunlugu, kOzetUzunlugu, Argon2_id),
                    '\0');
  const int r = argon2id_hash_encoded(m.gecis, m.bellekKib, m.paralellik, girdi.data(), girdi.size(), tuz,
                                      sizeof tuz, kOzetUzunlugu, kodlu.data(), kodlu.size());
  if (r != ARGON2_OK) {
    hata = std::string("argon2id: ") + argon2_error_message(r);
    return std::nullopt;
  }
  kodlu.resize(std::char_traits<char>::length(kodlu.c_str()));
  return kodlu;
}

bool hexMi(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<std::uint32_t> sayiOku(std::string_view& s, std::string_view onek) {
  if (!s.starts_with(onek)) return std::nullopt;
  s.remove_prefix(onek.size());
  std::uint64_t n = 0;
  std::size_t i = 0;
  while (i < s.size() && i < 11 && s[i] >= '0' && s[i] <= '9') n = n * 10 + (s[i++] - '0');
  if (i == 0 || n > UINT32_MAX) return std::nullopt;
  s.remove_prefix(i);
  return static_cast<std::uint32_t>(n);
}

}  // namespace

bool SlotKapisi::gir() {
  std::unique_lock<std::mutex> k(kilit_);
  // Newcomers queue behind waiters, so a slot given back goes to the line.
  if (bos_ > 0 && bekleyen_ == 0) {
    --bos_;
    return true;
  }
  if (bekleyen_ >= bekleyebilen_) return false;
  ++bekleyen_;
  const bool verildi = kosul_.wait_for(k, bekleme_, [&] { return bos_ > 0; });
  --bekleyen_;
  if (!verildi) return false;
  --bos_;
  return true;
}

void SlotKapisi::cik() {
  {
    std::lock_guard<std::mutex> k(kilit_);
    ++bos_;
  }
  kosul_.notify_one();
}

int SlotKapisi::bekleyenSayisi() {
  std::lock_guard<std::mutex> k(kilit_);
  return bekleyen_;
}

std::string HmacHex(std::string_view anahtar, std::string_view parola) {
  const std::string mac = hmacHam(anahtar, parola);
  static constexpr char kOnaltilik[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(mac.size() * 2);
  for (unsigned char c : mac) {
    hex.push_back(kOnaltilik[c >> 4]);
    hex.push_back(kOnaltilik[c & 0xf]);
  }
  return hex;
}

std::optional<Maliyet> MaliyetOku(std::string_view s) {
  if (!s.starts_with("$argon2id$v=19$")) return std::nullopt;
  s.remove_prefix(std::string_view("$argon2id$v=19$").size());
  Maliyet m;
  auto bellek = sayiOku(s, "m=");
  auto gecis = bellek ? sayiOku(s, ",t=") : std::nullopt;
  auto paralellik = gecis ? sayiOku(s, ",p=") : std::nullopt;
  if (!paralellik || !s.starts_with('$')) return std::nullopt;
  m.bellekKib = *bellek;
  m.gecis = *gecis;
  m.paralellik = *paralellik;
  return m;
}

std::optional<std::string> Kur(Ayar ayar) {
  if (ayar.anahtar.empty()) return "parola anahtari bos";
  if (!maliyetSinirda(ayar.maliyet)) return "parola maliyeti sinirlarin disinda";
  if (ayar.esZamanli < 1 || ayar.bekleyebilen < 0) return "parola ozetleyicisinin eszamanli sayisi gecersiz";
  auto d = std::make_unique<Durum>();
  d->kapi = std::make_unique<SlotKapisi>(ayar.esZamanli, ayar.bekleyebilen, ayar.bekleme);
  std::string hata;
  auto bos = ozetleSlotta(ayar, "", hata);
  if (!bos) return hata;
  d->bosOzet = std::move(*bos);
  d->ayar = std::move(ayar);
  // Set once at start and kept for the life of the process: requests read
  // it without a lock.
  delete std::exchange(durum(), d.release());
  return std::nullopt;
}

norvel::Expected<std::string, ParolaHatasi> Ozetle(std::string_view parola) {
  Durum* d = durum();
  if (d == nullptr) return ParolaHatasi{false, "parola ozetleyicisi kurulmadi"};
  Slot slot(*d->kapi);
  if (!slot.var()) return mesgul();
  std::string hata;
  auto kodlu = ozetleSlotta(d->ayar, parola, hata);
  if (!kodlu) return ParolaHatasi{false, std::move(hata)};
  return std::move(*kodlu);
}

norvel::Expected<Dogrulama, ParolaHatasi> Dogrula(std::string_view saklanan, std::string_view parola) {
  Durum* d = durum();
  if (d == nullptr) return ParolaHatasi{false, "parola ozetleyicisi kurulmadi"};
  if (saklanan.size() == 64 && hexMi(saklanan)) {
    // The older form costs one MAC: no slot needed.
    const std::string hesaplanan = HmacHex(d->ayar.anahtar, parola);
    const bool esit = hesaplanan.size() == 64 && CRYPTO_memcmp(hesaplanan.data(), saklanan.data(), 64) == 0;
    return Dogrulama{esit, true};
  }
  auto maliyet = MaliyetOku(saklanan);
  if (!maliyet || !maliyetSinirda(*maliyet)) return Dogrulama{false, false};
  const std::string girdi = hmacHam(d->ayar.anahtar, parola);
  if (girdi.empty()) return ParolaHatasi{false, "HMAC hesaplanamadi"};
  Slot slot(*d->kapi);
  if (!slot.var()) return mesgul();
  const std::string kodlu(saklanan);
  const int r = argon2id_verify(kodlu.c_str(), girdi.data(), girdi.size());
  // A malformed stored hash matches nothing, like a wrong password.
  return Dogrulama{r == ARGON2_OK, r == ARGON2_OK && !(*maliyet == d->ayar.maliyet)};
}

void BosDogrula(std::string_view parola) {
  Durum* d = durum();
  if (d == nullptr) return;
  (void)Dogrula(d->bosOzet, parola);
}

}  // namespace parola
