#pragma once
// Finance records: add, bulk add, update, soft delete, list, get, aggregate.
// Every record lives in the finance collection beside the system documents.

#include <cstdint>
#include <string_view>

#include "sistem/norvel_map/norvel_map.h"
#include "sistem/web/web.h"

namespace kayit {

// Registers the record routes on the /finans group.
void Ayarla(web::Grup& grup);

web::HataOpt kayitEkle(web::Ctx& c);
web::HataOpt kayitTopluEkle(web::Ctx& c);
web::HataOpt kayitGuncelle(web::Ctx& c);
web::HataOpt kayitSil(web::Ctx& c);
web::HataOpt kayitListele(web::Ctx& c);
web::HataOpt kayitGetir(web::Ctx& c);
web::HataOpt kayitAggregate(web::Ctx& c);

// --- pure pieces, tested on their own ---

// True for the 63 supported record types (exact, case-sensitive).
bool desteklenenTur(std::string_view tur) noexcept;

// True when the value holds, at any depth, a key that makes a MongoDB server
// run client-written JavaScript ($where, $function, $accumulator).
bool betikOperatoruVar(const norvel::NorvelDeger& deger) noexcept;

// True when a client stage (or a stage inside a $facet sub-pipeline) uses an
// operator that reads or writes other collections ($lookup, $graphLookup,
// $unionWith, $out, $merge).
bool reddedilenAsamaVar(const norvel::NorvelListe& asamalar) noexcept;

// The list's filter: the caller's system, not deleted, then tur / turler,
// then the entries of `filtre` (never its sistemId).
norvel::NorvelMap listeFiltresi(const norvel::ObjectId& sistemId, const norvel::NorvelMap& istek);
// The list's sort: `sirala` when it is an object, else guncellemeTarihi
// descending.
norvel::NorvelMap listeSiralamasi(const norvel::NorvelMap& istek);
// `limit` when a number above 0 (truncated), else 1000.
std::int64_t listeLimiti(const norvel::NorvelMap& istek) noexcept;
// `skip` when a number of at least 0 (truncated), else 0.
std::int64_t listeAtlamasi(const norvel::NorvelMap& istek) noexcept;

}  // namespace kayit
