// A read-only snapshot of one database file: its catalog read once, its
// documents streamed as stored, inside one read transaction.

#include <filesystem>
#include <map>
#include <utility>

#include "depo/internal/anahtar.h"
#include "depo/internal/yedek_ortak.h"
#include "depo/yedek.h"
#include "norvel_map/bson.h"

namespace depo {

using namespace ic;

// What one snapshot holds: the file's path (used in error messages), the connection whose open
// read transaction fixes the state seen, and the catalog read by Ac. The methods here do not
// change the catalog after that, so it matches the documents as long as the transaction stays
// open.
struct AnlikGoruntu::Ic {
  std::string yol;
  SqlitePtr db;
  struct Kol {
    // Number of the collection's table: say, tara and bul query the table "k" followed by it, so
    // 12 means k12. The collection's name stays out of the SQL text.
    std::int64_t no = 0;
    std::vector<IndexBilgi> indexler;
  };
  std::map<std::string, Kol> koleksiyonlar;

  const Kol* kol(const std::string& ad) const {
    auto it = koleksiyonlar.find(ad);
    return it == koleksiyonlar.end() ? nullptr : &it->second;
  }
};

AnlikGoruntu::AnlikGoruntu(std::unique_ptr<Ic> ic) : ic_(std::move(ic)) {}

AnlikGoruntu::~AnlikGoruntu() {
  // Runs before ic_ is destroyed, so the connection is still open. A destructor has nobody to
  // report to, hence the discarded result. Until this point SQLite must keep the old pages the
  // snapshot reads, so a long-lived snapshot holds back the reuse of the write-ahead log.
  if (ic_ && ic_->db) (void)calistir(ic_->db.get(), ic_->yol, "COMMIT");
}

Expected<std::unique_ptr<AnlikGoruntu>> AnlikGoruntu::Ac(const std::string& dizin, const std::string& vt) {
  // The name becomes part of a path: it names a file of the directory, never another place.
  if (vt.empty() || vt.size() >= 64 || vt.find_first_of(std::string_view("/\\.\0", 4)) != std::string::npos) {
    // A name of 63 bytes passes, one of 64 does not. The view above is given its length, 4,
    // because it would otherwise end at the NUL that it also forbids.
    return DepoHata{DepoKod::gecersiz, 73, "Invalid database name: '" + vt + "'"};
  }
  auto ic = std::make_unique<Ic>();
  ic->yol = (std::filesystem::path(dizin) / (vt + ".sqlite")).string();
  std::error_code ec;
  // The error code overload turns a file system error into "not found" instead of an exception.
  if (!std::filesystem::is_regular_file(ic->yol, ec)) {
    return DepoHata{DepoKod::bulunamadi, 26, "no database file " + ic->yol};
  }
  auto db = saltOkunurAc(ic->yol);
  if (!db) return std::move(db).error();
  ic->db = std::move(*db);
  sqlite3* h = ic->db.get();
  // Begun before the version and the catalog are read, so that both belong to the same state as
  // the documents streamed later.
  auto g = anlikGoruntuBaslat(h, ic->yol);
  if (!g) return std::move(g).error();
  auto surum = depoSurumu(h, ic->yol);
  if (!surum) return std::move(surum).error();
  {
    auto s = hazirla(h, ic->yol, "SELECT ad, no FROM depo_koleksiyon");
    if (!s) return std::move(s).error();
    for (int rc; (rc = sqlite3_step(s->get())) != SQLITE_DONE;) {
      if (rc != SQLITE_ROW) return sqliteHatasiDosya(ic->yol, h, rc);
      ic->koleksiyonlar[reinterpret_cast<const char*>(sqlite3_column_text(s->get(), 0))].no =
          sqlite3_column_int64(s->get(), 1);
    }
  }
  // Older files have no kismi and sayimli columns, and naming them would make the query fail. NULL
  // and 0 take their places, so columns 5 and 6 can be read alike for both formats.
  const bool yeniSutunlar = *surum >= 2;
  auto s = hazirla(h, ic->yol,
                   yeniSutunlar ? "SELECT koleksiyon, ad, anahtarlar, tekil, ttl, kismi, sayimli FROM depo_index ORDER BY no"
                                : "SELECT koleksiyon, ad, anahtarlar, tekil, ttl, NULL, 0 FROM depo_index ORDER BY no");
  if (!s) return std::move(s).error();
  // The view points into SQLite's row buffer and lasts until the next step, so what is kept must
  // be copied or decoded first. SQLite gives a null pointer for an empty blob, which becomes an
  // empty view.
  auto blob = [&](int i) {
    const void* p = sqlite3_column_blob(s->get(), i);
    return std::string_view(static_cast<const char*>(p), p ? sqlite3_column_bytes(s->get(), i) : 0);
  };
  for (int rc; (rc = sqlite3_step(s->get())) != SQLITE_DONE;) {
    if (rc != SQLITE_ROW) return sqliteHatasiDosya(ic->yol, h, rc);
    auto kol = ic->koleksiyonlar.find(std::string(blob(0)));
    // An index row whose collection is not in the catalog is passed over, not reported.
    if (kol == ic->koleksiyonlar.end()) continue;
    IndexBilgi i;
    i.ad = std::string(blob(1));
    auto desen = norvel::BsonOku(blob(2));
    if (!desen) return DepoHata{DepoKod::ic, 1, ic->yol + ": index " + i.ad + " has a corrupt key pattern"};
    i.anahtarlar = std::move(*desen);
    i.tekil = sqlite3_column_int64(s->get(), 3) != 0;
    // SQLite reads NULL as 0, so the type is checked first: an index without a TTL must not look
    // like one that expires after 0 seconds.
    if (sqlite3_column_type(s->get(), 4) != SQLITE_NULL) i.ttlSaniye = sqlite3_column_int64(s->get(), 4);
    if (sqlite3_column_type(s->get(), 5) != SQLITE_NULL) {
      auto f = norvel::BsonOku(blob(5));
      if (!f) return DepoHata{DepoKod::ic, 1, ic->yol + ": index " + i.ad + " has a corrupt partial filter"};
      i.kismiFiltre = std::move(*f);
    }
    i.sayimli = sqlite3_column_int64(s->get(), 6) != 0;
    kol->second.indexler.push_back(std::move(i));
  }
  return std::unique_ptr<AnlikGoruntu>(new AnlikGoruntu(std::move(ic)));
}

std::vector<std::string> AnlikGoruntu::koleksiyonlar() const {
  std::vector<std::string> adlar;
  for (const auto& [ad, k] : ic_->koleksiyonlar) adlar.push_back(ad);
  return adlar;
}

std::vector<IndexBilgi> AnlikGoruntu::indexler(const std::string& kol) const {
  const auto* k = ic_->kol(kol);
  return k ? k->indexler : std::vector<IndexBilgi>{};
}

// Counts the rows within the snapshot, so later writes do not show. An unknown collection counts
// as 0, not as an error.
Expected<std::int64_t> AnlikGoruntu::say(const std::string& kol) {
  const auto* k = ic_->kol(kol);
  if (!k) return std::int64_t{0};
  auto s = hazirla(ic_->db.get(), ic_->yol, "SELECT count(*) FROM k" + std::to_string(k->no));
  if (!s) return std::move(s).error();
  int rc = sqlite3_step(s->get());
  if (rc != SQLITE_ROW) return sqliteHatasiDosya(ic_->yol, ic_->db.get(), rc);
  return sqlite3_column_int64(s->get(), 0);
}

// Hands the documents to f in row order, in groups of parti: 5 documents with parti 2 come as 2, 2
// and 1. A parti of 0 acts like 1. f may move the strings out, since the group is cleared
// afterwards; an error from f ends the scan and is returned.
Expected<Bos> AnlikGoruntu::tara(const std::string& kol, std::size_t parti,
                                 const std::function<Expected<Bos>(std::vector<std::string>&)>& f) {
  const auto* k = ic_->kol(kol);
  if (!k) return Bos{};
  auto s = hazirla(ic_->db.get(), ic_->yol, "SELECT belge FROM k" + std::to_string(k->no) + " ORDER BY no");
  if (!s) return std::move(s).error();
  std::vector<std::string> grup;
  for (;;) {
    int rc = sqlite3_step(s->get());
    if (rc == SQLITE_ROW) {
      const void* p = sqlite3_column_blob(s->get(), 0);
      grup.emplace_back(static_cast<const char*>(p), p ? sqlite3_column_bytes(s->get(), 0) : 0);
      if (grup.size() < parti) continue;
    } else if (rc != SQLITE_DONE) {
      return sqliteHatasiDosya(ic_->yol, ic_->db.get(), rc);
    }
    // Empty here when the collection has no rows or its count is a multiple of parti, so f is not
    // called with an empty group.
    if (!grup.empty()) {
      auto r = f(grup);
      if (!r) return r;
      grup.clear();
    }
    if (rc == SQLITE_DONE) return Bos{};
  }
}

// Results follow the order of idler, with missing ids left out and repeated ones repeated: for 7,
// 9, 7 without a document 9, the result is document 7 twice. Positions therefore do not line up
// with the ids asked for.
Expected<std::vector<std::string>> AnlikGoruntu::bul(const std::string& kol, const std::vector<NorvelDeger>& idler) {
  std::vector<std::string> sonuc;
  const auto* k = ic_->kol(kol);
  if (!k) return sonuc;
  auto s = hazirla(ic_->db.get(), ic_->yol, "SELECT belge FROM k" + std::to_string(k->no) + " WHERE id = ?1");
  if (!s) return std::move(s).error();
  for (const auto& id : idler) {
    const std::string a = anahtar(id);
    // SQLite refuses to bind to a statement that has been stepped and not reset.
    sqlite3_reset(s->get());
    // SQLITE_STATIC means the key is not copied: `a` must stay alive and unchanged through the
    // step and the reading of its row.
    sqlite3_bind_blob64(s->get(), 1, a.data(), a.size(), SQLITE_STATIC);
    int rc = sqlite3_step(s->get());
    if (rc == SQLITE_ROW) {
      const void* p = sqlite3_column_blob(s->get(), 0);
      sonuc.emplace_back(static_cast<const char*>(p), p ? sqlite3_column_bytes(s->get(), 0) : 0);
    } else if (rc != SQLITE_DONE) {
      return sqliteHatasiDosya(ic_->yol, ic_->db.get(), rc);
    }
  }
  sqlite3_reset(s->get());
  return sonuc;
}

}  // namespace depo
