#pragma once
// The store's only contact with the SQLite C API: owned connections, borrowed
// prepared statements and transactions, each released on every path out.
// A connection is used by one thread at a time (the writer under its mutex,
// readers borrowed from a pool), so connections are opened without SQLite's
// own per-connection mutex.

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "depo/sozluk/hata.h"

namespace depo::ic {

template <auto Serbest>
struct CSil {
  template <class T>
  void operator()(T* p) const noexcept {
    Serbest(p);
  }
};
using SqlitePtr = std::unique_ptr<sqlite3, CSil<sqlite3_close_v2>>;
using StmtPtr = std::unique_ptr<sqlite3_stmt, CSil<sqlite3_finalize>>;

class Baglanti;

// A prepared statement in a connection's cache, lent to one Komut at a time.
struct OnbellekGirdisi {
  StmtPtr stmt;
  bool kullanimda = false;
};

// A prepared statement borrowed from its connection's cache. Destruction
// resets it, clears its bindings and gives it back, so a cursor that stops
// early never leaves a read open. Two borrows of the same SQL text at once
// get two statements.
class Komut {
 public:
  Komut(Baglanti* sahip, OnbellekGirdisi* girdi) noexcept;
  Komut(Komut&& o) noexcept;
  Komut& operator=(Komut&&) = delete;
  Komut(const Komut&) = delete;
  ~Komut();

  void bagla(int i, std::int64_t deger) noexcept;
  void bagla(int i, std::string_view blob) noexcept;  // a BLOB, not TEXT
  void baglaMetin(int i, std::string_view metin) noexcept;
  void baglaBos(int i) noexcept;
  // true: a row is ready; false: done.
  Expected<bool> adim();
  // Runs to the end (statements without result rows).
  Expected<Bos> calistir();
  void sifirla() noexcept;
  // The result code of the last step: tells a UNIQUE violation apart.
  bool kisitIhlali() const noexcept { return (rc_ & 0xff) == SQLITE_CONSTRAINT; }

  std::int64_t tamsayi(int sutun) const noexcept { return sqlite3_column_int64(stmt_, sutun); }
  bool bosMu(int sutun) const noexcept { return sqlite3_column_type(stmt_, sutun) == SQLITE_NULL; }
  // Valid until the next step or reset.
  std::string_view blob(int sutun) const noexcept;

 private:
  Baglanti* sahip_;
  OnbellekGirdisi* girdi_;
  sqlite3_stmt* stmt_;
  int rc_ = SQLITE_OK;
};

class Baglanti {
 public:
  // Opens (creating when missing) the database file with the store's
  // settings: WAL journal, synchronous=NORMAL, a busy timeout.
  static Expected<std::unique_ptr<Baglanti>> Ac(const std::string& yol);

  Baglanti(const Baglanti&) = delete;
  Baglanti& operator=(const Baglanti&) = delete;

  Expected<Komut> hazirla(std::string_view sql);
  // Statements without parameters or results (DDL, BEGIN, COMMIT).
  Expected<Bos> yurut(const std::string& sql);
  std::int64_t sonEklenen() const noexcept { return sqlite3_last_insert_rowid(db_.get()); }
  sqlite3* ham() const noexcept { return db_.get(); }
  // false once SQLite has ended the transaction by itself (some failures,
  // such as a full disk or an I/O error, roll the whole transaction back).
  bool islemde() const noexcept { return !sqlite3_get_autocommit(db_.get()); }

  // The failure as the store reports it: the code decides between a store
  // that cannot be reached (baglanti) and an internal fault (ic); the text is
  // SQLite's own.
  DepoHata hata(int rc) const;

  // Drops the cached statements that are not lent out: called when the
  // catalog changes, since cached SQL names tables that may be gone.
  void onbellegiBosalt() noexcept;

  // The catalog generation this connection last checked (see Cekirdek).
  std::int64_t gorulenNesil = -1;

 private:
  struct SeffafOzet {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };

  explicit Baglanti(SqlitePtr db) : db_(std::move(db)) {}

  SqlitePtr db_;  // declared first: destroyed after the statements in the cache
  // Node-based: a lent entry keeps its address while others are added.
  std::unordered_multimap<std::string, OnbellekGirdisi, SeffafOzet, std::equal_to<>> onbellek_;
};

DepoHata sqliteHatasi(int rc, const char* mesaj);

// BEGIN on construction (IMMEDIATE for writers, so the write lock is taken
// before anything is read); ROLLBACK on destruction unless bitir() committed.
class Islem {
 public:
  static Expected<Islem> Baslat(Baglanti& b, bool yazma);
  Islem(Islem&& o) noexcept : b_(o.b_) { o.b_ = nullptr; }
  Islem(const Islem&) = delete;
  Islem& operator=(const Islem&) = delete;
  ~Islem();
  Expected<Bos> bitir();

 private:
  explicit Islem(Baglanti* b) : b_(b) {}
  Baglanti* b_;
};

// A savepoint inside an open transaction: birak() keeps what was done since
// it was set, geriAl() (or destruction without birak) undoes only that, and
// the transaction stays open either way. Several writes share one
// transaction this way, each able to fail alone.
class AraNokta {
 public:
  static Expected<AraNokta> Koy(Baglanti& b);
  AraNokta(AraNokta&& o) noexcept : b_(o.b_) { o.b_ = nullptr; }
  AraNokta(const AraNokta&) = delete;
  AraNokta& operator=(const AraNokta&) = delete;
  ~AraNokta();
  Expected<Bos> birak();
  Expected<Bos> geriAl();

 private:
  explicit AraNokta(Baglanti* b) : b_(b) {}
  Baglanti* b_;
};

// Checkpoints of one database file, away from the connection that commits.
// The writer's log hook only reports the log's size after each commit; a
// thread of its own copies the log back into the database file (PASSIVE: it
// waits for no one, and writers go on meanwhile), at a bounded rate. SQLite
// starts the log over at the next write once it is fully copied and no
// reader still uses it; readers that always overlap (long aggregations) keep
// that moment from coming, and the log would grow without bound. Past the
// bound, the thread therefore holds the writers off (`yazicilar`, the lock
// every write transaction of the process takes) and runs a RESTART
// checkpoint, which waits briefly for those readers; a reader that outlasts
// the wait defers the next forced attempt.
// Checkpoints done on one file and the time they took, for monitoring.
struct CheckpointSayaci {
  std::atomic<std::uint64_t> sayi{0};
  std::atomic<std::uint64_t> nanosaniye{0};
  void kaydet(std::chrono::steady_clock::duration d) noexcept {
    sayi.fetch_add(1, std::memory_order_relaxed);
    nanosaniye.fetch_add(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()),
                         std::memory_order_relaxed);
  }
};

class GunlukBakici {
 public:
  // `yazici` must outlive this object; its log hook is set here and removed
  // by the destructor.
  static Expected<std::unique_ptr<GunlukBakici>> Baslat(const std::string& yol, Baglanti& yazici, int sinirSayfa,
                                                        std::mutex& yazicilar, CheckpointSayaci& sayac);
  GunlukBakici(const GunlukBakici&) = delete;
  GunlukBakici& operator=(const GunlukBakici&) = delete;
  ~GunlukBakici();

  // Called by a writer before it takes `yazicilar`: waits while a forced
  // checkpoint is waiting for that lock, so that writers that follow each
  // other closely cannot keep it from ever getting it.
  void yolVer();

 private:
  GunlukBakici(std::unique_ptr<Baglanti> kendi, Baglanti& yazici, int sinirSayfa, std::mutex& yazicilar,
               CheckpointSayaci& sayac);
  static int kanca(void* bakici, sqlite3* db, const char* vt, int sayfa);
  void dongu();

  std::unique_ptr<Baglanti> kendi_;  // the checkpointing connection, used only by the thread
  Baglanti& yazici_;
  const int sinir_;
  std::mutex& yazicilar_;
  CheckpointSayaci& sayac_;
  mutable std::mutex kilit_;
  std::condition_variable uyandir_;
  int sonSayfa_ = 0;      // the log's size at the last commit
  bool yeniRapor_ = false;  // a commit left the log past the checkpoint size since the last attempt
  int zorlaEsigi_ = 0;    // the log size that triggers the next forced checkpoint
  bool dur_ = false;
  std::atomic<bool> zorluyor_{false};  // a forced checkpoint wants or holds `yazicilar`
  std::condition_variable zorlamaBitti_;
  std::thread is_;        // last: started once everything it uses exists
};

// Reader connections, opened on demand up to a bound; a borrower waits only
// when all of them are busy, never for the writer.
class OkuyucuHavuzu {
 public:
  class Odunc {
   public:
    Odunc(OkuyucuHavuzu* h, std::unique_ptr<Baglanti> b) : havuz_(h), b_(std::move(b)) {}
    Odunc(Odunc&& o) noexcept = default;
    Odunc(const Odunc&) = delete;
    ~Odunc();
    Baglanti& operator*() const noexcept { return *b_; }
    Baglanti* operator->() const noexcept { return b_.get(); }

   private:
    OkuyucuHavuzu* havuz_;
    std::unique_ptr<Baglanti> b_;
  };

  OkuyucuHavuzu(std::string yol, std::size_t azami) : yol_(std::move(yol)), azami_(azami) {}
  Expected<Odunc> al();

 private:
  void geriVer(std::unique_ptr<Baglanti> b);

  std::string yol_;
  std::size_t azami_;
  std::mutex kilit_;
  std::condition_variable bekle_;
  std::vector<std::unique_ptr<Baglanti>> bos_;
  std::size_t acik_ = 0;
};

}  // namespace depo::ic
