#pragma once
// Documents of the finance collection: the system document as creation
// writes it (sign-up's personal system and system creation build it the same
// way), and the version step of every change.

#include <string>

#include "sistem/norvel_map/norvel_map.h"

namespace finans_belge {

// The display data of a system: the four texts creation always writes.
struct SistemVerisi {
  std::string ad;
  std::string aciklama;
  std::string renk;
  std::string ikon;
};

// {_id, tur "sistem", sistemId = _id, sahipId, veri, uyeler [sahip],
// olusturulmaTarihi, guncellemeTarihi (two clock readings), _silindi false,
// _versiyon int32 1}. The dates stay clock readings: the answer shows them as
// read, storage keeps their milliseconds.
norvel::NorvelMap YeniSistemBelgesi(const norvel::ObjectId& sistemId, const norvel::ObjectId& sahipId,
                                    SistemVerisi veri);

// {_versiyon: int32 1} for $inc. Every change counts itself with $inc rather
// than a read-then-write: two requests changing the same document at once
// both count, since the store is the only place where their writes are
// ordered. A 32-bit 1 keeps the stored 32-bit version 32-bit.
norvel::NorvelMap versiyonArtir();

}  // namespace finans_belge
