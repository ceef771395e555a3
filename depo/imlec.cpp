// The cursor over a plan's candidates, and one stored row read by its number.

#include "depo/internal/imlec.h"

#include <utility>

#include "depo/internal/katalog.h"
#include "depo/internal/ortak.h"
#include "depo/internal/plan.h"
#include "depo/internal/sqlite.h"
#include "depo/sure.h"

namespace depo::ic {

Expected<bool> Imlec::sonraki() {
  for (;;) {
    if (auto h = sureKontrol()) return std::move(*h);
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

Expected<bool> Imlec::ac() {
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

Expected<bool> Imlec::baslat(const std::string& sql, const Aralik* a) {
  auto kmt = b_.hazirla(sql);
  if (!kmt) return std::move(kmt).error();
  komut_.emplace(std::move(*kmt));
  if (a) {
    komut_->bagla(1, std::string_view(a->alt));
    if (a->ust) komut_->bagla(2, std::string_view(*a->ust));
  }
  return true;
}

Expected<bool> Imlec::satirOku(Satir& s) {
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

Expected<bool> Imlec::tersSonraki() {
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

Expected<bool> Imlec::getir(std::int64_t rid) {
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
