// The writing commands: insert, update, delete and findAndModify.

#include "depo/tel/internal/komut.h"

#include <algorithm>

#include "depo/sorgu/guncelleyici.h"

namespace depo::tel::ic {

namespace {

// The `u` of an update statement (or findAndModify's `update`): an operator
// document, a replacement document or a pipeline; arrayFilters come from
// the statement itself.
struct GuncellemeTanimi {
  // Carries the operators or the pipeline, plus the arrayFilters; it holds no change to apply when
  // `yerine` is set.
  Guncelleme guncelleme;
  // Set only for a replacement document. Callers test it to choose between replacing the document
  // and applying `guncelleme`.
  std::optional<NorvelMap> yerine;
};

// Sorts `u` by shape: an array is a pipeline, a document whose first key starts with '$' holds
// operators, and any other document is a replacement. So {$set: {a: 1}} changes one field, while
// {a: 1} becomes the new content. `ifade` is the document that carries arrayFilters beside the
// update.
Expected<GuncellemeTanimi> guncellemeTanimi(const NorvelDeger& u, const NorvelMap& ifade) {
  GuncellemeTanimi t;
  // Read before the shape of `u` is known, because the replacement branch below has to see whether
  // filters were given.
  if (const NorvelDeger* f = ifade.bul("arrayFilters")) {
    const NorvelListe* l = f->liste();
    if (!l) return gecersizHata("arrayFilters must be an array", 14);
    t.guncelleme.diziFiltreleri = *l;
  }
  if (const NorvelListe* l = u.liste()) {
    t.guncelleme.boruHatti = *l;
    return t;
  }
  const NorvelMap* m = u.map();
  if (!m) return gecersizHata("Update argument must be either an object or an array", 14);
  // Only the first key decides. The two emptiness checks keep begin() and [0] valid, and they make
  // {} a replacement by an empty document.
  const bool operatorlu = !m->empty() && !m->begin()->first.empty() && m->begin()->first[0] == '$';
  if (operatorlu) {
    t.guncelleme.islemler = *m;
    return t;
  }
  // An empty arrayFilters array passes here, since only its contents are tested.
  if (!t.guncelleme.diziFiltreleri.empty()) {
    return gecersizHata("arrayFilters may not be specified for replacement-style updates", 2);
  }
  t.yerine = *m;
  return t;
}

}  // namespace

// Tries the batch as one write, then falls back to single inserts. With three documents of which
// the second is refused, an ordered insert answers n 1 and an error at index 1 without trying the
// third; an unordered one goes on and answers n 2.
NorvelMap insertKomutu(Komut& komut) {
  NorvelMap& govde = komut.govde;
  Koleksiyon* kol = komut.kol;
  const NorvelListe* belgeler = listeAl(govde, "documents");
  if (!belgeler) return hataBelgesi(9, "insert needs a 'documents' array");
  const bool sirali = dogruMu(govde, "ordered", true);
  std::int32_t n = 0;
  NorvelListe yazmaHatalari;
  // The whole batch in one write first: one commit instead of one per
  // document (most of the time of a bulk load went to writing the same
  // pages to the log again for every document). It lands whole or not at
  // all, so when it fails the documents go one by one below, which gives
  // every document its own result as before.
  const bool hepsiBelge = std::all_of(belgeler->begin(), belgeler->end(), [](const NorvelDeger& d) { return d.map(); });
  // `hepsiBelge` must hold because the copy below dereferences every map(). A single document
  // gains nothing from the batch and goes straight to the loop.
  if (hepsiBelge && belgeler->size() > 1) {
    std::vector<NorvelMap> hepsi;
    hepsi.reserve(belgeler->size());
    for (const auto& d : *belgeler) hepsi.push_back(*d.map());
    // The batch's error is dropped on purpose: it cannot be tied to a position in the reply,
    // whereas the loop meets it again with its index.
    if (auto r = kol->insertMany(std::move(hepsi))) {
      return NorvelMap{{"n", static_cast<std::int32_t>(*r)}, {"ok", 1.0}};
    }
  }
  for (std::size_t i = 0; i < belgeler->size(); ++i) {
    const NorvelMap* b = (*belgeler)[i].map();
    // An element that is not a document counts as a failed write at its own index, so the
    // documents before it stay inserted.
    Expected<NorvelDeger> sonuc = b ? kol->insertOne(*b) : Expected<NorvelDeger>(gecersizHata("document must be an object", 14));
    if (sonuc) {
      ++n;
      continue;
    }
    yazmaHatalari.emplace_back(yazmaHatasi(i, sonuc.error()));
    if (sirali) break;
  }
  NorvelMap cevap{{"n", n}};
  if (!yazmaHatalari.empty()) cevap.ayarla("writeErrors", std::move(yazmaHatalari));
  // "ok" is 1 even if no document went in; clients learn of failed documents from writeErrors.
  cevap.ayarla("ok", 1.0);
  return cevap;
}

NorvelMap updateKomutu(Komut& komut) {
  NorvelMap& govde = komut.govde;
  Koleksiyon* kol = komut.kol;
  const NorvelListe* guncellemeler = listeAl(govde, "updates");
  if (!guncellemeler) return hataBelgesi(9, "update needs an 'updates' array");
  const bool sirali = dogruMu(govde, "ordered", true);
  std::int64_t n = 0, degisen = 0;
  NorvelListe eklenenler, yazmaHatalari;
  for (std::size_t i = 0; i < guncellemeler->size(); ++i) {
    const NorvelMap* g = (*guncellemeler)[i].map();
    // Starts as an error, so a statement that is not a document reaches the shared error handling
    // below without a branch of its own.
    Expected<GuncelleSonuc> sonuc = gecersizHata("update statement must be an object", 14);
    if (g) {
      const NorvelMap* q = mapAl(*g, "q");
      const NorvelDeger* u = g->bul("u");
      const bool upsert = dogruMu(*g, "upsert", false);
      const bool coklu = dogruMu(*g, "multi", false);
      if (!q || !u) {
        sonuc = gecersizHata("update statement needs 'q' and 'u'", 9);
      } else if (g->var("sort")) {
        // Ordering the match of an update is a later server's feature.
        sonuc = gecersizHata("BSON field 'update.updates.sort' is an unknown field.", 40415);
      } else if (auto h = harmanlamaHatasi(*g)) {
        // The helper gives a whole error reply; only its message is kept, so the refusal becomes
        // this statement's write error and an unordered update can go on.
        sonuc = DepoHata{DepoKod::gecersiz, 115, metinAl(*h, "errmsg")};
      } else {
        auto tanim = guncellemeTanimi(*u, *g);
        if (!tanim) {
          sonuc = tanim.error();
        } else if (tanim->yerine) {
          sonuc = coklu ? Expected<GuncelleSonuc>(gecersizHata("multi update is not supported for replacement-style update", 9))
                        : kol->replaceOne(*q, *tanim->yerine, upsert);
        } else {
          sonuc = kol->guncelle(*q, tanim->guncelleme, coklu, upsert);
        }
      }
    }
    if (!sonuc) {
      yazmaHatalari.emplace_back(yazmaHatasi(i, sonuc.error()));
      if (sirali) break;
      continue;
    }
    // An upsert that inserted counts as one in n and is listed with its statement's index and new
    // _id. For example, a statement matching 3 documents followed by an inserting upsert gives n 4
    // and one "upserted" entry with index 1.
    if (sonuc->eklenenId) {
      ++n;
      eklenenler.emplace_back(NorvelMap{{"index", static_cast<std::int32_t>(i)}, {"_id", *sonuc->eklenenId}});
    } else {
      n += sonuc->eslesen;
    }
    degisen += sonuc->degisen;
  }
  NorvelMap cevap{{"n", static_cast<std::int32_t>(n)}, {"nModified", static_cast<std::int32_t>(degisen)}};
  if (!eklenenler.empty()) cevap.ayarla("upserted", std::move(eklenenler));
  if (!yazmaHatalari.empty()) cevap.ayarla("writeErrors", std::move(yazmaHatalari));
  cevap.ayarla("ok", 1.0);
  return cevap;
}

NorvelMap deleteKomutu(Komut& komut) {
  NorvelMap& govde = komut.govde;
  Koleksiyon* kol = komut.kol;
  const NorvelListe* silmeler = listeAl(govde, "deletes");
  if (!silmeler) return hataBelgesi(9, "delete needs a 'deletes' array");
  const bool sirali = dogruMu(govde, "ordered", true);
  std::int64_t n = 0;
  NorvelListe yazmaHatalari;
  for (std::size_t i = 0; i < silmeler->size(); ++i) {
    const NorvelMap* s = (*silmeler)[i].map();
    const NorvelMap* q = s ? mapAl(*s, "q") : nullptr;
    // Stands both for a statement that is not a document and for one without 'q'; neither reaches
    // the collection.
    Expected<std::int64_t> sonuc = gecersizHata("delete statement needs 'q'", 9);
    if (q) {
      if (auto h = harmanlamaHatasi(*s)) {
        sonuc = DepoHata{DepoKod::gecersiz, 115, metinAl(*h, "errmsg")};
      } else {
        // A missing limit counts as 0, and only 1 selects deleteOne, so leaving it out deletes
        // every match.
        const std::int64_t limit = sayiAl(*s, "limit").value_or(0);
        sonuc = limit == 1 ? kol->deleteOne(*q) : kol->deleteMany(*q);
      }
    }
    if (!sonuc) {
      yazmaHatalari.emplace_back(yazmaHatasi(i, sonuc.error()));
      if (sirali) break;
      continue;
    }
    n += *sonuc;
  }
  NorvelMap cevap{{"n", static_cast<std::int32_t>(n)}};
  if (!yazmaHatalari.empty()) cevap.ayarla("writeErrors", std::move(yazmaHatalari));
  cevap.ayarla("ok", 1.0);
  return cevap;
}

// Handles a single request, so any error becomes the reply of the whole command instead of a
// writeErrors entry.
NorvelMap findAndModifyKomutu(Komut& komut) {
  NorvelMap& govde = komut.govde;
  Koleksiyon* kol = komut.kol;
  BulDegistir istek;
  if (const NorvelMap* q = mapAl(govde, "query")) istek.filtre = *q;
  if (const NorvelMap* s = mapAl(govde, "sort")) istek.siralama = *s;
  if (const NorvelMap* f = mapAl(govde, "fields")) istek.projeksiyon = *f;
  istek.sil = dogruMu(govde, "remove", false);
  istek.upsert = dogruMu(govde, "upsert", false);
  istek.yeniyiDon = dogruMu(govde, "new", false);
  const NorvelDeger* u = govde.bul("update");
  // After this check and the next, exactly one of `istek.sil` and `u` holds, which is why `if (u)`
  // below needs no test for removal.
  if (istek.sil && u) return hataBelgesi(9, "Cannot specify both an update and remove=true");
  if (!istek.sil && !u) return hataBelgesi(9, "Either an update or remove=true must be specified");
  if (istek.sil && istek.upsert) return hataBelgesi(9, "Cannot specify both upsert=true and remove=true");
  if (istek.sil && istek.yeniyiDon) {
    return hataBelgesi(9, "Cannot specify both new=true and remove=true; 'remove' always returns the deleted "
                          "document");
  }
  if (istek.sil && govde.var("arrayFilters")) {
    return hataBelgesi(9, "Cannot specify arrayFilters and remove=true");
  }
  if (u) {
    // The command body itself is passed as the statement, because arrayFilters sit at its top
    // level here.
    auto tanim = guncellemeTanimi(*u, govde);
    if (!tanim) return hataBelgesi(tanim.error());
    if (tanim->yerine) {
      istek.yerine = std::move(tanim->yerine);
    } else {
      istek.guncelleme = std::move(tanim->guncelleme);
    }
  }
  auto sonuc = kol->bulVeDegistir(istek);
  if (!sonuc) return hataBelgesi(sonuc.error());
  NorvelMap son{{"n", static_cast<std::int32_t>(sonuc->n)}};
  // A removal reports only n, as it can neither update nor insert a document.
  if (!istek.sil) {
    son.ayarla("updatedExisting", sonuc->mevcutGuncellendi);
    if (sonuc->eklenenId) son.ayarla("upserted", *sonuc->eklenenId);
  }
  NorvelMap cevap{{"lastErrorObject", std::move(son)}};
  // The "value" field is present even when there is no document to return; it is then null.
  cevap.ayarla("value", sonuc->belge ? NorvelDeger(std::move(*sonuc->belge)) : NorvelDeger());
  cevap.ayarla("ok", 1.0);
  return cevap;
}

}  // namespace depo::tel::ic
