#pragma once
// Failures of the document store as values. The texts follow MongoDB's own
// wording so that a caller sees the same message from either storage driver.

#include <string>

#include "norvel_map/expected.h"
#include "norvel_map/norvel_map.h"

namespace depo {

enum class DepoKod {
  bulunamadi,  // nothing to act on (not an error on the wire)
  cakisma,     // a unique index refused the write (E11000)
  baglanti,    // the storage could not be reached or opened
  gecersiz,    // a malformed filter, update, pipeline or document
  sinir,       // a size, depth or memory limit was exceeded
  ic,          // an internal failure of the storage engine
  zamanAsimi,  // the operation ran past its time limit (MongoDB's code 50)
};

struct DepoHata {
  DepoKod kod = DepoKod::ic;
  int mongoKodu = 1;    // MongoDB's numeric error code (11000, 2, 9, 40324, ...)
  std::string mesaj;    // MongoDB-style text, e.g. "unknown operator: $foo"
  // Fields MongoDB's error reply carries besides code and text: keyPattern
  // and keyValue of a duplicate key.
  norvel::NorvelMap ayrinti{};
  friend bool operator==(const DepoHata&, const DepoHata&) = default;
};

template <class T>
using Expected = norvel::Expected<T, DepoHata>;
using norvel::Bos;

inline DepoHata gecersizHata(std::string mesaj, int mongoKodu = 2) {
  return DepoHata{DepoKod::gecersiz, mongoKodu, std::move(mesaj)};
}

// MongoDB's MaxTimeMSExpired, in its words.
inline constexpr int kZamanAsimiKodu = 50;
inline DepoHata zamanAsimiHatasi() {
  return DepoHata{DepoKod::zamanAsimi, kZamanAsimiKodu, "operation exceeded time limit"};
}

}  // namespace depo
