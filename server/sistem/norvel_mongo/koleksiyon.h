#pragma once
// A collection of documents as the handlers see it, stored by libmongoc
// (surucu_mongoc) or by the embedded store (surucu_gomulu). Every operation
// is safe to call from several threads and runs without a deadline. Failures
// are values carrying the database's own error text. No driver header leaks
// through here.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "depo/sozluk/hata.h"
#include "depo/sozluk/indeks.h"
#include "depo/sozluk/sayac.h"
#include "norvel_map/bson.h"
#include "norvel_map/norvel_map.h"

namespace norvel_mongo {

using depo::DepoHata;
using depo::DepoKod;
using norvel::NorvelDeger;
using norvel::NorvelListe;
using norvel::NorvelMap;
template <class T>
using Expected = depo::Expected<T>;

struct BulSecenek {
  NorvelMap siralama;      // empty: natural order
  std::int64_t atla = 0;   // skip
  std::int64_t limit = 0;  // 0: no limit
};

struct GuncelleSonuc {
  std::int64_t eslesen = 0;              // matched
  std::int64_t degisen = 0;              // modified
  std::int64_t eklenen = 0;              // upserted count (0 or 1)
  std::optional<NorvelDeger> eklenenId;  // upserted _id
};

// A read that may have broken off: every document read, and, when reading
// failed after the query had started (a later batch could not be fetched, a
// document could not be decoded), that failure. `belgeler` then holds what
// was read before it.
struct KismiOkuma {
  std::vector<NorvelMap> belgeler;
  std::optional<DepoHata> yarida;
};

// KismiOkuma with the documents kept as their stored BSON, for answers that
// write them out whole (see norvel::NorvelHamBelge).
struct HamOkuma {
  std::vector<norvel::NorvelHamBelge> belgeler;
  std::optional<DepoHata> yarida;
};

// The index definition of the storage vocabulary, shared with the store.
using depo::IndexTanim;

// GetCollection's handles forward every operation to the driver's (to watch
// for time limits, see zaman_siniri.h): an operation added here is forwarded
// there too.
class Koleksiyon {
 public:
  virtual ~Koleksiyon() = default;
  // Adds a new ObjectId _id when the document has none; returns the _id.
  // Fails with DepoKod::cakisma when a unique index refuses the document.
  virtual Expected<NorvelDeger> insertOne(const NorvelMap& belge) = 0;
  // Adds the documents in order, each on its own: one result per document,
  // one that fails (a duplicate key) leaving the others in. The default adds
  // them one by one; the embedded store adds them in as few transactions as
  // it can. With `sayac` (only where sayacYazar() is true) each document is
  // numbered inside its insert, as depo::Koleksiyon::tekTekEkle says; the
  // default then fails without writing anything.
  virtual Expected<std::vector<Expected<NorvelDeger>>> tekTekEkle(const std::vector<NorvelMap>& belgeler,
                                                                  const depo::Sayac* sayac = nullptr) {
    if (sayac) return DepoHata{DepoKod::gecersiz, 2, "bu surucu belgeleri eklerken numaralandiramaz"};
    std::vector<Expected<NorvelDeger>> sonuc;
    sonuc.reserve(belgeler.size());
    for (const NorvelMap& b : belgeler) sonuc.push_back(insertOne(b));
    return sonuc;
  }
  // Whether tekTekEkle can number documents inside their insert: a store
  // that serialises its writes in this process.
  virtual bool sayacYazar() const { return false; }
  // nullopt when nothing matches: an empty result is a value, not an error.
  virtual Expected<std::optional<NorvelMap>> findOne(const NorvelMap& filtre,
                                                     const NorvelMap& siralama) = 0;
  virtual Expected<std::vector<NorvelMap>> find(const NorvelMap& filtre,
                                                const BulSecenek& secenek) = 0;
  virtual Expected<std::int64_t> countDocuments(const NorvelMap& filtre) = 0;
  virtual Expected<GuncelleSonuc> updateOne(const NorvelMap& filtre, const NorvelMap& guncelleme,
                                            bool upsert) = 0;
  virtual Expected<GuncelleSonuc> updateMany(const NorvelMap& filtre, const NorvelMap& guncelleme,
                                             bool upsert) = 0;
  virtual Expected<std::vector<NorvelMap>> aggregate(const NorvelListe& boruHatti) = 0;
  virtual Expected<std::int64_t> deleteMany(const NorvelMap& filtre) = 0;
  // find and aggregate for callers that keep what was read when reading
  // breaks off: only a query that fails to start is an error; a failure
  // after that comes back in KismiOkuma::yarida beside the documents read.
  // The defaults go through find and aggregate, for a store that reads its
  // whole result in one step (every failure there is one of the query).
  virtual Expected<KismiOkuma> findKismi(const NorvelMap& filtre, const BulSecenek& secenek) {
    auto r = find(filtre, secenek);
    if (!r) return std::move(r).error();
    return KismiOkuma{std::move(*r), std::nullopt};
  }
  virtual Expected<KismiOkuma> aggregateKismi(const NorvelListe& boruHatti) {
    auto r = aggregate(boruHatti);
    if (!r) return std::move(r).error();
    return KismiOkuma{std::move(*r), std::nullopt};
  }
  // findKismi with each document kept as its stored bytes, after the checks
  // of decoding it: the same documents, and a document that would not decode
  // is the same failure at the same place as in findKismi. The default
  // encodes what findKismi decoded, for stores that hand out values.
  virtual Expected<HamOkuma> findHamKismi(const NorvelMap& filtre, const BulSecenek& secenek) {
    auto r = findKismi(filtre, secenek);
    if (!r) return std::move(r).error();
    HamOkuma sonuc;
    sonuc.yarida = std::move(r->yarida);
    sonuc.belgeler.reserve(r->belgeler.size());
    for (const NorvelMap& b : r->belgeler) {
      std::string bayt;
      auto yazilan = norvel::BsonYazDenetimli(b, bayt);
      if (!yazilan) {
        sonuc.yarida = DepoHata{DepoKod::ic, 1, "belge BSON olarak yazilamadi: " + yazilan.error().mesaj};
        break;
      }
      auto ham = norvel::HamBelgeOku(std::move(bayt));
      if (!ham) {
        sonuc.yarida = DepoHata{DepoKod::ic, 1, "belge BSON olarak yazilamadi: " + ham.error().mesaj};
        break;
      }
      sonuc.belgeler.push_back(std::move(*ham));
    }
    return sonuc;
  }
  // One call creating several indexes; returns their names.
  virtual Expected<std::vector<std::string>> createIndexes(const std::vector<IndexTanim>& tanimlar) = 0;
};

using KoleksiyonPtr = std::shared_ptr<Koleksiyon>;

// A connected database client: the driver behind the interface.
class Istemci {
 public:
  virtual ~Istemci() = default;
  // Answers within the deadline or fails (the start-up connection check).
  virtual Expected<depo::Bos> ping(int zamanAsimiMs) = 0;
  virtual KoleksiyonPtr koleksiyon(const std::string& veritabani, const std::string& ad) = 0;
  // Drops a whole database with its collections and indexes (test clean-up
  // and tools; the server never calls it). A driver without it says so.
  virtual Expected<depo::Bos> veritabaniniSil(const std::string& veritabani) {
    return DepoHata{DepoKod::gecersiz, 115, "veritabani silme bu surucude desteklenmiyor"};
  }
};

// Creates the client for a connection string: "mongodb://..." and
// "mongodb+srv://..." use libmongoc, "gomulu:<directory>" the embedded store.
// Any other text (the empty one included) fails.
Expected<std::unique_ptr<Istemci>> IstemciOlustur(const std::string& uri);

}  // namespace norvel_mongo
