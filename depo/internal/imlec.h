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
#include "depo/internal/plan.h"
#include "depo/internal/sqlite.h"

namespace depo::ic {

// Walks a plan and yields candidate documents (row number and stored bytes)
// in plan order. A multikey index can hold one document under several keys;
// it is yielded once.
class Imlec {
 public:
  Imlec(Baglanti& b, const KoleksiyonYapisi& kol, const Plan& plan) : b_(b), kol_(kol), plan_(plan) {}

  Expected<bool> sonraki();

  std::int64_t rowid() const noexcept { return rowid_; }
  std::string_view blob() const noexcept { return blob_; }
  std::int64_t incelenen() const noexcept { return incelenen_; }

 private:
  // Opens the statement of the next range; false when none is left.
  Expected<bool> ac();

  Expected<bool> baslat(const std::string& sql, const Aralik* a);

  // An index entry of a descending walk.
  struct Satir {
    std::string anahtar;
    std::int64_t rid = 0;
  };

  Expected<bool> satirOku(Satir& s);

  // The statement of a descending walk, with or without an upper bound.
  std::string tersSql(bool ustVar) const;

  // A descending walk reads the index backwards, which reverses the row
  // order of equal keys too; ties must still come in insertion order. The
  // walk reads index entries only, one ahead: a key held by a single entry
  // (the usual case) gives its document at once; a longer run of one key is
  // read by a walk of its own in row order, and the backward walk then goes
  // on below that key. Only two entries are held at a time.
  Expected<bool> tersSonraki();

  Expected<bool> getir(std::int64_t rid);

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
  const Aralik* tersAralik_ = nullptr;  // the range of the descending walk
  std::optional<Komut> kosu_;           // a run of equal keys, in row order
  std::string kosuAnahtari_;
  bool kosuda_ = false;
  std::unordered_set<std::int64_t> gorulen_;
  std::int64_t rowid_ = 0;
  std::string_view blob_;
  std::int64_t incelenen_ = 0;
};

Expected<std::optional<std::string>> satirGetir(Baglanti& b, const KoleksiyonYapisi& kol, std::int64_t rowid);

}  // namespace depo::ic
