// Online backups of a store directory: SQLite's backup API over a read-only
// connection of its own, inside one read transaction per file.

#include "depo/yedek.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "depo/internal/ortak.h"
#include "depo/internal/sqlite.h"
#include "depo/internal/yedek_ortak.h"

namespace depo {

namespace fs = std::filesystem;
using namespace ic;

namespace ic {

// `hataNo` is the errno of the failed call, taken before another call can overwrite it.
DepoHata dosyaHatasi(const std::string& ne, const std::string& yol, int hataNo) {
  return DepoHata{DepoKod::baglanti, 6, ne + " " + yol + ": " + std::strerror(hataNo)};
}

DepoHata sqliteHatasiDosya(const std::string& yol, sqlite3* db, int rc) {
  // Without a connection there is no message to ask for, so the text comes from the result code
  // alone.
  const char* m = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return DepoHata{DepoKod::baglanti, 6, yol + ": " + (m ? m : "SQLite error")};
}

Expected<SqlitePtr> saltOkunurAc(const std::string& yol) {
  sqlite3* ham = nullptr;
  int rc = sqlite3_open_v2(yol.c_str(), &ham, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite usually hands back a handle even when opening fails, and it must be closed. Owning it
  // before the check covers that case and lets the error text be read from it.
  SqlitePtr db(ham);
  if (rc != SQLITE_OK) return sqliteHatasiDosya(yol, db.get(), rc);
  sqlite3_extended_result_codes(db.get(), 1);
  // A writer's commit or a checkpoint holds the file's locks only briefly.
  sqlite3_busy_timeout(db.get(), 10'000);
  return db;
}

Expected<Bos> calistir(sqlite3* db, const std::string& yol, const char* sql) {
  char* mesaj = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &mesaj);
  if (rc != SQLITE_OK) {
    // The message belongs to SQLite's allocator: it is copied into the error first and then
    // released with sqlite3_free.
    DepoHata h{DepoKod::baglanti, 6, yol + ": " + (mesaj ? mesaj : sqlite3_errmsg(db))};
    sqlite3_free(mesaj);
    return h;
  }
  return Bos{};
}

Expected<StmtPtr> hazirla(sqlite3* db, const std::string& yol, const std::string& sql) {
  sqlite3_stmt* ham = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &ham, nullptr);
  StmtPtr s(ham);
  if (rc != SQLITE_OK) return sqliteHatasiDosya(yol, db, rc);
  return s;
}

// Opens the snapshot: a read transaction stays on the snapshot of its first
// read until it ends, whatever the writers commit meanwhile.
Expected<Bos> anlikGoruntuBaslat(sqlite3* db, const std::string& yol) {
  // A plain BEGIN takes no snapshot; the first read does. The query on the schema table is that
  // read, and its result is not needed.
  auto b = calistir(db, yol, "BEGIN");
  if (!b) return b;
  return calistir(db, yol, "SELECT count(*) FROM sqlite_schema");
}

// Doubles as the test that a file is a store: dosyaYedekle calls it to refuse other SQLite files
// before it creates anything.
Expected<std::int64_t> depoSurumu(sqlite3* db, const std::string& yol) {
  auto s = hazirla(db, yol, "SELECT deger FROM depo_meta WHERE anahtar = 'surum'");
  if (!s) return DepoHata{DepoKod::gecersiz, 2, yol + " is not a store file (it has no depo_meta table)"};
  int rc = sqlite3_step(s->get());
  if (rc != SQLITE_ROW) return DepoHata{DepoKod::gecersiz, 2, yol + " is not a store file (it has no version)"};
  return sqlite3_column_int64(s->get(), 0);
}

}  // namespace ic

namespace {

// Part of the working directory's name, written by yedekAl and parsed by yarimYedekleriTemizle.
// The first backup of process 4242 into "gun" works in ".gun.yarim-4242-0"; the process number
// must come straight after this mark.
constexpr const char* kYarimEki = ".yarim-";
// Pages copied per step of the backup: progress between steps, and a
// bounded amount of work per call.
constexpr int kAdimSayfa = 1024;

Expected<Bos> dosyaEsitle(const fs::path& yol, bool dizin) {
  int fd = ::open(yol.c_str(), (dizin ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return dosyaHatasi("cannot open", yol.string(), errno);
  int r = ::fsync(fd);
  // Saved at once, because close may change errno.
  int e = errno;
  ::close(fd);
  if (r != 0) return dosyaHatasi("cannot sync", yol.string(), e);
  return Bos{};
}

// The collections and documents of one file, from its snapshot.
Expected<std::pair<std::int64_t, std::int64_t>> say(sqlite3* db, const std::string& yol) {
  // The collection numbers are read first and then each table k<no> is counted. The caller must
  // hold a read transaction, or a collection could be dropped between the two.
  auto kols = hazirla(db, yol, "SELECT no FROM depo_koleksiyon");
  if (!kols) return std::move(kols).error();
  std::vector<std::int64_t> nolar;
  for (int rc; (rc = sqlite3_step(kols->get())) != SQLITE_DONE;) {
    if (rc != SQLITE_ROW) return sqliteHatasiDosya(yol, db, rc);
    nolar.push_back(sqlite3_column_int64(kols->get(), 0));
  }
  std::int64_t belge = 0;
  for (std::int64_t no : nolar) {
    auto s = hazirla(db, yol, "SELECT count(*) FROM k" + std::to_string(no));
    if (!s) return std::move(s).error();
    int rc = sqlite3_step(s->get());
    if (rc != SQLITE_ROW) return sqliteHatasiDosya(yol, db, rc);
    belge += sqlite3_column_int64(s->get(), 0);
  }
  return std::pair{static_cast<std::int64_t>(nolar.size()), belge};
}

struct DosyaOzeti {
  std::int64_t koleksiyon = 0, belge = 0, bayt = 0;
};

// One database file into `hedef` (created here, 0600).
Expected<DosyaOzeti> dosyaYedekle(const fs::path& kaynak, const fs::path& hedef, std::int64_t& yapilan,
                                  std::int64_t& toplam, const Ilerleme& ilerleme) {
  // The source is opened, fixed to a snapshot, checked and counted before the target is created.
  // The counts and the copy come from the same snapshot, so they agree even while others write.
  const std::string ky = kaynak.string();
  auto kdb = saltOkunurAc(ky);
  if (!kdb) return std::move(kdb).error();
  auto g = anlikGoruntuBaslat(kdb->get(), ky);
  if (!g) return std::move(g).error();
  auto surum = depoSurumu(kdb->get(), ky);
  if (!surum) return std::move(surum).error();
  auto sayim = say(kdb->get(), ky);
  if (!sayim) return std::move(sayim).error();

  // Creating the file here sets its permissions before any data goes in, and O_EXCL refuses a file
  // that is already there. SQLite then opens the zero-length file as an empty database.
  int fd = ::open(hedef.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return dosyaHatasi("cannot create", hedef.string(), errno);
  ::close(fd);
  sqlite3* ham = nullptr;
  int rc = sqlite3_open_v2(hedef.c_str(), &ham, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  SqlitePtr hdb(ham);
  if (rc != SQLITE_OK) return sqliteHatasiDosya(hedef.string(), hdb.get(), rc);
  {
    std::unique_ptr<sqlite3_backup, CSil<sqlite3_backup_finish>> yedek(
        sqlite3_backup_init(hdb.get(), "main", kdb->get(), "main"));
    if (!yedek) return sqliteHatasiDosya(hedef.string(), hdb.get(), sqlite3_errcode(hdb.get()));
    // The page size serves the progress figures alone, so falling back to 4096 does not affect the
    // copy.
    const std::int64_t sayfaBoyutu = [&] {
      auto s = hazirla(kdb->get(), ky, "PRAGMA page_size");
      return s && sqlite3_step(s->get()) == SQLITE_ROW ? sqlite3_column_int64(s->get(), 0) : 4096;
    }();
    const std::int64_t bas = yapilan;
    for (int denemeler = 0;;) {
      rc = sqlite3_backup_step(yedek.get(), kAdimSayfa);
      const std::int64_t hepsi = sqlite3_backup_pagecount(yedek.get());
      const std::int64_t kalan = sqlite3_backup_remaining(yedek.get());
      // `bas` holds the bytes of the files before this one. With 3000 pages of 4096 bytes, the
      // first step leaves 1976, and yapilan becomes bas + 1024 * 4096, that is bas + 4194304.
      yapilan = bas + (hepsi - kalan) * sayfaBoyutu;
      // The total starts from the sizes of the main files, which leave out pages still in the WAL.
      // Raising it here keeps the work done from passing the total.
      toplam = std::max(toplam, yapilan + kalan * sayfaBoyutu);
      if (ilerleme) ilerleme(yapilan, toplam);
      if (rc == SQLITE_DONE) break;
      if (rc == SQLITE_OK) continue;
      // The snapshot holds the source; only the fresh target can be busy,
      // and nothing else knows of it: a bounded retry for the odd case.
      if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && ++denemeler < 100) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      return sqliteHatasiDosya(hedef.string(), hdb.get(), rc);
    }
    // Ends the backup through sqlite3_backup_finish, whose result the deleter does not pass on;
    // the error is therefore read from the target connection afterwards.
    yedek.reset();
    rc = sqlite3_errcode(hdb.get());
    if (rc != SQLITE_OK && rc != SQLITE_DONE) return sqliteHatasiDosya(hedef.string(), hdb.get(), rc);
  }
  (void)calistir(kdb->get(), ky, "COMMIT");
  kdb->reset();
  // Closed by hand, so that a failure is reported, and before the sync, so that the sync covers
  // everything SQLite wrote.
  if (sqlite3_close(hdb.release()) != SQLITE_OK) {
    return DepoHata{DepoKod::baglanti, 6, "cannot close " + hedef.string()};
  }
  auto e = dosyaEsitle(hedef, false);
  if (!e) return std::move(e).error();
  std::error_code ec;
  const auto boyut = fs::file_size(hedef, ec);
  // A size that cannot be read is given as 0 and does not fail a finished copy.
  return DosyaOzeti{sayim->first, sayim->second, ec ? 0 : static_cast<std::int64_t>(boyut)};
}

// Keeps the working directories of two backups in one process apart, as their process number is
// the same.
std::atomic<unsigned> yarimSayaci{0};

// Signal 0 sends nothing and only tests for the process. A refusal for lack of permission still
// proves that it exists, so ESRCH alone means gone. Zero and negative numbers are ruled out first,
// because kill takes them as process groups.
bool surecYasiyor(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH); }

}  // namespace

// Tells whether another process holds the database open in WAL mode; without a -shm file the
// answer is no. The calling process must not have it open itself: POSIX does not report a
// process's own locks, and closing this descriptor would drop those it holds on the file.
bool baskaSurecteAcik(const std::string& dosya) {
  const int fd = ::open((dosya + "-shm").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // SQLite's "DMS" byte of the WAL index: after its eight locks at 120.
  struct flock kilit {};
  // Connections keep a shared lock on this byte, and a read lock would not conflict with it, so
  // the question is asked for a write lock. F_GETLK takes no lock; it changes l_type to F_UNLCK
  // when nothing stands in the way.
  kilit.l_type = F_WRLCK;
  kilit.l_whence = SEEK_SET;
  kilit.l_start = 128;
  kilit.l_len = 1;
  const bool acik = ::fcntl(fd, F_GETLK, &kilit) == 0 && kilit.l_type != F_UNLCK;
  ::close(fd);
  return acik;
}

Expected<std::vector<std::string>> veritabanlari(const std::string& dizin) {
  std::error_code ec;
  if (!fs::is_directory(dizin, ec)) {
    return DepoHata{DepoKod::baglanti, 6, "store directory " + dizin + " does not exist or is not a directory"};
  }
  std::vector<std::string> adlar;
  fs::directory_iterator it(dizin, ec);
  if (ec) return DepoHata{DepoKod::baglanti, 6, "cannot read " + dizin + ": " + ec.message()};
  for (const auto& g : it) {
    const fs::path& p = g.path();
    // Files such as "a.sqlite-wal" have the extension ".sqlite-wal" and are left out here.
    if (p.extension() != ".sqlite" || !g.is_regular_file(ec)) continue;
    std::string ad = p.stem().string();
    if (!ad.empty() && ad[0] != '.') adlar.push_back(std::move(ad));
  }
  // A directory is listed in no fixed order; sorting makes the order of the backup repeatable.
  std::sort(adlar.begin(), adlar.end());
  return adlar;
}

std::int64_t yarimYedekleriTemizle(const std::string& dizin) {
  std::error_code ec;
  std::int64_t n = 0;
  fs::directory_iterator it(dizin, ec);
  if (ec) return 0;
  for (const auto& g : it) {
    const std::string ad = g.path().filename().string();
    // The last mark is the one that counts, since the target's own name may contain the same text.
    const auto k = ad.rfind(kYarimEki);
    if (ad.empty() || ad[0] != '.' || k == std::string::npos || !g.is_directory(ec)) continue;
    // atol stops at the first character that is not a digit, so "4242-0" gives 4242.
    const pid_t pid = static_cast<pid_t>(std::atol(ad.c_str() + k + std::strlen(kYarimEki)));
    // A directory whose process still runs may be a backup in progress, so it is left alone.
    if (surecYasiyor(pid)) continue;
    fs::remove_all(g.path(), ec);
    if (!ec) ++n;
  }
  return n;
}

// Copies each database into a hidden directory beside the target and renames it at the end, so the
// target's name does not show a half-made backup. Each file has its own snapshot, so two databases
// may be from slightly different moments.
Expected<YedekOzeti> yedekAl(const std::string& kaynak, const std::string& hedef, const Ilerleme& ilerleme) {
  auto adlar = veritabanlari(kaynak);
  if (!adlar) return std::move(adlar).error();
  if (adlar->empty()) return DepoHata{DepoKod::gecersiz, 2, "no database files (*.sqlite) in " + kaynak};
  if (hedef.empty()) return DepoHata{DepoKod::gecersiz, 2, "the backup directory is empty"};

  std::error_code ec;
  fs::path hedefYol = fs::absolute(hedef, ec);
  if (ec) return DepoHata{DepoKod::gecersiz, 2, "cannot resolve " + hedef + ": " + ec.message()};
  // A trailing slash leaves the last part empty: "/b/gun/" becomes "/b/gun". Otherwise the parent
  // and the working name below would be wrong.
  if (!hedefYol.has_filename()) hedefYol = hedefYol.parent_path();
  // The link itself is looked at, not what it points to, so a symbolic link is refused even when
  // it leads to an empty directory.
  if (fs::exists(fs::symlink_status(hedefYol, ec))) {
    if (!fs::is_directory(fs::symlink_status(hedefYol, ec)) || !fs::is_empty(hedefYol, ec)) {
      return DepoHata{DepoKod::gecersiz, 2, "the backup target " + hedef + " exists and is not an empty directory"};
    }
  }
  const fs::path ust = hedefYol.parent_path();
  if (!fs::is_directory(ust, ec)) {
    return DepoHata{DepoKod::gecersiz, 2, "the directory " + ust.string() + " of the backup target does not exist"};
  }
  yarimYedekleriTemizle(ust.string());
  // It sits in the target's parent so that the final rename stays within one directory; a rename
  // cannot cross file systems.
  const fs::path gecici = ust / ("." + hedefYol.filename().string() + kYarimEki + std::to_string(::getpid()) + "-" +
                                 std::to_string(yarimSayaci.fetch_add(1)));
  if (::mkdir(gecici.c_str(), 0700) != 0) return dosyaHatasi("cannot create", gecici.string(), errno);
  // Whatever fails from here leaves no half-made copy behind.
  struct Temizle {
    fs::path yol;
    // Set once the rename has succeeded; until then each early return removes the working
    // directory.
    bool birak = false;
    ~Temizle() {
      std::error_code e;
      if (!birak) fs::remove_all(yol, e);
    }
  } temizle{gecici};

  std::int64_t toplam = 0;
  for (const auto& ad : *adlar) {
    // A size that cannot be read is left out of the estimate; dosyaYedekle raises the total as it
    // goes.
    const auto n = fs::file_size(fs::path(kaynak) / (ad + ".sqlite"), ec);
    if (!ec) toplam += static_cast<std::int64_t>(n);
  }
  YedekOzeti ozet;
  std::int64_t yapilan = 0;
  for (const auto& ad : *adlar) {
    // yapilan and toplam are passed by reference, so the progress runs on across files instead of
    // starting again with each.
    auto d = dosyaYedekle(fs::path(kaynak) / (ad + ".sqlite"), gecici / (ad + ".sqlite"), yapilan, toplam, ilerleme);
    if (!d) return std::move(d).error();
    ++ozet.veritabani;
    ozet.koleksiyon += d->koleksiyon;
    ozet.belge += d->belge;
    ozet.bayt += d->bayt;
  }
  // The files are synced one by one, but their names live in the directory, which must reach the
  // disk before the rename makes it the backup.
  auto e = dosyaEsitle(gecici, true);
  if (!e) return std::move(e).error();
  // An empty target directory is replaced. If something was put into it meanwhile, the rename
  // fails and its contents stay.
  if (::rename(gecici.c_str(), hedefYol.c_str()) != 0) {
    return dosyaHatasi("cannot rename the finished backup to", hedefYol.string(), errno);
  }
  temizle.birak = true;
  // The rename itself reaches the disk with its directory.
  e = dosyaEsitle(ust, true);
  // An error here is returned with the backup already in place under its final name, since the
  // cleanup no longer applies.
  if (!e) return std::move(e).error();
  return ozet;
}

}  // namespace depo
