#pragma once
// The value model shared by the whole program: one dynamically typed value
// (NorvelDeger) carries JSON and BSON alike, and NorvelMap is the object type,
// keeping its keys in insertion order (the JSON writer sorts them; BSON keeps
// the order). A value owns everything inside it; copies are deep.

#include <array>
#include <atomic>
#include <compare>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace norvel {

// MongoDB's 12-byte object identifier.
struct ObjectId {
  std::array<std::uint8_t, 12> bayt{};

  // A fresh identifier: 4 bytes of seconds since the epoch (big-endian), 5
  // random bytes fixed per process, a 3-byte counter. Safe from any thread.
  static ObjectId Yeni();
  // Exactly 24 hexadecimal digits, either case; anything else is nullopt.
  static std::optional<ObjectId> HexOku(std::string_view metin);
  // 24 lower-case hexadecimal digits.
  std::string Hex() const;
  bool SifirMi() const noexcept;

  friend auto operator<=>(const ObjectId&, const ObjectId&) = default;
};

// A point in time as storage keeps it: milliseconds since the Unix epoch, UTC.
// Written in JSON in UTC with "Z" and at most three fractional digits.
struct NorvelTarih {
  std::int64_t ms = 0;
  friend auto operator<=>(const NorvelTarih&, const NorvelTarih&) = default;
};

// A clock reading taken during a request: nanoseconds since the epoch and the
// server's UTC offset at that moment. Written in JSON with up to nine
// fractional digits and the offset; storing it keeps only the milliseconds.
struct NorvelSaat {
  std::int64_t ns = 0;
  std::int32_t ofsetSaniye = 0;

  static NorvelSaat Simdi();
  NorvelTarih Tarih() const noexcept {
    // Floor division, so instants before 1970 truncate toward the past.
    std::int64_t ms = ns / 1'000'000;
    if (ns % 1'000'000 < 0) --ms;
    return NorvelTarih{ms};
  }
  friend bool operator==(const NorvelSaat&, const NorvelSaat&) = default;
};

// A BSON binary value (sub-type and bytes). Written in JSON as padded Base64.
struct NorvelIkili {
  std::uint8_t altTur = 0;
  std::string veri;
  friend bool operator==(const NorvelIkili&, const NorvelIkili&) = default;
};

// A BSON regular expression (pattern and option letters). Only stored
// documents and query operands carry it; JSON never produces one.
struct NorvelRegex {
  std::string desen;
  std::string secenekler;
  friend bool operator==(const NorvelRegex&, const NorvelRegex&) = default;
};

// An IEEE 754-2008 decimal128 number in MongoDB's binary-integer-decimal
// encoding (the 16 bytes of the BSON value, as two little-endian halves).
// Carried unchanged; the value model only reads and writes its text form.
// Equality is by encoding (1.0 and 1.00 differ); the stores compare numbers
// by value themselves.
struct NorvelDecimal128 {
  std::uint64_t dusuk = 0;
  std::uint64_t yuksek = 0;

  // MongoDB's text form (the IEEE to-scientific-string rule): "1.50",
  // "-0", "1.2E+7", "1E-10", "NaN", "Infinity", "-Infinity".
  std::string Metin() const;
  // Reads that text form and the usual variants ("+1", ".5", "1e3", "inf",
  // "-nan", upper or lower case). More than 34 significant digits are rounded
  // half to even; an exponent out of range is brought in range exactly when
  // possible (padding or dropping zeros), else rounded; a value too large for
  // the type becomes an infinity. nullopt for anything that is not a number.
  static std::optional<NorvelDecimal128> MetinOku(std::string_view metin);
  // The same texts, read only when the value is kept exactly, as MongoDB's
  // drivers read a $numberDecimal: nullopt also for more than 34 significant
  // digits that are not trailing zeros and for an exponent out of range that
  // dropping or padding zeros cannot bring in (a zero's exponent is clamped).
  static std::optional<NorvelDecimal128> KesinOku(std::string_view metin);
  static NorvelDecimal128 IntDen(std::int64_t sayi);
  // MongoDB's conversion: the double rounded to 15 significant digits
  // (0.1 becomes 0.100000000000000); NaN and infinities carried over.
  static NorvelDecimal128 DoubleDan(double sayi);
  static NorvelDecimal128 NaN();
  static NorvelDecimal128 Sonsuz(bool negatif);
  // The nearest double.
  double Double() const;

  // A finite value as sign, coefficient (at most 34 decimal digits) and
  // exponent (value = coefficient * 10^us). Non-canonical encodings read as
  // a zero coefficient, as the standard says.
  struct Parcalar {
    bool negatif = false;
    int us = 0;
    unsigned __int128 katsayi = 0;
  };
  static constexpr int kEnKucukUs = -6176;
  static constexpr int kEnBuyukUs = 6111;
  static constexpr int kBasamak = 34;
  // nullopt for NaN and the infinities.
  std::optional<Parcalar> Ayristir() const noexcept;
  // Builds a value from any coefficient and exponent, rounding half to even
  // to 34 digits and into the exponent range as MetinOku does.
  static NorvelDecimal128 Kur(bool negatif, int us, unsigned __int128 katsayi);

  bool NaNMi() const noexcept;
  bool SonsuzMu() const noexcept;
  bool NegatifMi() const noexcept { return (yuksek >> 63) != 0; }

  friend bool operator==(const NorvelDecimal128&, const NorvelDecimal128&) = default;

 private:
  static std::optional<NorvelDecimal128> oku(std::string_view metin, bool tamOlmali);
  static NorvelDecimal128 kurIc(bool negatif, int us, unsigned __int128 katsayi, bool& kesin);
};

// A BSON timestamp (MongoDB's internal replication clock): seconds since
// the epoch and an ordinal within the second.
struct NorvelZamanDamgasi {
  std::uint32_t saniye = 0;
  std::uint32_t sira = 0;
  friend auto operator<=>(const NorvelZamanDamgasi&, const NorvelZamanDamgasi&) = default;
};

// BSON's lowest and highest values; only useful in comparisons.
struct NorvelMinKey {
  friend auto operator<=>(const NorvelMinKey&, const NorvelMinKey&) = default;
};
struct NorvelMaxKey {
  friend auto operator<=>(const NorvelMaxKey&, const NorvelMaxKey&) = default;
};

class NorvelDeger;
using NorvelListe = std::vector<NorvelDeger>;

// A JSON object / BSON document: keys in insertion order, each key at most
// once. Small maps are searched linearly, which beats hashing for the small
// documents of this system; a map larger than kIndeksEsigi keys gets a hash
// index of its keys (keyed with a per-process random key, so keys chosen to
// collide cannot make it slow), built by its first lookup and kept up to date
// by inserts. Const lookups may build it too, from several threads at once
// (one copy is published atomically), so a shared map stays safe to read.
// Keys must not be changed through iterators.
class NorvelMap {
 public:
  using Oge = std::pair<std::string, NorvelDeger>;
  using iterator = std::vector<Oge>::iterator;
  using const_iterator = std::vector<Oge>::const_iterator;
  static constexpr std::size_t kIndeksEsigi = 32;

  NorvelMap() = default;
  NorvelMap(std::initializer_list<Oge> ogeler);
  // Copies leave the index behind: it is rebuilt when needed. (Defined below
  // NorvelDeger: a copy of the entries needs the complete value type.)
  NorvelMap(const NorvelMap& o);
  NorvelMap& operator=(const NorvelMap& o);
  NorvelMap(NorvelMap&& o) noexcept;
  NorvelMap& operator=(NorvelMap&& o) noexcept;
  ~NorvelMap();

  // nullptr when the key is absent.
  NorvelDeger* bul(std::string_view anahtar) noexcept;
  const NorvelDeger* bul(std::string_view anahtar) const noexcept;
  bool var(std::string_view anahtar) const noexcept { return bul(anahtar) != nullptr; }

  // Replaces the value of an existing key in place, else appends the key.
  void ayarla(std::string_view anahtar, NorvelDeger deger);
  // Inserts null for an absent key, like std::map.
  NorvelDeger& operator[](std::string_view anahtar);
  // Appends without looking for the key: only for builders that know the key
  // is new (the JSON and BSON readers check duplicates themselves).
  void ekleSona(std::string anahtar, NorvelDeger deger);
  // True when the key was present.
  bool sil(std::string_view anahtar);

  // Defined below NorvelDeger: the element type must be complete first.
  std::size_t size() const noexcept;
  bool empty() const noexcept;
  void clear() noexcept;
  void reserve(std::size_t n);
  iterator begin() noexcept;
  iterator end() noexcept;
  const_iterator begin() const noexcept;
  const_iterator end() const noexcept;
  const Oge& front() const;

  // Replaces, at any depth, every text of exactly 24 hexadecimal digits (either
  // case) by the ObjectId it spells; nested objects stay NorvelMap values and
  // lists are converted element by element. Keys are never touched. Returns
  // this map.
  NorvelMap& IsleObjectId();

  // Same keys in the same order with equal values.
  friend bool operator==(const NorvelMap&, const NorvelMap&);

 private:
  struct Indeks;
  // Position of the key, or -1: through the index when the map is large,
  // else linearly.
  std::size_t konum(std::string_view anahtar) const noexcept;
  // The index, built and published first if the map is large and has none;
  // nullptr for a small map (or when there was no memory to build it).
  const Indeks* indeksAl() const noexcept;
  void indekseEkle(std::size_t konum);
  void indeksSil() noexcept;

  std::vector<Oge> ogeler_;
  mutable std::atomic<Indeks*> indeks_{nullptr};
};

// BSON JavaScript code, optionally with its scope document (the older
// "code with scope" type). Stored and returned unchanged; never run.
struct NorvelKod {
  std::string kod;
  std::optional<NorvelMap> kapsam;
  friend bool operator==(const NorvelKod&, const NorvelKod&);
};

namespace internal {
struct HamBelgeYapici;
}

// One document in its BSON encoding, as a store keeps it, known to be well
// formed: only HamBelgeOku (bson.h) makes one, after the checks of BsonOku,
// so anything that reads the bytes may trust them (the default is the empty
// document). The JSON writer writes it straight from the bytes, exactly as it
// writes the NorvelMap that BsonOku reads from them, without building that
// map: answers that carry stored documents whole (sync pulls, record lists)
// cost a walk over the bytes instead of a tree of values. Equality is by
// bytes. It is a value for answers: BsonYaz embeds it as the document it is,
// but filters, updates and the stores' comparisons do not look inside one.
class NorvelHamBelge {
 public:
  NorvelHamBelge() : bayt_("\x05\0\0\0\0", 5) {}
  std::string_view bayt() const noexcept { return bayt_; }
  // Levels of nesting, counted as BsonOku counts them (the document is 1).
  int derinlik() const noexcept { return derinlik_; }
  friend bool operator==(const NorvelHamBelge& a, const NorvelHamBelge& b) { return a.bayt_ == b.bayt_; }

 private:
  friend struct internal::HamBelgeYapici;
  NorvelHamBelge(std::string bayt, int derinlik) : bayt_(std::move(bayt)), derinlik_(derinlik) {}
  std::string bayt_;
  int derinlik_ = 1;
};

// The list rule of IsleObjectId, in place; returns the same list.
NorvelListe& convertSliceObjectIds(NorvelListe& liste);

enum class DegerTuru : std::uint8_t {
  bos,      // null
  mantiksal,
  int32,
  int64,
  ondalik,  // double
  metin,
  oid,
  tarih,    // NorvelTarih
  saat,     // NorvelSaat
  ikili,    // NorvelIkili
  regex,    // NorvelRegex
  liste,
  map,
  decimal128,    // NorvelDecimal128
  zamanDamgasi,  // NorvelZamanDamgasi (BSON timestamp)
  kod,           // NorvelKod (JavaScript, with or without scope)
  minKey,
  maxKey,
  hamBelge,  // NorvelHamBelge: a stored document in its BSON bytes
};

// A value is 16 bytes: a type tag and 15 bytes that hold the small types
// (booleans, numbers, dates, ObjectIds, ...) in place and a pointer to an
// owned heap object for the others (texts, lists, maps, ...). A JSON array of
// numbers thus costs 16 bytes per element, which bounds what a request body
// of the worst shape can take once parsed. A moved-from value is null.
class NorvelDeger {
  // The alternatives, in the order of DegerTuru.
  using Turler = std::tuple<std::monostate, bool, std::int32_t, std::int64_t, double, std::string, ObjectId,
                            NorvelTarih, NorvelSaat, NorvelIkili, NorvelRegex, NorvelListe, NorvelMap,
                            NorvelDecimal128, NorvelZamanDamgasi, NorvelKod, NorvelMinKey, NorvelMaxKey,
                            NorvelHamBelge>;
  static constexpr std::size_t kTurSayisi = std::tuple_size_v<Turler>;
  template <std::size_t I>
  using Tur = std::tuple_element_t<I, Turler>;
  template <class T>
  static constexpr std::size_t kSira = []<std::size_t... I>(std::index_sequence<I...>) {
    std::size_t s = kTurSayisi;
    ((std::is_same_v<T, Tur<I>> ? (s = I, true) : false) || ...);
    return s;
  }(std::make_index_sequence<kTurSayisi>{});
  static constexpr std::size_t kYukBoyu = 15;
  // Small trivially copyable types live in place; the rest on the heap.
  template <class T>
  static constexpr bool kIcte = sizeof(T) <= kYukBoyu && alignof(T) <= 8 && std::is_trivially_copyable_v<T>;

 public:
  // The bytes a value of type T keeps in a heap block of its own (besides
  // what T itself owns); 0 for the types held in place.
  template <class T>
  static constexpr std::size_t kYiginBoyu = kIcte<T> ? 0 : sizeof(T);

  NorvelDeger() noexcept = default;
  NorvelDeger(std::nullptr_t) noexcept {}
  NorvelDeger(bool b) noexcept { kur(b); }
  NorvelDeger(std::int32_t i) noexcept { kur(i); }
  NorvelDeger(std::int64_t i) noexcept { kur(i); }
  NorvelDeger(double d) noexcept { kur(d); }
  NorvelDeger(std::string s) { kur(std::move(s)); }
  NorvelDeger(std::string_view s) { kur(std::string(s)); }
  NorvelDeger(const char* s) { kur(std::string(s)); }
  NorvelDeger(ObjectId o) noexcept { kur(o); }
  NorvelDeger(NorvelTarih t) noexcept { kur(t); }
  NorvelDeger(NorvelSaat s) { kur(s); }
  NorvelDeger(NorvelIkili b) { kur(std::move(b)); }
  NorvelDeger(NorvelRegex r) { kur(std::move(r)); }
  NorvelDeger(NorvelListe l) { kur(std::move(l)); }
  NorvelDeger(NorvelMap m) { kur(std::move(m)); }
  NorvelDeger(NorvelDecimal128 d) { kur(d); }
  NorvelDeger(NorvelZamanDamgasi z) noexcept { kur(z); }
  NorvelDeger(NorvelKod k) { kur(std::move(k)); }
  NorvelDeger(NorvelMinKey k) noexcept { kur(k); }
  NorvelDeger(NorvelMaxKey k) noexcept { kur(k); }
  NorvelDeger(NorvelHamBelge h) { kur(std::move(h)); }
  // Guard against silent conversions from other integer types.
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, std::int32_t> &&
             !std::is_same_v<T, std::int64_t>)
  NorvelDeger(T) = delete;

  NorvelDeger(const NorvelDeger& o) {
    turIcin(o.tur_, [&]<class T>(std::type_identity<T>) {
      if constexpr (kIcte<T>) {
        std::memcpy(yuk_, o.yuk_, kYukBoyu);
        tur_ = o.tur_;
      } else {
        kur(T(*o.isaretci<T>()));
      }
    });
  }
  NorvelDeger(NorvelDeger&& o) noexcept : tur_(o.tur_) {
    std::memcpy(yuk_, o.yuk_, kYukBoyu);
    o.tur_ = DegerTuru::bos;
  }
  // Through a temporary: the source may be a part of this value.
  NorvelDeger& operator=(const NorvelDeger& o) {
    if (this != &o) *this = NorvelDeger(o);
    return *this;
  }
  NorvelDeger& operator=(NorvelDeger&& o) noexcept {
    if (this != &o) {
      NorvelDeger gecici(std::move(o));
      birak();
      std::memcpy(yuk_, gecici.yuk_, kYukBoyu);
      tur_ = gecici.tur_;
      gecici.tur_ = DegerTuru::bos;
    }
    return *this;
  }
  ~NorvelDeger() { birak(); }

  DegerTuru tur() const noexcept { return tur_; }
  bool bosMu() const noexcept { return tur_ == DegerTuru::bos; }
  // The three binary number types; a decimal128 is not among them (read it
  // with al<NorvelDecimal128>() and convert it explicitly).
  bool sayiMi() const noexcept {
    return tur_ == DegerTuru::int32 || tur_ == DegerTuru::int64 || tur_ == DegerTuru::ondalik;
  }

  // Typed access: nullptr when the value holds another type.
  template <class T>
  const T* al() const noexcept {
    static_assert(kSira<T> < kTurSayisi, "not a type of NorvelDeger");
    return static_cast<std::size_t>(tur_) == kSira<T> ? isaretci<T>() : nullptr;
  }
  template <class T>
  T* al() noexcept {
    return const_cast<T*>(std::as_const(*this).template al<T>());
  }

  const std::string* metin() const noexcept { return al<std::string>(); }
  const ObjectId* oid() const noexcept { return al<ObjectId>(); }
  const NorvelMap* map() const noexcept { return al<NorvelMap>(); }
  NorvelMap* map() noexcept { return al<NorvelMap>(); }
  const NorvelListe* liste() const noexcept { return al<NorvelListe>(); }
  NorvelListe* liste() noexcept { return al<NorvelListe>(); }
  const bool* mantiksal() const noexcept { return al<bool>(); }
  // Any of the three numeric types as a double.
  std::optional<double> sayi() const noexcept {
    switch (tur_) {
      case DegerTuru::int32: return static_cast<double>(*isaretci<std::int32_t>());
      case DegerTuru::int64: return static_cast<double>(*isaretci<std::int64_t>());
      case DegerTuru::ondalik: return *isaretci<double>();
      default: return std::nullopt;
    }
  }
  // Any of the four numeric types as a double, a decimal128 by its nearest
  // double: for request values such as a limit, which a client may send as
  // an exact decimal (with tam_ondalik every 2.9 arrives as one).
  std::optional<double> sayiDecimalDahil() const {
    if (const auto* d = al<NorvelDecimal128>()) return d->Double();
    return sayi();
  }

  // Structural equality: same type and equal contents (int32 1 differs from
  // double 1; the stores compare numbers across types themselves).
  friend bool operator==(const NorvelDeger& a, const NorvelDeger& b) {
    if (a.tur_ != b.tur_) return false;
    bool esit = true;
    turIcin(a.tur_, [&]<class T>(std::type_identity<T>) {
      if constexpr (!std::is_same_v<T, std::monostate>) esit = *a.isaretci<T>() == *b.isaretci<T>();
    });
    return esit;
  }

 private:
  // Calls f(std::type_identity<T>{}) for the alternative T of `tur`.
  template <class F>
  static void turIcin(DegerTuru tur, F&& f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((static_cast<std::size_t>(tur) == I ? (f(std::type_identity<Tur<I>>{}), true) : false) || ...);
    }(std::make_index_sequence<kTurSayisi>{});
  }
  template <class T>
  const T* isaretci() const noexcept {
    if constexpr (kIcte<T>) {
      return std::launder(reinterpret_cast<const T*>(yuk_));
    } else {
      T* p;
      std::memcpy(&p, yuk_, sizeof p);
      return p;
    }
  }
  // Constructs the alternative T from `deger`; the value must be null.
  template <class T>
  void kur(T deger) {
    if constexpr (kIcte<T>) {
      ::new (static_cast<void*>(yuk_)) T(deger);
    } else {
      T* p = new T(std::move(deger));
      std::memcpy(yuk_, &p, sizeof p);
    }
    tur_ = static_cast<DegerTuru>(kSira<T>);
  }
  void birak() noexcept {
    turIcin(tur_, [&]<class T>(std::type_identity<T>) {
      if constexpr (!kIcte<T>) delete isaretci<T>();
    });
    tur_ = DegerTuru::bos;
  }

  alignas(8) unsigned char yuk_[kYukBoyu]{};
  DegerTuru tur_ = DegerTuru::bos;
};
static_assert(sizeof(NorvelDeger) == 16);


inline NorvelMap::NorvelMap(const NorvelMap& o) : ogeler_(o.ogeler_) {}
inline NorvelMap& NorvelMap::operator=(const NorvelMap& o) {
  if (this != &o) {
    ogeler_ = o.ogeler_;
    indeksSil();
  }
  return *this;
}
inline NorvelMap::NorvelMap(NorvelMap&& o) noexcept
    : ogeler_(std::move(o.ogeler_)), indeks_(o.indeks_.exchange(nullptr, std::memory_order_relaxed)) {
  o.ogeler_.clear();
}
inline NorvelMap& NorvelMap::operator=(NorvelMap&& o) noexcept {
  if (this != &o) {
    ogeler_ = std::move(o.ogeler_);
    o.ogeler_.clear();
    indeksSil();
    indeks_.store(o.indeks_.exchange(nullptr, std::memory_order_relaxed), std::memory_order_relaxed);
  }
  return *this;
}
inline NorvelMap::~NorvelMap() { indeksSil(); }
inline std::size_t NorvelMap::size() const noexcept { return ogeler_.size(); }
inline bool NorvelMap::empty() const noexcept { return ogeler_.empty(); }
inline void NorvelMap::clear() noexcept {
  ogeler_.clear();
  indeksSil();
}
inline void NorvelMap::reserve(std::size_t n) { ogeler_.reserve(n); }
inline NorvelMap::iterator NorvelMap::begin() noexcept { return ogeler_.begin(); }
inline NorvelMap::iterator NorvelMap::end() noexcept { return ogeler_.end(); }
inline NorvelMap::const_iterator NorvelMap::begin() const noexcept { return ogeler_.begin(); }
inline NorvelMap::const_iterator NorvelMap::end() const noexcept { return ogeler_.end(); }
inline const NorvelMap::Oge& NorvelMap::front() const { return ogeler_.front(); }
inline bool operator==(const NorvelKod& a, const NorvelKod& b) {
  return a.kod == b.kod && a.kapsam == b.kapsam;
}

// About the bytes a value takes in memory with everything it owns, for
// bounds on results that are held whole.
std::size_t YaklasikBellek(const NorvelDeger& deger) noexcept;
std::size_t YaklasikBellek(const NorvelMap& map) noexcept;

// A short English name of the value's type, for error texts ("object",
// "list", "text", "number", "boolean", "null", "objectId", "date",
// "decimal", "timestamp", "javascript", "minKey", "maxKey", ...).
std::string_view TurAdi(const NorvelDeger& deger) noexcept;

}  // namespace norvel
