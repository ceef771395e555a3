#pragma once
// The catalog as the engine keeps it in memory: which collections exist,
// which table holds each, and their indexes. An immutable snapshot is shared
// by the operations that run on it; a change builds a new one.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "depo/internal/anahtar.h"
#include "depo/sorgu/eslestirici.h"
#include "norvel_map/norvel_map.h"

namespace depo::ic {

struct IndexYapisi {
  std::string ad;
  norvel::NorvelMap anahtarlar;  // as given at creation, for listIndexes
  std::vector<IndexAlani> alanlar;
  bool tekil = false;
  std::optional<std::int64_t> ttlSaniye;
  std::int64_t no = 0;  // its table is i<no>; 0 for _id_, which is the collection's id column
  bool coklu = false;   // some document put several keys into it (multikey)
  // A partial index (partialFilterExpression) holds only the documents its
  // filter matches; the planner never chooses it for a query.
  std::optional<norvel::NorvelMap> kismiFiltre;
  std::optional<Eslestirici> kismiEslestirici;
  bool sayimli = false; // keeps the number of entries per distinct key (table s<no>)
};

struct KoleksiyonYapisi {
  std::string ad;
  std::int64_t no = 0;                 // its table is k<no>
  std::vector<IndexYapisi> indexler;   // secondary indexes in creation order; _id_ is implied
};

struct Katalog {
  std::int64_t nesil = 0;  // bumped by every change, stored beside the catalog
  std::map<std::string, KoleksiyonYapisi, std::less<>> koleksiyonlar;
};

// The implied _id_ index, for planning and listing.
const IndexYapisi& idIndexi();

}  // namespace depo::ic
