// KomutIsleyici::komut: the fields every command may carry, then the
// command's own function, found by name in a sorted table. The functions
// live in the files of their kind (see internal/komut.h).

#include "depo/tel/tel.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

#include "depo/deger/sure.h"
#include "depo/tel/internal/komut.h"

namespace depo::tel {

namespace {

using namespace ic;

// What a command needs before it runs: nothing, its database, or its
// database and the collection its first field names.
enum class Kapsam { sunucu, veritabani, koleksiyon };

// What a collection command answers when it names a "system." collection,
// which the store has none of.
enum class SistemAdinda { reddet, bosImlec, sifirSayi, bosDegerler, nsYok, nsBulunamadi };

struct KomutTanimi {
  std::string_view ad;
  Kapsam kapsam;
  KomutFn calistir;
  bool letAlir = false;  // applies the command's `let` first
  SistemAdinda sistemAdinda = SistemAdinda::reddet;
};

// Every command the store answers; compared exactly, case included. Kept
// sorted at compile time for a binary search.
constexpr auto kKomutlar = [] {
  using enum Kapsam;
  using enum SistemAdinda;
  std::array<KomutTanimi, 38> t = {{
      {"hello", sunucu, helloKomutu},
      {"isMaster", sunucu, helloKomutu},
      {"ismaster", sunucu, helloKomutu},
      {"endSessions", sunucu, endSessionsKomutu},
      {"ping", sunucu, pingKomutu},
      {"killAllSessions", sunucu, pingKomutu},
      {"buildInfo", sunucu, buildInfoKomutu},
      {"buildinfo", sunucu, buildInfoKomutu},
      {"getMore", sunucu, getMoreKomutu},
      {"killCursors", sunucu, killCursorsKomutu},
      {"serverStatus", sunucu, serverStatusKomutu},
      {"currentOp", sunucu, currentOpKomutu},
      {"listDatabases", sunucu, listDatabasesKomutu},
      {"abortTransaction", sunucu, islemKomutu},
      {"commitTransaction", sunucu, islemKomutu},

      {"listCollections", veritabani, listCollectionsKomutu},
      {"dropDatabase", veritabani, dropDatabaseKomutu},
      {"dbStats", veritabani, dbStatsKomutu},
      {"dbstats", veritabani, dbStatsKomutu},
      {"explain", veritabani, explainKomutu},

      {"insert", koleksiyon, insertKomutu},
      {"find", koleksiyon, findKomutu, true, bosImlec},
      {"aggregate", koleksiyon, aggregateKomutu, true, bosImlec},
      {"update", koleksiyon, updateKomutu, true},
      {"delete", koleksiyon, deleteKomutu, true},
      {"findAndModify", koleksiyon, findAndModifyKomutu, true},
      {"findandmodify", koleksiyon, findAndModifyKomutu, true},
      {"distinct", koleksiyon, distinctKomutu, false, bosDegerler},
      {"count", koleksiyon, countKomutu, false, sifirSayi},
      {"create", koleksiyon, createKomutu},
      {"createIndexes", koleksiyon, createIndexesKomutu},
      {"dropIndexes", koleksiyon, dropIndexesKomutu, false, nsYok},
      {"deleteIndexes", koleksiyon, dropIndexesKomutu},
      {"renameCollection", koleksiyon, renameCollectionKomutu},
      {"collMod", koleksiyon, collModKomutu},
      {"collStats", koleksiyon, collStatsKomutu, false, nsYok},
      {"listIndexes", koleksiyon, listIndexesKomutu, false, nsYok},
      {"drop", koleksiyon, dropKomutu, false, nsBulunamadi},
  }};
  std::sort(t.begin(), t.end(), [](const KomutTanimi& a, const KomutTanimi& b) { return a.ad < b.ad; });
  return t;
}();

static_assert(std::adjacent_find(kKomutlar.begin(), kKomutlar.end(), [](const KomutTanimi& a, const KomutTanimi& b) {
                return a.ad == b.ad;
              }) == kKomutlar.end(),
              "a command named twice");
// A row left out is default-made, with an empty name. (Its function pointer
// is not compared here: under the sanitizers a function's address is not a
// constant expression.)
static_assert(std::all_of(kKomutlar.begin(), kKomutlar.end(), [](const KomutTanimi& t) { return !t.ad.empty(); }),
              "a row of the table left empty (its size is larger than its rows)");

const KomutTanimi* komutBul(std::string_view ad) {
  auto it = std::lower_bound(kKomutlar.begin(), kKomutlar.end(), ad,
                             [](const KomutTanimi& t, std::string_view a) { return t.ad < a; });
  return it != kKomutlar.end() && it->ad == ad ? &*it : nullptr;
}

std::optional<NorvelMap> sistemAdiCevabi(SistemAdinda cevap, const std::string& ns) {
  switch (cevap) {
    case SistemAdinda::bosImlec: return imlecsizBos(ns);
    case SistemAdinda::sifirSayi: return NorvelMap{{"n", std::int32_t{0}}, {"ok", 1.0}};
    case SistemAdinda::bosDegerler: return NorvelMap{{"values", NorvelListe{}}, {"ok", 1.0}};
    case SistemAdinda::nsYok: return hataBelgesi(26, "ns does not exist: " + ns);
    case SistemAdinda::nsBulunamadi: return hataBelgesi(26, "ns not found");
    case SistemAdinda::reddet: break;
  }
  return std::nullopt;
}

}  // namespace

NorvelMap KomutIsleyici::komut(const std::string& veritabani, NorvelMap govde, std::int32_t baglanti) {
  if (govde.empty()) return hataBelgesi(59, "no such command: ''");
  // The fields every driver adds to every command: sessions (the store
  // runs each command on its own), cluster time, read preference, the
  // stable API version, the comment and the time limit.
  ic_->oturumKullanildi(govde);
  // maxTimeMS: the command fails with code 50 past it, as on a server, and
  // a write it cut short leaves nothing (0 or absent: no limit).
  std::optional<SureSiniri> sureSiniri;
  if (const NorvelDeger* sure = govde.bul("maxTimeMS"); sure != nullptr && govde.begin()->first != "maxTimeMS") {
    const auto ms = sure->sayi();
    if (!ms || *ms != *ms || *ms < 0 || *ms > static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
      return hataBelgesi(2, "maxTimeMS must be a non-negative 32-bit integer");
    }
    if (*ms >= 1) {
      sureSiniri.emplace(std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<std::int64_t>(*ms)));
    }
  }
  for (const char* ortak : {"lsid", "$clusterTime", "$readPreference", "apiVersion", "apiStrict",
                            "apiDeprecationErrors", "comment", "maxTimeMS", "readConcern", "writeConcern"}) {
    if (govde.size() > 1 && govde.begin()->first != ortak) govde.sil(ortak);
  }
  const std::string ad = govde.begin()->first;
  const NorvelDeger& arguman = govde.begin()->second;
  auto& ic = *ic_;
  // A write inside a transaction would stay after its abort: refused, as a
  // standalone server does.
  if (govde.var("txnNumber") || govde.var("startTransaction") || govde.var("autocommit")) return islemHatasi();

  const KomutTanimi* tanim = komutBul(ad);
  Komut k{ic, veritabani, govde, ad, arguman, baglanti, nullptr, nullptr, nullptr, {}};
  if (tanim && tanim->kapsam == Kapsam::sunucu) return tanim->calistir(k);

  auto vt = ic.vt(veritabani);
  if (!vt) return hataBelgesi(vt.error());
  k.vt = vt->get();
  if (tanim && tanim->kapsam == Kapsam::veritabani) return tanim->calistir(k);

  const std::string* koleksiyonAdi = arguman.metin();
  if (!koleksiyonAdi) {
    if (ad == "aggregate") {
      if (arguman.sayi() && *arguman.sayi() == 1) return veritabaniToplamasi(ic, veritabani, govde);
      return hataBelgesi(73, "Invalid collection name specified '" + veritabani + "'");
    }
    if (tanim) return hataBelgesi(2, "collection name has invalid type " + std::string(norvel::TurAdi(arguman)));
    return hataBelgesi(59, "no such command: '" + ad + "'");
  }
  if (!tanim) return hataBelgesi(59, "no such command: '" + ad + "'");
  k.koleksiyonAdi = koleksiyonAdi;
  k.ns = veritabani + "." + *koleksiyonAdi;
  if (auto h = harmanlamaHatasi(govde)) return *h;
  if (tanim->letAlir) {
    if (auto h = letUygula(govde)) return *h;
  }

  // A "system." collection is the server's own: reading one finds nothing,
  // writing one is refused. Any other name a server refuses is refused here.
  if (auto h = adHatasi(veritabani, *koleksiyonAdi)) {
    if (!sistemAdi(*koleksiyonAdi) || k.ns.size() > 255) return *h;
    if (auto cevap = sistemAdiCevabi(tanim->sistemAdinda, k.ns)) return *cevap;
    return *h;
  }
  auto kol = (*vt)->koleksiyon(*koleksiyonAdi);
  if (!kol) return hataBelgesi(73, "Invalid namespace specified '" + k.ns + "'");
  k.kol = kol.get();
  return tanim->calistir(k);
}

}  // namespace depo::tel
