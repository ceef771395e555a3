#pragma once
// The cursor over a plan's candidates, and one row read by its number.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "depo/depo.h"
#include "depo/internal/katalog.h"
#include "depo/internal/ortak.h"
#include "depo/internal/plan.h"
#include "depo/internal/sqlite.h"

namespace depo::ic {

// ---------------------------------------------------------------- the cursor

// Walks a plan and yields candidate documents (row number and stored bytes)
// in plan order. A multikey index can hold one document under several keys;
// it is yielded once.
class Imlec {
 public:
  Imlec(Baglanti& b, const KoleksiyonYapisi& kol, const Plan& plan) : b_(b), kol_(kol), plan_(plan) {}

  Expected<bool> sonraki() {
    for (;;) {
      if (plan_.tur == Plan::Tur::bos) return false;
      if (!grup_.empty()) {
        const std::int64_t rid = grup_.back();
        grup_.pop_back();
        auto g = getir(rid);
        if (!g) return std::move(g).error();
        if (*g) return true;
        continue;
      }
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
      if (coklu_ && !gorulen_.insert(rowid_).second) continue;
      blob_ = komut_->blob(1);
      ++incelenen_;
      return true;
    }
  }

  std::int64_t rowid() const noexcept { return rowid_; }
  std::string_view blob() const noexcept { return blob_; }
  std::int64_t incelenen() const noexcept { return incelenen_; }

 private:
  // Opens the statement of the next range; false when none is left.
  Expected<bool> ac() {
    const std::string k = kTablo(kol_);
    if (plan_.tur == Plan::Tur::tarama) {
      if (bitti_) return false;
      bitti_ = true;
      return baslat("SELECT no, belge FROM " + k + " ORDER BY no", nullptr);
    }
    const IndexYapisi& idx = *plan_.index;
    if (!plan_.idNoktalari.empty()) {
      if (sira_ >= plan_.idNoktalari.size()) return false;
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
    if (idx.no == 0) {
      std::string sql = "SELECT no, belge FROM " + k + " WHERE id >= ?1" + (a.ust ? " AND id < ?2" : "") +
                        " ORDER BY id" + (plan_.ters ? " DESC" : "");
      return baslat(sql, &a);
    }
    coklu_ = idx.coklu;
    tersGrup_ = plan_.ters;
    tukendi_ = false;
    bekleyen_.reset();
    const std::string i = iTablo(idx);
    return baslat(std::string("SELECT k.no, k.belge") + (plan_.ters ? ", x.anahtar" : "") + " FROM " + i +
                      " AS x CROSS JOIN " + k +
                      " AS k ON k.no = x.rid WHERE x.anahtar >= ?1" + (a.ust ? " AND x.anahtar < ?2" : "") +
                      (plan_.ters ? " ORDER BY x.anahtar DESC, x.rid DESC" : " ORDER BY x.anahtar, x.rid"),
                  &a);
  }

  Expected<bool> baslat(const std::string& sql, const Aralik* a) {
    auto kmt = b_.hazirla(sql);
    if (!kmt) return std::move(kmt).error();
    komut_.emplace(std::move(*kmt));
    if (a) {
      komut_->bagla(1, std::string_view(a->alt));
      if (a->ust) komut_->bagla(2, std::string_view(*a->ust));
    }
    return true;
  }

  struct Satir {
    std::string anahtar;
    std::int64_t rid = 0;
    std::string blob;
  };

  Expected<bool> satirOku(Satir& s) {
    if (tukendi_) return false;
    auto r = komut_->adim();
    if (!r) return std::move(r).error();
    if (!*r) {
      tukendi_ = true;
      return false;
    }
    s.rid = komut_->tamsayi(0);
    s.blob.assign(komut_->blob(1));
    s.anahtar.assign(komut_->blob(2));
    return true;
  }

  // A descending walk reads the index backwards, which reverses the row
  // order of equal keys too; ties must still come in insertion order. Each
  // run of equal keys is read ahead: a single row (the usual case) is
  // returned at once, a longer run is returned by row number from the
  // bottom up, fetching each document again. Only the numbers of one run
  // are held.
  Expected<bool> tersSonraki() {
    Satir ilk;
    if (bekleyen_) {
      ilk = std::move(*bekleyen_);
      bekleyen_.reset();
    } else {
      auto r = satirOku(ilk);
      if (!r || !*r) return r;
    }
    for (;;) {
      Satir s;
      auto r = satirOku(s);
      if (!r) return std::move(r).error();
      if (!*r) break;
      if (s.anahtar != ilk.anahtar) {
        bekleyen_ = std::move(s);
        break;
      }
      if (grup_.empty()) grup_.push_back(ilk.rid);
      grup_.push_back(s.rid);
    }
    if (!grup_.empty()) {
      const std::int64_t rid = grup_.back();  // the smallest row number of the run
      grup_.pop_back();
      auto g = getir(rid);
      if (!g) return std::move(g).error();
      return *g ? true : tersSonraki();
    }
    rowid_ = ilk.rid;
    tekBlob_ = std::move(ilk.blob);
    blob_ = tekBlob_;
    ++incelenen_;
    return true;
  }

  Expected<bool> getir(std::int64_t rid) {
    if (!getir_) {
      auto g = b_.hazirla("SELECT belge FROM " + kTablo(kol_) + " WHERE no = ?1");
      if (!g) return std::move(g).error();
      getir_.emplace(std::move(*g));
    }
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

  Baglanti& b_;
  const KoleksiyonYapisi& kol_;
  const Plan& plan_;
  std::optional<Komut> getir_;  // declared before komut_: outlives it
  std::optional<Komut> komut_;
  std::size_t sira_ = 0;
  bool bitti_ = false;
  bool coklu_ = false;
  bool tersGrup_ = false;
  bool tukendi_ = false;
  std::optional<Satir> bekleyen_;
  std::vector<std::int64_t> grup_;  // a run of equal keys, the next to return at the back
  std::string tekBlob_;
  std::unordered_set<std::int64_t> gorulen_;
  std::int64_t rowid_ = 0;
  std::string_view blob_;
  std::int64_t incelenen_ = 0;
};

Expected<std::optional<std::string>> satirGetir(Baglanti& b, const KoleksiyonYapisi& kol, std::int64_t rowid);

}  // namespace depo::ic
