#include "depo/internal/sqlite.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "depo/deger/sure.h"

namespace depo::ic {

namespace {

// Long enough to ride out a checkpoint or another process's write, short
// enough that a stuck lock surfaces as an error instead of a hung request.
constexpr int kMesgulBeklemeMs = 10'000;

// Bytes of a savepoint's journal kept in memory before it spills to a file.
constexpr int kAraGunlukBellekSiniri = 4 * 1024 * 1024;

// A checkpoint is attempted once the log holds this many pages (SQLite's own
// automatic checkpoint uses the same figure)...
constexpr int kCheckpointSayfa = 1000;
// ...and at most once per this interval, so that readers that keep a
// checkpoint from finishing do not turn it into a loop.
constexpr std::chrono::milliseconds kCheckpointAraligi{10};
// How long a forced checkpoint waits for the readers still using the log.
// Writes wait as long (they are held off meanwhile), so it stays short; a
// reader that outlasts it only defers the next attempt.
constexpr int kZorlaBeklemeMs = 250;
// SQLite's virtual machine instructions between two looks at the deadline.
constexpr int kIlerlemeAraligi = 4000;

}  // namespace

DepoHata sqliteHatasi(int rc, const char* mesaj) {
  // Only the progress handler below interrupts a statement: the deadline.
  if ((rc & 0xff) == SQLITE_INTERRUPT) return zamanAsimiHatasi();
  std::string metin = mesaj ? mesaj : sqlite3_errstr(rc);
  switch (rc & 0xff) {
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB:
    case SQLITE_IOERR:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH:
      return DepoHata{DepoKod::baglanti, 6, std::move(metin)};
    default:
      return DepoHata{DepoKod::ic, 1, std::move(metin)};
  }
}

// ---------------------------------------------------------------- Komut

Komut::Komut(Baglanti* sahip, OnbellekGirdisi* girdi) noexcept
    : sahip_(sahip), girdi_(girdi), stmt_(girdi->stmt.get()) {
  girdi_->kullanimda = true;
}

Komut::Komut(Komut&& o) noexcept : sahip_(o.sahip_), girdi_(o.girdi_), stmt_(o.stmt_), rc_(o.rc_) {
  o.girdi_ = nullptr;
  o.stmt_ = nullptr;
}

Komut::~Komut() {
  if (!girdi_) return;
  sifirla();
  girdi_->kullanimda = false;
}

void Komut::sifirla() noexcept {
  rc_ = SQLITE_OK;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

void Komut::bagla(int i, std::int64_t deger) noexcept { sqlite3_bind_int64(stmt_, i, deger); }

void Komut::bagla(int i, std::string_view blob) noexcept {
  // SQLITE_TRANSIENT would copy every key; the caller keeps the bytes alive
  // until the statement is stepped and reset, which this class guarantees by
  // scope (bindings are cleared on reset).
  sqlite3_bind_blob64(stmt_, i, blob.data(), blob.size(), SQLITE_STATIC);
}

void Komut::baglaMetin(int i, std::string_view metin) noexcept {
  sqlite3_bind_text64(stmt_, i, metin.data(), metin.size(), SQLITE_STATIC, SQLITE_UTF8);
}

void Komut::baglaBos(int i) noexcept { sqlite3_bind_null(stmt_, i); }

Expected<bool> Komut::adim() {
  rc_ = sqlite3_step(stmt_);
  if (rc_ == SQLITE_ROW) return true;
  if (rc_ == SQLITE_DONE) return false;
  return sahip_->hata(rc_);
}

Expected<Bos> Komut::calistir() {
  for (;;) {
    auto r = adim();
    if (!r) return std::move(r).error();
    if (!*r) return Bos{};
  }
}

std::string_view Komut::blob(int sutun) const noexcept {
  const void* p = sqlite3_column_blob(stmt_, sutun);
  auto n = sqlite3_column_bytes(stmt_, sutun);
  if (!p) return {};
  return {static_cast<const char*>(p), static_cast<std::size_t>(n)};
}

// ---------------------------------------------------------------- Baglanti

Expected<std::unique_ptr<Baglanti>> Baglanti::Ac(const std::string& yol) {
  // Every write of a group runs in a savepoint, and SQLite keeps the pages a
  // savepoint changes in a journal of their own that spills from memory to a
  // temporary file past 64 KiB by default. One record add with a dozen
  // indexes touches about that much, so most groups created, wrote and
  // deleted a file. A larger threshold keeps it in memory and still bounds
  // the memory of a large write. Process-wide, and only possible before
  // SQLite's first use in the process; if another part of the process used
  // SQLite first, the default stays, which is only slower.
  // Memory statistics off: while they are kept, every allocation and free
  // of every connection takes one process-wide mutex, and a row read or a
  // statement reset allocates, so concurrent readers queued on it (half the
  // time of a record list under load went to that futex). Nothing here
  // reads the statistics or sets a heap limit.
  static const bool ayarlandi [[maybe_unused]] = [] {
    const bool istatistik = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    const bool gunluk = sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, kAraGunlukBellekSiniri) == SQLITE_OK;
    return istatistik && gunluk;
  }();
  // A new store file is made readable by its owner only; SQLite gives its
  // -wal and -shm files the same mode. An existing file keeps its own.
  if (int fd = ::open(yol.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
  sqlite3* ham = nullptr;
  int rc = sqlite3_open_v2(yol.c_str(), &ham,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  SqlitePtr db(ham);  // owns the handle even when opening failed
  if (rc != SQLITE_OK) {
    return sqliteHatasi(rc, db ? sqlite3_errmsg(db.get()) : nullptr);
  }
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), kMesgulBeklemeMs);
  // A statement that runs long inside one step (a count of a whole table, a
  // sort) still ends at the deadline of the thread that runs it.
  sqlite3_progress_handler(
      db.get(), kIlerlemeAraligi, [](void*) -> int { return ic::sqliteKesilsin() ? 1 : 0; }, nullptr);
  std::unique_ptr<Baglanti> b(new Baglanti(std::move(db)));
  // No memory map (mmap_size 0): in WAL mode a connection drops its whole
  // map at the start of every read transaction that follows a commit by
  // anyone, and unmapping makes the kernel flush the TLB of every thread of
  // the process. Under a steady stream of writes that cost every request,
  // reads included, more than the map saved scans (half the throughput of
  // record adds went to it). Pages are read with pread into the
  // connection's own bounded cache instead.
  // WAL: readers see a snapshot and never wait for the writer. NORMAL syncs
  // the WAL at checkpoints only: a committed transaction is in the WAL file
  // when COMMIT returns, so it survives the death of the process (not
  // necessarily a power cut, which MongoDB's default write concern does not
  // promise either).
  for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL",
                             "PRAGMA temp_store=FILE", "PRAGMA cache_size=-8192",
                             "PRAGMA journal_size_limit=67108864", "PRAGMA mmap_size=0"}) {
    char* mesaj = nullptr;
    rc = sqlite3_exec(b->ham(), pragma, nullptr, nullptr, &mesaj);
    if (rc != SQLITE_OK) {
      DepoHata h = sqliteHatasi(rc, mesaj ? mesaj : sqlite3_errmsg(b->ham()));
      sqlite3_free(mesaj);
      return h;
    }
  }
  return b;
}

Expected<Komut> Baglanti::hazirla(std::string_view sql) {
  auto [bas, son] = onbellek_.equal_range(sql);
  for (auto it = bas; it != son; ++it) {
    if (!it->second.kullanimda) return Komut(this, &it->second);
  }
  sqlite3_stmt* ham = nullptr;
  int rc = sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &ham,
                              nullptr);
  StmtPtr s(ham);
  if (rc != SQLITE_OK) return hata(rc);
  auto it = onbellek_.emplace(std::string(sql), OnbellekGirdisi{std::move(s), false});
  return Komut(this, &it->second);
}

void Baglanti::onbellegiBosalt() noexcept {
  for (auto it = onbellek_.begin(); it != onbellek_.end();) {
    it = it->second.kullanimda ? std::next(it) : onbellek_.erase(it);
  }
}

Expected<Bos> Baglanti::yurut(const std::string& sql) {
  char* mesaj = nullptr;
  int rc = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &mesaj);
  if (rc != SQLITE_OK) {
    DepoHata h = sqliteHatasi(rc, mesaj ? mesaj : sqlite3_errmsg(db_.get()));
    sqlite3_free(mesaj);
    return h;
  }
  return Bos{};
}

DepoHata Baglanti::hata(int rc) const { return sqliteHatasi(rc, sqlite3_errmsg(db_.get())); }

// ---------------------------------------------------------------- Islem

namespace {

// BEGIN and COMMIT run on every operation: prepared once per connection
// instead of parsed each time.
Expected<Bos> hazirCalistir(Baglanti& b, std::string_view sql) {
  auto k = b.hazirla(sql);
  if (!k) return std::move(k).error();
  return k->calistir();
}

void geriAl(Baglanti& b) noexcept {
  if (sqlite3_get_autocommit(b.ham())) return;  // nothing open (SQLite may have rolled back itself)
  sqlite3_exec(b.ham(), "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace

Expected<Islem> Islem::Baslat(Baglanti& b, bool yazma) {
  auto r = hazirCalistir(b, yazma ? "BEGIN IMMEDIATE" : "BEGIN");
  if (!r) return std::move(r).error();
  return Islem(&b);
}

Islem::~Islem() {
  if (b_) geriAl(*b_);
}

Expected<Bos> Islem::bitir() {
  Baglanti* b = std::exchange(b_, nullptr);
  auto r = hazirCalistir(*b, "COMMIT");
  if (!r) {
    geriAl(*b);
    return std::move(r).error();
  }
  return Bos{};
}

// ---------------------------------------------------------------- AraNokta

Expected<AraNokta> AraNokta::Koy(Baglanti& b) {
  auto r = hazirCalistir(b, "SAVEPOINT yazma");
  if (!r) return std::move(r).error();
  return AraNokta(&b);
}

AraNokta::~AraNokta() {
  if (b_) (void)geriAl();
}

Expected<Bos> AraNokta::birak() {
  Baglanti* b = std::exchange(b_, nullptr);
  return hazirCalistir(*b, "RELEASE yazma");
}

Expected<Bos> AraNokta::geriAl() {
  Baglanti* b = std::exchange(b_, nullptr);
  if (!b->islemde()) return Bos{};  // SQLite rolled the whole transaction back already
  // ROLLBACK TO keeps the savepoint on the stack; RELEASE then takes it off.
  auto r = hazirCalistir(*b, "ROLLBACK TO yazma");
  if (!r) return r;
  return hazirCalistir(*b, "RELEASE yazma");
}

// ---------------------------------------------------------------- GunlukBakici

Expected<std::unique_ptr<GunlukBakici>> GunlukBakici::Baslat(const std::string& yol, Baglanti& yazici,
                                                            int sinirSayfa, std::mutex& yazicilar,
                                                            CheckpointSayaci& sayac) {
  auto kendi = Baglanti::Ac(yol);
  if (!kendi) return std::move(kendi).error();
  return std::unique_ptr<GunlukBakici>(new GunlukBakici(std::move(*kendi), yazici, sinirSayfa, yazicilar, sayac));
}

GunlukBakici::GunlukBakici(std::unique_ptr<Baglanti> kendi, Baglanti& yazici, int sinirSayfa,
                           std::mutex& yazicilar, CheckpointSayaci& sayac)
    : kendi_(std::move(kendi)),
      yazici_(yazici),
      sinir_(std::max(sinirSayfa, kCheckpointSayfa)),
      yazicilar_(yazicilar),
      sayac_(sayac),
      zorlaEsigi_(sinir_) {
  is_ = std::thread([this] { dongu(); });
  // Replaces SQLite's automatic checkpoint, which would run inside COMMIT.
  sqlite3_wal_hook(yazici_.ham(), &GunlukBakici::kanca, this);
}

GunlukBakici::~GunlukBakici() {
  sqlite3_wal_hook(yazici_.ham(), nullptr, nullptr);
  {
    std::lock_guard lk(kilit_);
    dur_ = true;
  }
  uyandir_.notify_all();
  is_.join();
}

void GunlukBakici::yolVer() {
  if (!zorluyor_.load(std::memory_order_acquire)) return;
  std::unique_lock lk(kilit_);
  zorlamaBitti_.wait(lk, [&] { return !zorluyor_.load(std::memory_order_relaxed); });
}

// Runs inside the writer's COMMIT: only notes the size.
int GunlukBakici::kanca(void* veri, sqlite3*, const char*, int sayfa) {
  auto* g = static_cast<GunlukBakici*>(veri);
  bool uyan = false;
  {
    std::lock_guard lk(g->kilit_);
    g->sonSayfa_ = sayfa;
    // A log below the bound has started over: forced attempts start again
    // from the bound.
    if (sayfa < g->sinir_) g->zorlaEsigi_ = g->sinir_;
    uyan = sayfa >= kCheckpointSayfa && !g->yeniRapor_;
    g->yeniRapor_ = g->yeniRapor_ || sayfa >= kCheckpointSayfa;
  }
  if (uyan) g->uyandir_.notify_one();
  return SQLITE_OK;
}

void GunlukBakici::dongu() {
  sqlite3* db = kendi_->ham();
  std::unique_lock lk(kilit_);
  for (;;) {
    uyandir_.wait(lk, [&] { return dur_ || yeniRapor_; });
    if (dur_) return;
    yeniRapor_ = false;
    const int sayfa = sonSayfa_;
    if (sayfa < kCheckpointSayfa) continue;  // the log has started over since that report
    const bool zorla = sayfa >= zorlaEsigi_;
    if (zorla) zorluyor_.store(true, std::memory_order_release);
    lk.unlock();
    const auto baslangic = std::chrono::steady_clock::now();
    bool ertele = true;
    if (zorla) {
      // With the writers held off, the checkpoint waits only for readers.
      std::lock_guard yazicilar(yazicilar_);
      sqlite3_busy_timeout(db, kZorlaBeklemeMs);
      const int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
      sqlite3_busy_timeout(db, kMesgulBeklemeMs);
      // Done: the next write starts the log over, and the next attempt may
      // come as soon as it has grown again.
      ertele = rc != SQLITE_OK;
    } else {
      (void)sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    sayac_.kaydet(std::chrono::steady_clock::now() - baslangic);
    lk.lock();
    if (zorla) {
      zorluyor_.store(false, std::memory_order_relaxed);
      zorlamaBitti_.notify_all();
      // A reader that held on past the wait (a long aggregation) defers the
      // next forced attempt by a quarter of the bound, so long reads cost
      // the writers one short wait per step of growth.
      if (ertele) zorlaEsigi_ = sayfa + std::max(1, sinir_ / 4);
    }
    if (ertele) uyandir_.wait_until(lk, baslangic + kCheckpointAraligi, [&] { return dur_; });
  }
}

// ---------------------------------------------------------------- OkuyucuHavuzu

OkuyucuHavuzu::Odunc::~Odunc() {
  if (b_) havuz_->geriVer(std::move(b_));
}

Expected<OkuyucuHavuzu::Odunc> OkuyucuHavuzu::al() {
  std::unique_lock lk(kilit_);
  bekle_.wait(lk, [&] { return !bos_.empty() || acik_ < azami_; });
  if (!bos_.empty()) {
    auto b = std::move(bos_.back());
    bos_.pop_back();
    return Odunc(this, std::move(b));
  }
  ++acik_;
  lk.unlock();
  auto b = Baglanti::Ac(yol_);
  if (!b) {
    lk.lock();
    --acik_;
    bekle_.notify_one();
    return std::move(b).error();
  }
  return Odunc(this, std::move(*b));
}

void OkuyucuHavuzu::geriVer(std::unique_ptr<Baglanti> b) {
  {
    std::lock_guard lk(kilit_);
    bos_.push_back(std::move(b));
  }
  bekle_.notify_one();
}

}  // namespace depo::ic
