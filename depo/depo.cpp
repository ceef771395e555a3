// The database of depo.h: one core per file in the process, its collections,
// the time-to-live pass, and Veritabani::Ac.

#include "depo/depo.h"

#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "depo/internal/anahtar.h"
#include "depo/internal/cekirdek.h"
#include "depo/internal/imlec.h"
#include "depo/internal/katalog.h"
#include "depo/internal/koleksiyon.h"
#include "depo/internal/ortak.h"
#include "depo/internal/plan.h"
#include "depo/internal/sqlite.h"
#include "depo/internal/yazma.h"

namespace depo {

using norvel::NorvelTarih;

namespace {

using namespace ic;

bool gecerliVeritabaniAdi(const std::string& ad) {
  if (ad.empty() || ad.size() >= 64) return false;
  for (char c : ad) {
    // NUL needs its own test because the string_view made from the literal ends before the
    // terminator. Barring separators and dots keeps the name a single component under the store
    // directory.
    if (c == '\0' || std::string_view("/\\. \"$*<>:|?").find(c) != std::string_view::npos) return false;
  }
  return true;
}

// ---------------------------------------------------------------- the database

// One core per file in the process, whatever the number of Veritabani
// objects on it: a second writer connection would only wait on SQLite's
// file lock.
std::mutex& kayitKilidi() {
  static std::mutex m;
  return m;
}
// Weak pointers, so the registry keeps no core open once its last user is gone. The map is read
// and changed only with kayitKilidi held.
std::map<std::string, std::weak_ptr<Cekirdek>>& acikCekirdekler() {
  static std::map<std::string, std::weak_ptr<Cekirdek>> m;
  return m;
}

// One handle on a shared core. Each handle with a positive interval runs its own time-to-live
// thread, even when several share a file.
class VeritabaniImpl final : public Veritabani {
 public:
  VeritabaniImpl(std::shared_ptr<Cekirdek> c, std::string ad, AcmaSecenek secenek)
      : c_(std::move(c)), ad_(std::move(ad)) {
    if (secenek.ttlAraligiSaniye > 0) {
      ttl_ = std::thread([this, aralik = std::chrono::seconds(secenek.ttlAraligiSaniye)] { ttlDongusu(aralik); });
    }
  }

  ~VeritabaniImpl() override {
    {
      // Setting dur_ under the lock keeps the change from falling between the thread's test of it
      // and its sleep, where the wake-up would be lost. The join then waits for a pass already
      // running, which still uses c_.
      std::lock_guard kilit(ttlKilit_);
      dur_ = true;
    }
    ttlUyandir_.notify_all();
    if (ttl_.joinable()) ttl_.join();
  }

  const std::string& ad() const noexcept override { return ad_; }

  std::shared_ptr<Koleksiyon> koleksiyon(std::string_view ad) override {
    if (!gecerliKoleksiyonAdi(ad_, ad)) return nullptr;
    return koleksiyonAc(c_, std::string(ad));
  }

  Expected<std::vector<std::string>> koleksiyonlar() override {
    return c_->oku([](Baglanti&, const Katalog& kat) -> Expected<std::vector<std::string>> {
      std::vector<std::string> adlar;
      for (const auto& [ad, k] : kat.koleksiyonlar) adlar.push_back(ad);
      return adlar;
    });
  }

  // Lists the indexes with a time to live in one read, then deletes in batches, each in its own
  // yaz call, so that a large backlog does not become one long write.
  Expected<std::int64_t> ttlTemizle() override {
    struct Hedef {
      std::string kol, idx;
    };
    auto hedefler = c_->oku([](Baglanti&, const Katalog& kat) -> Expected<std::vector<Hedef>> {
      std::vector<Hedef> h;
      for (const auto& [ad, k] : kat.koleksiyonlar)
        for (const auto& i : k.indexler)
          if (i.ttlSaniye && i.alanlar.size() == 1) h.push_back(Hedef{ad, i.ad});
      return h;
    });
    if (!hedefler) return std::move(hedefler).error();
    // Taken once, so the limit stays put through all batches and documents that expire meanwhile
    // wait for the next pass.
    const std::int64_t simdi = norvel::NorvelSaat::Simdi().Tarih().ms;
    std::int64_t toplam = 0;
    for (const auto& h : *hedefler) {
      for (;;) {
        auto silinen = c_->yaz([&](YazmaBaglami& y) -> Expected<std::int64_t> {
          // The collection and index are looked up again in every batch, as either may have been
          // dropped since the list was read; the 0 returned then ends the loop for this target.
          const KoleksiyonYapisi* kol = y.kol(h.kol);
          if (!kol) return std::int64_t{0};
          const IndexYapisi* idx = nullptr;
          for (const auto& i : kol->indexler)
            if (i.ad == h.idx) idx = &i;
          if (!idx || !idx->ttlSaniye) return std::int64_t{0};
          // A document expires when its date plus the index's seconds lies
          // in the past; with an array of dates, its earliest date counts.
          const std::int64_t ms = std::min<std::int64_t>(*idx->ttlSaniye, std::numeric_limits<std::int32_t>::max()) *
                                  1000;
          // With 3600 seconds and simdi at 10,000,000 ms the limit is 6,400,000; a date equal to
          // it is kept. The cap on the seconds above keeps the product with 1000 well inside
          // int64.
          const std::int64_t sinir = simdi - ms;
          Plan plan = tarihOncesiPlani(*idx, sinir);
          std::vector<std::int64_t> eslesen;
          {
            // The cursor lives only in this block: rowids are gathered first and rows removed
            // after it is gone, so the scan never walks rows that are being deleted.
            Imlec im(y.b(), *kol, plan);
            while (eslesen.size() < kTtlParti) {
              auto s = im.sonraki();
              if (!s) return std::move(s).error();
              if (!*s) break;
              auto belge = coz(im.blob());
              if (!belge) return std::move(belge).error();
              auto ak = indexAnahtarlari(*belge, idx->alanlar);
              if (!ak) continue;
              bool gecmis = false;
              for (const auto& a : ak->anahtarlar) {
                // al gives null for a key that is not a date, so such a value never expires a
                // document.
                const auto* t = a.degerler[0]->al<NorvelTarih>();
                gecmis = gecmis || (t && t->ms < sinir);
              }
              if (gecmis) eslesen.push_back(im.rowid());
            }
          }
          return satirlariKaldir(y, *kol, eslesen);
        });
        if (!silinen) return std::move(silinen).error();
        toplam += *silinen;
        // A short batch means that nothing is left. A full one may hide more, so an exact multiple
        // of kTtlParti costs one further round that deletes nothing.
        if (static_cast<std::size_t>(*silinen) < kTtlParti) break;
      }
    }
    return toplam;
  }

 private:
  void ttlDongusu(std::chrono::seconds aralik) {
    std::unique_lock kilit(ttlKilit_);
    while (!dur_) {
      // True only when dur_ is set; a timeout gives false and starts a pass. The first pass
      // therefore comes one interval after opening.
      if (ttlUyandir_.wait_for(kilit, aralik, [&] { return dur_; })) break;
      // Released during the pass so that the destructor can set dur_ without waiting for it.
      kilit.unlock();
      // A failed pass is retried at the next tick; the monitor has no one to
      // report to.
      (void)ttlTemizle();
      kilit.lock();
    }
  }

  std::shared_ptr<Cekirdek> c_;
  std::string ad_;
  std::mutex ttlKilit_;
  std::condition_variable ttlUyandir_;
  bool dur_ = false;
  std::thread ttl_;  // last: started after everything it uses exists
};

}  // namespace

namespace {
// Takes strong references under the lock and returns them, so callers do their slow work without
// blocking opens, and no core closes under them.
std::vector<std::shared_ptr<Cekirdek>> acikOlanlar() {
  std::vector<std::shared_ptr<Cekirdek>> v;
  std::lock_guard kilit(kayitKilidi());
  for (auto& [dosya, w] : acikCekirdekler()) {
    if (auto c = w.lock()) v.push_back(std::move(c));
  }
  return v;
}
}  // namespace

std::vector<DepoIstatistik> Istatistikler() {
  std::vector<DepoIstatistik> v;
  for (const auto& c : acikOlanlar()) v.push_back(c->istatistik());
  return v;
}

// Stops at the first failure, leaving later files as they were. Each core is given the full
// beklemeMs, in turn.
Expected<Bos> HepsiniCheckpointle(int beklemeMs) {
  for (const auto& c : acikOlanlar()) {
    auto r = c->tamCheckpoint(beklemeMs);
    if (!r) return r;
  }
  return Bos{};
}

Expected<std::unique_ptr<Veritabani>> Veritabani::Ac(const std::string& dizin, const std::string& ad,
                                                     AcmaSecenek secenek) {
  if (!gecerliVeritabaniAdi(ad)) return DepoHata{DepoKod::gecersiz, 73, "Invalid database name: '" + ad + "'"};
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path yer = dizin.empty() ? fs::path(".") : fs::path(dizin);
  ec = GizliDizinOlustur(yer.string());
  if (ec) {
    return DepoHata{DepoKod::baglanti, 6, "cannot create the store directory " + yer.string() + ": " + ec.message()};
  }
  // The resolved path is the registry's key, so different spellings of a directory, or a link to
  // it, lead to the same core. The directory is created first so that there is something to
  // resolve.
  fs::path dosya = fs::weakly_canonical(yer / (ad + ".sqlite"), ec);
  if (ec) return DepoHata{DepoKod::baglanti, 6, "cannot resolve " + (yer / ad).string() + ": " + ec.message()};

  std::shared_ptr<Cekirdek> c;
  {
    // Held through Cekirdek::Ac as well: two threads opening the same file at once would otherwise
    // each create a core.
    std::lock_guard kilit(kayitKilidi());
    auto& acik = acikCekirdekler();
    auto it = acik.find(dosya.string());
    // An entry may outlive its core; lock then gives null, and the file is opened anew and the
    // entry overwritten.
    if (it != acik.end()) c = it->second.lock();
    if (!c) {
      auto yeni = Cekirdek::Ac(dosya.string(), ad, secenek.gunlukSiniriSayfa);
      if (!yeni) return std::move(yeni).error();
      c = std::move(*yeni);
      acik[dosya.string()] = c;
    }
    // Drops the entries of closed files on each successful open. The entry just used stays,
    // because c still holds its core.
    for (auto i = acik.begin(); i != acik.end();) i = i->second.expired() ? acik.erase(i) : std::next(i);
  }
  return std::unique_ptr<Veritabani>(std::make_unique<VeritabaniImpl>(std::move(c), ad, secenek));
}

std::error_code GizliDizinOlustur(const std::string& dizin) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path yol = fs::absolute(fs::path(dizin), ec);
  if (ec) return ec;
  fs::path simdiye;
  // Walks the path from the root, creating each component with its mode already set. Normalising
  // first means that "x/../y" creates only y.
  for (const fs::path& parca : yol.lexically_normal()) {
    if (parca.empty()) continue;
    simdiye /= parca;
    // Creating first and accepting EEXIST, instead of testing beforehand, tolerates another
    // process that makes the same directory meanwhile.
    if (::mkdir(simdiye.c_str(), 0700) == 0) continue;
    if (errno != EEXIST) return std::error_code(errno, std::generic_category());
  }
  // EEXIST is also the answer for a plain file of that name, which only this check tells from a
  // directory.
  if (!fs::is_directory(yol, ec)) return ec ? ec : std::make_error_code(std::errc::not_a_directory);
  return {};
}

}  // namespace depo
