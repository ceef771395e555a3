/*
 * Implements an insertion-ordered map from text keys to NorvelDeger values, along with the
 * ObjectId, clock, memory estimate and type name helpers around it. Items live in the vector
 * ogeler_, and lookups go through konum, which scans small maps and probes a hash table for larger
 * ones. That table is a cache built lazily by a lookup, extended on append and dropped on removal,
 * so ogeler_ is the source of truth. Const lookups may build it concurrently, while changes to a
 * map need exclusive access. Conversion and memory estimation both recurse through nested maps and
 * lists.
 */
#include "norvel_map/norvel_map.h"

#include <openssl/rand.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <new>
#include <stdexcept>

namespace norvel {

namespace {

int hexDegeri(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Process-wide part of new ObjectIds: five random bytes that stay fixed, and a counter starting at
// a random 24-bit value. Bytes 1, 2 and 3 in r[5] to r[7] would start it at 0x010203.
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
  // Initialisation of a function static is thread-safe, and if the constructor throws, the next
  // call tries again.
  static SurecRastgele s;
  return s;
}

// Declared early because donustur and donusturListe call each other.
void donustur(NorvelDeger& d);

void donusturListe(NorvelListe& liste) {
  for (auto& e : liste) donustur(e);
}

// Replaces a string by an ObjectId when it parses as one, and descends into lists and maps. Other
// values stay as they are. HexOku returns its own bytes, so overwriting d, which owns the parsed
// string, is harmless.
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

// Layout is 4 bytes of seconds, 5 process bytes and 3 counter bytes. Big-endian seconds make ids
// from different seconds sort by time when compared bytewise.
ObjectId ObjectId::Yeni() {
  auto& r = surecRastgele();
  ObjectId o;
  auto saniye = static_cast<std::uint32_t>(std::time(nullptr));
  o.bayt[0] = static_cast<std::uint8_t>(saniye >> 24);
  o.bayt[1] = static_cast<std::uint8_t>(saniye >> 16);
  o.bayt[2] = static_cast<std::uint8_t>(saniye >> 8);
  o.bayt[3] = static_cast<std::uint8_t>(saniye);
  for (std::size_t i = 0; i < 5; ++i) o.bayt[4 + i] = r.bayt[i];
  // Relaxed order is enough because only the distinctness of the numbers matters. Just the low 24
  // bits are stored, so 0xFFFFFF is followed by 0 and a process can make 16,777,216 ids before the
  // counter part repeats.
  std::uint32_t c = r.sayac.fetch_add(1, std::memory_order_relaxed);
  o.bayt[9] = static_cast<std::uint8_t>(c >> 16);
  o.bayt[10] = static_cast<std::uint8_t>(c >> 8);
  o.bayt[11] = static_cast<std::uint8_t>(c);
  return o;
}

// Accepts exactly 24 hex digits in either case; any other length or character gives nullopt. The
// pair "4f" becomes 4 * 16 + 15 = 79.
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

// Stores the instant as nanoseconds since the epoch plus the local offset from UTC in seconds,
// 10800 for a zone three hours ahead. Both come from the same clock reading, so the offset is the
// one in force at that instant.
NorvelSaat NorvelSaat::Simdi() {
  auto simdi = std::chrono::system_clock::now();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(simdi.time_since_epoch()).count();
  std::time_t t = std::chrono::system_clock::to_time_t(simdi);
  std::tm yerel{};
  localtime_r(&t, &yerel);
  return NorvelSaat{static_cast<std::int64_t>(ns), static_cast<std::int32_t>(yerel.tm_gmtoff)};
}

// ---------------------------------------------------------------- key index

namespace {

// SipHash-1-3 (Aumasson and Bernstein): a keyed hash whose collisions cannot
// be found without the key, so clients cannot pick keys that all land in one
// slot.
struct SipAnahtar {
  std::uint64_t k0 = 0, k1 = 0;
  SipAnahtar() {
    std::array<unsigned char, 16> r{};
    if (RAND_bytes(r.data(), static_cast<int>(r.size())) != 1) {
      throw std::runtime_error("NorvelMap: rastgele bayt uretilemedi");
    }
    std::memcpy(&k0, r.data(), 8);
    std::memcpy(&k1, r.data() + 8, 8);
  }
};

const SipAnahtar& sipAnahtar() {
  // One key serves the whole process. Slots are chosen with it, so a changed key would make
  // existing tables unsearchable.
  static const SipAnahtar a;
  return a;
}

// Rotates left; b must stay within 1 to 63, since shifting a 64-bit value by 64 is undefined.
inline std::uint64_t dondur(std::uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }

inline void sipTur(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) noexcept {
  v0 += v1;
  v1 = dondur(v1, 13);
  v1 ^= v0;
  v0 = dondur(v0, 32);
  v2 += v3;
  v3 = dondur(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = dondur(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = dondur(v1, 17);
  v1 ^= v2;
  v2 = dondur(v2, 32);
}

std::uint64_t sipHash(std::string_view m) noexcept {
  const SipAnahtar& a = sipAnahtar();
  std::uint64_t v0 = 0x736f6d6570736575ULL ^ a.k0;
  std::uint64_t v1 = 0x646f72616e646f6dULL ^ a.k1;
  std::uint64_t v2 = 0x6c7967656e657261ULL ^ a.k0;
  std::uint64_t v3 = 0x7465646279746573ULL ^ a.k1;
  const auto* p = reinterpret_cast<const unsigned char*>(m.data());
  const std::size_t n = m.size();
  // Length rounded down to whole 8-byte words: 13 bytes give one word and a tail of 5.
  const std::size_t tam = n & ~std::size_t{7};
  for (std::size_t i = 0; i < tam; i += 8) {
    std::uint64_t k = 0;
    // Assembles the word little-endian byte by byte, so neither alignment nor host byte order
    // matters.
    for (int j = 7; j >= 0; --j) k = (k << 8) | p[i + static_cast<std::size_t>(j)];
    v3 ^= k;
    sipTur(v0, v1, v2, v3);
    v0 ^= k;
  }
  // The last word carries the length modulo 256 in its top byte and up to 7 tail bytes below it.
  // For 10 bytes, p[9] is shifted by 8 and p[8] by 0.
  std::uint64_t b = static_cast<std::uint64_t>(n) << 56;
  for (std::size_t j = n - tam; j > 0; --j) b |= static_cast<std::uint64_t>(p[tam + j - 1]) << (8 * (j - 1));
  v3 ^= b;
  sipTur(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  sipTur(v0, v1, v2, v3);
  sipTur(v0, v1, v2, v3);
  sipTur(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

constexpr std::size_t kYok = static_cast<std::size_t>(-1);

}  // namespace

// Open addressing with linear probing over positions in ogeler_ (stored +1;
// 0 is an empty slot), at most half full.
struct NorvelMap::Indeks {
  // The size is always a power of two, so that masking with size - 1 can replace a modulo.
  std::vector<std::uint32_t> yuvalar;
  std::size_t adet = 0;

  // Every position of `ogeler`, in a table sized for twice as many.
  explicit Indeks(const std::vector<Oge>& ogeler) {
    // Doubles from 64 until it reaches 4n + 4 slots: 20 items need 84 and get 128, which leaves
    // room to grow to 64 items.
    std::size_t kapasite = 64;
    while (kapasite < 4 * ogeler.size() + 4) kapasite *= 2;
    yuvalar.assign(kapasite, 0);
    for (std::size_t i = 0; i < ogeler.size(); ++i) ekle(ogeler[i].first, i);
  }
  // The key must not be in the table yet, and a slot must be free or the probe would never end.
  void ekle(std::string_view anahtar, std::size_t konum) {
    const std::size_t maske = yuvalar.size() - 1;
    std::size_t y = static_cast<std::size_t>(sipHash(anahtar)) & maske;
    while (yuvalar[y] != 0) y = (y + 1) & maske;
    yuvalar[y] = static_cast<std::uint32_t>(konum + 1);
    ++adet;
  }
};

// Any reader still probing the old table would be left with a dangling pointer, so no lookup may
// run at the same time.
void NorvelMap::indeksSil() noexcept { delete indeks_.exchange(nullptr, std::memory_order_acq_rel); }

const NorvelMap::Indeks* NorvelMap::indeksAl() const noexcept {
  // Acquire pairs with the release in the exchange below, so a reader that sees the pointer also
  // sees the filled table.
  Indeks* x = indeks_.load(std::memory_order_acquire);
  if (x || ogeler_.size() <= kIndeksEsigi) return x;
  Indeks* yeni = nullptr;
  try {
    yeni = new Indeks(ogeler_);
  } catch (...) {
    return nullptr;  // the linear search still answers
  }
  // Readers of a shared map may race here: the first copy wins.
  if (indeks_.compare_exchange_strong(x, yeni, std::memory_order_acq_rel, std::memory_order_acquire)) return yeni;
  // The failed exchange has loaded the winner's pointer into x, so this thread discards its own
  // copy and uses that one.
  delete yeni;
  return x;
}

// Call this after the item is in ogeler_, because the key is read from there.
void NorvelMap::indekseEkle(std::size_t konum) {
  Indeks* x = indeks_.load(std::memory_order_relaxed);
  if (!x) return;  // built from the keys when first needed
  // Keeps the table at most half full: with 128 slots the 64th item still fits, and the 65th drops
  // the table.
  if (2 * (x->adet + 1) > x->yuvalar.size()) {
    indeksSil();  // rebuilt larger by the next lookup
    return;
  }
  x->ekle(ogeler_[konum].first, konum);
}

std::size_t NorvelMap::konum(std::string_view anahtar) const noexcept {
  if (const Indeks* x = indeksAl()) {
    const std::size_t maske = x->yuvalar.size() - 1;
    // An empty slot ends the search: insertion would have used it, and single entries are never
    // cleared. The load limit guarantees that one exists.
    for (std::size_t y = static_cast<std::size_t>(sipHash(anahtar)) & maske; x->yuvalar[y] != 0;
         y = (y + 1) & maske) {
      const std::size_t k = x->yuvalar[y] - 1;
      // Different keys can share a probe run, so the key itself has to be compared.
      if (ogeler_[k].first == anahtar) return k;
    }
    return kYok;
  }
  for (std::size_t i = 0; i < ogeler_.size(); ++i) {
    if (ogeler_[i].first == anahtar) return i;
  }
  return kYok;
}

// A repeated key keeps its first position and takes the last value: a=1, b=2, a=3 gives a=3, b=2.
NorvelMap::NorvelMap(std::initializer_list<Oge> ogeler) {
  ogeler_.reserve(ogeler.size());
  for (const auto& o : ogeler) ayarla(o.first, o.second);
}

// The pointer leads into the vector, so adding or removing items can invalidate it.
NorvelDeger* NorvelMap::bul(std::string_view anahtar) noexcept {
  const std::size_t k = konum(anahtar);
  return k == kYok ? nullptr : &ogeler_[k].second;
}

const NorvelDeger* NorvelMap::bul(std::string_view anahtar) const noexcept {
  const std::size_t k = konum(anahtar);
  return k == kYok ? nullptr : &ogeler_[k].second;
}

void NorvelMap::ayarla(std::string_view anahtar, NorvelDeger deger) {
  if (auto* d = bul(anahtar)) {
    *d = std::move(deger);
    return;
  }
  ekleSona(std::string(anahtar), std::move(deger));
}

// A missing key is appended with a default value, so even reading through this operator can grow
// the map.
NorvelDeger& NorvelMap::operator[](std::string_view anahtar) {
  if (auto* d = bul(anahtar)) return *d;
  ekleSona(std::string(anahtar), NorvelDeger{});
  return ogeler_.back().second;
}

// Does not check for duplicates; the callers here look the key up first.
void NorvelMap::ekleSona(std::string anahtar, NorvelDeger deger) {
  ogeler_.emplace_back(std::move(anahtar), std::move(deger));
  indekseEkle(ogeler_.size() - 1);
}

bool NorvelMap::sil(std::string_view anahtar) {
  const std::size_t k = konum(anahtar);
  if (k == kYok) return false;
  // Erasing shifts the later items, which preserves order at linear cost.
  ogeler_.erase(ogeler_.begin() + static_cast<std::ptrdiff_t>(k));
  // Every later position moved down by one.
  indeksSil();
  return true;
}

// Changes values only, so positions and the key index stay valid.
NorvelMap& NorvelMap::IsleObjectId() {
  for (auto& o : ogeler_) donustur(o.second);
  return *this;
}

// Order counts: the same pairs inserted in a different order compare unequal. The index plays no
// part.
bool operator==(const NorvelMap& a, const NorvelMap& b) { return a.ogeler_ == b.ogeler_; }

NorvelListe& convertSliceObjectIds(NorvelListe& liste) {
  donusturListe(liste);
  return liste;
}

namespace {

// A heap block of `n` bytes, with the allocator's header and rounding.
std::size_t blok(std::size_t n) noexcept { return n == 0 ? 0 : (n + 16 + 15) / 16 * 16; }
// Strings of up to 15 characters are taken to sit inside the string object and cost nothing extra.
// For a capacity of 30, 31 bytes with the terminator round to blok(31) = 48.
std::size_t metinBellegi(const std::string& s) noexcept { return s.size() > 15 ? blok(s.capacity() + 1) : 0; }

}  // namespace

std::size_t YaklasikBellek(const NorvelMap& map) noexcept {
  std::size_t n = blok(map.size() * sizeof(NorvelMap::Oge));
  // The value object is already counted within its Oge, so its own size is taken off and only what
  // it owns is added.
  for (const auto& [k, v] : map) n += metinBellegi(k) + YaklasikBellek(v) - sizeof(NorvelDeger);
  return sizeof(NorvelMap) + n;
}

std::size_t YaklasikBellek(const NorvelDeger& deger) noexcept {
  std::size_t n = sizeof(NorvelDeger);
  auto kutu = [](auto* p) { return blok(NorvelDeger::kYiginBoyu<std::remove_cvref_t<decltype(*p)>>); };
  if (const auto* s = deger.metin()) return n + kutu(s) + metinBellegi(*s);
  if (const auto* b = deger.al<NorvelIkili>()) return n + kutu(b) + metinBellegi(b->veri);
  if (const auto* r = deger.al<NorvelRegex>()) return n + kutu(r) + metinBellegi(r->desen) + metinBellegi(r->secenekler);
  if (const auto* k = deger.al<NorvelKod>()) {
    return n + kutu(k) + metinBellegi(k->kod) + (k->kapsam ? YaklasikBellek(*k->kapsam) : 0);
  }
  if (const auto* m = deger.map()) return n + kutu(m) + YaklasikBellek(*m) - sizeof(NorvelMap);
  if (const auto* l = deger.liste()) {
    // Uses capacity, so reserved but unused elements count too. The loop then adds only what each
    // element owns beyond its own size.
    n += kutu(l) + blok(l->capacity() * sizeof(NorvelDeger));
    for (const auto& e : *l) n += YaklasikBellek(e) - sizeof(NorvelDeger);
    return n;
  }
  if (const auto* h = deger.al<NorvelHamBelge>()) return n + kutu(h) + blok(h->bayt().size() + 1);
  if (const auto* s = deger.al<NorvelSaat>()) return n + kutu(s);
  if (const auto* d = deger.al<NorvelDecimal128>()) return n + kutu(d);
  // Values of the remaining types are counted as the NorvelDeger alone.
  return n;
}

// Several types share a name, such as both integer widths and ondalik under "number", so the name
// can't be mapped back to one type. The views refer to string literals and never expire.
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
    case DegerTuru::map:
    case DegerTuru::hamBelge: return "object";
    case DegerTuru::decimal128: return "decimal";
    case DegerTuru::zamanDamgasi: return "timestamp";
    case DegerTuru::kod: return "javascript";
    case DegerTuru::minKey: return "minKey";
    case DegerTuru::maxKey: return "maxKey";
  }
  // Reached only when tur() yields a value outside the listed cases.
  return "unknown";
}

}  // namespace norvel
