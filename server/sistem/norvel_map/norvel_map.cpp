#include "sistem/norvel_map/norvel_map.h"

#include <openssl/rand.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <stdexcept>

namespace norvel {

namespace {

int hexDegeri(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct SurecRastgele {
  std::array<std::uint8_t, 5> bayt{};
  std::atomic<std::uint32_t> sayac{0};
  SurecRastgele() {
    std::array<std::uint8_t, 8> r{};
    if (RAND_bytes(r.data(), static_cast<int>(r.size())) != 1) {
      throw std::runtime_error("ObjectId: rastgele bayt uretilemedi");
    }
    for (std::size_t i = 0; i < 5; ++i) bayt[i] = r[i];
    sayac.store((std::uint32_t{r[5]} << 16) | (std::uint32_t{r[6]} << 8) | r[7]);
  }
};

SurecRastgele& surecRastgele() {
  static SurecRastgele s;
  return s;
}

void donustur(NorvelDeger& d);

void donusturListe(NorvelListe& liste) {
  for (auto& e : liste) donustur(e);
}

void donustur(NorvelDeger& d) {
  if (auto* s = d.al<std::string>()) {
    if (auto o = ObjectId::HexOku(*s)) d = NorvelDeger(*o);
  } else if (auto* l = d.liste()) {
    donusturListe(*l);
  } else if (auto* m = d.map()) {
    m->IsleObjectId();
  }
}

}  // namespace

ObjectId ObjectId::Yeni() {
  auto& r = surecRastgele();
  ObjectId o;
  auto saniye = static_cast<std::uint32_t>(std::time(nullptr));
  o.bayt[0] = static_cast<std::uint8_t>(saniye >> 24);
  o.bayt[1] = static_cast<std::uint8_t>(saniye >> 16);
  o.bayt[2] = static_cast<std::uint8_t>(saniye >> 8);
  o.bayt[3] = static_cast<std::uint8_t>(saniye);
  for (std::size_t i = 0; i < 5; ++i) o.bayt[4 + i] = r.bayt[i];
  std::uint32_t c = r.sayac.fetch_add(1, std::memory_order_relaxed);
  o.bayt[9] = static_cast<std::uint8_t>(c >> 16);
  o.bayt[10] = static_cast<std::uint8_t>(c >> 8);
  o.bayt[11] = static_cast<std::uint8_t>(c);
  return o;
}

std::optional<ObjectId> ObjectId::HexOku(std::string_view metin) {
  if (metin.size() != 24) return std::nullopt;
  ObjectId o;
  for (std::size_t i = 0; i < 12; ++i) {
    int yuksek = hexDegeri(metin[2 * i]);
    int dusuk = hexDegeri(metin[2 * i + 1]);
    if (yuksek < 0 || dusuk < 0) return std::nullopt;
    o.bayt[i] = static_cast<std::uint8_t>(yuksek * 16 + dusuk);
  }
  return o;
}

std::string ObjectId::Hex() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s(24, '0');
  for (std::size_t i = 0; i < 12; ++i) {
    s[2 * i] = kHex[bayt[i] >> 4];
    s[2 * i + 1] = kHex[bayt[i] & 0xF];
  }
  return s;
}

bool ObjectId::SifirMi() const noexcept {
  for (auto b : bayt) {
    if (b != 0) return false;
  }
  return true;
}

NorvelSaat NorvelSaat::Simdi() {
  auto simdi = std::chrono::system_clock::now();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(simdi.time_since_epoch()).count();
  std::time_t t = std::chrono::system_clock::to_time_t(simdi);
  std::tm yerel{};
  localtime_r(&t, &yerel);
  return NorvelSaat{static_cast<std::int64_t>(ns), static_cast<std::int32_t>(yerel.tm_gmtoff)};
}

NorvelMap::NorvelMap(std::initializer_list<Oge> ogeler) {
  ogeler_.reserve(ogeler.size());
  for (const auto& o : ogeler) ayarla(o.first, o.second);
}

NorvelDeger* NorvelMap::bul(std::string_view anahtar) noexcept {
  for (auto& o : ogeler_) {
    if (o.first == anahtar) return &o.second;
  }
  return nullptr;
}

const NorvelDeger* NorvelMap::bul(std::string_view anahtar) const noexcept {
  for (const auto& o : ogeler_) {
    if (o.first == anahtar) return &o.second;
  }
  return nullptr;
}

void NorvelMap::ayarla(std::string_view anahtar, NorvelDeger deger) {
  if (auto* d = bul(anahtar)) {
    *d = std::move(deger);
    return;
  }
  ogeler_.emplace_back(std::string(anahtar), std::move(deger));
}

NorvelDeger& NorvelMap::operator[](std::string_view anahtar) {
  if (auto* d = bul(anahtar)) return *d;
  ogeler_.emplace_back(std::string(anahtar), NorvelDeger{});
  return ogeler_.back().second;
}

void NorvelMap::ekleSona(std::string anahtar, NorvelDeger deger) {
  ogeler_.emplace_back(std::move(anahtar), std::move(deger));
}

bool NorvelMap::sil(std::string_view anahtar) {
  for (auto it = ogeler_.begin(); it != ogeler_.end(); ++it) {
    if (it->first == anahtar) {
      ogeler_.erase(it);
      return true;
    }
  }
  return false;
}

NorvelMap& NorvelMap::IsleObjectId() {
  for (auto& o : ogeler_) donustur(o.second);
  return *this;
}

bool operator==(const NorvelMap& a, const NorvelMap& b) { return a.ogeler_ == b.ogeler_; }

NorvelListe& convertSliceObjectIds(NorvelListe& liste) {
  donusturListe(liste);
  return liste;
}

std::string_view TurAdi(const NorvelDeger& deger) noexcept {
  switch (deger.tur()) {
    case DegerTuru::bos: return "null";
    case DegerTuru::mantiksal: return "boolean";
    case DegerTuru::int32:
    case DegerTuru::int64:
    case DegerTuru::ondalik: return "number";
    case DegerTuru::metin: return "text";
    case DegerTuru::oid: return "objectId";
    case DegerTuru::tarih:
    case DegerTuru::saat: return "date";
    case DegerTuru::ikili: return "binary";
    case DegerTuru::regex: return "regex";
    case DegerTuru::liste: return "list";
    case DegerTuru::map: return "object";
    case DegerTuru::decimal128: return "decimal";
    case DegerTuru::zamanDamgasi: return "timestamp";
    case DegerTuru::kod: return "javascript";
    case DegerTuru::minKey: return "minKey";
    case DegerTuru::maxKey: return "maxKey";
  }
  return "unknown";
}

}  // namespace norvel
