#pragma once
// The system document as creation writes it. Sign-up (the personal system)
// and system creation build it the same way.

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

}  // namespace finans_belge
