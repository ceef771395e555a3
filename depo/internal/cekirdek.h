#pragma once
// The core of one database file: its writer and readers, the catalog they
// share, and the group commit of writes.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "depo/depo.h"
#include "depo/deger/sure.h"
#include "depo/internal/katalog.h"
#include "depo/internal/ortak.h"
#include "depo/internal/sqlite.h"

namespace depo::ic {

class Cekirdek;

// A write in progress: the writer connection inside its transaction, and the
// catalog, copied on its first change and published after the commit.
class YazmaBaglami {
 public:
  YazmaBaglami(Cekirdek& c, Baglanti& b, std::shared_ptr<const Katalog> k) : c_(c), b_(b), eski_(std::move(k)) {}

  Baglanti& b() { return b_; }
  const Katalog& katalog() const { return yeni_ ? *yeni_ : *eski_; }
  Katalog& degistir() {
    if (!yeni_) yeni_ = *eski_;
    return *yeni_;
  }
  bool degisti() const { return yeni_.has_value(); }
  std::optional<Katalog>& yeni() { return yeni_; }

  const KoleksiyonYapisi* kol(std::string_view ad) const {
    const auto& m = katalog().koleksiyonlar;
    auto it = m.find(ad);
    return it == m.end() ? nullptr : &it->second;
  }

  // The next number for a table, from the counter in depo_meta.
  Expected<std::int64_t> yeniNo();
  // The collection, created (its table and its catalog entry) when missing.
  Expected<const KoleksiyonYapisi*> kolOlustur(const std::string& ad);
  // Marks an index multikey, in the file and in this write's catalog.
  Expected<Bos> cokluIsaretle(const std::string& kolAd, const std::string& idxAd);

  Cekirdek& cekirdek() { return c_; }

 private:
  Cekirdek& c_;
  Baglanti& b_;
  std::shared_ptr<const Katalog> eski_;
  std::optional<Katalog> yeni_;
};

class Cekirdek {
 public:
  static Expected<std::shared_ptr<Cekirdek>> Ac(const std::string& dosya, const std::string& vtAd,
                                                int gunlukSiniriSayfa);

  Cekirdek(std::string dosya, std::string vtAd, std::unique_ptr<Baglanti> yazici)
      : dosya_(std::move(dosya)), vtAd_(std::move(vtAd)), yazici_(std::move(yazici)),
        okuyucular_(dosya_, kAzamiOkuyucu) {}

  const std::string& vtAd() const { return vtAd_; }
  const std::string& dosya() const { return dosya_; }

  // Commits, writes per commit and checkpoints so far, and the file sizes.
  DepoIstatistik istatistik() const;
  // Copies the whole log back into the file and empties it, with the
  // writers held off (see HepsiniCheckpointle).
  Expected<Bos> tamCheckpoint(int beklemeMs);

  // Runs f(Baglanti&, const Katalog&) inside a read transaction on a reader.
  template <class F>
  auto oku(F&& f) -> decltype(f(std::declval<Baglanti&>(), std::declval<const Katalog&>())) {
    auto odunc = okuyucular_.al();
    if (!odunc) return std::move(odunc).error();
    Baglanti& b = **odunc;
    auto tx = Islem::Baslat(b, false);
    if (!tx) return std::move(tx).error();
    auto kat = katalogAl(b);
    if (!kat) return std::move(kat).error();
    auto r = f(b, **kat);
    if (!r) return r;
    auto c = tx->bitir();
    if (!c) return std::move(c).error();
    return r;
  }

  // Runs f(YazmaBaglami&) inside a write transaction; nothing of it stays
  // when f fails. Returns once the transaction that holds it has committed
  // (or failed), so an acknowledged write is in the log and every later read
  // sees it.
  //
  // Writes arriving together share one transaction (group commit): the
  // first to arrive leads, takes every write waiting at that moment and
  // runs each, in arrival order, inside a savepoint of its own, then commits
  // once for all of them; meanwhile newcomers queue for the next group. A
  // write that fails (a duplicate key, a document refused) rolls back its
  // savepoint only and gets its own error; the others still land. The pages
  // a group touches (the document table, each index's last leaf) are written
  // to the log once per group instead of once per write, and a write waits
  // for at most the group ahead of its own.
  template <class F>
  auto yaz(F&& f) -> decltype(f(std::declval<YazmaBaglami&>())) {
    using Sonuc = decltype(f(std::declval<YazmaBaglami&>()));
    std::optional<Sonuc> sonuc;
    // The leader of the group may be another thread: the write carries the
    // deadline of the thread that asked for it.
    const auto sure = SureSiniri::Simdiki();
    auto calistir = [&](YazmaBaglami& y) -> const DepoHata* {
      std::optional<SureSiniri> kapsam;
      if (sure) kapsam.emplace(*sure, SureSiniri::Yazma{});
      sonuc.emplace(f(y));
      return sonuc->has_value() ? nullptr : &sonuc->error();
    };
    YazmaIstegi istek;
    istek.calistir = [](void* c, YazmaBaglami& y) { return (*static_cast<decltype(calistir)*>(c))(y); };
    istek.veri = &calistir;
    sirayaGir(istek);
    if (istek.istisna) std::rethrow_exception(istek.istisna);
    if (istek.grupHatasi) return std::move(*istek.grupHatasi);
    return std::move(*sonuc);
  }

 private:
  // One write waiting for its group. Lives on the writing thread's stack
  // until `bitti`; the leader touches it last when it wakes it.
  struct YazmaIstegi {
    const DepoHata* (*calistir)(void*, YazmaBaglami&) = nullptr;  // nullptr: done; else the write's own failure
    void* veri = nullptr;
    // Set when the write did its part but its transaction did not commit
    // (COMMIT failed, or SQLite rolled the transaction back for another
    // write's failure): overrides the write's own result.
    std::optional<DepoHata> grupHatasi;
    std::exception_ptr istisna;  // thrown by the write, rethrown on its own thread
    bool yapti = false;          // the write succeeded inside its savepoint
    // Its thread sleeps on its own condition (not a semaphore: the
    // standard library's spins and yields before it sleeps, which costs
    // more than the wait on a busy machine).
    std::mutex kilit;
    std::condition_variable uyan;
    bool lider = false;  // woken to lead the next group
    bool bitti = false;  // woken because its group is over
  };

  // Queues the write and returns when its group is over, leading a group
  // when none is running.
  void sirayaGir(YazmaIstegi& ben);
  // The leader's part: one group from the front of the queue (which starts
  // with `ben`), then the next leader appointed.
  void grupYaz(YazmaIstegi& ben);
  // Runs grup[bas..] in one transaction, up to the first write whose failure
  // ended the transaction; returns the index after the last write handled.
  std::size_t islemYaz(std::span<YazmaIstegi* const> grup, std::size_t bas);

  // The catalog as of this connection's snapshot: the cached one when the
  // stored generation matches, else read anew (another handle or process
  // changed it).
  Expected<std::shared_ptr<const Katalog>> katalogAl(Baglanti& b);
  Expected<std::shared_ptr<const Katalog>> katalogOku(Baglanti& b, std::int64_t nesil);
  void commitSay(std::uint64_t yazma) noexcept;
  void yayinla(std::shared_ptr<const Katalog> k) {
    std::lock_guard kilit(katalogKilit_);
    if (!katalog_ || k->nesil >= katalog_->nesil) katalog_ = std::move(k);
  }

  // Writes of one group at most: bounds how long the first of them waits
  // for the commit.
  static constexpr std::size_t kAzamiGrup = 64;

  std::string dosya_;
  std::string vtAd_;
  // Held by a group's leader for the group's transactions, and by a forced
  // checkpoint to hold the writers off.
  std::mutex yaziciKilit_;
  std::unique_ptr<Baglanti> yazici_;
  OkuyucuHavuzu okuyucular_;
  std::mutex katalogKilit_;
  std::shared_ptr<const Katalog> katalog_;
  std::mutex kuyrukKilit_;
  std::deque<YazmaIstegi*> kuyruk_;  // writes waiting for a group, in arrival order
  bool liderVar_ = false;            // a group is running or its leader has been woken
  // Monitoring: commits, the writes they held (grupKovalari_ as in
  // DepoIstatistik), and the checkpoints.
  std::atomic<std::uint64_t> commitler_{0};
  std::atomic<std::uint64_t> yazmalar_{0};
  std::array<std::atomic<std::uint64_t>, DepoIstatistik::kGrupSinirlari.size() + 1> grupKovalari_{};
  CheckpointSayaci checkpointler_;
  std::unique_ptr<GunlukBakici> bakici_;  // last: stops before the writer it watches
};

}  // namespace depo::ic
