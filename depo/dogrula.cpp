// The check of a store directory: SQLite's integrity, the catalog, and every
// document and index entry against each other, each file inside one
// read-only snapshot. Keys are recomputed with the store's own key code, so
// an entry the writers would have made differently is found.

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <utility>

#include "depo/internal/anahtar.h"
#include "depo/internal/ortak.h"
#include "depo/internal/yedek_ortak.h"
#include "depo/sorgu/eslestirici.h"
#include "depo/yedek.h"
#include "norvel_map/bson.h"

namespace depo {

namespace fs = std::filesystem;
using namespace ic;

namespace {

// Problems listed at most; beyond, only counted (a badly broken file would
// otherwise print one line per document).
constexpr std::size_t kAzamiSorun = 200;

// One row of depo_index together with what the check learns about it. The entry table is named "i"
// plus no, the count table "s" plus no, so the number ties the catalog row to its tables.
struct Index {
  std::string ad;
  std::int64_t no = 0;
  // These are the catalog's claims. coklu is later held against what the documents really give,
  // and sayimli decides whether the count table must exist and agree.
  bool tekil = false, coklu = false, sayimli = false;
  std::vector<IndexAlani> alanlar;
  // Empty means the index takes every document. Otherwise only matching documents owe it entries.
  std::optional<Eslestirici> kismi;
  bool kullanilir = false;  // its definition is sound, so its entries can be checked
  std::int64_t bulunan = 0; // entries the documents give that are present
};

// A collection and its indexes as the catalog names them. When tabloVar is false there are no rows
// to read, so belgeler() returns at once for it.
struct Koleksiyon {
  std::string ad;
  std::int64_t no = 0;
  bool tabloVar = false;
  std::vector<Index> indexler;
};

// Checks one database file. Each file gets its own object, while the result, the progress callback
// and the byte counter are references owned by the caller, so findings and counts add up over the
// files and the caller's objects must outlive this one.
class Denetci {
 public:
  Denetci(std::string yol, DogrulamaSonucu& sonuc, const Ilerleme& ilerleme, std::int64_t& yapilan,
          std::int64_t toplam)
      : yol_(std::move(yol)), sonuc_(sonuc), ilerleme_(ilerleme), yapilan_(yapilan), toplam_(toplam) {}

  // An error is returned only when the file can't be opened or its snapshot can't be started.
  // Whatever is found after that goes into the result through sorun(), and the call still
  // succeeds, so the caller goes on to the next file.
  Expected<Bos> calis() {
    auto db = saltOkunurAc(yol_);
    if (!db) return std::move(db).error();
    // db_ only borrows the connection that the local db owns. The methods below may use it while
    // this call runs, not afterwards.
    db_ = db->get();
    auto g = anlikGoruntuBaslat(db_, yol_);
    if (!g) return g;
    butunluk();
    auto surum = depoSurumu(db_, yol_);
    if (!surum) {
      sorun(surum.error().mesaj);
      return Bos{};
    }
    // The queries that follow assume a known table layout, so a version outside the range ends the
    // check of this file with one finding instead of a run of failed statements.
    if (*surum < kEnEskiSurum || *surum > kDosyaSurumu) {
      sorun("format version " + std::to_string(*surum) + " is not one this program reads");
      return Bos{};
    }
    // This fills koleksiyonlar_, which the loop over belgeler() needs. The loop takes references
    // because belgeler() updates the counters and flags of the indexes.
    katalog(*surum);
    for (auto& k : koleksiyonlar_) belgeler(k);
    (void)calistir(db_, yol_, "COMMIT");
    return Bos{};
  }

 private:
  // The cap applies to the whole run, since sonuc_ is shared between files: with 250 problems in
  // all, 200 are listed and atlananSorun becomes 50. The file name in front tells them apart.
  void sorun(const std::string& metin) {
    if (sonuc_.sorunlar.size() < kAzamiSorun) {
      sonuc_.sorunlar.push_back(fs::path(yol_).filename().string() + ": " + metin);
    } else {
      ++sonuc_.atlananSorun;
    }
  }

  // A statement that can't be prepared, for example because a table or column is absent, becomes a
  // finding. Callers see an empty optional and leave out just the part that needed it.
  std::optional<StmtPtr> sorgu(const std::string& sql) {
    auto s = hazirla(db_, yol_, sql);
    if (!s) {
      sorun(s.error().mesaj);
      return std::nullopt;
    }
    return std::move(*s);
  }

  // Steps a statement; false at the end or on a failure (reported).
  bool satir(sqlite3_stmt* s) {
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) sorun(sqliteHatasiDosya(yol_, db_, rc).mesaj);
    return false;
  }

  // Reads the column as raw bytes with its length, so zero bytes inside keys and BSON survive.
  // NULL and zero-length values both give an empty string. The copy matters because SQLite's
  // pointer is valid only until the next step, reset or conversion of the column.
  static std::string metin(sqlite3_stmt* s, int i) {
    const void* p = sqlite3_column_blob(s, i);
    return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(s, i)))
             : std::string();
  }

  // SQLite answers with the single row "ok" or with one row per fault, here at most 100. The later
  // checks run in either case.
  void butunluk() {
    auto s = sorgu("PRAGMA integrity_check(100)");
    if (!s) return;
    while (satir(s->get())) {
      std::string m = metin(s->get(), 0);
      if (m != "ok") sorun("SQLite integrity: " + m);
    }
  }

  bool tabloVar(const std::string& ad) { return tablolar_.count(ad) > 0; }

  // Reads the table names first, since the checks of collections and indexes ask tabloVar() about
  // them. Collections come before indexes, because each index is attached to its collection by
  // name.
  void katalog(std::int64_t surum) {
    if (auto s = sorgu("SELECT name FROM sqlite_schema WHERE type = 'table'")) {
      while (satir(s->get())) tablolar_.insert(metin(s->get(), 0));
    }
    // Stays -1 when the counter can't be read, and the comparisons with table numbers are then
    // skipped, so a lost counter is reported once and not again for each table.
    std::int64_t sayac = -1;
    if (auto s = sorgu("SELECT anahtar, deger FROM depo_meta")) {
      std::set<std::string> gorulen;
      while (satir(s->get())) {
        gorulen.insert(metin(s->get(), 0));
        if (metin(s->get(), 0) == "sayac") sayac = sqlite3_column_int64(s->get(), 1);
      }
      for (const char* k : {"nesil", "sayac"})
        if (!gorulen.count(k)) sorun(std::string("the catalog has no '") + k + "' entry");
    }
    // Collects the tables the catalog accounts for. What is left in tablolar_ at the end and has a
    // store table's name is an orphan.
    std::set<std::string> kullanilan{"depo_meta", "depo_koleksiyon", "depo_index"};
    // Maps a collection name to its position in koleksiyonlar_. A position stays right while the
    // vector grows, where a pointer would not.
    std::map<std::string, std::size_t> sira;
    if (auto s = sorgu("SELECT ad, no FROM depo_koleksiyon ORDER BY ad")) {
      while (satir(s->get())) {
        Koleksiyon k;
        k.ad = metin(s->get(), 0);
        k.no = sqlite3_column_int64(s->get(), 1);
        const std::string t = "k" + std::to_string(k.no);
        k.tabloVar = tabloVar(t);
        if (!k.tabloVar) sorun("collection " + k.ad + ": its table " + t + " is missing");
        // A number equal to the counter is fine: with the counter at 7, table k7 passes and k8 is
        // reported.
        if (sayac >= 0 && k.no > sayac) sorun("collection " + k.ad + ": table number above the counter");
        kullanilan.insert(t);
        sira[k.ad] = koleksiyonlar_.size();
        koleksiyonlar_.push_back(std::move(k));
      }
    }
    // Files of version 1 have no partial or counted indexes (the columns
    // came with version 2).
    auto s = sorgu(surum >= 2
                       ? "SELECT koleksiyon, ad, anahtarlar, tekil, no, coklu, kismi, sayimli FROM depo_index ORDER BY no"
                       : "SELECT koleksiyon, ad, anahtarlar, tekil, no, coklu, NULL, 0 FROM depo_index ORDER BY no");
    if (!s) return;
    while (satir(s->get())) {
      const std::string kolAd = metin(s->get(), 0);
      Index i;
      i.ad = metin(s->get(), 1);
      i.tekil = sqlite3_column_int64(s->get(), 3) != 0;
      i.no = sqlite3_column_int64(s->get(), 4);
      i.coklu = sqlite3_column_int64(s->get(), 5) != 0;
      i.sayimli = sqlite3_column_int64(s->get(), 7) != 0;
      const std::string ne = "collection " + kolAd + ", index " + i.ad + ": ";
      const std::string it = "i" + std::to_string(i.no), st = "s" + std::to_string(i.no);
      // Noted before any of the exits below, so an index with a broken catalog row does not also
      // have its tables reported as orphans.
      kullanilan.insert(it);
      if (i.sayimli) kullanilan.insert(st);
      auto kol = sira.find(kolAd);
      if (kol == sira.end()) {
        sorun(ne + "the collection is not in the catalog");
        continue;
      }
      // Gathers the verdict without stopping, so one pass reports a bad pattern, a bad filter and
      // a missing table of the same index together.
      bool saglam = true;
      auto desen = norvel::BsonOku(metin(s->get(), 2));
      if (!desen) {
        sorun(ne + "its key pattern does not decode");
        saglam = false;
      } else if (auto alanlar = indexAlanlari(*desen); !alanlar) {
        sorun(ne + "its key pattern is invalid: " + alanlar.error().mesaj);
        saglam = false;
      } else {
        i.alanlar = std::move(*alanlar);
      }
      if (sqlite3_column_type(s->get(), 6) != SQLITE_NULL) {
        auto f = norvel::BsonOku(metin(s->get(), 6));
        // The empty DepoHata only gives the decoding failure the same type as a compile failure,
        // so a single test covers both.
        auto e = f ? Eslestirici::Derle(*f) : Expected<Eslestirici>(DepoHata{});
        if (!e) {
          sorun(ne + "its partial filter does not decode or compile");
          saglam = false;
        } else {
          i.kismi = std::move(*e);
        }
      }
      if (!tabloVar(it)) {
        sorun(ne + "its table " + it + " is missing");
        saglam = false;
      }
      if (i.sayimli && !tabloVar(st)) {
        sorun(ne + "its count table " + st + " is missing");
        saglam = false;
      }
      if (sayac >= 0 && i.no > sayac) sorun(ne + "table number above the counter");
      // An unsound index is still stored, but belgeler() passes over it: without a valid pattern,
      // filter and table there is nothing to compare. A number above the counter does not make it
      // unsound.
      i.kullanilir = saglam;
      koleksiyonlar_[kol->second].indexler.push_back(std::move(i));
    }
    // regex_match needs the whole name to fit, so k12 counts as a store table while k12a and
    // depo_meta do not.
    static const std::regex kDepoTablosu("[kis][0-9]+");
    for (const auto& t : tablolar_) {
      if (!kullanilan.count(t) && std::regex_match(t, kDepoTablosu)) sorun("table " + t + " is not in the catalog");
    }
    sonuc_.koleksiyon += static_cast<std::int64_t>(koleksiyonlar_.size());
  }

  // The keys a document gives an index, as the writers compute them.
  static Expected<AnahtarKumesi> anahtarlari(const NorvelMap& belge, const Index& i) {
    // A document outside the partial filter owes no keys, which also means that an entry pointing
    // to it is reported as one too many.
    if (i.kismi && !i.kismi->eslesir(belge)) return AnahtarKumesi{};
    return indexAnahtarlari(belge, i.alanlar);
  }

  // Walks the documents once, computes the keys each one owes and looks them up in the index
  // tables. The reverse direction, entries without a document, follows after the walk because it
  // relies on the finished bulunan counts.
  void belgeler(Koleksiyon& k) {
    if (!k.tabloVar) return;
    const std::string kt = "k" + std::to_string(k.no);
    // One lookup statement per index, prepared once and reused for each document. Unusable indexes
    // get an empty slot so that var[n] always belongs to indexler[n].
    std::vector<std::optional<StmtPtr>> var;
    for (auto& i : k.indexler) {
      var.push_back(i.kullanilir ? sorgu("SELECT 1 FROM i" + std::to_string(i.no) + " WHERE anahtar = ?1 AND rid = ?2")
                                 : std::nullopt);
      // Also covers a lookup that failed to prepare. The loops below dereference var[n] whenever
      // kullanilir is true, so the two must agree.
      if (!var.back()) i.kullanilir = false;
    }
    auto s = sorgu("SELECT no, id, belge FROM " + kt + " ORDER BY no");
    if (!s) return;
    std::vector<bool> cokluGerekli(k.indexler.size(), false);
    while (satir(s->get())) {
      const std::int64_t rid = sqlite3_column_int64(s->get(), 0);
      const std::string idSutunu = metin(s->get(), 1);
      const int uzunluk = sqlite3_column_bytes(s->get(), 2);
      ++sonuc_.belge;
      // Progress adds up document bytes while the total is made of file sizes, so it need not end
      // exactly at the total.
      yapilan_ += uzunluk;
      // belge counts across files: with two files of 3000 documents each, the first call comes at
      // the 1096th document of the second file.
      if (ilerleme_ && sonuc_.belge % 4096 == 0) ilerleme_(yapilan_, toplam_);
      const std::string ne = "collection " + k.ad + ", document row " + std::to_string(rid) + ": ";
      auto belge = coz(metin(s->get(), 2));
      if (!belge) {
        sorun(ne + "does not decode (" + belge.error().mesaj + ")");
        // The entries of a skipped document are not counted as found, so fazlaGirdiler() will see
        // a surplus and report them too.
        continue;
      }
      const NorvelDeger* id = belge->bul("_id");
      if (!id) {
        sorun(ne + "has no _id");
        continue;
      }
      // The id column holds the encoded key of _id, so the key is computed again and compared byte
      // by byte.
      if (anahtar(*id) != idSutunu) sorun(ne + "its _id " + mongoMetni(*id) + " does not match its id column");
      for (std::size_t n = 0; n < k.indexler.size(); ++n) {
        Index& i = k.indexler[n];
        if (!i.kullanilir) continue;
        auto ak = anahtarlari(*belge, i);
        if (!ak) {
          sorun(ne + "index " + i.ad + ": " + ak.error().mesaj);
          continue;
        }
        if (ak->dizi) cokluGerekli[n] = true;
        sqlite3_stmt* v = var[n]->get();
        for (const auto& a : ak->anahtarlar) {
          // SQLite refuses to bind to a statement that has been stepped and not reset, so the
          // reset must come first.
          sqlite3_reset(v);
          // SQLITE_STATIC makes SQLite read the bytes in place. That holds because ak keeps them
          // alive and unchanged until the step is done.
          sqlite3_bind_blob64(v, 1, a.bayt.data(), a.bayt.size(), SQLITE_STATIC);
          sqlite3_bind_int64(v, 2, rid);
          if (satir(v)) {
            ++i.bulunan;
          } else {
            sorun(ne + "index " + i.ad + " lacks its entry for " + anahtarMetni(a));
          }
        }
        sqlite3_reset(v);
      }
    }
    for (std::size_t n = 0; n < k.indexler.size(); ++n) {
      Index& i = k.indexler[n];
      if (!i.kullanilir) continue;
      // Only one direction is a problem. An index marked multikey without any document that needs
      // it is accepted.
      if (cokluGerekli[n] && !i.coklu) {
        sorun("collection " + k.ad + ", index " + i.ad + ": documents put several keys into it but it is not marked multikey");
      }
      fazlaGirdiler(k, i);
      if (i.sayimli) sayimlar(k, i);
    }
  }

  static std::string anahtarMetni(const IndexAnahtari& a) {
    std::string s = "{ ";
    for (std::size_t j = 0; j < a.degerler.size(); ++j) s += (j ? ", " : "") + mongoMetni(*a.degerler[j]);
    return s + " }";
  }

  // Every entry came from a document: when the table holds more entries
  // than the documents gave, the extra ones are looked up one by one.
  void fazlaGirdiler(const Koleksiyon& k, const Index& i) {
    const std::string it = "i" + std::to_string(i.no);
    auto c = sorgu("SELECT count(*) FROM " + it);
    if (!c || !satir(c->get())) return;
    const std::int64_t adet = sqlite3_column_int64(c->get(), 0);
    sonuc_.indexGirdisi += adet;
    // The cheap way out for a sound index: if the documents gave 10 entries and the table holds
    // 10, no lookup is needed. With 12 in the table, all 12 are recomputed from their rows.
    if (adet == i.bulunan) return;
    auto t = sorgu("SELECT anahtar, rid FROM " + it);
    auto b = sorgu("SELECT belge FROM k" + std::to_string(k.no) + " WHERE no = ?1");
    if (!t || !b) return;
    std::int64_t fazla = 0;
    while (satir(t->get())) {
      const std::string bayt = metin(t->get(), 0);
      const std::int64_t rid = sqlite3_column_int64(t->get(), 1);
      sqlite3_reset(b->get());
      sqlite3_bind_int64(b->get(), 1, rid);
      bool dogru = false;
      // If the row is gone, dogru stays false. The same happens when the document does not decode
      // or its keys can't be computed.
      if (satir(b->get())) {
        auto belge = coz(metin(b->get(), 0));
        auto ak = belge ? anahtarlari(*belge, i) : Expected<AnahtarKumesi>(DepoHata{});
        if (ak) {
          dogru = std::any_of(ak->anahtarlar.begin(), ak->anahtarlar.end(),
                              [&](const IndexAnahtari& a) { return a.bayt == bayt; });
        }
      }
      if (!dogru) {
        ++fazla;
        sorun("collection " + k.ad + ", index " + i.ad + ": an entry for row " + std::to_string(rid) +
              " that its document does not give");
      }
    }
    // Each entry fits its document and still there are more than were counted, for example from a
    // repeated entry, so only the difference can be told.
    if (fazla == 0 && adet > i.bulunan) {
      sorun("collection " + k.ad + ", index " + i.ad + ": " + std::to_string(adet - i.bulunan) +
            " entries more than the documents give");
    }
  }

  void sayimlar(const Koleksiyon& k, const Index& i) {
    const std::string it = "i" + std::to_string(i.no), st = "s" + std::to_string(i.no);
    // The full join keeps keys that exist on one side only, with NULL for the other count, and IS
    // NOT treats NULL as a value to compare. A key with 3 entries is reported for a stored 2 and
    // for no stored count at all; a stored 0 without entries is reported too.
    auto s = sorgu("SELECT count(*) FROM (SELECT anahtar, count(*) AS c FROM " + it + " GROUP BY anahtar) AS g " +
                   "FULL OUTER JOIN " + st + " AS s USING (anahtar) WHERE g.c IS NOT s.n");
    if (s && satir(s->get()) && sqlite3_column_int64(s->get(), 0) > 0) {
      sorun("collection " + k.ad + ", index " + i.ad + ": " + std::to_string(sqlite3_column_int64(s->get(), 0)) +
            " keys whose stored count differs from their entries");
    }
  }

  std::string yol_;
  DogrulamaSonucu& sonuc_;
  const Ilerleme& ilerleme_;
  std::int64_t& yapilan_;
  std::int64_t toplam_;
  sqlite3* db_ = nullptr;
  std::set<std::string> tablolar_;
  std::vector<Koleksiyon> koleksiyonlar_;
};

}  // namespace

// Sizes all files first so the callback has a total from the start, then checks them one after
// another into one result. A file that can't be opened ends the run with its error, and the
// findings so far are not returned.
Expected<DogrulamaSonucu> dogrula(const std::string& dizin, const Ilerleme& ilerleme) {
  auto adlar = veritabanlari(dizin);
  if (!adlar) return std::move(adlar).error();
  // An error and not an empty result, since a result without problems would read as a sound store.
  if (adlar->empty()) return DepoHata{DepoKod::gecersiz, 2, "no database files (*.sqlite) in " + dizin};
  DogrulamaSonucu sonuc;
  std::int64_t toplam = 0, yapilan = 0;
  std::error_code ec;
  for (const auto& ad : *adlar) {
    const auto n = fs::file_size(fs::path(dizin) / (ad + ".sqlite"), ec);
    // A size that can't be read only makes the progress total smaller. The file is still checked
    // below.
    if (!ec) toplam += static_cast<std::int64_t>(n);
  }
  sonuc.bayt = toplam;
  for (const auto& ad : *adlar) {
    Denetci d((fs::path(dizin) / (ad + ".sqlite")).string(), sonuc, ilerleme, yapilan, toplam);
    auto r = d.calis();
    if (!r) return std::move(r).error();
    ++sonuc.veritabani;
  }
  return sonuc;
}

}  // namespace depo
