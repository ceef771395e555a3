#pragma once
// The value model shared by the whole program: one dynamically typed value
// (NorvelDeger) carries JSON and BSON alike, and NorvelMap is the object type,
// keeping its keys in insertion order (the JSON writer sorts them; BSON keeps
// the order). A value owns everything inside it; copies are deep.

#include <array>
#include <compare>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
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
// once. Lookup is linear, which beats hashing for the small documents of this
// system; use it for documents, not as a general dictionary.
class NorvelMap {
 public:
  using Oge = std::pair<std::string, NorvelDeger>;
  using iterator = std::vector<Oge>::iterator;
  using const_iterator = std::vector<Oge>::const_iterator;

  NorvelMap() = default;
  NorvelMap(std::initializer_list<Oge> ogeler);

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
  std::vector<Oge> ogeler_;
};

// BSON JavaScript code, optionally with its scope document (the older
// "code with scope" type). Stored and returned unchanged; never run.
struct NorvelKod {
  std::string kod;
  std::optional<NorvelMap> kapsam;
  friend bool operator==(const NorvelKod&, const NorvelKod&);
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
};

class NorvelDeger {
 public:
  using Icerik = std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string,
                              ObjectId, NorvelTarih, NorvelSaat, NorvelIkili, NorvelRegex,
                              NorvelListe, NorvelMap, NorvelDecimal128, NorvelZamanDamgasi,
                              NorvelKod, NorvelMinKey, NorvelMaxKey>;

  NorvelDeger() = default;
  NorvelDeger(std::nullptr_t) {}
  NorvelDeger(bool b) : v_(b) {}
  NorvelDeger(std::int32_t i) : v_(i) {}
  NorvelDeger(std::int64_t i) : v_(i) {}
  NorvelDeger(double d) : v_(d) {}
  NorvelDeger(std::string s) : v_(std::move(s)) {}
  NorvelDeger(std::string_view s) : v_(std::string(s)) {}
  NorvelDeger(const char* s) : v_(std::string(s)) {}
  NorvelDeger(ObjectId o) : v_(o) {}
  NorvelDeger(NorvelTarih t) : v_(t) {}
  NorvelDeger(NorvelSaat s) : v_(s) {}
  NorvelDeger(NorvelIkili b) : v_(std::move(b)) {}
  NorvelDeger(NorvelRegex r) : v_(std::move(r)) {}
  NorvelDeger(NorvelListe l) : v_(std::move(l)) {}
  NorvelDeger(NorvelMap m) : v_(std::move(m)) {}
  NorvelDeger(NorvelDecimal128 d) : v_(d) {}
  NorvelDeger(NorvelZamanDamgasi z) : v_(z) {}
  NorvelDeger(NorvelKod k) : v_(std::move(k)) {}
  NorvelDeger(NorvelMinKey k) : v_(k) {}
  NorvelDeger(NorvelMaxKey k) : v_(k) {}
  // Guard against silent conversions from other integer types.
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, std::int32_t> &&
             !std::is_same_v<T, std::int64_t>)
  NorvelDeger(T) = delete;

  DegerTuru tur() const noexcept { return static_cast<DegerTuru>(v_.index()); }
  bool bosMu() const noexcept { return v_.index() == 0; }
  // The three binary number types; a decimal128 is not among them (read it
  // with al<NorvelDecimal128>() and convert it explicitly).
  bool sayiMi() const noexcept {
    auto t = tur();
    return t == DegerTuru::int32 || t == DegerTuru::int64 || t == DegerTuru::ondalik;
  }

  // Typed access: nullptr when the value holds another type.
  template <class T>
  const T* al() const noexcept { return std::get_if<T>(&v_); }
  template <class T>
  T* al() noexcept { return std::get_if<T>(&v_); }

  const std::string* metin() const noexcept { return al<std::string>(); }
  const ObjectId* oid() const noexcept { return al<ObjectId>(); }
  const NorvelMap* map() const noexcept { return al<NorvelMap>(); }
  NorvelMap* map() noexcept { return al<NorvelMap>(); }
  const NorvelListe* liste() const noexcept { return al<NorvelListe>(); }
  NorvelListe* liste() noexcept { return al<NorvelListe>(); }
  const bool* mantiksal() const noexcept { return al<bool>(); }
  // Any of the three numeric types as a double.
  std::optional<double> sayi() const noexcept {
    switch (tur()) {
      case DegerTuru::int32: return static_cast<double>(std::get<std::int32_t>(v_));
      case DegerTuru::int64: return static_cast<double>(std::get<std::int64_t>(v_));
      case DegerTuru::ondalik: return std::get<double>(v_);
      default: return std::nullopt;
    }
  }

  const Icerik& icerik() const noexcept { return v_; }
  Icerik& icerik() noexcept { return v_; }

  // Structural equality: same type and equal contents (int32 1 differs from
  // double 1; the stores compare numbers across types themselves).
  friend bool operator==(const NorvelDeger& a, const NorvelDeger& b) { return a.v_ == b.v_; }

 private:
  Icerik v_;
};

inline std::size_t NorvelMap::size() const noexcept { return ogeler_.size(); }
inline bool NorvelMap::empty() const noexcept { return ogeler_.empty(); }
inline void NorvelMap::clear() noexcept { ogeler_.clear(); }
inline void NorvelMap::reserve(std::size_t n) { ogeler_.reserve(n); }
inline NorvelMap::iterator NorvelMap::begin() noexcept { return ogeler_.begin(); }
inline NorvelMap::iterator NorvelMap::end() noexcept { return ogeler_.end(); }
inline NorvelMap::const_iterator NorvelMap::begin() const noexcept { return ogeler_.begin(); }
inline NorvelMap::const_iterator NorvelMap::end() const noexcept { return ogeler_.end(); }
inline const NorvelMap::Oge& NorvelMap::front() const { return ogeler_.front(); }
inline bool operator==(const NorvelKod& a, const NorvelKod& b) {
  return a.kod == b.kod && a.kapsam == b.kapsam;
}

// A short English name of the value's type, for error texts ("object",
// "list", "text", "number", "boolean", "null", "objectId", "date",
// "decimal", "timestamp", "javascript", "minKey", "maxKey", ...).
std::string_view TurAdi(const NorvelDeger& deger) noexcept;

}  // namespace norvel
