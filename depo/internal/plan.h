#pragma once
// Query planning: which index narrows a filter, over which key ranges, and
// whether the index order already is the requested sort. The plan only ever
// narrows: every candidate it yields is checked again with the whole filter,
// so a plan may return more than matches but never miss a match.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "depo/internal/katalog.h"
#include "norvel_map/norvel_map.h"

namespace depo::ic {

struct SiraAnahtari {
  std::string yol;
  bool azalan = false;
};

// [alt, ust) over key bytes; no upper end when ust is empty.
struct Aralik {
  std::string alt;
  std::optional<std::string> ust;
};

struct Plan {
  enum class Tur {
    bos,     // provably nothing matches
    tarama,  // the whole collection in natural (insertion) order
    index,   // the key ranges of one index (of _id_ when index->no == 0)
  };
  Tur tur = Tur::tarama;
  const IndexYapisi* index = nullptr;
  std::vector<Aralik> araliklar;  // ascending and disjoint
  bool ters = false;              // walk the ranges from the top
  bool siraliIndexten = false;    // the walk order is the requested sort
  // Every range is one exact _id key: looked up with '=' instead of a range.
  std::vector<std::string> idNoktalari;

  // "COLLSCAN", "IXSCAN <index>" or "EOF", with " SORT" when the result must
  // still be sorted in memory.
  std::string ad(bool siralamaVar) const;
};

// `filtre` must already have compiled (Eslestirici) so that its operators are
// known to be valid.
Plan planla(const KoleksiyonYapisi& kol, const norvel::NorvelMap& filtre,
            const std::vector<SiraAnahtari>& siralama);

// The key ranges of one given index that hold every match of `filtre`: the
// whole index when the filter does not narrow it; empty when provably
// nothing matches.
std::vector<Aralik> indexAraliklari(const IndexYapisi& index, const norvel::NorvelMap& filtre);

// The TTL pass: the entries of a single-field index whose date is before
// `sinirMs`.
Plan tarihOncesiPlani(const IndexYapisi& index, std::int64_t sinirMs);

}  // namespace depo::ic
