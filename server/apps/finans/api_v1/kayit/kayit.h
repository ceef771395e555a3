#pragma once
// Finance records: add, bulk add, update, soft delete, list, get, aggregate.
// Every record lives in the finance collection beside the system documents.

#include <cstdint>
#include <string_view>

#include "apps/finans/api_v1/ortak/cerceve.h"
#include "norvel_map/norvel_map.h"
#include "sistem/web/web.h"

namespace kayit {

// Registers the record routes on the /finans group.
void Ayarla(web::Grup& grup);

web::HataOpt kayitEkle(finans_cerceve::Baglam& b);
web::HataOpt kayitTopluEkle(finans_cerceve::Baglam& b);
web::HataOpt kayitGuncelle(finans_cerceve::Baglam& b);
web::HataOpt kayitSil(finans_cerceve::Baglam& b);
web::HataOpt kayitListele(finans_cerceve::Baglam& b);
web::HataOpt kayitGetir(finans_cerceve::Baglam& b);
web::HataOpt kayitAggregate(finans_cerceve::Baglam& b);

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
std::int64_t listeLimiti(const norvel::NorvelMap& istek);
// `skip` when a number of at least 0 (truncated), else 0.
std::int64_t listeAtlamasi(const norvel::NorvelMap& istek);

}  // namespace kayit
