#pragma once
// An index as a caller asks for it, the same for the embedded store and for
// a MongoDB server.

#include <cstdint>
#include <optional>
#include <string>

#include "norvel_map/norvel_map.h"

namespace depo {

struct IndexTanim {
  norvel::NorvelMap anahtarlar;           // {path: 1 | -1, ...} in key order
  std::string ad;                         // empty: MongoDB's default name (a_1_b_-1)
  bool tekil = false;                     // unique
  std::optional<std::int64_t> ttlSaniye;  // expireAfterSeconds (single date field)
  // partialFilterExpression: only the documents it matches are indexed (and
  // held unique). Such an index only constrains; queries never use it.
  std::optional<norvel::NorvelMap> kismiFiltre = std::nullopt;
  // The embedded store's own option (a MongoDB server is given the plain
  // index): the index also keeps how many documents hold each distinct key,
  // so that counts and groups on its fields cost the number of distinct
  // keys, not of documents. It does not make the index another index:
  // asking for it on an existing index with the same keys adds the counts
  // to that index.
  bool sayimli = false;
};

}  // namespace depo
