#pragma once
// Accumulators of $group, $bucket and $sortByCount, and the grouping engine
// they share.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "depo/ifade/internal/ifade_ic.h"

namespace depo::toplama {

class Birikim {
 public:
  virtual ~Birikim() = default;
  // Takes one document's value; returns the change in bytes the
  // accumulator holds.
  virtual std::int64_t ekle(const Deger& d) = 0;
  virtual NorvelDeger sonuc() const = 0;
};

using BirikimFabrikasi = std::unique_ptr<Birikim> (*)();

struct BirikimTanimi {
  std::string alan;
  BirikimFabrikasi fabrika = nullptr;
  DugumPtr ifade;
};

// {alan: {$sum: <expr>}} and the other accumulators; refuses unknown ones
// ("unknown group operator '$x'", code 15952).
Expected<BirikimTanimi> birikimDerle(const std::string& alan, const NorvelDeger& tanim, Kapsam& kapsam);

// An output field name of $group/$bucket: not empty, no '.', no leading '$'.
Expected<Bos> ciktiAlaniDogrula(const std::string& alan);

// MongoDB's order as a strict weak ordering, for ordered containers.
struct DegerKucuk {
  bool operator()(const NorvelDeger& a, const NorvelDeger& b) const noexcept;
};

// Groups documents by a key with MongoDB's equality (1, 1L and 1.0 are one
// group), keeping groups in order of first appearance, and counts the
// memory held against kBloklayanAsamaSiniri. The keys sit in an ordered map
// rather than a hash table: grouping costs O(log n) comparisons per document
// whatever the keys are, so stored data cannot be shaped to make it slow.
class Gruplayici {
 public:
  Gruplayici(std::shared_ptr<const std::vector<BirikimTanimi>> tanimlar, std::string asamaAdi);

  // Adds the document that `b` evaluates to the group of `anahtar`.
  Expected<Bos> ekle(NorvelDeger anahtar, Baglam& b);
  // The same in three steps, for a caller that has the values already: the
  // group of `anahtar` (made, and its memory counted, when new); one value
  // for accumulator `i` of group `grup`; then the memory check that ends
  // each document.
  std::size_t grupAl(NorvelDeger anahtar);
  void degerEkle(std::size_t grup, std::size_t i, const Deger& d) {
    bellek_ += gruplar_[grup].birikimler[i]->ekle(d);
  }
  Expected<Bos> sinirDenetle() const;
  // The documents {_id: key, <fields>...}, in order of first appearance.
  std::vector<NorvelMap> belgeler();
  std::int64_t bellek() const noexcept { return bellek_; }
  std::size_t grupSayisi() const noexcept { return gruplar_.size(); }

 private:
  struct Grup {
    const NorvelDeger* anahtar;  // the key in dizin_
    std::vector<std::unique_ptr<Birikim>> birikimler;
  };
  std::shared_ptr<const std::vector<BirikimTanimi>> tanimlar_;
  std::string asamaAdi_;
  std::vector<Grup> gruplar_;
  std::map<NorvelDeger, std::size_t, DegerKucuk> dizin_;
  std::int64_t bellek_ = 0;
};

// Code 292, "Exceeded memory limit for $group, but didn't allow external
// sort. Pass allowDiskUse:true to opt in."
DepoHata bellekHatasi(std::string_view asamaAdi);

}  // namespace depo::toplama
