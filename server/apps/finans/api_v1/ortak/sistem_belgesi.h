#pragma once
// Documents of the finance collection: the system document as creation
// writes it (sign-up's personal system and system creation build it the same
// way), and the version step of every change.

#include <string>
#include <vector>

#include "norvel_map/norvel_map.h"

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

// The filter that finds the system `sistemId`: {_id, tur "sistem", sistemId}
// all naming it. Only a document that creation wrote is a system; a record
// of type "sistem" added through the record routes carries the id of the
// system it was added to, not its own, and is an ordinary record.
norvel::NorvelMap SistemFiltresi(const norvel::ObjectId& sistemId);

// True for a system document as creation writes it: tur "sistem" and a
// sistemId equal to its own _id (both ObjectIds).
bool GercekSistemMi(const norvel::NorvelMap& belge);

// The true system documents of `belgeler`, in their order. The query of a
// user's systems ({tur "sistem", uyeler: user}) cannot compare two fields of
// a document, so a record of type "sistem" that came to carry uyeler is left
// out here.
norvel::NorvelListe GercekSistemler(std::vector<norvel::NorvelMap> belgeler);

// {_versiyon: int32 1} for $inc. Every change counts itself with $inc rather
// than a read-then-write: two requests changing the same document at once
// both count, since the store is the only place where their writes are
// ordered. A 32-bit 1 keeps the stored 32-bit version 32-bit.
norvel::NorvelMap versiyonArtir();

}  // namespace finans_belge
