#include "sistem/parola/parola.h"

#include <argon2.h>
#include <sys/mman.h>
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

// Argon2's working memory: the buffer of the hashing slot the thread holds
// (one per slot, made on first use and kept, so a hash pays no page faults
// and the memory of all hashes together stays at slots x cost), else pages
// straight from the kernel and back after the hash. Through malloc a freed
// block of this size stays in the arena of the thread that used it, so every
// handler thread that ever hashed would keep its own.
struct Tampon {
  uint8_t* bellek = nullptr;
  std::size_t bayt = 0;
};
thread_local Tampon etkinTampon;

int bellekAl(uint8_t** bellek, size_t bayt) {
  if (etkinTampon.bellek != nullptr && bayt <= etkinTampon.bayt) {
    *bellek = etkinTampon.bellek;
    return ARGON2_OK;
  }
  void* p = ::mmap(nullptr, bayt, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return ARGON2_MEMORY_ALLOCATION_ERROR;
  *bellek = static_cast<uint8_t*>(p);
  return ARGON2_OK;
}
void bellekBirak(uint8_t* bellek, size_t bayt) {
  if (bellek != etkinTampon.bellek) ::munmap(bellek, bayt);
}

// The slots' buffers, each of the current cost's size.
class TamponHavuzu {
 public:
  explicit TamponHavuzu(std::size_t bayt) : bayt_(bayt) {}
  ~TamponHavuzu() {
    for (uint8_t* p : bos_) ::munmap(p, bayt_);
  }
  TamponHavuzu(const TamponHavuzu&) = delete;
  TamponHavuzu& operator=(const TamponHavuzu&) = delete;

  // Called only while holding a slot: at most as many buffers as slots.
  Tampon al() {
    {
      std::lock_guard<std::mutex> k(kilit_);
      if (!bos_.empty()) {
        uint8_t* p = bos_.back();
        bos_.pop_back();
        return Tampon{p, bayt_};
      }
    }
    void* p = ::mmap(nullptr, bayt_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return Tampon{};  // the hash maps its own memory
    return Tampon{static_cast<uint8_t*>(p), bayt_};
  }
  void ver(Tampon t) {
    if (t.bellek == nullptr) return;
    std::lock_guard<std::mutex> k(kilit_);
    bos_.push_back(t.bellek);
  }

 private:
  const std::size_t bayt_;
  std::mutex kilit_;
  std::vector<uint8_t*> bos_;
};

struct Durum {
  Ayar ayar;
  std::unique_ptr<SlotKapisi> kapi;
  std::unique_ptr<TamponHavuzu> tamponlar;
  std::string bosOzet;  // a hash of the current cost, for unknown users
};

Durum*& durum() {
  static Durum* d = nullptr;
  return d;
}

// A hashing slot and its buffer, held for one hash on this thread.
class Slot {
 public:
  explicit Slot(Durum& d) : d_(d), var_(d.kapi->gir()) {
    if (var_) etkinTampon = d_.tamponlar->al();
  }
  ~Slot() {
    if (!var_) return;
    d_.tamponlar->ver(std::exchange(etkinTampon, Tampon{}));
    d_.kapi->cik();
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  bool var() const noexcept { return var_; }

 private:
  Durum& d_;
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

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Standard base64 without padding, as the encoded form writes it.
std::string b64Yaz(const unsigned char* v, std::size_t n) {
  std::string s;
  std::uint32_t biriken = 0;
  int bit = 0;
  for (std::size_t i = 0; i < n; ++i) {
    biriken = (biriken << 8) | v[i];
    bit += 8;
    while (bit >= 6) {
      bit -= 6;
      s.push_back(kB64[(biriken >> bit) & 0x3f]);
    }
  }
  if (bit > 0) s.push_back(kB64[(biriken << (6 - bit)) & 0x3f]);
  return s;
}

std::optional<std::string> b64Oku(std::string_view s) {
  std::string v;
  std::uint32_t biriken = 0;
  int bit = 0;
  for (char c : s) {
    const char* yer = std::char_traits<char>::find(kB64, 64, c);
    if (yer == nullptr) return std::nullopt;
    biriken = (biriken << 6) | static_cast<std::uint32_t>(yer - kB64);
    bit += 6;
    if (bit >= 8) {
      bit -= 8;
      v.push_back(static_cast<char>((biriken >> bit) & 0xff));
    }
  }
  // Leftover bits must be zero and fewer than a byte's worth of one digit.
  if (bit >= 6 || (biriken & ((1u << bit) - 1)) != 0) return std::nullopt;
  return v;
}

// The raw Argon2id hash of `girdi` (the keyed MAC) into `cikti`.
int argon2Hesapla(const Maliyet& m, const std::string& girdi, const std::string& tuz, std::string& cikti) {
  argon2_context c{};
  c.out = reinterpret_cast<uint8_t*>(cikti.data());
  c.outlen = static_cast<uint32_t>(cikti.size());
  c.pwd = reinterpret_cast<uint8_t*>(const_cast<char*>(girdi.data()));
  c.pwdlen = static_cast<uint32_t>(girdi.size());
  c.salt = reinterpret_cast<uint8_t*>(const_cast<char*>(tuz.data()));
  c.saltlen = static_cast<uint32_t>(tuz.size());
  c.t_cost = m.gecis;
  c.m_cost = m.bellekKib;
  c.lanes = m.paralellik;
  c.threads = m.paralellik;
  c.version = ARGON2_VERSION_13;
  c.allocate_cbk = bellekAl;
  c.free_cbk = bellekBirak;
  c.flags = ARGON2_DEFAULT_FLAGS;
  return argon2id_ctx(&c);
}

std::string kodla(const Maliyet& m, const std::string& tuz, const std::string& ozet) {
  return "$argon2id$v=19$m=" + std::to_string(m.bellekKib) + ",t=" + std::to_string(m.gecis) +
         ",p=" + std::to_string(m.paralellik) + "$" +
         b64Yaz(reinterpret_cast<const unsigned char*>(tuz.data()), tuz.size()) + "$" +
         b64Yaz(reinterpret_cast<const unsigned char*>(ozet.data()), ozet.size());
}

// Hashes without taking a slot (the caller holds one).
std::optional<std::string> ozetleSlotta(const Ayar& a, std::string_view parola, std::string& hata) {
  const std::string girdi = hmacHam(a.anahtar, parola);
  if (girdi.empty()) {
    hata = "HMAC hesaplanamadi";
    return std::nullopt;
  }
  std::string tuz(kTuzUzunlugu, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(tuz.data()), static_cast<int>(tuz.size())) != 1) {
    hata = "rastgele tuz uretilemedi";
    return std::nullopt;
  }
  std::string ozet(kOzetUzunlugu, '\0');
  if (int r = argon2Hesapla(a.maliyet, girdi, tuz, ozet); r != ARGON2_OK) {
    hata = std::string("argon2id: ") + argon2_error_message(r);
    return std::nullopt;
  }
  return kodla(a.maliyet, tuz, ozet);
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
  d->tamponlar = std::make_unique<TamponHavuzu>(std::size_t{ayar.maliyet.bellekKib} * 1024);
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
  Slot slot(*d);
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
  // A malformed stored hash, or one of a cost out of bounds, matches
  // nothing, like a wrong password.
  auto maliyet = MaliyetOku(saklanan);
  if (!maliyet || !maliyetSinirda(*maliyet)) return Dogrulama{false, false};
  std::string_view kalan = saklanan.substr(saklanan.find('$', std::string_view("$argon2id$v=19$").size()) + 1);
  const std::size_t ayrac = kalan.find('$');
  if (ayrac == std::string_view::npos) return Dogrulama{false, false};
  auto tuz = b64Oku(kalan.substr(0, ayrac));
  auto beklenen = b64Oku(kalan.substr(ayrac + 1));
  if (!tuz || !beklenen || tuz->size() < 8 || tuz->size() > 64 || beklenen->size() < 4 || beklenen->size() > 64) {
    return Dogrulama{false, false};
  }
  const std::string girdi = hmacHam(d->ayar.anahtar, parola);
  if (girdi.empty()) return ParolaHatasi{false, "HMAC hesaplanamadi"};
  Slot slot(*d);
  if (!slot.var()) return mesgul();
  std::string hesaplanan(beklenen->size(), '\0');
  if (int r = argon2Hesapla(*maliyet, girdi, *tuz, hesaplanan); r != ARGON2_OK) {
    return ParolaHatasi{false, std::string("argon2id: ") + argon2_error_message(r)};
  }
  const bool esit = CRYPTO_memcmp(hesaplanan.data(), beklenen->data(), hesaplanan.size()) == 0;
  return Dogrulama{esit, esit && !(*maliyet == d->ayar.maliyet)};
}

norvel::Expected<norvel::Bos, ParolaHatasi> BosDogrula(std::string_view parola) {
  Durum* d = durum();
  if (d == nullptr) return ParolaHatasi{false, "parola ozetleyicisi kurulmadi"};
  auto sonuc = Dogrula(d->bosOzet, parola);
  if (!sonuc) return std::move(sonuc).error();
  return norvel::Bos{};
}

}  // namespace parola
