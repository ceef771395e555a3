#pragma once
// What the backup and the check share: read-only connections on a store's
// files, outside the core that serves them.

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "depo/sozluk/hata.h"
#include "depo/internal/sqlite.h"

namespace depo::ic {

DepoHata dosyaHatasi(const std::string& ne, const std::string& yol, int hataNo);
DepoHata sqliteHatasiDosya(const std::string& yol, sqlite3* db, int rc);
// Read-only, never creating the file.
Expected<SqlitePtr> saltOkunurAc(const std::string& yol);
Expected<Bos> calistir(sqlite3* db, const std::string& yol, const char* sql);
Expected<StmtPtr> hazirla(sqlite3* db, const std::string& yol, const std::string& sql);
// BEGIN and a first read: the connection keeps this snapshot until COMMIT.
Expected<Bos> anlikGoruntuBaslat(sqlite3* db, const std::string& yol);
// The store's file format version; fails for a file that is not a store's.
Expected<std::int64_t> depoSurumu(sqlite3* db, const std::string& yol);

}  // namespace depo::ic
