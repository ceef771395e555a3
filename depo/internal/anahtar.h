#pragma once
// Index keys: an order-preserving byte encoding of values, so that SQLite's
// memcmp order of key blobs is MongoDB's comparison order (see
// depo/deger/karsilastir.h) and values that compare equal (int32 1, int64 1,
// double 1.0) encode to the same bytes. Every encoding is prefix-free, so a
// compound key is the concatenation of its parts and compares part by part;
// a descending part is the byte-wise complement of its ascending encoding.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "depo/sozluk/hata.h"
#include "norvel_map/norvel_map.h"

namespace depo::ic {

// The first byte of every encoding: the value's type bracket, in MongoDB's
// order. Ranges of $gt/$lt stay within one bracket.
enum Braket : std::uint8_t {
  kBraketBos = 0x10,  // null and missing
  kBraketSayi = 0x20,
  kBraketMetin = 0x30,
  kBraketMap = 0x40,
  kBraketListe = 0x50,
  kBraketIkili = 0x60,
  kBraketOid = 0x70,
  kBraketMantiksal = 0x80,
  kBraketTarih = 0x90,
  kBraketRegex = 0xB0,
  kBraketMinKey = 0x08,
  kBraketZamanDamgasi = 0xA0,
  kBraketKod = 0xC0,
  kBraketKodKapsam = 0xC8,
  kBraketMaxKey = 0xF0,
};

std::uint8_t braket(const norvel::NorvelDeger& d) noexcept;
void anahtarYaz(const norvel::NorvelDeger& d, std::string& cikti);
std::string anahtar(const norvel::NorvelDeger& d);
void tersCevir(std::string& s, std::size_t bas = 0) noexcept;

// The smallest byte string greater than every string that starts with `s`;
// nullopt when there is none (s is empty or all 0xff).
std::optional<std::string> ardil(std::string_view s);

// One field of an index: its dotted path split once, and its direction.
struct IndexAlani {
  std::string yol;
  std::vector<std::string> parcalar;
  bool azalan = false;
};

// The keys one document puts into an index, each with the values it was made
// of (for the E11000 text; they point into the document, or at a shared null
// for a missing field, and live as long as the document). Paths that cross arrays give one key per element
// (a multikey index); a missing field indexes as null.
struct IndexAnahtari {
  std::string bayt;
  std::vector<const norvel::NorvelDeger*> degerler;
};
struct AnahtarKumesi {
  std::vector<IndexAnahtari> anahtarlar;  // sorted by bayt, no duplicates
  bool dizi = false;                      // some path crossed or ended in an array
};

// Fails with code 171 ("cannot index parallel arrays") when two fields cross
// different arrays, which would multiply the keys of one document.
Expected<AnahtarKumesi> indexAnahtarlari(const norvel::NorvelMap& belge,
                                         const std::vector<IndexAlani>& alanlar);

// A value as MongoDB prints it inside error texts: "ali", 5, ObjectId('..'),
// new Date(1700000000000), { a: 1 }, [ 1, 2 ].
std::string mongoMetni(const norvel::NorvelDeger& d);

}  // namespace depo::ic
