#pragma once
// Ownership of libmongoc's C handles: each is destroyed once, on every path
// out. Header-only, for the libmongoc driver and the tools that speak to
// MongoDB through libmongoc themselves; it names libmongoc types, so it is
// included only where libmongoc is linked.

#include <mongoc/mongoc.h>

#include <memory>

namespace norvel_mongo::surucu_mongoc {

template <auto Serbest>
struct CSil {
  template <class T>
  void operator()(T* p) const noexcept {
    Serbest(p);
  }
};
using MongoUriPtr = std::unique_ptr<mongoc_uri_t, CSil<mongoc_uri_destroy>>;
using MongoHavuzPtr = std::unique_ptr<mongoc_client_pool_t, CSil<mongoc_client_pool_destroy>>;
using MongoIstemciPtr = std::unique_ptr<mongoc_client_t, CSil<mongoc_client_destroy>>;
using MongoKolPtr = std::unique_ptr<mongoc_collection_t, CSil<mongoc_collection_destroy>>;
using MongoVtPtr = std::unique_ptr<mongoc_database_t, CSil<mongoc_database_destroy>>;
using MongoImlecPtr = std::unique_ptr<mongoc_cursor_t, CSil<mongoc_cursor_destroy>>;

}  // namespace norvel_mongo::surucu_mongoc
