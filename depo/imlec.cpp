// The cursor over a plan's candidates, and one stored row read by its number.

#include "depo/internal/imlec.h"

#include <utility>

#include "depo/internal/katalog.h"
#include "depo/internal/ortak.h"
#include "depo/internal/plan.h"
#include "depo/internal/sqlite.h"
#include "depo/deger/sure.h"

namespace depo::ic {

// Returns true with the next candidate in rowid_ and blob_, or false once ac() has nothing left to
// open. One statement covers one scan, id point or range; when it runs dry it is dropped and the
// loop opens the next, so an empty range is passed over without ending the cursor.
Expected<bool> Imlec::sonraki() {
  for (;;) {
    if (auto h = sureKontrol()) return std::move(*h);
    if (plan_.tur == Plan::Tur::bos) return false;
    if (!komut_) {
      auto acildi = ac();
      if (!acildi) return std::move(acildi).error();
      if (!*acildi) return false;
    }
    if (tersGrup_) {
      auto r = tersSonraki();
      if (!r) return std::move(r).error();
      if (*r) return true;
      komut_.reset();
      continue;
    }
    auto satir = komut_->adim();
    if (!satir) return std::move(satir).error();
    if (!*satir) {
      komut_.reset();
      continue;
    }
    rowid_ = komut_->tamsayi(0);
    // A multikey index can list one document under several keys, so row 7 met under two keys is
    // returned at the first and skipped at the second, before it is counted.
    if (coklu_ && !gorulen_.insert(rowid_).second) continue;
    blob_ = komut_->blob(1);
    ++incelenen_;
    return true;
  }
}

Expected<bool> Imlec::ac() {
  const std::string k = kTablo(kol_);
  if (plan_.tur == Plan::Tur::tarama) {
    // A scan has a single statement; without this flag the drained scan would be opened again from
    // the start.
    if (bitti_) return false;
    bitti_ = true;
    return baslat("SELECT no, belge FROM " + k + " ORDER BY no", nullptr);
  }
  // Every plan that reaches this point must have its index set.
  const IndexYapisi& idx = *plan_.index;
  if (!plan_.idNoktalari.empty()) {
    if (sira_ >= plan_.idNoktalari.size()) return false;
    // sira_ counts upward in both directions: with three points and a descending plan, 0, 1, 2
    // select positions 2, 1, 0.
    std::size_t i = plan_.ters ? plan_.idNoktalari.size() - 1 - sira_ : sira_;
    ++sira_;
    auto kmt = b_.hazirla("SELECT no, belge FROM " + k + " WHERE id = ?1");
    if (!kmt) return std::move(kmt).error();
    komut_.emplace(std::move(*kmt));
    komut_->bagla(1, plan_.idNoktalari[i]);
    return true;
  }
  if (sira_ >= plan_.araliklar.size()) return false;
  const Aralik& a = plan_.araliklar[plan_.ters ? plan_.araliklar.size() - 1 - sira_ : sira_];
  ++sira_;
  // Index 0 is the id column of the collection table itself, so no join is needed.
  if (idx.no == 0) {
    std::string sql = "SELECT no, belge FROM " + k + " WHERE id >= ?1" + (a.ust ? " AND id < ?2" : "") +
                      " ORDER BY id" + (plan_.ters ? " DESC" : "");
    return baslat(sql, &a);
  }
  coklu_ = idx.coklu;
  tersGrup_ = plan_.ters;
  // The look-ahead state belongs to one range and must not leak into the next.
  tukendi_ = false;
  bekleyen_.reset();
  kosuda_ = false;
  const std::string i = iTablo(idx);
  if (plan_.ters) {
    tersAralik_ = &a;
    return baslat(tersSql(a.ust.has_value()), &a);
  }
  // SQLite keeps the left table of a CROSS JOIN as the outer loop, so the index range drives the
  // read and its key order is kept.
  return baslat("SELECT k.no, k.belge FROM " + i + " AS x CROSS JOIN " + k +
                    " AS k ON k.no = x.rid WHERE x.anahtar >= ?1" + (a.ust ? " AND x.anahtar < ?2" : "") +
                    " ORDER BY x.anahtar, x.rid",
                &a);
}

std::string Imlec::tersSql(bool ustVar) const {
  // The index entries alone (row number and key): the walk reads one entry
  // ahead to find runs of equal keys, and a document is read only once it
  // is the next to return.
  return "SELECT x.rid, x.anahtar FROM " + iTablo(*plan_.index) + " AS x WHERE x.anahtar >= ?1" +
         (ustVar ? " AND x.anahtar < ?2" : "") + " ORDER BY x.anahtar DESC, x.rid DESC";
}

Expected<bool> Imlec::baslat(const std::string& sql, const Aralik* a) {
  auto kmt = b_.hazirla(sql);
  if (!kmt) return std::move(kmt).error();
  komut_.emplace(std::move(*kmt));
  // The bound values must match the SQL text: ?2 exists there only when the range has an upper
  // end.
  if (a) {
    komut_->bagla(1, std::string_view(a->alt));
    if (a->ust) komut_->bagla(2, std::string_view(*a->ust));
  }
  return true;
}

Expected<bool> Imlec::satirOku(Satir& s) {
  // Reading ahead may reach the end while a row is still to be returned; SQLite would start a
  // finished statement over if it were stepped again.
  if (tukendi_) return false;
  auto r = komut_->adim();
  if (!r) return std::move(r).error();
  if (!*r) {
    tukendi_ = true;
    return false;
  }
  s.rid = komut_->tamsayi(0);
  s.anahtar.assign(komut_->blob(1));
  return true;
}

// Walks keys downward but returns equal keys by ascending row number. Entries (5, row 9), (5, row
// 4), (3, row 7) give rows 4, 9, 7: the first two form a run read through kosu_, then the walk
// reopens below key 5.
Expected<bool> Imlec::tersSonraki() {
  for (;;) {
    if (kosuda_) {
      auto r = kosu_->adim();
      if (!r) return std::move(r).error();
      if (*r) {
        rowid_ = kosu_->tamsayi(0);
        blob_ = kosu_->blob(1);
        ++incelenen_;
        return true;
      }
      // The run is over: the walk goes on below its key, from a fresh
      // statement rather than over the rest of the run's entries.
      kosuda_ = false;
      kosu_->sifirla();
      komut_.reset();
      auto kmt = b_.hazirla(tersSql(true));
      if (!kmt) return std::move(kmt).error();
      komut_.emplace(std::move(*kmt));
      komut_->bagla(1, std::string_view(tersAralik_->alt));
      komut_->bagla(2, std::string_view(kosuAnahtari_));
      tukendi_ = false;
      bekleyen_.reset();
    }
    Satir ilk;
    if (bekleyen_) {
      ilk = std::move(*bekleyen_);
      bekleyen_.reset();
    } else {
      auto r = satirOku(ilk);
      if (!r || !*r) return r;
    }
    Satir s;
    auto r = satirOku(s);
    if (!r) return std::move(r).error();
    if (*r && s.anahtar == ilk.anahtar) {
      // A run of equal keys: its documents by row number, read in one
      // ascending walk of that key.
      if (!kosu_) {
        auto k = b_.hazirla("SELECT k.no, k.belge FROM " + iTablo(*plan_.index) + " AS x CROSS JOIN " + kTablo(kol_) +
                            " AS k ON k.no = x.rid WHERE x.anahtar = ?1 ORDER BY x.rid");
        if (!k) return std::move(k).error();
        kosu_.emplace(std::move(*k));
      }
      // The key outlives the run, as it becomes the exclusive upper bound of the reopened walk.
      // The entry read ahead is dropped because the run's own statement returns it too.
      kosuAnahtari_ = std::move(ilk.anahtar);
      kosu_->sifirla();
      kosu_->bagla(1, std::string_view(kosuAnahtari_));
      kosuda_ = true;
      continue;
    }
    // The entry read ahead has a different key, so it starts the next step.
    if (*r) bekleyen_ = std::move(s);
    auto g = getir(ilk.rid);
    if (!g) return std::move(g).error();
    if (*g) return true;
  }
}

Expected<bool> Imlec::getir(std::int64_t rid) {
  if (!getir_) {
    auto g = b_.hazirla("SELECT belge FROM " + kTablo(kol_) + " WHERE no = ?1");
    if (!g) return std::move(g).error();
    getir_.emplace(std::move(*g));
  }
  // SQLite accepts new bindings only after a stepped statement is reset.
  getir_->sifirla();
  getir_->bagla(1, rid);
  auto g = getir_->adim();
  if (!g) return std::move(g).error();
  if (!*g) return false;  // cannot happen inside one snapshot
  rowid_ = rid;
  blob_ = getir_->blob(0);
  ++incelenen_;
  return true;
}

// A missing row gives an empty optional, not an error. The document is copied out because the
// statement ends with this call.
Expected<std::optional<std::string>> satirGetir(Baglanti& b, const KoleksiyonYapisi& kol, std::int64_t rowid) {
  auto kmt = b.hazirla("SELECT belge FROM " + kTablo(kol) + " WHERE no = ?1");
  if (!kmt) return std::move(kmt).error();
  kmt->bagla(1, rowid);
  auto s = kmt->adim();
  if (!s) return std::move(s).error();
  if (!*s) return std::optional<std::string>();
  return std::optional<std::string>(std::string(kmt->blob(0)));
}

}  // namespace depo::ic
