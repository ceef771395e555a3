#pragma once
// Reading a libmongoc cursor into the collection interface's partial-read
// result. Inside this module (and its tests) only: it names libmongoc types.

#include <mongoc/mongoc.h>

#include <cstddef>
#include <cstdint>

#include "sistem/norvel_mongo/koleksiyon.h"

namespace norvel_mongo::surucu_mongoc {

// Reads `imlec` to its end. An error when the query itself failed (its first
// batch never came back); otherwise the documents read, with the failure that
// stopped the reading afterwards (a getMore refused, a document that does not
// decode) in `yarida`.
// Past `azamiBayt` of documents (as they take in memory) the read stops with
// the embedded store's error for an oversized result (code 16389).
Expected<KismiOkuma> ImlecOkuKismi(mongoc_cursor_t* imlec, std::size_t azamiBayt = SIZE_MAX);
// ImlecOkuKismi keeping each document as its bytes (after the same checks,
// failing with the same text), without a bound: for finds.
Expected<HamOkuma> ImlecOkuHam(mongoc_cursor_t* imlec);

}  // namespace norvel_mongo::surucu_mongoc
