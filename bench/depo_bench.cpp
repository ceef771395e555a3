// The embedded store against hand-written SQLite doing the same work.
//
// A finance collection of record documents with the nine indexes the server
// creates, at 10,000 documents (and 1,000,000 with DEPO_BENCH_BUYUK=1; that
// build takes several minutes). Each operation runs on the store ("depo/...")
// and on raw SQLite ("ham/..."): one table with the same BSON blob, the
// indexed fields as columns and the same nine indexes as native SQLite
// indexes, the same WAL/synchronous=NORMAL settings, and the same BSON
// decoding of every returned document. At the end a table gives the store's
// speed as a fraction of raw SQLite's and, with both sizes, the growth of the
// cost per operation from 10k to 1M. "find50_sorted_cmpidx" repeats the
// sorted find after adding a (sistemId, guncellemeTarihi) index, which the
// nine indexes lack.
//
//   ninja -C <build> depo_bench && <build>/bench/depo_bench
//   DEPO_BENCH_BUYUK=1 <build>/bench/depo_bench        # adds 1M
//   DEPO_BENCH_DIZIN=/path ...                         # where the files go (default: temp)
//   ... --benchmark_repetitions=3                      # the summary then uses the medians

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "depo/depo.h"
#include "norvel_map/bson.h"
#include "norvel_map/json.h"

namespace {

using norvel::NorvelDeger;
using norvel::NorvelMap;
using norvel::NorvelTarih;
using norvel::ObjectId;

// Both sides pick a system with i++ % kSistemSayisi, so this must stay equal to the length of
// sistemler. With 1,000 systems a system holds about 10 documents at 10,000 and about 1,000 at
// 1,000,000, so the limit of 50 in the sorted find takes effect in practice only at the larger
// size.
constexpr int kSistemSayisi = 1000;
// kayit() cycles through these with i % 8, and both report benchmarks reject a result that does
// not have 8 groups. Adding a type means changing the modulus and those two checks together.
constexpr const char* kTurler[] = {"hesap", "islem", "butce", "borc", "fatura", "stok", "musteri", "siparis"};

// Does not return, and callers depend on that: hamHazirla would otherwise hand back a null
// statement and blobCoz would dereference a failed decode.
void dur(const std::string& neden) {
  std::fprintf(stderr, "depo_bench: %s\n", neden.c_str());
  std::exit(1);
}

// ---------------------------------------------------------------- data

struct Veri {
  std::vector<ObjectId> sistemler;
  std::vector<ObjectId> sahipler;
  // The fixed seed gives the same sequence of draws in each run. One generator serves the initial
  // load and the insert benchmarks, so the documents they add continue the sequence instead of
  // repeating it.
  std::mt19937_64 rastgele{42};

  Veri() {
    for (int i = 0; i < kSistemSayisi; ++i) sistemler.push_back(ObjectId::Yeni());
    for (int i = 0; i < 200; ++i) sahipler.push_back(ObjectId::Yeni());
  }

  // Builds document number i. The type, amount, name and creation time follow from i, while
  // system, owner and update delay are drawn at random. For i = 12,345 the type is kTurler[1], the
  // amount 2345 / 100 = 23.45 and veri.id is "v12345". The amount repeats after 10,000 documents.
  NorvelMap kayit(std::int64_t i) {
    // Creation times lie one second apart. The update time below adds 0 to 99,999 ms, so documents
    // fewer than 100 positions apart can swap places, and a sort on guncellemeTarihi can't just
    // follow insertion order.
    const std::int64_t zaman = 1'700'000'000'000 + i * 1000;
    NorvelMap veri{{"ad", "kayit " + std::to_string(i)},
                   {"tutar", static_cast<double>(i % 10'000) / 100.0},
                   {"id", "v" + std::to_string(i)}};
    // Braced initialisers are evaluated left to right, so the draws happen in a fixed order:
    // system, owner, update delay. Moving these entries changes the generated data even with the
    // same seed.
    return NorvelMap{{"_id", ObjectId::Yeni()},
                     {"tur", kTurler[i % 8]},
                     {"sistemId", sistemler[rastgele() % sistemler.size()]},
                     {"sahipId", sahipler[rastgele() % sahipler.size()]},
                     {"olusturulmaTarihi", NorvelTarih{zaman}},
                     {"guncellemeTarihi", NorvelTarih{zaman + static_cast<std::int64_t>(rastgele() % 100'000)}},
                     {"_silindi", false},
                     {"_versiyon", std::int32_t{1}},
                     {"veri", std::move(veri)}};
  }
};

// ---------------------------------------------------------------- the store

struct DepoOrtami {
  std::unique_ptr<depo::Veritabani> vt;
  std::shared_ptr<depo::Koleksiyon> kol;
  std::vector<ObjectId> idler;
};

// Returns the nine definitions, or ten with sistemTarih. The extra one is appended to the full
// list, so the call that adds it passes the first nine again.
std::vector<depo::IndexTanim> finansIndexleri(bool sistemTarih) {
  std::vector<NorvelMap> desenler = {
      {{"tur", 1}},
      {{"sistemId", 1}},
      {{"sahipId", 1}},
      {{"tur", 1}, {"sistemId", 1}},
      {{"sistemId", 1}, {"sahipId", 1}},
      {{"guncellemeTarihi", 1}},
      {{"_silindi", 1}},
      {{"tur", 1}, {"sistemId", 1}, {"_silindi", 1}},
      {{"veri.id", 1}, {"sistemId", 1}},
  };
  if (sistemTarih) desenler.push_back({{"sistemId", 1}, {"guncellemeTarihi", 1}});
  std::vector<depo::IndexTanim> t;
  for (auto& d : desenler) t.push_back(depo::IndexTanim{std::move(d), "", false, std::nullopt});
  return t;
}

// ---------------------------------------------------------------- raw SQLite

struct HamOrtam {
  sqlite3* db = nullptr;
  // The statements from here down are prepared once in hamAc and reused. Whoever steps one must
  // reset it before the next use, because SQLite refuses to bind to a statement that is still in
  // the middle of a run.
  sqlite3_stmt* ekle = nullptr;
  sqlite3_stmt* idIle = nullptr;
  sqlite3_stmt* sirali = nullptr;
  sqlite3_stmt* say = nullptr;
  sqlite3_stmt* guncelle = nullptr;
  sqlite3_stmt* basla = nullptr;
  sqlite3_stmt* bitir = nullptr;
  std::vector<ObjectId> idler;
};

// sqlite3_exec runs several statements separated by semicolons and stops at the first error. The
// set-up relies on this for its schema text and for pairs such as "COMMIT; BEGIN".
void hamCalistir(sqlite3* db, const char* sql) {
  char* hata = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &hata) != SQLITE_OK) dur(std::string(sql) + ": " + hata);
}

// The persistent flag tells SQLite that the statement will be kept and reused many times. The
// length -1 makes it read the text up to the terminating zero.
sqlite3_stmt* hamHazirla(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
    dur(std::string(sql) + ": " + sqlite3_errmsg(db));
  }
  return s;
}

// Steps once and ends the process on any result other than the expected one. SQLITE_ROW therefore
// doubles as a check that the row exists, and SQLITE_DONE as a check that a write completed. The
// caller still has to reset the statement.
void adimAt(sqlite3_stmt* s, int beklenen) {
  int rc = sqlite3_step(s);
  if (rc != beklenen) dur(std::string("step: ") + sqlite3_errstr(rc));
}

void hamAc(HamOrtam& h, const std::string& dosya) {
  // NOMUTEX leaves out the connection's own locking, so only one thread at a time may use it. The
  // benchmarks here are registered without a thread count and so run on one thread.
  if (sqlite3_open_v2(dosya.c_str(), &h.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    dur("cannot open " + dosya);
  }
  // A negative cache_size counts KiB, so -8192 gives a page cache of 8 MiB, and mmap_size=0 keeps
  // reads going through that cache. The UNIQUE on id creates its own index, which serves the
  // lookups by id, in addition to the nine named ones.
  hamCalistir(h.db,
              "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-8192; PRAGMA mmap_size=0;"
              "CREATE TABLE kayit(no INTEGER PRIMARY KEY, id BLOB NOT NULL UNIQUE, tur TEXT, sistemId BLOB,"
              " sahipId BLOB, guncellemeTarihi INTEGER, silindi INTEGER, veriId TEXT, belge BLOB NOT NULL);"
              "CREATE INDEX k_tur ON kayit(tur); CREATE INDEX k_sis ON kayit(sistemId);"
              "CREATE INDEX k_sah ON kayit(sahipId); CREATE INDEX k_tur_sis ON kayit(tur, sistemId);"
              "CREATE INDEX k_sis_sah ON kayit(sistemId, sahipId); CREATE INDEX k_gun ON kayit(guncellemeTarihi);"
              "CREATE INDEX k_sil ON kayit(silindi); CREATE INDEX k_tur_sis_sil ON kayit(tur, sistemId, silindi);"
              "CREATE INDEX k_veri_sis ON kayit(veriId, sistemId);");
  // The column no is left out, so SQLite numbers the rows itself, from 1 in an empty table. The
  // clean-up in hamEkleBench depends on the loaded rows being 1 to n.
  h.ekle = hamHazirla(h.db,
                      "INSERT INTO kayit(id, tur, sistemId, sahipId, guncellemeTarihi, silindi, veriId, belge)"
                      " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  h.idIle = hamHazirla(h.db, "SELECT belge FROM kayit WHERE id = ?1");
  h.sirali = hamHazirla(h.db, "SELECT belge FROM kayit WHERE sistemId = ?1 ORDER BY guncellemeTarihi DESC LIMIT 50");
  // IS NOT 1 also keeps rows where silindi is NULL, which a plain <> 1 would drop. It stands
  // opposite the $ne true filter in depoSay.
  h.say = hamHazirla(h.db, "SELECT count(*) FROM kayit WHERE sistemId = ?1 AND silindi IS NOT 1");
  // Of the indexed columns this sets only guncellemeTarihi, so k_gun is the one named index that
  // an update has to maintain.
  h.guncelle = hamHazirla(h.db, "UPDATE kayit SET belge = ?1, guncellemeTarihi = ?2 WHERE id = ?3");
  h.basla = hamHazirla(h.db, "BEGIN IMMEDIATE");
  h.bitir = hamHazirla(h.db, "COMMIT");
}

// Encodes the document and copies the indexed fields into their columns. It expects a document
// with the shape kayit() produces: the lookups are dereferenced without a check, so a missing or
// differently typed field would be a null dereference.
void hamEkle(HamOrtam& h, const NorvelMap& b) {
  std::string blob = norvel::BsonYaz(b);
  const auto& id = b.bul("_id")->oid()->bayt;
  const auto& sis = b.bul("sistemId")->oid()->bayt;
  const auto& sah = b.bul("sahipId")->oid()->bayt;
  const std::string& tur = *b.bul("tur")->metin();
  const std::string& veriId = *b.bul("veri")->map()->bul("id")->metin();
  // SQLITE_STATIC makes SQLite keep the pointer instead of copying. That holds because the buffers
  // belong to b or to the local blob, and both outlive the step below. A reset keeps old bindings,
  // so each call must bind all eight parameters again before stepping.
  sqlite3_bind_blob(h.ekle, 1, id.data(), 12, SQLITE_STATIC);
  sqlite3_bind_text(h.ekle, 2, tur.data(), static_cast<int>(tur.size()), SQLITE_STATIC);
  sqlite3_bind_blob(h.ekle, 3, sis.data(), 12, SQLITE_STATIC);
  sqlite3_bind_blob(h.ekle, 4, sah.data(), 12, SQLITE_STATIC);
  sqlite3_bind_int64(h.ekle, 5, b.bul("guncellemeTarihi")->al<NorvelTarih>()->ms);
  sqlite3_bind_int64(h.ekle, 6, *b.bul("_silindi")->mantiksal() ? 1 : 0);
  sqlite3_bind_text(h.ekle, 7, veriId.data(), static_cast<int>(veriId.size()), SQLITE_STATIC);
  sqlite3_bind_blob(h.ekle, 8, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
  adimAt(h.ekle, SQLITE_DONE);
  sqlite3_reset(h.ekle);
}

// Decodes the column while the statement stands on its row. The pointer from sqlite3_column_blob
// dies at the next step or reset, so callers must call this before they reset.
NorvelMap blobCoz(sqlite3_stmt* s, int sutun) {
  auto r = norvel::BsonOku(std::string_view(static_cast<const char*>(sqlite3_column_blob(s, sutun)),
                                            static_cast<std::size_t>(sqlite3_column_bytes(s, sutun))));
  if (!r) dur("bad blob");
  return std::move(*r);
}

// ---------------------------------------------------------------- environments per size

std::string anaDizin() {
  static const std::string dizin = [] {
    const char* verilen = std::getenv("DEPO_BENCH_DIZIN");
    std::string d = verilen ? verilen : (std::filesystem::temp_directory_path() / "depo_bench_XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, which is why it gets the string's own
    // writable buffer. It is skipped for a directory given by the user, which create_directories
    // makes if needed.
    if (!verilen && !mkdtemp(d.data())) dur("mkdtemp");
    std::filesystem::create_directories(d);
    return d;
  }();
  return dizin;
}

struct Ortam {
  Veri veri;
  DepoOrtami depo;
  HamOrtam ham;
};

// Returns the environment for n documents, building it on the first request and keeping it for the
// rest of the process. The benchmark functions call this before their timed loop, so the build is
// not part of a measurement, but changes made by one benchmark stay visible to later ones of the
// same size.
Ortam& ortam(std::int64_t n) {
  static std::map<std::int64_t, std::unique_ptr<Ortam>> ortamlar;
  auto& o = ortamlar[n];
  if (o) return *o;
  o = std::make_unique<Ortam>();
  std::fprintf(stderr, "depo_bench: building %lld documents...\n", static_cast<long long>(n));
  const std::string ad = "b" + std::to_string(n);
  // Files left in a reused directory would make CREATE TABLE fail, so both databases are removed
  // with their WAL and shared-memory files. For n = 10,000 the names begin with b10000.sqlite and
  // b10000ham.sqlite.
  for (const char* ek : {".sqlite", ".sqlite-wal", ".sqlite-shm", "ham.sqlite", "ham.sqlite-wal", "ham.sqlite-shm"}) {
    std::filesystem::remove(anaDizin() + "/" + ad + ek);
  }
  auto vt = depo::Veritabani::Ac(anaDizin(), ad, depo::AcmaSecenek{0});
  if (!vt) dur(vt.error().mesaj);
  o->depo.vt = std::move(*vt);
  o->depo.kol = o->depo.vt->koleksiyon("finans");
  // The indexes exist before the load on both sides, so each insert maintains them as it goes.
  if (!o->depo.kol->createIndexes(finansIndexleri(false))) dur("createIndexes");
  hamAc(o->ham, anaDizin() + "/" + ad + "ham.sqlite");
  // The store is loaded the way the server writes: one acknowledged insert
  // at a time. Raw SQLite is loaded in large transactions, which only makes
  // the set-up shorter.
  hamCalistir(o->ham.db, "BEGIN");
  for (std::int64_t i = 0; i < n; ++i) {
    // One generated document goes to both sides, so they hold the same content under the same id.
    NorvelMap b = o->veri.kayit(i);
    const ObjectId id = *b.bul("_id")->oid();
    if (!o->depo.kol->insertOne(b)) dur("insert");
    o->depo.idler.push_back(id);
    hamEkle(o->ham, b);
    o->ham.idler.push_back(id);
    // Commits after each 10,000 rows and opens the next transaction at once, so one is always open
    // when the loop ends. With n = 10,000 the commit happens at i = 9,999 and the COMMIT after the
    // loop closes an empty transaction.
    if (i % 10'000 == 9'999) hamCalistir(o->ham.db, "COMMIT; BEGIN");
    if (i % 100'000 == 99'999) std::fprintf(stderr, "depo_bench: %lld\n", static_cast<long long>(i + 1));
  }
  // The checkpoint must follow the COMMIT, since SQLite cannot checkpoint inside the connection's
  // own write transaction. TRUNCATE moves the WAL into the database and cuts it to zero length, so
  // the measurements don't start with the load's log.
  hamCalistir(o->ham.db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)");
  std::fprintf(stderr, "depo_bench: %lld documents ready\n", static_cast<long long>(n));
  return *o;
}

// ---------------------------------------------------------------- operations

NorvelMap idFiltresi(const ObjectId& id) { return NorvelMap{{"_id", id}}; }

// Documents per operation: the sorted find and the count handle all the
// documents of one system, which are 100 times more at 1M than at 10k.
void belgeSayaci(benchmark::State& st, std::int64_t toplam) {
  // Stores an average per iteration, because the benchmark library chooses the iteration count
  // itself. For example, 5,000 documents over 500 iterations give 10. The summary divides the time
  // per operation by this value.
  if (st.iterations() > 0) st.counters["belge"] = static_cast<double>(toplam) / static_cast<double>(st.iterations());
}

// The inserted documents are removed afterwards (untimed), so that the
// other operations of a size see that size.
void depoEkle(benchmark::State& st, std::int64_t n) {
  // The library may call this function several times while it looks for a suitable iteration
  // count, so each call must leave the collection at n documents for the next.
  Ortam& o = ortam(n);
  std::int64_t i = n;
  std::vector<NorvelDeger> eklenen;
  for (auto _ : st) {
    // Building the document is inside the timed loop, here as in hamEkleBench, so both sides carry
    // the same extra cost.
    auto r = o.depo.kol->insertOne(o.veri.kayit(i++));
    if (!r) {
      st.SkipWithError(r.error().mesaj.c_str());
      break;
    }
    eklenen.push_back(*r);
  }
  // Deletes in blocks of 1,000 ids to keep each $in list short: 2,500 inserted documents go as
  // 1,000, 1,000 and 500. This also runs after a failed insert, as the loop above leaves by break.
  for (std::size_t bas = 0; bas < eklenen.size(); bas += 1000) {
    norvel::NorvelListe parca(eklenen.begin() + bas, eklenen.begin() + std::min(bas + 1000, eklenen.size()));
    if (!o.depo.kol->deleteMany(NorvelMap{{"_id", NorvelMap{{"$in", std::move(parca)}}}})) dur("cleanup");
  }
}

void hamEkleBench(benchmark::State& st, std::int64_t n) {
  Ortam& o = ortam(n);
  std::int64_t i = n;
  // There is no surrounding transaction, so each insert commits by itself, matching the store's
  // one acknowledged insert at a time.
  for (auto _ : st) hamEkle(o.ham, o.veri.kayit(i++));
  // The loaded rows are numbered 1 to n and SQLite gives a new row the highest number plus one, so
  // no > n selects just the rows added here. After the delete, numbering starts again at n + 1.
  std::string sil = "DELETE FROM kayit WHERE no > " + std::to_string(n);
  hamCalistir(o.ham.db, sil.c_str());
}

void depoIdIle(benchmark::State& st, std::int64_t n) {
  Ortam& o = ortam(n);
  std::size_t i = 0;
  for (auto _ : st) {
    // The step of 7919 spreads lookups over the collection instead of walking neighbours: at
    // 10,000 documents the positions are 0, 7919, 5838, 3757 and so on. It shares no factor with
    // 10,000 or 1,000,000, so every id is used once before one repeats.
    auto r = o.depo.kol->findOne(idFiltresi(o.depo.idler[(i++ * 7919) % o.depo.idler.size()]), {});
    if (!r || !*r) st.SkipWithError("not found");
    benchmark::DoNotOptimize(r);
  }
}

void hamIdIle(benchmark::State& st, std::int64_t n) {
  Ortam& o = ortam(n);
  std::size_t i = 0;
  for (auto _ : st) {
    // Uses the same positions as depoIdIle, so both sides look up the same ids in the same order.
    const auto& id = o.ham.idler[(i++ * 7919) % o.ham.idler.size()].bayt;
    sqlite3_bind_blob(o.ham.idIle, 1, id.data(), 12, SQLITE_STATIC);
    adimAt(o.ham.idIle, SQLITE_ROW);
    // Decode first, then reset: the blob belongs to the statement's current row.
    NorvelMap b = blobCoz(o.ham.idIle, 0);
    benchmark::DoNotOptimize(b);
    sqlite3_reset(o.ham.idIle);
  }
}

void depoSirali(benchmark::State& st, std::int64_t n, bool sistemTarih) {
  Ortam& o = ortam(n);
  DepoOrtami& d = o.depo;
  // The (sistemId, guncellemeTarihi) variant adds its index the first time
  // (this benchmark runs after every other one of its size).
  if (sistemTarih && !d.kol->createIndexes(finansIndexleri(true))) dur("createIndexes");
  depo::BulSecenek s;
  s.siralama = NorvelMap{{"guncellemeTarihi", -1}};
  // The same order and limit as the prepared statement behind hamSirali; change both together or
  // the ratio compares different work.
  s.limit = 50;
  std::size_t i = 0;
  std::int64_t belge = 0;
  for (auto _ : st) {
    auto r = d.kol->find(NorvelMap{{"sistemId", o.veri.sistemler[i++ % kSistemSayisi]}}, s);
    if (!r) {
      st.SkipWithError(r.error().mesaj.c_str());
      break;
    }
    belge += static_cast<std::int64_t>(r->size());
  }
  belgeSayaci(st, belge);
}

void hamSirali(benchmark::State& st, std::int64_t n) {
  Ortam& o = ortam(n);
  std::size_t i = 0;
  std::int64_t belge = 0;
  for (auto _ : st) {
    const auto& sis = o.veri.sistemler[i++ % kSistemSayisi].bayt;
    sqlite3_bind_blob(o.ham.sirali, 1, sis.data(), 12, SQLITE_STATIC);
    // Each row is decoded and kept until the end of the iteration, because the store's find also
    // returns the whole list of documents.
    std::vector<NorvelMap> sonuc;
    while (sqlite3_step(o.ham.sirali) == SQLITE_ROW) sonuc.push_back(blobCoz(o.ham.sirali, 0));
    belge += static_cast<std::int64_t>(sonuc.size());
    sqlite3_reset(o.ham.sirali);
  }
  belgeSayaci(st, belge);
}

void depoSay(benchmark::State& st, std::int64_t n) {
  Ortam& o = ortam(n);
  std::size_t i = 0;
  std::int64_t belge = 0;
  for (auto _ : st) {
    // The count goes into the belge counter, so the summary can show the cost per counted document
    // as well as per call.
    auto r = o.depo.kol->countDocuments(
        NorvelMap{{"sistemId", o.veri.sistemler[i++ % kSistemSayisi]}, {"_silindi", NorvelMap{{"$ne", true}}}});
    if (!r) {
      st.SkipWithError(r.error().mesaj.c_str());
      break;
    }
    belge += *r;
  }
  belgeSayaci(st, belge);
}

void hamSay(benchmark::State& st, std::int64_t n) {
  Ortam& o = ortam(n);
  std::size_t i = 0;
  std::int64_t belge = 0;
  for (auto _ : st) {
    const auto& sis = o.veri.sistemler[i++ % kSistemSayisi].bayt;
    sqlite3_bind_blob(o.ham.say, 1, sis.data(), 12, SQLITE_STATIC);
    // A count without GROUP BY returns one row even when nothing matches, so SQLITE_ROW is
    // expected for a system without documents too.
    adimAt(o.ham.say, SQLITE_ROW);
    belge += sqlite3_column_int64(o.ham.say, 0);
    sqlite3_reset(o.ham.say);
  }
  belgeSayaci(st, belge);
}

void depoGuncelle(benchmark::State& st, std::int64_t n) {
  Ortam& o = ortam(n);
  std::size_t i = 0;
  for (auto _ : st) {
    // The $inc makes the document differ after each update, even when a later call starts again at
    // i = 0 and sets the same amount and date. The new dates are a few milliseconds after 1970,
    // far below the loaded ones, and they stay in the collection for the benchmarks that follow.
    NorvelMap g{{"$set", NorvelMap{{"veri.tutar", static_cast<double>(i)},
                                   {"guncellemeTarihi", NorvelTarih{static_cast<std::int64_t>(i)}}}},
                {"$inc", NorvelMap{{"_versiyon", std::int32_t{1}}}}};
    auto r = o.depo.kol->updateOne(idFiltresi(o.depo.idler[(i * 7919) % o.depo.idler.size()]), g, false);
    ++i;
    if (!r || r->degisen != 1) st.SkipWithError("update");
  }
}

// The same change by hand: read, decode, change, encode, write, in one
// transaction.
void hamGuncelle(benchmark::State& st, std::int64_t n) {
  Ortam& o = ortam(n);
  std::size_t i = 0;
  for (auto _ : st) {
    const auto& id = o.ham.idler[(i * 7919) % o.ham.idler.size()].bayt;
    // BEGIN IMMEDIATE takes the write lock before the read, so no other writer could change the
    // document between reading and writing it back.
    adimAt(o.ham.basla, SQLITE_DONE);
    sqlite3_reset(o.ham.basla);
    sqlite3_bind_blob(o.ham.idIle, 1, id.data(), 12, SQLITE_STATIC);
    adimAt(o.ham.idIle, SQLITE_ROW);
    NorvelMap b = blobCoz(o.ham.idIle, 0);
    // The reset ends the read before the same row is written. The decoded map b no longer needs
    // the statement.
    sqlite3_reset(o.ham.idIle);
    // These three changes repeat the $set and $inc of depoGuncelle: the amount inside veri, the
    // update time and the version. The first and last work through pointers into b, so they alter
    // the map that is encoded next.
    b.bul("veri")->map()->ayarla("tutar", static_cast<double>(i));
    b.ayarla("guncellemeTarihi", NorvelTarih{static_cast<std::int64_t>(i)});
    auto* v = b.bul("_versiyon")->al<std::int32_t>();
    *v += 1;
    std::string blob = norvel::BsonYaz(b);
    sqlite3_bind_blob(o.ham.guncelle, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
    // The new date goes into the column as well as the blob. Without this the index on
    // guncellemeTarihi would disagree with the document.
    sqlite3_bind_int64(o.ham.guncelle, 2, static_cast<std::int64_t>(i));
    sqlite3_bind_blob(o.ham.guncelle, 3, id.data(), 12, SQLITE_STATIC);
    adimAt(o.ham.guncelle, SQLITE_DONE);
    sqlite3_reset(o.ham.guncelle);
    adimAt(o.ham.bitir, SQLITE_DONE);
    sqlite3_reset(o.ham.bitir);
    ++i;
  }
}

// A whole-collection report: the records that are not deleted, per type,
// with a count and the sum of an amount inside `veri`. Every document must
// be read. Raw SQLite does the same from the document itself: the same
// records stored as JSON text (SQLite's own document format; this SQLite has
// no binary JSON) and json_extract for each field, which is how a program
// queries schemaless documents in SQLite. The "sutun" variant reads
// pre-extracted columns instead, as a floor that no document store reaches.
norvel::NorvelListe rapor() {
  // The match stage keeps documents whose _silindi is not true. The group stage then adds 1 per
  // document into n and the amount into t, for each tur.
  return norvel::NorvelListe{
      NorvelMap{{"$match", NorvelMap{{"_silindi", NorvelMap{{"$ne", true}}}}}},
      NorvelMap{{"$group", NorvelMap{{"_id", "$tur"},
                                     {"n", NorvelMap{{"$sum", 1}}},
                                     {"t", NorvelMap{{"$sum", "$veri.tutar"}}}}}}};
}

void depoRapor(benchmark::State& st, std::int64_t n) {
  Ortam& o = ortam(n);
  const auto boruHatti = rapor();
  std::int64_t belge = 0;
  for (auto _ : st) {
    auto r = o.depo.kol->aggregate(boruHatti);
    // An error and a wrong number of groups share this exit, and the message is chosen by whether
    // r holds a result. Eight is the number of types that kayit() cycles through.
    if (!r || r->size() != 8) {
      st.SkipWithError(r ? "wrong group count" : r.error().mesaj.c_str());
      break;
    }
    // Adds up the group counts, which gives the number of documents the report covered, and not
    // the 8 rows it returned.
    for (const auto& g : *r) belge += static_cast<std::int64_t>(*g.bul("n")->sayi());
  }
  st.SetItemsProcessed(belge);
  belgeSayaci(st, belge);
}

// The report over the same records with their amounts stored as exact
// decimals (Decimal128 cents, as a client sends {"$numberDecimal": "12.34"}),
// in a collection of its own beside the doubles' one: the decimal sums
// against the double sums of depo/aggregate_report in the same run. The
// answer must be exact: every group's total a decimal equal to the sum of its
// cents.
std::shared_ptr<depo::Koleksiyon> ondalikKoleksiyonu(Ortam& o, std::int64_t n) {
  static std::map<std::int64_t, std::shared_ptr<depo::Koleksiyon>> koleksiyonlar;
  auto& k = koleksiyonlar[n];
  if (k) return k;
  std::fprintf(stderr, "depo_bench: building %lld documents with decimal amounts...\n", static_cast<long long>(n));
  k = o.depo.vt->koleksiyon("finans_ondalik");
  if (!k->createIndexes(finansIndexleri(false))) dur("createIndexes");
  Veri veri;
  std::vector<NorvelMap> parti;
  for (std::int64_t i = 0; i < n; ++i) {
    NorvelMap b = veri.kayit(i);
    b.bul("veri")->map()->ayarla("tutar", norvel::NorvelDecimal128::Kur(false, -2, static_cast<unsigned>(i % 10'000)));
    parti.push_back(std::move(b));
    if (parti.size() == 1000 || i + 1 == n) {
      if (!k->insertMany(std::move(parti))) dur("insertMany");
      parti.clear();
    }
  }
  return k;
}

void depoRaporOndalik(benchmark::State& st, std::int64_t n) {
  Ortam& o = ortam(n);
  auto kol = ondalikKoleksiyonu(o, n);
  const auto boruHatti = rapor();
  // Cents per type: record i has type i % 8 and i % 10000 cents.
  std::map<std::string, unsigned __int128> beklenen;
  for (std::int64_t i = 0; i < n; ++i) beklenen[kTurler[i % 8]] += static_cast<unsigned>(i % 10'000);
  std::int64_t belge = 0;
  for (auto _ : st) {
    auto r = kol->aggregate(boruHatti);
    if (!r || r->size() != 8) {
      st.SkipWithError(r ? "wrong group count" : r.error().mesaj.c_str());
      return;
    }
    for (const auto& g : *r) belge += static_cast<std::int64_t>(*g.bul("n")->sayi());
    for (const auto& g : *r) {
      const auto* t = g.bul("t")->al<norvel::NorvelDecimal128>();
      const auto p = t ? t->Ayristir() : std::nullopt;
      if (!p || p->us != -2 || p->katsayi != beklenen[*g.bul("_id")->metin()]) {
        st.SkipWithError("a decimal total is not exact");
        return;
      }
    }
  }
  st.SetItemsProcessed(belge);
  belgeSayaci(st, belge);
}

// The same report on the general path: a no-op $skip before $group keeps
// the pipeline off the plan that reads stored bytes, so every document is
// decoded whole and grouped as values. Run last (its allocations would
// disturb the figures after it), and its answer must be the report's, byte
// for byte, or neither figure counts.
void depoRaporGenel(benchmark::State& st, std::int64_t n) {
  Ortam& o = ortam(n);
  const auto boruHatti = rapor();
  norvel::NorvelListe genel = boruHatti;
  genel.insert(genel.begin() + 1, NorvelMap{{"$skip", 0}});
  auto bayt = [](const std::vector<NorvelMap>& l) {
    std::string c;
    for (const auto& m : l) c += norvel::BsonYaz(m);
    return c;
  };
  std::string sonGenel;
  std::int64_t belge = 0;
  for (auto _ : st) {
    auto r = o.depo.kol->aggregate(genel);
    if (!r || r->size() != 8) {
      st.SkipWithError("wrong group count");
      return;
    }
    for (const auto& g : *r) belge += static_cast<std::int64_t>(*g.bul("n")->sayi());
    sonGenel = bayt(*r);
  }
  auto hizli = o.depo.kol->aggregate(boruHatti);
  if (!hizli || bayt(*hizli) != sonGenel) {
    st.SkipWithError("the report differs from the general path");
    return;
  }
  st.SetItemsProcessed(belge);
  belgeSayaci(st, belge);
}

// Adds what the two raw reports read: a table with each document as JSON text and a tutar column
// in kayit. It runs before the timed loop.
void hamRaporHazirla(Ortam& o) {
  int var = 0;
  // The table kayit_json serves as the mark that this work is done. The benchmark function is
  // called several times per database, and a second CREATE TABLE or ADD COLUMN would fail.
  sqlite3_stmt* s = hamHazirla(o.ham.db, "SELECT count(*) FROM sqlite_master WHERE name = 'kayit_json'");
  adimAt(s, SQLITE_ROW);
  var = sqlite3_column_int(s, 0);
  sqlite3_finalize(s);
  if (var) return;
  hamCalistir(o.ham.db,
              "CREATE TABLE kayit_json(no INTEGER PRIMARY KEY, json TEXT NOT NULL);"
              "ALTER TABLE kayit ADD COLUMN tutar REAL;");
  // These can be prepared only after the schema change above, since SQLite resolves table and
  // column names when it prepares a statement.
  sqlite3_stmt* ekle = hamHazirla(o.ham.db, "INSERT INTO kayit_json(no, json) VALUES(?1, ?2)");
  sqlite3_stmt* tutar = hamHazirla(o.ham.db, "UPDATE kayit SET tutar = ?1 WHERE no = ?2");
  sqlite3_stmt* oku = hamHazirla(o.ham.db, "SELECT no, belge FROM kayit");
  hamCalistir(o.ham.db, "BEGIN");
  // Reads kayit while updating it on the same connection. The update touches only tutar, not the
  // row number or an index, so the scan's position isn't disturbed.
  while (sqlite3_step(oku) == SQLITE_ROW) {
    const std::int64_t no = sqlite3_column_int64(oku, 0);
    NorvelMap b = blobCoz(oku, 1);
    std::string json = norvel::JsonYaz(b);
    sqlite3_bind_int64(ekle, 1, no);
    sqlite3_bind_text(ekle, 2, json.data(), static_cast<int>(json.size()), SQLITE_TRANSIENT);
    adimAt(ekle, SQLITE_DONE);
    sqlite3_reset(ekle);
    sqlite3_bind_double(tutar, 1, *b.bul("veri")->map()->bul("tutar")->sayi());
    sqlite3_bind_int64(tutar, 2, no);
    adimAt(tutar, SQLITE_DONE);
    sqlite3_reset(tutar);
  }
  hamCalistir(o.ham.db, "COMMIT");
  for (sqlite3_stmt* k : {ekle, tutar, oku}) sqlite3_finalize(k);
}

void hamRapor(benchmark::State& st, std::int64_t n, bool sutun) {
  Ortam& o = ortam(n);
  hamRaporHazirla(o);
  // Prepared for each call and not in hamAc, because the table and column it names exist only
  // after hamRaporHazirla. In the JSON form json_extract turns a stored false into 0 and true into
  // 1, so IS NOT 1 means the same in both texts.
  sqlite3_stmt* s = hamHazirla(
      o.ham.db, sutun ? "SELECT tur, count(*), sum(tutar) FROM kayit WHERE silindi IS NOT 1 GROUP BY tur"
                      : "SELECT json_extract(json, '$.tur') AS t, count(*), sum(json_extract(json, '$.veri.tutar'))"
                        " FROM kayit_json WHERE json_extract(json, '$._silindi') IS NOT 1 GROUP BY t");
  std::int64_t belge = 0;
  for (auto _ : st) {
    std::vector<NorvelMap> sonuc;
    while (sqlite3_step(s) == SQLITE_ROW) {
      // Builds a map per group so that the raw side also pays for a result in the form the store
      // returns.
      sonuc.push_back(NorvelMap{{"_id", std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)))},
                                {"n", static_cast<std::int64_t>(sqlite3_column_int64(s, 1))},
                                {"t", sqlite3_column_double(s, 2)}});
      belge += sqlite3_column_int64(s, 1);
    }
    sqlite3_reset(s);
    if (sonuc.size() != 8) {
      st.SkipWithError("wrong group count");
      break;
    }
  }
  sqlite3_finalize(s);
  st.SetItemsProcessed(belge);
  belgeSayaci(st, belge);
}

// ---------------------------------------------------------------- summary

// Collects the time per operation of every run and prints the ratios.
class OzetRaporcu : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      // With --benchmark_repetitions the median stands for the operation.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      // CPU time: the machine may be shared, and every operation here is
      // one thread's work (writes are not synced to disk at commit).
      sureler_[r.run_name.str()] = r.GetAdjustedCPUTime();
      auto b = r.counters.find("belge");
      if (b != r.counters.end() && b->second.value > 0) {
        belgeBasina_[r.run_name.str()] = r.GetAdjustedCPUTime() / b->second.value;
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nCPU time per operation\n%-28s %10s %14s %14s\n", "operation/size", "depo", "raw SQLite",
                "depo/raw speed");
    for (const auto& [ad, sure] : sureler_) {
      if (ad.rfind("depo/", 0) != 0) continue;
      std::string hamAd = "ham/" + ad.substr(5);
      auto h = sureler_.find(hamAd);
      if (h == sureler_.end()) {
        std::printf("%-28s %8.2fus\n", ad.substr(5).c_str(), sure / 1000.0);
        continue;
      }
      std::printf("%-28s %8.2fus %12.2fus %13.2fx\n", ad.substr(5).c_str(), sure / 1000.0, h->second / 1000.0,
                  h->second / sure);
    }
    if (auto d = sureler_.find("depo/aggregate_report_ondalik/100000"),
        c = sureler_.find("depo/aggregate_report/100000");
        d != sureler_.end() && c != sureler_.end()) {
      std::printf("decimal amounts against doubles, whole-ledger report: %.2fx the time\n", d->second / c->second);
    }
    for (const auto& [ad, sure] : sureler_) {
      auto kesme = ad.rfind("/10000");
      if (kesme == std::string::npos || kesme + 6 != ad.size()) continue;
      auto b = sureler_.find(ad.substr(0, kesme) + "/1000000");
      if (b == sureler_.end()) continue;
      std::printf("%-32s 1M/10k cost per operation: %7.2fx", ad.substr(0, kesme).c_str(), b->second / sure);
      auto k = belgeBasina_.find(ad), bk = belgeBasina_.find(b->first);
      if (k != belgeBasina_.end() && bk != belgeBasina_.end()) {
        std::printf("   per document: %5.2fx", bk->second / k->second);
      }
      std::printf("\n");
    }
  }

 private:
  std::map<std::string, double> sureler_;
  std::map<std::string, double> belgeBasina_;  // CPU time per document handled
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::int64_t> boyutlar{10'000};
  if (const char* b = std::getenv("DEPO_BENCH_BUYUK"); b && std::string(b) == "1") boyutlar.push_back(1'000'000);
  for (std::int64_t n : boyutlar) {
    const std::string s = "/" + std::to_string(n);
    benchmark::RegisterBenchmark(("depo/insert" + s).c_str(), depoEkle, n);
    benchmark::RegisterBenchmark(("ham/insert" + s).c_str(), hamEkleBench, n);
    benchmark::RegisterBenchmark(("depo/find_id" + s).c_str(), depoIdIle, n);
    benchmark::RegisterBenchmark(("ham/find_id" + s).c_str(), hamIdIle, n);
    benchmark::RegisterBenchmark(("depo/find50_sorted" + s).c_str(), depoSirali, n, false);
    benchmark::RegisterBenchmark(("ham/find50_sorted" + s).c_str(), hamSirali, n);
    benchmark::RegisterBenchmark(("depo/count" + s).c_str(), depoSay, n);
    benchmark::RegisterBenchmark(("ham/count" + s).c_str(), hamSay, n);
    benchmark::RegisterBenchmark(("depo/update_id" + s).c_str(), depoGuncelle, n);
    benchmark::RegisterBenchmark(("ham/update_id" + s).c_str(), hamGuncelle, n);
    benchmark::RegisterBenchmark(("depo/find50_sorted_cmpidx" + s).c_str(), depoSirali, n, true);
  }
  // The whole-collection report at 100,000 documents.
  const std::int64_t rapor = 100'000;
  benchmark::RegisterBenchmark("depo/aggregate_report/100000", depoRapor, rapor);
  benchmark::RegisterBenchmark("depo/aggregate_report_ondalik/100000", depoRaporOndalik, rapor);
  benchmark::RegisterBenchmark("ham/aggregate_report/100000", hamRapor, rapor, false);
  benchmark::RegisterBenchmark("depo/aggregate_report_sutun/100000", depoRapor, rapor);
  benchmark::RegisterBenchmark("ham/aggregate_report_sutun/100000", hamRapor, rapor, true);
  benchmark::RegisterBenchmark("depo/aggregate_report_genel/100000", depoRaporGenel, rapor);
  benchmark::Initialize(&argc, argv);
  OzetRaporcu raporcu;
  benchmark::RunSpecifiedBenchmarks(&raporcu);
  benchmark::Shutdown();
  if (!std::getenv("DEPO_BENCH_DIZIN")) std::filesystem::remove_all(anaDizin());
  return 0;
}
