// Document writes: a document and its index entries change together, and an
// index is built or counted over what is stored.

#include "depo/internal/yazma.h"

#include <utility>

#include "depo/internal/anahtar.h"
#include "depo/internal/imlec.h"
#include "depo/internal/katalog.h"
#include "depo/internal/ortak.h"
#include "depo/internal/plan.h"
#include "norvel_map/bson.h"

namespace depo::ic {

namespace {

// The keys a document puts into an index: none when a partial index's filter
// does not match it.
Expected<AnahtarKumesi> belgeAnahtarlari(const NorvelMap& belge, const IndexYapisi& idx) {
  // A document the filter rejects gives an empty set, which is a success and not an error.
  // Inserts, updates, deletes and index builds take their keys from here, so the entries removed
  // later are the ones written earlier as long as the result depends on nothing but the document
  // and the index.
  if (idx.kismiEslestirici && !idx.kismiEslestirici->eslesir(belge)) return AnahtarKumesi{};
  return indexAnahtarlari(belge, idx.alanlar);
}

// A duplicate key: MongoDB's text, and the index's key pattern with the
// refused values (keyPattern, keyValue) for clients that read them.
DepoHata e11000(const std::string& vt, const std::string& kol, const IndexYapisi& idx,
                const std::vector<const NorvelDeger*>& degerler) {
  std::string s = "E11000 duplicate key error collection: " + vt + "." + kol + " index: " + idx.ad + " dup key: { ";
  NorvelMap anahtarDegeri;
  // The loop stops at the shorter list, so a missing value drops its field from both the text and
  // keyValue.
  for (std::size_t i = 0; i < idx.alanlar.size() && i < degerler.size(); ++i) {
    if (i) s += ", ";
    s += idx.alanlar[i].yol + ": " + mongoMetni(*degerler[i]);
    anahtarDegeri.ekleSona(idx.alanlar[i].yol, *degerler[i]);
  }
  return DepoHata{DepoKod::cakisma, 11000, s + " }",
                  NorvelMap{{"keyPattern", idx.anahtarlar}, {"keyValue", std::move(anahtarDegeri)}}};
}

}  // namespace

// Writes the entry first and its count second, so a refused duplicate returns before the count is
// touched. No transaction is opened here: if the count fails, the entry stays until the caller
// rolls back.
Expected<Bos> anahtarEkle(YazmaBaglami& y, const KoleksiyonYapisi& kol, const IndexYapisi& idx, std::int64_t rowid,
                          const IndexAnahtari& a) {
  auto kmt = y.b().hazirla("INSERT INTO " + iTablo(idx) + "(anahtar, rid) VALUES(?1, ?2)");
  if (!kmt) return std::move(kmt).error();
  kmt->bagla(1, std::string_view(a.bayt));
  kmt->bagla(2, rowid);
  auto c = kmt->calistir();
  if (!c) {
    // In a unique index the key alone is the primary key, so a constraint failure means that some
    // row already holds it. Elsewhere the primary key is the key with the row number, and a clash
    // there is passed on as a plain storage error.
    if (idx.tekil && kmt->kisitIhlali()) return e11000(y.cekirdek().vtAd(), kol.ad, idx, a.degerler);
    return std::move(c).error();
  }
  if (!idx.sayimli) return Bos{};
  // The first entry of a key makes the row with n = 1 and later ones add to it: three documents
  // sharing a key leave n = 3.
  auto say = y.b().hazirla("INSERT INTO " + sTablo(idx) +
                           "(anahtar, n) VALUES(?1, 1) ON CONFLICT(anahtar) DO UPDATE SET n = n + 1");
  if (!say) return std::move(say).error();
  say->bagla(1, std::string_view(a.bayt));
  return say->calistir();
}

// The caller must pass a key this row really has. A DELETE that matches nothing still succeeds,
// and the count of the key would go down all the same.
Expected<Bos> anahtarSil(YazmaBaglami& y, const IndexYapisi& idx, std::int64_t rowid, const IndexAnahtari& a) {
  auto kmt = y.b().hazirla("DELETE FROM " + iTablo(idx) + " WHERE anahtar = ?1 AND rid = ?2");
  if (!kmt) return std::move(kmt).error();
  kmt->bagla(1, std::string_view(a.bayt));
  kmt->bagla(2, rowid);
  auto c = kmt->calistir();
  if (!c || !idx.sayimli) return c;
  // The count of a key goes with its last entry, so the table stays as small
  // as the set of distinct keys.
  for (const char* sql : {"UPDATE %s SET n = n - 1 WHERE anahtar = ?1", "DELETE FROM %s WHERE anahtar = ?1 AND n <= 0"}) {
    // SQLite cannot bind a table name as a parameter, so it is put into the text, while the key
    // stays bound. The order of the two statements matters: n = 2 becomes 1 and the second finds
    // nothing to delete, n = 1 becomes 0 and the second removes the row.
    std::string metin(sql);
    metin.replace(metin.find("%s"), 2, sTablo(idx));
    auto say = y.b().hazirla(metin);
    if (!say) return std::move(say).error();
    say->bagla(1, std::string_view(a.bayt));
    auto r = say->calistir();
    if (!r) return r;
  }
  return Bos{};
}

// Stores the row, then its entries in each index, and returns the row number. An error part way
// leaves what was already written, so the caller has to undo the whole transaction.
Expected<std::int64_t> belgeEkle(YazmaBaglami& y, const KoleksiyonYapisi& kol, const NorvelMap& belge,
                                 const std::string& blob) {
  // The document must already have an _id, because the result of the lookup is dereferenced
  // unchecked.
  const NorvelDeger& id = *belge.bul("_id");
  std::string idAnahtari = anahtar(id);
  {
    auto kmt = y.b().hazirla("INSERT INTO " + kTablo(kol) + "(id, belge) VALUES(?1, ?2)");
    if (!kmt) return std::move(kmt).error();
    kmt->bagla(1, std::string_view(idAnahtari));
    kmt->bagla(2, std::string_view(blob));
    auto c = kmt->calistir();
    if (!c) {
      // The _id index is not one of kol.indexler; its uniqueness comes from the document table
      // itself, so the error is built from idIndexi() to read like that of other unique indexes.
      if (kmt->kisitIhlali()) return e11000(y.cekirdek().vtAd(), kol.ad, idIndexi(), {&id});
      return std::move(c).error();
    }
  }
  // The entries below store this number as their rid, so it is taken straight after the document's
  // insert, before other statements run on the connection.
  std::int64_t rowid = y.b().sonEklenen();
  for (const auto& idx : kol.indexler) {
    auto ak = belgeAnahtarlari(belge, idx);
    if (!ak) return std::move(ak).error();
    for (const auto& a : ak->anahtarlar) {
      auto r = anahtarEkle(y, kol, idx, rowid, a);
      if (!r) return std::move(r).error();
    }
    // The first document that puts an array into the index sets the mark. It is not taken back
    // when such documents go away, so it means that arrays may be present.
    if (ak->dizi && !idx.coklu) {
      auto r = y.cokluIsaretle(kol.ad, idx.ad);
      if (!r) return std::move(r).error();
    }
  }
  return rowid;
}

// Rewrites a document and moves only the index entries whose keys changed.
Expected<Bos> belgeDegistir(YazmaBaglami& y, const KoleksiyonYapisi& kol, std::int64_t rowid, const NorvelMap& eski,
                            const NorvelMap& yeni, const std::string& blob) {
  {
    // Only the body is rewritten. The id column and the row number stay, so the new document must
    // keep the old _id, and entries with unchanged keys still point to the right row.
    auto kmt = y.b().hazirla("UPDATE " + kTablo(kol) + " SET belge = ?1 WHERE no = ?2");
    if (!kmt) return std::move(kmt).error();
    kmt->bagla(1, std::string_view(blob));
    kmt->bagla(2, rowid);
    auto c = kmt->calistir();
    if (!c) return std::move(c).error();
  }
  for (const auto& idx : kol.indexler) {
    // The old keys are worked out again from `eski`, so it must be the document as stored; with
    // another one, stale entries would stay behind or wrong ones be deleted.
    auto eskiAk = belgeAnahtarlari(eski, idx);
    if (!eskiAk) return std::move(eskiAk).error();
    auto yeniAk = belgeAnahtarlari(yeni, idx);
    if (!yeniAk) return std::move(yeniAk).error();
    const auto& e = eskiAk->anahtarlar;
    const auto& n = yeniAk->anahtarlar;
    // Both lists are sorted: removals first, so that keys moving within one
    // document never meet themselves in a unique index.
    std::size_t i = 0, j = 0;
    // Holds pointers into yeniAk, which lives until the end of this index's turn.
    std::vector<const IndexAnahtari*> eklenecek;
    // A merge of the two lists by key bytes. With old keys a, b, d and new keys b, c, d, it
    // deletes a, passes over b, puts c aside and passes over d, so one delete and one insert are
    // run.
    while (i < e.size() || j < n.size()) {
      if (j == n.size() || (i < e.size() && e[i].bayt < n[j].bayt)) {
        auto r = anahtarSil(y, idx, rowid, e[i++]);
        if (!r) return std::move(r).error();
      } else if (i == e.size() || n[j].bayt < e[i].bayt) {
        eklenecek.push_back(&n[j++]);
      } else {
        ++i;
        ++j;
      }
    }
    for (const auto* a : eklenecek) {
      auto r = anahtarEkle(y, kol, idx, rowid, *a);
      if (!r) return std::move(r).error();
    }
    if (yeniAk->dizi && !idx.coklu) {
      auto r = y.cokluIsaretle(kol.ad, idx.ad);
      if (!r) return std::move(r).error();
    }
  }
  return Bos{};
}

// Takes the entries out by the keys computed from `belge`, which must therefore be the stored
// document, and then deletes the row.
Expected<Bos> belgeKaldir(YazmaBaglami& y, const KoleksiyonYapisi& kol, std::int64_t rowid, const NorvelMap& belge) {
  for (const auto& idx : kol.indexler) {
    auto ak = belgeAnahtarlari(belge, idx);
    if (!ak) return std::move(ak).error();
    for (const auto& a : ak->anahtarlar) {
      auto r = anahtarSil(y, idx, rowid, a);
      if (!r) return std::move(r).error();
    }
  }
  auto kmt = y.b().hazirla("DELETE FROM " + kTablo(kol) + " WHERE no = ?1");
  if (!kmt) return std::move(kmt).error();
  kmt->bagla(1, rowid);
  return kmt->calistir();
}

// Removes the documents of the given rows (rows already gone are skipped);
// returns how many were removed.
Expected<std::int64_t> satirlariKaldir(YazmaBaglami& y, const KoleksiyonYapisi& kol,
                                       const std::vector<std::int64_t>& rowidler) {
  std::int64_t n = 0;
  for (std::int64_t rowid : rowidler) {
    auto blob = satirGetir(y.b(), kol, rowid);
    if (!blob) return std::move(blob).error();
    // A row number listed twice is found gone the second time, so it is counted once.
    if (!*blob) continue;
    // The body is decoded because the index keys to delete can be had only from the document's
    // values.
    auto belge = coz(**blob);
    if (!belge) return std::move(belge).error();
    auto r = belgeKaldir(y, kol, rowid, *belge);
    if (!r) return std::move(r).error();
    ++n;
  }
  return n;
}

// Makes the tables, fills them from the stored documents and records the index in depo_index last.
// Documents that already clash in a unique index stop the build with the duplicate key error, and
// the tables made so far are left for the caller to roll back.
Expected<Bos> indexOlustur(YazmaBaglami& y, const KoleksiyonYapisi& kol, IndexYapisi& idx) {
  // With the key alone as primary key, a second row with the same key is refused. With the pair,
  // many rows can share a key and each is still found by key and row number.
  auto r = y.b().yurut("CREATE TABLE " + iTablo(idx) +
                       (idx.tekil ? "(anahtar BLOB PRIMARY KEY, rid INTEGER NOT NULL) WITHOUT ROWID"
                                  : "(anahtar BLOB NOT NULL, rid INTEGER NOT NULL, PRIMARY KEY(anahtar, rid)) "
                                    "WITHOUT ROWID"));
  if (!r) return std::move(r).error();
  // The count table has to exist before the scan, since anahtarEkle adds to it with each entry.
  if (idx.sayimli) {
    auto s = y.b().yurut("CREATE TABLE " + sTablo(idx) +
                         "(anahtar BLOB PRIMARY KEY, n INTEGER NOT NULL) WITHOUT ROWID");
    if (!s) return std::move(s).error();
  }
  Plan tarama;
  Imlec im(y.b(), kol, tarama);
  for (;;) {
    auto s = im.sonraki();
    if (!s) return std::move(s).error();
    if (!*s) break;
    auto belge = coz(im.blob());
    if (!belge) return std::move(belge).error();
    auto ak = belgeAnahtarlari(*belge, idx);
    if (!ak) return std::move(ak).error();
    for (const auto& a : ak->anahtarlar) {
      auto e = anahtarEkle(y, kol, idx, im.rowid(), a);
      if (!e) return std::move(e).error();
    }
    // One document with an array is enough to set the flag. It is collected over the whole scan,
    // which is why the catalogue row is written after it, and the caller sees it in `idx` too.
    idx.coklu = idx.coklu || ak->dizi;
  }
  auto bson = norvel::BsonYaz(idx.anahtarlar);
  auto kmt = y.b().hazirla(
      "INSERT INTO depo_index(koleksiyon, ad, anahtarlar, tekil, ttl, no, coklu, kismi, sayimli) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  if (!kmt) return std::move(kmt).error();
  kmt->baglaMetin(1, kol.ad);
  kmt->baglaMetin(2, idx.ad);
  kmt->bagla(3, std::string_view(bson));
  kmt->bagla(4, std::int64_t{idx.tekil ? 1 : 0});
  // No expiry is stored as NULL, which keeps it apart from an expiry of 0 seconds.
  if (idx.ttlSaniye) {
    kmt->bagla(5, *idx.ttlSaniye);
  } else {
    kmt->baglaBos(5);
  }
  kmt->bagla(6, idx.no);
  kmt->bagla(7, std::int64_t{idx.coklu ? 1 : 0});
  std::string kismi;
  if (idx.kismiFiltre) {
    kismi = norvel::BsonYaz(*idx.kismiFiltre);
    kmt->bagla(8, std::string_view(kismi));
  } else {
    kmt->baglaBos(8);
  }
  kmt->bagla(9, std::int64_t{idx.sayimli ? 1 : 0});
  return kmt->calistir();
}

// Adds the counts to an existing index: one pass over its entries.
Expected<Bos> sayimEkle(YazmaBaglami& y, const KoleksiyonYapisi& kol, const IndexYapisi& idx) {
  // The grouped count gives the numbers that anahtarEkle would have reached entry by entry: a key
  // with entries for rows 4, 7 and 9 gets n = 3. The index must not have counts yet, as CREATE
  // TABLE fails on an existing table.
  for (const std::string& sql :
       {"CREATE TABLE " + sTablo(idx) + "(anahtar BLOB PRIMARY KEY, n INTEGER NOT NULL) WITHOUT ROWID",
        "INSERT INTO " + sTablo(idx) + "(anahtar, n) SELECT anahtar, count(*) FROM " + iTablo(idx) +
            " GROUP BY anahtar"}) {
    auto r = y.b().yurut(sql);
    if (!r) return std::move(r).error();
  }
  auto kmt = y.b().hazirla("UPDATE depo_index SET sayimli = 1 WHERE koleksiyon = ?1 AND ad = ?2");
  if (!kmt) return std::move(kmt).error();
  kmt->baglaMetin(1, kol.ad);
  kmt->baglaMetin(2, idx.ad);
  auto c = kmt->calistir();
  if (!c) return std::move(c).error();
  // The catalogue in memory has to change along with the stored row, since anahtarEkle and
  // anahtarSil look at this flag; without it later writes would skip the counts and let them
  // drift. The `idx` passed in is const and is not updated through this parameter.
  for (auto& i : y.degistir().koleksiyonlar.find(kol.ad)->second.indexler)
    if (i.ad == idx.ad) i.sayimli = true;
  return Bos{};
}

}  // namespace depo::ic
