#pragma once
// Change numbers: the order in which cursor-mode sync pulls hand out the
// changes of a system, independent of any server's clock.
//
// Every write to documents of the finance collection marks the documents it
// writes with a token of its own (`_degisimBekliyor`, in the same database
// operation as the change) and, once written, gives them a change number
// (`_degisim`, an int64) in one more update that takes the token away again.
// The number is the system's largest number plus one, read AFTER the change
// was committed; the update only applies while the document still carries
// that token, that is, while its content is the one that was read. Two rules
// follow, and the pull cursor rests on them (see senkron/imlec.cpp):
//   1. a document's number only grows;
//   2. a number below a value B read from the database at moment T can only
//      be given to content committed before T.
// Nothing is locked and nothing needs a transaction: several server
// processes may number one system at once (equal numbers are allowed; the
// cursor breaks ties by _id). A writer that dies between its change and its
// number leaves the token behind; the next cursor pull numbers the document.
//
// New records on a store that numbers inside the insert (the embedded store,
// Koleksiyon::sayacYazar) skip the token: the insert itself reads the
// system's largest number and writes the record with one more, in its own
// write transaction. The rules still hold, because that store runs one
// write transaction at a time: the largest number read there is the largest
// committed so far, nothing commits between that read and the insert, so a
// value B read at T is above the record's number only if the record was
// committed before T.

#include <string>
#include <vector>

#include "norvel_map/norvel_map.h"
#include "sistem/norvel_mongo/koleksiyon.h"

namespace finans_degisim {

inline constexpr const char* kNumara = "_degisim";
inline constexpr const char* kJeton = "_degisimBekliyor";

// The tokens of one request: each write of the request marks its documents
// with a token of its own (a document written twice in one push must not
// pass for its first content), all sharing a prefix unique to the request,
// also across server processes, so that one update numbers them all.
class Jetonlar {
 public:
  Jetonlar();
  std::string sonraki();
  const std::string& taban() const noexcept { return taban_; }
  // How many tokens were handed out.
  int sonrakiNo() const noexcept { return sayac_; }

 private:
  std::string taban_;
  int sayac_ = 0;
};

// The update of an existing document with the stamps every change carries:
// `guncellemeTarihi` moves from $set to $max, so that an update whose clock
// reading is older than the stored time (another process's clock, or a
// request that read the clock earlier and commits later) never moves it
// back; and $set gets the token.
norvel::NorvelMap Damgala(norvel::NorvelMap guncelleme, const std::string& jeton);

// A copy of a new document carrying the token (the caller answers with the
// document without it).
norvel::NorvelMap JetonluBelge(const norvel::NorvelMap& belge, const std::string& jeton);

// The largest change number among the system's documents, 0 when none has
// one.
norvel_mongo::Expected<std::int64_t> EnBuyukNumara(norvel_mongo::Koleksiyon& finans,
                                                   const norvel::ObjectId& sistemId);

// Numbers the documents of the system that still carry one of the request's
// tokens: one read and one update, after the request's writes. A failure is
// left to the next cursor pull, which numbers whatever still carries a
// token; the write itself has succeeded.
void Numaralandir(norvel_mongo::Koleksiyon& finans, const norvel::ObjectId& sistemId, const Jetonlar& jetonlar);

// Adds new records (each with its `sistemId`) and numbers them: inside the
// insert where the store can, else each with a token of `jetonlar` and then
// one numbering per system written. One result per record, in order, as
// Koleksiyon::tekTekEkle gives them.
std::vector<norvel_mongo::Expected<norvel::NorvelDeger>> YeniKayitlariEkle(
    norvel_mongo::Koleksiyon& finans, const std::vector<norvel::NorvelMap>& belgeler, Jetonlar& jetonlar);

}  // namespace finans_degisim
