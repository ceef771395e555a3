#pragma once
// The embedded document store: MongoDB semantics on SQLite. A database is one
// SQLite file (WAL mode) in a directory; a collection holds BSON documents
// keyed by their unique _id. Everything here is safe to call from several
// threads: reads run concurrently (WAL readers), writes are serialised, and an
// acknowledged write is committed. Knows nothing of HTTP or finance.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "depo/deger/sinirlar.h"
#include "depo/sozluk/hata.h"
#include "depo/sozluk/indeks.h"
#include "depo/sozluk/sayac.h"
#include "norvel_map/norvel_map.h"

namespace depo {

using norvel::NorvelDeger;
using norvel::NorvelListe;
using norvel::NorvelMap;

struct BulSecenek {
  NorvelMap siralama;                    // empty: storage (insertion) order
  std::int64_t atla = 0;                 // skip
  std::int64_t limit = 0;                // 0: no limit; negative: |limit|
  std::optional<NorvelMap> projeksiyon;  // MongoDB projection document
};

struct GuncelleSonuc {
  std::int64_t eslesen = 0;                // matched
  std::int64_t degisen = 0;                // modified
  std::optional<NorvelDeger> eklenenId;    // upserted _id, when a document was inserted
};

// An update as a client sends it: an operator document ({$set: ...}) or an
// aggregation pipeline of $set/$addFields, $unset, $project,
// $replaceRoot/$replaceWith stages, with the arrayFilters that name the
// `$[<id>]` placeholders of its paths.
struct Guncelleme {
  NorvelMap islemler;
  std::optional<NorvelListe> boruHatti;  // set: a pipeline-style update
  NorvelListe diziFiltreleri;
};

// findAndModify: the first document of `filtre` in `siralama` order is
// updated, replaced or removed in one write, and returned as it was before
// or, with `yeniyiDon`, after (an upsert's new document included).
struct BulDegistir {
  NorvelMap filtre;
  NorvelMap siralama;
  bool sil = false;
  std::optional<Guncelleme> guncelleme;  // exactly one of sil, guncelleme, yerine
  std::optional<NorvelMap> yerine;       // replacement document
  bool upsert = false;
  bool yeniyiDon = false;
  std::optional<NorvelMap> projeksiyon;
};

struct BulDegistirSonuc {
  std::optional<NorvelMap> belge;          // nullopt: none matched (or an upsert, without yeniyiDon)
  std::int64_t n = 0;                      // documents acted on (0 or 1)
  bool mevcutGuncellendi = false;          // updatedExisting
  std::optional<NorvelDeger> eklenenId;    // an upsert inserted this _id
};

struct IndexBilgi {
  std::string ad;
  NorvelMap anahtarlar;
  bool tekil = false;
  std::optional<std::int64_t> ttlSaniye;
  std::optional<NorvelMap> kismiFiltre = std::nullopt;
  bool sayimli = false;
};

// How a query ran (MongoDB's explain): the plan chosen and the work done.
struct Aciklama {
  // "COLLSCAN" (natural order), "IXSCAN <index name>", or "EOF" (nothing can
  // match); " SORT" is appended when the result was sorted in memory.
  std::string plan;
  std::int64_t incelenen = 0;  // documents read from storage (totalDocsExamined)
  std::int64_t donen = 0;      // documents returned
};

class Veritabani;

// A handle on one collection; cheap to obtain, valid while its Veritabani
// lives. A collection that does not exist reads as empty and is created by
// its first write or index.
class Koleksiyon {
 public:
  virtual ~Koleksiyon() = default;
  virtual const std::string& ad() const noexcept = 0;

  // Adds _id (a new ObjectId, first key) when the document has none; returns
  // the stored _id. Fails with cakisma (E11000) on a duplicate unique key.
  virtual Expected<NorvelDeger> insertOne(NorvelMap belge) = 0;
  // The documents in order, in one write: all of them land or none (the
  // first failure, such as a duplicate key, is returned). Returns how many.
  virtual Expected<std::int64_t> insertMany(std::vector<NorvelMap> belgeler) = 0;
  // Adds the documents in order, each on its own as insertOne would (one
  // that fails leaves the others in and gets its own error), in as few
  // write transactions as their number allows. With `sayac`, a document that
  // holds the field `sayac->grup` also gets `sayac->alan` set, inside the
  // transaction that inserts it, to one more than the largest value of that
  // field among the documents with the same `grup` value (1 when none has
  // one): since writes are serialised, its number is above every number
  // committed before it and below every number committed after it. A largest
  // value that is not an integer fails that document. The outer failure
  // means nothing was written.
  virtual Expected<std::vector<Expected<NorvelDeger>>> tekTekEkle(std::vector<NorvelMap> belgeler,
                                                                  const Sayac* sayac) = 0;
  // nullopt when nothing matches (not an error).
  virtual Expected<std::optional<NorvelMap>> findOne(const NorvelMap& filtre,
                                                     const NorvelMap& siralama) = 0;
  virtual Expected<std::vector<NorvelMap>> find(const NorvelMap& filtre,
                                                const BulSecenek& secenek) = 0;
  // find, with the documents kept as their stored bytes instead of decoded:
  // the same documents in the same order, and the same failures (a stored
  // document that would not decode fails the query as in find), for callers
  // that only write them out.
  virtual Expected<std::vector<norvel::NorvelHamBelge>> findHam(const NorvelMap& filtre,
                                                                const BulSecenek& secenek) = 0;
  virtual Expected<std::int64_t> countDocuments(const NorvelMap& filtre) = 0;
  // Each call is atomic: all of its changes commit, or none.
  virtual Expected<GuncelleSonuc> updateOne(const NorvelMap& filtre, const NorvelMap& guncelleme,
                                            bool upsert) = 0;
  virtual Expected<GuncelleSonuc> updateMany(const NorvelMap& filtre, const NorvelMap& guncelleme,
                                             bool upsert) = 0;
  // Whole-document replacement (the wire protocol's update without operators).
  virtual Expected<GuncelleSonuc> replaceOne(const NorvelMap& filtre, const NorvelMap& belge,
                                             bool upsert) = 0;
  // The general form of updateOne/updateMany (hepsi): pipelines and
  // arrayFilters included. Positional "$" paths take the array position the
  // filter matched.
  virtual Expected<GuncelleSonuc> guncelle(const NorvelMap& filtre, const Guncelleme& guncelleme, bool hepsi,
                                           bool upsert) = 0;
  virtual Expected<BulDegistirSonuc> bulVeDegistir(const BulDegistir& istek) = 0;
  virtual Expected<std::vector<NorvelMap>> aggregate(const NorvelListe& boruHatti) = 0;
  virtual Expected<std::int64_t> deleteOne(const NorvelMap& filtre) = 0;
  virtual Expected<std::int64_t> deleteMany(const NorvelMap& filtre) = 0;
  // Returns the names of the indexes. Creating an index that exists with the
  // same keys and options does nothing; a different index under the same
  // name or keys fails like MongoDB (code 85/86).
  virtual Expected<std::vector<std::string>> createIndexes(const std::vector<IndexTanim>& tanimlar) = 0;
  virtual Expected<std::vector<IndexBilgi>> listIndexes() = 0;
  virtual Expected<Bos> drop() = 0;
  // Creates the collection now (its first write or index would otherwise);
  // false when it existed already.
  virtual Expected<bool> olustur() = 0;
  // Drops one secondary index by name: IndexNotFound (27) when there is no
  // such index, InvalidOptions (72) for the _id_ index, NamespaceNotFound
  // (26) when the collection does not exist.
  virtual Expected<Bos> indexSil(const std::string& ad) = 0;
  // Renames the collection inside its database, documents and indexes
  // included, in one step. A collection already under `yeniAd` is dropped
  // first when `hedefiSil`, else NamespaceExists (48); NamespaceNotFound (26)
  // when this collection does not exist; IllegalOperation (20) for the same
  // name; InvalidNamespace (73) for a name that is not valid.
  virtual Expected<Bos> adDegistir(const std::string& yeniAd, bool hedefiSil) = 0;
  // Runs find(filtre, secenek) and reports how it ran, instead of its
  // documents. countDocuments and aggregate answer from index keys alone
  // where they can (see internal/kapsam.h); find never does.
  virtual Expected<Aciklama> acikla(const NorvelMap& filtre, const BulSecenek& secenek) = 0;
};

struct AcmaSecenek {
  // How often the time-to-live monitor deletes expired documents; 0 turns
  // the monitor off (tests call ttlTemizle themselves).
  std::int64_t ttlAraligiSaniye = 60;
  // The write-ahead log's bound in pages (4 KiB each): below it checkpoints
  // run beside the writers; past it the writers are held off briefly while
  // the checkpoint waits for the readers still using the log, so that it can
  // start over. Applies when this call opens the file (the first open of a
  // file wins).
  int gunlukSiniriSayfa = 8192;
};

// Figures of one database file open in this process, for monitoring; read
// without stopping its writers.
struct DepoIstatistik {
  std::string dosya;  // the file's path
  std::string ad;     // the database's name
  std::uint64_t commitSayisi = 0;
  // Writes per commit: how many commits held at most kGrupSinirlari[i]
  // writes (not cumulative), the last one more than every bound; and the
  // writes of all commits together.
  static constexpr std::array<std::uint64_t, 7> kGrupSinirlari{1, 2, 4, 8, 16, 32, 64};
  std::array<std::uint64_t, kGrupSinirlari.size() + 1> grupKovalari{};
  std::uint64_t yazmaSayisi = 0;
  // Checkpoints (the write-ahead log copied back into the file) and the time
  // they took together.
  std::uint64_t checkpointSayisi = 0;
  double checkpointSaniye = 0;
  std::int64_t dosyaBayt = 0;   // the database file
  std::int64_t gunlukBayt = 0;  // its write-ahead log (0 when there is none)
};

// Every database file open in this process, in the order of their paths.
std::vector<DepoIstatistik> Istatistikler();

// For an orderly end: copies the write-ahead log of every database open in
// this process back into its file and empties the log, holding its writers
// off meanwhile (the writes already running finish first). Afterwards the
// files alone hold every committed write. Waits at most `beklemeMs` for
// readers that still use a log; the error names the file that could not be
// checkpointed.
Expected<Bos> HepsiniCheckpointle(int beklemeMs);

class Veritabani {
 public:
  virtual ~Veritabani() = default;
  // Opens (creating when missing) <dizin>/<ad>.sqlite; the directory is
  // created when missing.
  static Expected<std::unique_ptr<Veritabani>> Ac(const std::string& dizin, const std::string& ad,
                                                  AcmaSecenek secenek = {});

  virtual const std::string& ad() const noexcept = 0;
  // nullptr when `ad` is not a valid collection name (empty, holding '$' or
  // NUL, starting with "system.", or longer than a namespace may be).
  virtual std::shared_ptr<Koleksiyon> koleksiyon(std::string_view ad) = 0;
  virtual Expected<std::vector<std::string>> koleksiyonlar() = 0;
  // One pass of the time-to-live monitor; returns the number deleted.
  virtual Expected<std::int64_t> ttlTemizle() = 0;
};

// Creates `dizin` and any missing parent with mode 0700 (only its owner may
// list or enter it: the store's files hold password hashes and sessions).
// Directories that exist already keep their mode. Returns the error of the
// first component that could not be created.
std::error_code GizliDizinOlustur(const std::string& dizin);

}  // namespace depo
