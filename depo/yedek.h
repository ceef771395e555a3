#pragma once
// Online backups of a store directory, and the checks of one. A backup reads
// each database file through a connection of its own inside one read
// transaction (a WAL snapshot), so writers of the same or another process go
// on meanwhile and the copy holds every write committed before it began.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "depo/depo.h"
#include "depo/sozluk/hata.h"

namespace depo {

// Called now and then with the bytes done and the bytes in all (an estimate
// that may grow while writers add pages).
using Ilerleme = std::function<void(std::int64_t yapilan, std::int64_t toplam)>;

struct YedekOzeti {
  std::int64_t veritabani = 0;  // database files copied
  std::int64_t koleksiyon = 0;
  std::int64_t belge = 0;
  std::int64_t bayt = 0;        // bytes of the copied files
};

// The database names of a store directory (<dizin>/<name>.sqlite), sorted.
Expected<std::vector<std::string>> veritabanlari(const std::string& dizin);

// Copies every database file of the store directory `kaynak` into the new
// store directory `hedef`, which must not exist or be empty. The copy is
// built in a hidden directory beside `hedef` and renamed to it once every
// file is complete and on disk, so an interrupted backup leaves no `hedef`.
// Files 0600, the directory 0700.
Expected<YedekOzeti> yedekAl(const std::string& kaynak, const std::string& hedef, const Ilerleme& ilerleme = {});

// Hidden half-made backups beside `hedef` (or inside the directory `dizin`)
// whose process is gone: removed, returns how many. A backup that is still
// running keeps its own.
std::int64_t yarimYedekleriTemizle(const std::string& dizin);

// Whether another process has the database file open (a server or
// norvel-depo serving it): every connection in WAL mode holds a shared
// lock on the file's WAL index while it is open.
bool baskaSurecteAcik(const std::string& dosya);

struct DogrulamaSonucu {
  std::int64_t veritabani = 0;
  std::int64_t koleksiyon = 0;
  std::int64_t belge = 0;
  std::int64_t indexGirdisi = 0;
  std::int64_t bayt = 0;
  std::vector<std::string> sorunlar;  // each names its file, collection and index; empty: sound
  std::int64_t atlananSorun = 0;      // problems found beyond the ones listed
  bool saglam() const noexcept { return sorunlar.empty() && atlananSorun == 0; }
};

// Checks every database file of a store directory: SQLite's integrity check,
// the store's catalog (its tables, key patterns and filters, no table
// outside it), every document (decodes, its _id column) and every index
// entry against the keys its document gives, in both directions, with the
// counts of counted indexes. Reads only, inside one snapshot per file, so it
// may run beside a server. Fails only when a file cannot be read at all.
Expected<DogrulamaSonucu> dogrula(const std::string& dizin, const Ilerleme& ilerleme = {});

// One database of a store directory as it was when this object was made,
// read-only and beside any writer (a read transaction kept open): its
// collections, their indexes and their documents' stored bytes, for copying
// a store elsewhere. Not thread-safe.
class AnlikGoruntu {
 public:
  // Fails when the file does not exist or is not a store's.
  static Expected<std::unique_ptr<AnlikGoruntu>> Ac(const std::string& dizin, const std::string& vt);
  ~AnlikGoruntu();
  AnlikGoruntu(const AnlikGoruntu&) = delete;
  AnlikGoruntu& operator=(const AnlikGoruntu&) = delete;

  std::vector<std::string> koleksiyonlar() const;
  // Secondary indexes in creation order (_id_ is implied); empty for a
  // collection that does not exist.
  std::vector<IndexBilgi> indexler(const std::string& kol) const;
  Expected<std::int64_t> say(const std::string& kol);
  // Every document's stored bytes in storage order, handed over in batches
  // of at most `parti` documents; stops at the first failure of `f`.
  Expected<Bos> tara(const std::string& kol, std::size_t parti,
                     const std::function<Expected<Bos>(std::vector<std::string>&)>& f);
  // The stored bytes of the documents with these _id values (those that
  // exist), by the store's own _id equality.
  Expected<std::vector<std::string>> bul(const std::string& kol, const std::vector<NorvelDeger>& idler);

  struct Ic;

 private:
  explicit AnlikGoruntu(std::unique_ptr<Ic> ic);
  std::unique_ptr<Ic> ic_;
};

}  // namespace depo
