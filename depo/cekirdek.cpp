// The core of one database file: the group commit of writes, the catalog
// kept in memory, and opening (and upgrading) the file.

#include "depo/internal/cekirdek.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <filesystem>
#include <mutex>
#include <span>
#include <utility>

#include "depo/internal/anahtar.h"
#include "depo/internal/katalog.h"
#include "depo/internal/ortak.h"
#include "depo/internal/sqlite.h"
#include "depo/sorgu/eslestirici.h"
#include "norvel_map/bson.h"

namespace depo::ic {

// The writer's busy timeout, as every connection of the store opens with.
constexpr int kYaziciMesgulBeklemeMs = 10'000;

// Raises the stored counter and reads it back in one statement, so two callers cannot get the same
// number. The counter starts at 0, so the first number is 1. The raise belongs to the current
// transaction: if that rolls back, the number is given out again.
Expected<std::int64_t> YazmaBaglami::yeniNo() {
  auto k = b_.hazirla("UPDATE depo_meta SET deger = deger + 1 WHERE anahtar = 'sayac' RETURNING deger");
  if (!k) return std::move(k).error();
  auto s = k->adim();
  if (!s) return std::move(s).error();
  if (!*s) return DepoHata{DepoKod::ic, 1, "the store's catalog has no table counter"};
  return k->tamsayi(0);
}

// Returns the collection, creating it when missing: a table, a catalog row, then the entry in
// memory. The entry comes last so that a failed statement leaves no collection in memory that the
// file lacks.
Expected<const KoleksiyonYapisi*> YazmaBaglami::kolOlustur(const std::string& ad) {
  if (const auto* k = kol(ad)) return k;
  auto no = yeniNo();
  if (!no) return std::move(no).error();
  KoleksiyonYapisi yeni{ad, *no, {}};
  // As an INTEGER PRIMARY KEY, no is SQLite's own row number, so reading in its order walks the
  // table directly. UNIQUE on id refuses a second document with the same id and supplies the index
  // for lookups by id.
  auto r = b_.yurut("CREATE TABLE " + kTablo(yeni) +
                    "(no INTEGER PRIMARY KEY, id BLOB NOT NULL UNIQUE, belge BLOB NOT NULL)");
  if (!r) return std::move(r).error();
  auto kmt = b_.hazirla("INSERT INTO depo_koleksiyon(ad, no) VALUES(?1, ?2)");
  if (!kmt) return std::move(kmt).error();
  kmt->baglaMetin(1, ad);
  kmt->bagla(2, *no);
  auto c = kmt->calistir();
  if (!c) return std::move(c).error();
  auto& m = degistir().koleksiyonlar;
  return &m.emplace(ad, std::move(yeni)).first->second;
}

// Sets an index's coklu flag in the file and in this write's catalog. A flag already set returns
// at once: calling degistir() for nothing would make the transaction raise the generation and have
// other connections drop their cached statements. An unknown collection is ignored.
Expected<Bos> YazmaBaglami::cokluIsaretle(const std::string& kolAd, const std::string& idxAd) {
  const auto* k = kol(kolAd);
  if (!k) return Bos{};
  for (const auto& i : k->indexler)
    if (i.ad == idxAd && i.coklu) return Bos{};
  auto kmt = b_.hazirla("UPDATE depo_index SET coklu = 1 WHERE koleksiyon = ?1 AND ad = ?2");
  if (!kmt) return std::move(kmt).error();
  kmt->baglaMetin(1, kolAd);
  kmt->baglaMetin(2, idxAd);
  auto c = kmt->calistir();
  if (!c) return std::move(c).error();
  // The collection was found above, so the lookup needs no check. The change goes through
  // degistir() because k gives read access only.
  for (auto& i : degistir().koleksiyonlar.find(kolAd)->second.indexler)
    if (i.ad == idxAd) i.coklu = true;
  return Bos{};
}

// Queues one write and returns once it has been handled, with the outcome left in the request. The
// queue holds a bare pointer, so the request must stay alive until this returns.
void Cekirdek::sirayaGir(YazmaIstegi& ben) {
  {
    std::lock_guard kilit(kuyrukKilit_);
    kuyruk_.push_back(&ben);
    // Tested under the same lock as the push. A leader gives up its role under this lock too, and
    // only on an empty queue, so a new request either is seen by that leader or finds no leader
    // and takes over.
    if (!liderVar_) liderVar_ = ben.lider = true;
  }
  // Woken once: to lead (its own write is then first in the group it
  // leads), or because its group is over.
  if (!ben.lider) {
    std::unique_lock kilit(ben.kilit);
    // The condition is tested under the request's lock before sleeping, so a flag set before the
    // wait began is not missed.
    ben.uyan.wait(kilit, [&] { return ben.lider || ben.bitti; });
  }
  if (ben.lider) grupYaz(ben);
}

// Takes up to kAzamiGrup requests from the front of the queue, writes them, passes the lead on and
// wakes the rest. The caller's own request is among them: a leader is either the first to enter an
// empty queue or the one found at its front.
void Cekirdek::grupYaz(YazmaIstegi& ben) {
  // The group's transaction belongs to all of its writes: the leader's own
  // deadline must not break it off (each write runs under its own).
  SureSiniri serbest(SureSiniri::Sinirsiz{});
  // A fixed array needs no allocation, so gathering cannot run out of memory after requests have
  // left the queue, which would leave their threads waiting.
  std::array<YazmaIstegi*, kAzamiGrup> alan{};
  std::size_t n = 0;
  {
    std::lock_guard kilit(kuyrukKilit_);
    while (n < kAzamiGrup && !kuyruk_.empty()) {
      alan[n++] = kuyruk_.front();
      kuyruk_.pop_front();
    }
  }
  const std::span<YazmaIstegi* const> grup(alan.data(), n);
  // Done before asking for the writer lock, which the keeper was also given in Ac. The pointer is
  // null until Ac has started it.
  if (bakici_) bakici_->yolVer();
  {
    std::lock_guard yazici(yaziciKilit_);
    // One transaction may not cover the whole group. If, of five writes, the savepoint of write 2
    // cannot be released, islemYaz returns 3 and writes 3 and 4 get a transaction of their own. It
    // returns more than it was given, so the loop ends.
    for (std::size_t i = 0; i < grup.size();) i = islemYaz(grup, i);
  }
  YazmaIstegi* sonraki = nullptr;
  {
    std::lock_guard kilit(kuyrukKilit_);
    if (kuyruk_.empty()) {
      liderVar_ = false;
    } else {
      // The next leader stays in the queue and takes itself out in its own grupYaz, along with
      // whatever has arrived by then.
      sonraki = kuyruk_.front();
    }
  }
  // Notified under its own lock: its thread cannot return and free it
  // before the notification is done.
  if (sonraki) {
    std::lock_guard kilit(sonraki->kilit);
    sonraki->lider = true;
    sonraki->uyan.notify_one();
  }
  for (YazmaIstegi* is : grup) {
    // The leader is this very thread and waits for nothing.
    if (is == &ben) continue;
    std::lock_guard kilit(is->kilit);
    is->bitti = true;
    is->uyan.notify_one();
  }
}

// Runs the writes from `bas` in one transaction and returns the index of the first one not
// handled. A write that fails by itself is undone to its savepoint while the others go on: if
// write 2 of five fails so, 0, 1, 3 and 4 commit and 5 is returned. yapti stays set when the
// commit fails later, so success also needs an empty grupHatasi and istisna.
std::size_t Cekirdek::islemYaz(std::span<YazmaIstegi* const> grup, std::size_t bas) {
  Baglanti& b = *yazici_;
  const std::size_t son = grup.size();
  // The writes from `bas` up to `sinir` that had succeeded did not commit.
  auto yapilanlaraHata = [&](std::size_t sinir, const DepoHata& h) {
    // Writes that had failed by themselves are left with their own error.
    for (std::size_t j = bas; j < sinir; ++j)
      if (grup[j]->yapti) grup[j]->grupHatasi = h;
  };
  std::size_t i = bas;
  try {
    auto tx = Islem::Baslat(b, true);
    if (!tx) {
      for (std::size_t j = bas; j < son; ++j) grup[j]->grupHatasi = tx.error();
      return son;
    }
    // Read inside the transaction, so the catalog is the one this transaction builds on, including
    // changes committed through other connections.
    auto kat = katalogAl(b);
    if (!kat) {
      for (std::size_t j = bas; j < son; ++j) grup[j]->grupHatasi = kat.error();
      return son;
    }
    std::shared_ptr<const Katalog> guncel = std::move(*kat);
    const std::int64_t nesil = guncel->nesil;
    std::shared_ptr<Katalog> degisen;  // the catalog as the transaction's writes changed it
    // A write alone needs no savepoint: the transaction is its own.
    const bool tek = son - bas == 1;
    for (; i < son; ++i) {
      YazmaIstegi& is = *grup[i];
      std::optional<AraNokta> nokta;
      if (!tek) {
        auto k = AraNokta::Koy(b);
        if (!k) {
          yapilanlaraHata(i, k.error());
          is.grupHatasi = std::move(k).error();
          return i + 1;
        }
        nokta.emplace(std::move(*k));
      }
      // Each write gets its own context over the catalog as the successful writes before it left
      // it. A failed write's context is dropped, and its catalog changes with it.
      YazmaBaglami y(*this, b, guncel);
      const DepoHata* hata = nullptr;
      try {
        hata = is.calistir(is.veri, y);
      } catch (...) {
        // Kept in the request it belongs to, so that it neither unwinds the leader's thread nor
        // stops the other writes.
        is.istisna = std::current_exception();
      }
      if (!hata && !is.istisna) {
        if (nokta) {
          // Without the release the write's state is unknown, so the whole transaction is given
          // up, with the writes before it.
          auto r = nokta->birak();
          if (!r) {
            yapilanlaraHata(i, r.error());
            is.grupHatasi = std::move(r).error();
            return i + 1;
          }
        }
        is.yapti = true;
        if (y.degisti()) {
          // Taken over so that the next write sees it: a collection created by write 0 exists for
          // write 1.
          degisen = std::make_shared<Katalog>(std::move(*y.yeni()));
          guncel = degisen;
        }
        continue;
      }
      if (tek) return i + 1;  // the transaction rolls back with it
      if (!b.islemde()) {
        // SQLite ended the whole transaction on this failure (a full disk,
        // an I/O error): the writes before it in the transaction went too.
        yapilanlaraHata(i, hata ? *hata : DepoHata{DepoKod::ic, 1, "the write transaction was rolled back"});
        return i + 1;
      }
      // Undoes this write alone and leaves the transaction open for the next. If that fails, its
      // partial changes could be committed, so everything is given up.
      auto g = nokta->geriAl();
      if (!g) {
        yapilanlaraHata(i, g.error());
        return i + 1;
      }
    }
    if (degisen) {
      // One step for the whole transaction, however many writes changed the catalog: from 7 it
      // goes to 8 even after three changes. It is stored in the same commit, so file and number
      // change together; writes of documents alone leave it as it is.
      degisen->nesil = nesil + 1;
      auto kmt = b.hazirla("UPDATE depo_meta SET deger = ?1 WHERE anahtar = 'nesil'");
      if (!kmt) {
        yapilanlaraHata(son, kmt.error());
        return son;
      }
      kmt->bagla(1, degisen->nesil);
      auto c = kmt->calistir();
      if (!c) {
        yapilanlaraHata(son, c.error());
        return son;
      }
    }
    auto c = tx->bitir();
    if (!c) {
      yapilanlaraHata(son, c.error());
      return son;
    }
    // Published after the commit, so that no other thread can see a catalog that might still be
    // rolled back.
    if (degisen) yayinla(std::move(degisen));
    std::uint64_t yapilan = 0;
    // Failed writes are not counted: a group in which all failed still commits, as 0 writes.
    for (std::size_t j = bas; j < son; ++j) yapilan += grup[j]->yapti ? 1 : 0;
    commitSay(yapilan);
    return son;
  } catch (...) {
    // A failure of the transaction's own steps (memory): it is rolled back,
    // so none of its writes stays.
    const std::size_t sinir = std::min(i + 1, son);
    // For a group of 4, an exception while handling write 2 gives sinir 3, and write 3 is tried in
    // a new transaction. After the loop i is already 4, and the minimum keeps sinir at 4, within
    // the group.
    for (std::size_t j = bas; j < sinir; ++j)
      if (grup[j]->yapti || j == i) grup[j]->istisna = std::current_exception();
    return sinir;
  }
}

// Counts a commit in the first bucket whose bound is not below its number of writes, or in the one
// after the last bound. With bounds 1, 2 and 4, for instance, 3 writes go to the third bucket and
// 5 to the fourth. The counters order nothing else, so relaxed access is enough.
void Cekirdek::commitSay(std::uint64_t yazma) noexcept {
  commitler_.fetch_add(1, std::memory_order_relaxed);
  yazmalar_.fetch_add(yazma, std::memory_order_relaxed);
  std::size_t i = 0;
  while (i < DepoIstatistik::kGrupSinirlari.size() && yazma > DepoIstatistik::kGrupSinirlari[i]) ++i;
  grupKovalari_[i].fetch_add(1, std::memory_order_relaxed);
}

// Takes no lock, so it does not wait for a running write; in return the figures may stem from
// slightly different moments. A size that cannot be read, such as that of an absent log, is given
// as 0.
DepoIstatistik Cekirdek::istatistik() const {
  DepoIstatistik s;
  s.dosya = dosya_;
  s.ad = vtAd_;
  s.commitSayisi = commitler_.load(std::memory_order_relaxed);
  s.yazmaSayisi = yazmalar_.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < grupKovalari_.size(); ++i) s.grupKovalari[i] = grupKovalari_[i].load(std::memory_order_relaxed);
  s.checkpointSayisi = checkpointler_.sayi.load(std::memory_order_relaxed);
  s.checkpointSaniye = static_cast<double>(checkpointler_.nanosaniye.load(std::memory_order_relaxed)) * 1e-9;
  std::error_code ec;
  const auto boy = std::filesystem::file_size(dosya_, ec);
  s.dosyaBayt = ec ? 0 : static_cast<std::int64_t>(boy);
  const auto gunluk = std::filesystem::file_size(dosya_ + "-wal", ec);
  s.gunlukBayt = ec ? 0 : static_cast<std::int64_t>(gunluk);
  return s;
}

// Copies the whole log into the database file and cuts the log to zero length, holding the writer
// lock meanwhile. beklemeMs limits SQLite's wait for other connections, not the wait for that
// lock.
Expected<Bos> Cekirdek::tamCheckpoint(int beklemeMs) {
  if (bakici_) bakici_->yolVer();
  std::lock_guard yazici(yaziciKilit_);
  sqlite3* db = yazici_->ham();
  const auto baslangic = std::chrono::steady_clock::now();
  // SQLite takes 0 or less as "no busy handler", so the least wait is 1 ms.
  sqlite3_busy_timeout(db, std::max(1, beklemeMs));
  const int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  // Restored before any return, because ordinary writes use the same connection.
  sqlite3_busy_timeout(db, kYaziciMesgulBeklemeMs);
  checkpointler_.kaydet(std::chrono::steady_clock::now() - baslangic);
  if (rc != SQLITE_OK) {
    return DepoHata{DepoKod::baglanti, 6, "checkpoint of " + dosya_ + " failed: " + sqlite3_errstr(rc)};
  }
  return Bos{};
}

// Returns the catalog for the generation that `b` sees, from memory if it matches, else from the
// file. The caller needs an open transaction: otherwise a commit between reading the generation
// and reading the tables could pair a number with the wrong catalog.
Expected<std::shared_ptr<const Katalog>> Cekirdek::katalogAl(Baglanti& b) {
  std::int64_t nesil = 0;
  {
    // In a block of its own, so that the statement is done with before the connection's statement
    // cache is emptied below.
    auto kmt = b.hazirla("SELECT deger FROM depo_meta WHERE anahtar = 'nesil'");
    if (!kmt) return std::move(kmt).error();
    auto s = kmt->adim();
    if (!s) return std::move(s).error();
    if (!*s) return DepoHata{DepoKod::ic, 1, "the store's catalog has no generation"};
    nesil = kmt->tamsayi(0);
  }
  if (b.gorulenNesil != nesil) {
    // Cached statements may name tables of an older catalog.
    b.onbellegiBosalt();
    b.gorulenNesil = nesil;
  }
  {
    std::lock_guard kilit(katalogKilit_);
    // The lock covers the comparison and the copying of the pointer, not the slow read from the
    // file. The caller's shared pointer keeps its catalog alive when a newer one is published.
    if (katalog_ && katalog_->nesil == nesil) return katalog_;
  }
  auto k = katalogOku(b, nesil);
  if (!k) return k;
  yayinla(*k);
  return k;
}

// Builds the catalog completely before handing it out as const, so that threads can share it
// without a lock. One unreadable index makes the whole read fail.
Expected<std::shared_ptr<const Katalog>> Cekirdek::katalogOku(Baglanti& b, std::int64_t nesil) {
  auto kat = std::make_shared<Katalog>();
  kat->nesil = nesil;
  {
    auto kmt = b.hazirla("SELECT ad, no FROM depo_koleksiyon");
    if (!kmt) return std::move(kmt).error();
    for (;;) {
      auto s = kmt->adim();
      if (!s) return std::move(s).error();
      if (!*s) break;
      std::string ad(kmt->blob(0));
      kat->koleksiyonlar[ad] = KoleksiyonYapisi{ad, kmt->tamsayi(1), {}};
    }
  }
  auto kmt = b.hazirla(
      "SELECT koleksiyon, ad, anahtarlar, tekil, ttl, no, coklu, kismi, sayimli FROM depo_index ORDER BY no");
  if (!kmt) return std::move(kmt).error();
  for (;;) {
    auto s = kmt->adim();
    if (!s) return std::move(s).error();
    if (!*s) break;
    auto kol = kat->koleksiyonlar.find(std::string(kmt->blob(0)));
    // As in the snapshot, an index row without its collection is skipped.
    if (kol == kat->koleksiyonlar.end()) continue;
    IndexYapisi i;
    i.ad = std::string(kmt->blob(1));
    auto anahtarlar = norvel::BsonOku(kmt->blob(2));
    if (!anahtarlar) return DepoHata{DepoKod::ic, 1, "index " + i.ad + " has a corrupt key pattern"};
    i.anahtarlar = std::move(*anahtarlar);
    auto alanlar = indexAlanlari(i.anahtarlar);
    if (!alanlar) return DepoHata{DepoKod::ic, 1, "index " + i.ad + " has an invalid key pattern"};
    i.alanlar = std::move(*alanlar);
    i.tekil = kmt->tamsayi(3) != 0;
    if (!kmt->bosMu(4)) i.ttlSaniye = kmt->tamsayi(4);
    i.no = kmt->tamsayi(5);
    i.coklu = kmt->tamsayi(6) != 0;
    if (!kmt->bosMu(7)) {
      auto filtre = norvel::BsonOku(kmt->blob(7));
      if (!filtre) return DepoHata{DepoKod::ic, 1, "index " + i.ad + " has a corrupt partial filter"};
      // Compiled once per catalog read, not for every document, and before the filter is moved
      // from below.
      auto es = Eslestirici::Derle(*filtre);
      if (!es) return DepoHata{DepoKod::ic, 1, "index " + i.ad + " has an invalid partial filter"};
      i.kismiFiltre = std::move(*filtre);
      i.kismiEslestirici = std::move(*es);
    }
    i.sayimli = kmt->tamsayi(8) != 0;
    kol->second.indexler.push_back(std::move(i));
  }
  return std::shared_ptr<const Katalog>(std::move(kat));
}

// Opens the file, requires WAL mode, then creates or upgrades the catalog tables in one
// transaction, so a failure midway leaves the file as it was.
Expected<std::shared_ptr<Cekirdek>> Cekirdek::Ac(const std::string& dosya, const std::string& vtAd,
                                                 int gunlukSiniriSayfa) {
  auto b = Baglanti::Ac(dosya);
  if (!b) return std::move(b).error();
  {
    auto kmt = (*b)->hazirla("PRAGMA journal_mode");
    if (!kmt) return std::move(kmt).error();
    auto s = kmt->adim();
    if (!s) return std::move(s).error();
    std::string kip(*s ? (*kmt).blob(0) : std::string_view());
    if (kip != "wal") {
      return DepoHata{DepoKod::baglanti, 6, "the store needs WAL journaling, the file is in '" + kip + "' mode"};
    }
  }
  {
    auto tx = Islem::Baslat(**b, true);
    if (!tx) return std::move(tx).error();
    // An existing file keeps its version, generation and counter, since its rows are left alone; a
    // new file starts at the current version.
    auto r = (*b)->yurut(
        "CREATE TABLE IF NOT EXISTS depo_meta(anahtar TEXT PRIMARY KEY, deger INTEGER NOT NULL) WITHOUT ROWID;"
        "INSERT OR IGNORE INTO depo_meta VALUES('surum', " +
        std::to_string(kDosyaSurumu) +
        "), ('nesil', 1), ('sayac', 0);"
        "CREATE TABLE IF NOT EXISTS depo_koleksiyon(ad TEXT PRIMARY KEY, no INTEGER NOT NULL UNIQUE);"
        "CREATE TABLE IF NOT EXISTS depo_index(koleksiyon TEXT NOT NULL, ad TEXT NOT NULL,"
        " anahtarlar BLOB NOT NULL, tekil INTEGER NOT NULL, ttl INTEGER, no INTEGER NOT NULL UNIQUE,"
        " coklu INTEGER NOT NULL DEFAULT 0, kismi BLOB, sayimli INTEGER NOT NULL DEFAULT 0,"
        " PRIMARY KEY(koleksiyon, ad));");
    if (!r) return std::move(r).error();
    auto kmt = (*b)->hazirla("SELECT deger FROM depo_meta WHERE anahtar = 'surum'");
    if (!kmt) return std::move(kmt).error();
    auto s = kmt->adim();
    if (!s) return std::move(s).error();
    std::int64_t surum = *s ? kmt->tamsayi(0) : 0;
    // Ends the read, so that no open statement stands in the way of the table changes below.
    kmt->sifirla();
    // Newer files are refused as well as too old ones. The transaction has not been committed yet,
    // so a refused file stays unchanged.
    if (surum < kEnEskiSurum || surum > kDosyaSurumu) {
      return DepoHata{DepoKod::baglanti, 6,
                      "the store file " + dosya + " has format version " + std::to_string(surum) +
                          ", this program reads versions " + std::to_string(kEnEskiSurum) + " to " +
                          std::to_string(kDosyaSurumu)};
    }
    // Version 1 files lack the columns of partial and counted indexes: an
    // index without them is a full, uncounted index, so adding them empty
    // keeps their meaning. The upgrade also raises the version: a program
    // that does not keep partial entries or counts must not write to a file
    // whose indexes it would leave wrong.
    for (const auto& [ad, tanim] : {std::pair<const char*, const char*>{"kismi", "BLOB"},
                                    std::pair<const char*, const char*>{"sayimli", "INTEGER NOT NULL DEFAULT 0"}}) {
      // The columns themselves are checked, not the version: a table just created has them
      // already, and adding an existing column is an error.
      auto sutun = (*b)->hazirla("SELECT count(*) FROM pragma_table_info('depo_index') WHERE name = ?1");
      if (!sutun) return std::move(sutun).error();
      sutun->baglaMetin(1, ad);
      auto ss = sutun->adim();
      if (!ss) return std::move(ss).error();
      const bool sutunVar = *ss && sutun->tamsayi(0) > 0;
      sutun->sifirla();
      if (!sutunVar) {
        auto e = (*b)->yurut(std::string("ALTER TABLE depo_index ADD COLUMN ") + ad + " " + tanim);
        if (!e) return std::move(e).error();
      }
    }
    if (surum < kDosyaSurumu) {
      auto u = (*b)->yurut("UPDATE depo_meta SET deger = " + std::to_string(kDosyaSurumu) +
                           " WHERE anahtar = 'surum'");
      if (!u) return std::move(u).error();
    }
    auto c = tx->bitir();
    if (!c) return std::move(c).error();
  }
  auto c = std::make_shared<Cekirdek>(dosya, vtAd, std::move(*b));
  // Started last, because it uses the connection, lock and counters of the finished object.
  auto bakici = GunlukBakici::Baslat(dosya, *c->yazici_, gunlukSiniriSayfa, c->yaziciKilit_, c->checkpointler_);
  if (!bakici) return std::move(bakici).error();
  c->bakici_ = std::move(*bakici);
  return c;
}

}  // namespace depo::ic
