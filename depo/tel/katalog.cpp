// Databases, collections and indexes: listing, creating, renaming,
// dropping and their statistics.

#include "depo/tel/internal/komut.h"

#include <algorithm>

#include "depo/sorgu/eslestirici.h"
#include "norvel_map/bson.h"
#include "norvel_map/json.h"

namespace depo::tel::ic {

namespace {

// Totals for one collection, filled by koleksiyonIstatistigi. dbStatsKomutu adds them up over a
// database, collStatsKomutu reports them for a single collection.
struct Istatistik {
  std::int64_t sayi = 0;
  std::int64_t boyut = 0;  // BSON bytes of the documents
  std::int64_t indexSayisi = 0;
};

// Reads the whole collection with an empty filter and encodes each document again just to measure
// it, so the cost grows with the data on every call. A failed read goes back to the caller, while
// a failed index listing merely counts as zero indexes.
Expected<Istatistik> koleksiyonIstatistigi(Koleksiyon& kol) {
  Istatistik ist;
  auto belgeler = kol.find(NorvelMap{}, BulSecenek{});
  if (!belgeler) return belgeler.error();
  ist.sayi = static_cast<std::int64_t>(belgeler->size());
  for (const auto& b : *belgeler) ist.boyut += static_cast<std::int64_t>(norvel::BsonYaz(b).size());
  auto indexler = kol.listIndexes();
  ist.indexSayisi = indexler ? static_cast<std::int64_t>(indexler->size()) : 0;
  return ist;
}

}  // namespace

// Builds one document per database and runs the client's filter against that document, not against
// the store. What passes makes up the reply, and totalSize covers only those databases.
NorvelMap listDatabasesKomutu(Komut& komut) {
  NorvelMap& govde = komut.govde;
  KomutIsleyici::Ic& ic = komut.ic;
  std::vector<NorvelMap> vtler;
  auto adlar = ic.vtAdlari();
  if (!adlar) return hataBelgesi(adlar.error());
  const bool yalnizAd = dogruMu(govde, "nameOnly", false);
  std::optional<Eslestirici> filtre;
  // The filter is compiled once, ahead of the loop, so a malformed one ends the command before any
  // entry is tested.
  if (const NorvelMap* f = mapAl(govde, "filter")) {
    auto es = Eslestirici::Derle(*f);
    if (!es) return hataBelgesi(es.error());
    filtre = std::move(*es);
  }
  NorvelListe liste;
  std::int64_t toplam = 0;
  for (const auto& [vtAd, boyut] : *adlar) {
    NorvelMap b{{"name", vtAd}};
    // With nameOnly the entry holds just its name when the filter sees it, so a condition on
    // sizeOnDisk or empty finds no such field.
    if (!yalnizAd) {
      b.ayarla("sizeOnDisk", boyut);
      b.ayarla("empty", false);
    }
    // Skipped entries must leave before the addition: with sizes 10 and 30 and a filter that
    // passes only the second, toplam is 30.
    if (filtre && !filtre->eslesir(b)) continue;
    toplam += boyut;
    liste.emplace_back(std::move(b));
  }
  NorvelMap cevap{{"databases", std::move(liste)}};
  if (!yalnizAd) {
    cevap.ayarla("totalSize", toplam);
    // Integer division rounds down to whole units of 1,048,576 bytes: 1,572,864 gives 1, and
    // anything smaller than one unit gives 0.
    cevap.ayarla("totalSizeMb", toplam / (1024 * 1024));
  }
  cevap.ayarla("ok", 1.0);
  return cevap;
}

// Describes each collection as a document, filters those documents and lets imlecCevabi shape the
// rest into a cursor reply. komut.vt is dereferenced at once, so it has to be set before the call.
NorvelMap listCollectionsKomutu(Komut& komut) {
  NorvelMap& govde = komut.govde;
  KomutIsleyici::Ic& ic = komut.ic;
  const std::string& veritabani = komut.veritabani;
  Veritabani* vt = komut.vt;
  auto adlar = vt->koleksiyonlar();
  if (!adlar) return hataBelgesi(adlar.error());
  std::optional<Eslestirici> filtre;
  if (const NorvelMap* f = mapAl(govde, "filter")) {
    auto es = Eslestirici::Derle(*f);
    if (!es) return hataBelgesi(es.error());
    filtre = std::move(*es);
  }
  const bool yalnizAd = dogruMu(govde, "nameOnly", false);
  std::vector<NorvelMap> belgeler;
  for (const auto& k : *adlar) {
    NorvelMap b{{"name", k}, {"type", "collection"}};
    // These three fields are constants, the same for each collection; nothing is looked up in the
    // store for them.
    if (!yalnizAd) {
      b.ayarla("options", NorvelMap{});
      b.ayarla("info", NorvelMap{{"readOnly", false}});
      b.ayarla("idIndex", NorvelMap{{"v", std::int32_t{2}}, {"key", NorvelMap{{"_id", std::int32_t{1}}}},
                                    {"name", "_id_"}});
    }
    if (filtre && !filtre->eslesir(b)) continue;
    belgeler.push_back(std::move(b));
  }
  std::int64_t parti = 0;
  // parti stays 0 when the client sends no cursor document or no batchSize in it.
  if (const NorvelMap* imlec = mapAl(govde, "cursor")) parti = sayiAl(*imlec, "batchSize").value_or(0);
  return ic.imlecCevabi(veritabani + ".$cmd.listCollections", std::move(belgeler), parti, false);
}

// Drops the collections one after another and stops at the first failure. If the third of five
// fails, the first two are already gone and the client gets the error.
NorvelMap dropDatabaseKomutu(Komut& komut) {
  const std::string& veritabani = komut.veritabani;
  Veritabani* vt = komut.vt;
  // Every collection goes; the empty file stays behind and is no longer
  // listed (a database without collections does not exist for a server).
  auto adlar = vt->koleksiyonlar();
  if (!adlar) return hataBelgesi(adlar.error());
  for (const auto& k : *adlar) {
    auto kol = vt->koleksiyon(k);
    if (!kol) continue;
    auto r = kol->drop();
    if (!r) return hataBelgesi(r.error());
  }
  return NorvelMap{{"dropped", veritabani}, {"ok", 1.0}};
}

NorvelMap dbStatsKomutu(Komut& komut) {
  KomutIsleyici::Ic& ic = komut.ic;
  const std::string& veritabani = komut.veritabani;
  Veritabani* vt = komut.vt;
  auto adlar = vt->koleksiyonlar();
  if (!adlar) return hataBelgesi(adlar.error());
  std::int64_t nesne = 0, veri = 0, index = 0;
  for (const auto& k : *adlar) {
    auto kol = vt->koleksiyon(k);
    // A collection that cannot be opened adds nothing to the sums, yet it still counts in
    // "collections", which is the length of the name list.
    if (!kol) continue;
    auto ist = koleksiyonIstatistigi(*kol);
    if (!ist) return hataBelgesi(ist.error());
    nesne += ist->sayi;
    veri += ist->boyut;
    index += ist->indexSayisi;
  }
  // One file size stands behind storageSize, totalSize and fsUsedSize, whereas dataSize is the
  // encoded size of the documents. The two are measured separately and need not agree.
  const std::int64_t dosya = ic.dosyaBoyutu(veritabani);
  return NorvelMap{{"db", veritabani},
                   {"collections", static_cast<std::int64_t>(adlar->size())},
                   {"views", std::int64_t{0}},
                   {"objects", nesne},
                   {"avgObjSize", nesne > 0 ? static_cast<double>(veri) / static_cast<double>(nesne) : 0.0},
                   {"dataSize", static_cast<double>(veri)},
                   {"storageSize", static_cast<double>(dosya)},
                   {"indexes", index},
                   {"totalSize", static_cast<double>(dosya)},
                   {"fsUsedSize", static_cast<double>(dosya)},
                   {"ok", 1.0}};
}

// Every field of the body must be on the list below before anything is created. A client asking
// for "capped" thus gets an error instead of an ordinary collection it would take for a capped
// one.
NorvelMap createKomutu(Komut& komut) {
  NorvelMap& govde = komut.govde;
  Koleksiyon* kol = komut.kol;
  const std::string& ns = komut.ns;
  for (const auto& [secenekAdi, deger] : govde) {
    // These fields are accepted without effect here. A further general field that clients attach
    // to their commands has to be added, or create answers it with 115.
    if (secenekAdi == "create" || secenekAdi == "writeConcern" || secenekAdi == "comment" ||
        secenekAdi == "lsid" || secenekAdi == "$clusterTime" || secenekAdi == "$readPreference") {
      continue;
    }
    return hataBelgesi(115, "collection option '" + secenekAdi + "' is not supported by the embedded store");
  }
  auto yeni = kol->olustur();
  if (!yeni) return hataBelgesi(yeni.error());
  // An error from olustur means the store failed; a value of false means there was nothing to
  // create because the collection exists.
  if (!*yeni) return hataBelgesi(48, "Collection " + ns + " already exists.");
  return NorvelMap{{"ok", 1.0}};
}

// Translates all definitions first and calls the store once at the end, so a bad third definition
// is refused before the first two have changed anything.
NorvelMap createIndexesKomutu(Komut& komut) {
  NorvelMap& govde = komut.govde;
  Koleksiyon* kol = komut.kol;
  const NorvelListe* indexler = listeAl(govde, "indexes");
  if (!indexler || indexler->empty()) return hataBelgesi(2, "Must specify at least one index to create");
  auto onceki = kol->listIndexes();
  // A listing that fails, as it does for a collection that does not exist yet, counts as 0
  // indexes.
  const std::int32_t onceSayi = onceki ? static_cast<std::int32_t>(onceki->size()) : 0;
  std::vector<IndexTanim> tanimlar;
  for (const auto& e : *indexler) {
    const NorvelMap* t = e.map();
    const NorvelMap* anahtar = t ? mapAl(*t, "key") : nullptr;
    // An element that is not a document leaves t null and therefore anahtar null too, so this one
    // check also covers the uses of *t further down.
    if (!anahtar || anahtar->empty()) return hataBelgesi(9, "index definition must have a non-empty 'key'");
    IndexTanim tanim;
    tanim.anahtarlar = *anahtar;
    tanim.ad = metinAl(*t, "name");
    tanim.tekil = dogruMu(*t, "unique", false);
    // Set only when the field is present, which keeps an index without expiry apart from one that
    // expires after 0 seconds.
    if (t->var("expireAfterSeconds")) tanim.ttlSaniye = sayiAl(*t, "expireAfterSeconds");
    if (const NorvelDeger* kismi = t->bul("partialFilterExpression")) {
      if (!kismi->map()) return hataBelgesi(14, "'partialFilterExpression' option must be a document");
      tanim.kismiFiltre = *kismi->map();
    }
    if (auto h = harmanlamaHatasi(*t)) return *h;
    // "v", "background" and "ns" are tolerated but not carried into tanim. Any other unlisted
    // option is refused, so the client does not end up with an index that lacks a property it
    // asked for.
    for (const auto& [secenekAdi, deger] : *t) {
      if (secenekAdi != "key" && secenekAdi != "name" && secenekAdi != "unique" &&
          secenekAdi != "expireAfterSeconds" && secenekAdi != "v" && secenekAdi != "background" &&
          secenekAdi != "ns" && secenekAdi != "partialFilterExpression" && secenekAdi != "collation") {
        return hataBelgesi(115, "index option '" + secenekAdi + "' is not supported by the embedded store");
      }
    }
    tanimlar.push_back(std::move(tanim));
  }
  auto sonuc = kol->createIndexes(tanimlar);
  if (!sonuc) return hataBelgesi(sonuc.error());
  auto sonraki = kol->listIndexes();
  // No indexes before the call is read as no collection before it, since an existing one lists at
  // least _id_. Adding one index to a missing collection reports 0 before and true for the
  // automatic creation.
  return NorvelMap{{"numIndexesBefore", onceSayi},
                   {"numIndexesAfter", sonraki ? static_cast<std::int32_t>(sonraki->size()) : onceSayi},
                   {"createdCollectionAutomatically", onceSayi == 0},
                   {"ok", 1.0}};
}

// Reduces the three forms of "index" (a name, an array of names, a key pattern) to a list of
// names, then deletes them in order. nIndexesWas is the count from before the deletion and
// includes _id_.
NorvelMap dropIndexesKomutu(Komut& komut) {
  NorvelMap& govde = komut.govde;
  Koleksiyon* kol = komut.kol;
  const NorvelDeger* hedef = govde.bul("index");
  if (!hedef) return hataBelgesi(40414, "BSON field 'dropIndexes.index' is missing but a required field");
  auto indexler = kol->listIndexes();
  if (!indexler) return hataBelgesi(indexler.error());
  const auto onceSayi = static_cast<std::int32_t>(indexler->size());
  std::vector<std::string> silinecek;
  if (const std::string* isim = hedef->metin()) {
    if (*isim == "*") {
      // "*" spares _id_: from _id_, a_1 and b_1 it collects the last two. With _id_ alone the list
      // stays empty and the command still succeeds.
      for (const auto& ix : *indexler) {
        if (ix.ad != "_id_") silinecek.push_back(ix.ad);
      }
    } else {
      // A single name is not compared with the listing; indexSil decides about an unknown name or
      // _id_.
      silinecek.push_back(*isim);
    }
  } else if (const NorvelListe* isimler = hedef->liste()) {
    for (const auto& e : *isimler) {
      if (!e.metin()) return hataBelgesi(14, "dropIndexes 'index' elements must be strings");
      if (*e.metin() == "*") return hataBelgesi(2, "'*' is not a valid index name when dropping multiple indexes");
      silinecek.push_back(*e.metin());
    }
    // All or nothing: check every name before dropping any.
    for (const auto& silinecekAd : silinecek) {
      const bool var = std::any_of(indexler->begin(), indexler->end(),
                                   [&](const IndexBilgi& ix) { return ix.ad == silinecekAd; });
      if (!var) return hataBelgesi(27, "index not found with name [" + silinecekAd + "]");
      if (silinecekAd == "_id_") return hataBelgesi(72, "cannot drop _id index");
    }
  } else if (const NorvelMap* anahtar = hedef->map()) {
    std::optional<std::string> bulunan;
    for (const auto& ix : *indexler) {
      // The whole pattern has to be equal, so {a: 1} does not select an index on {a: 1, b: 1}. If
      // several indexes share the pattern, the last one listed is taken.
      if (ix.anahtarlar == *anahtar) bulunan = ix.ad;
    }
    if (!bulunan) return hataBelgesi(27, "can't find index with key: " + norvel::JsonYaz(*hedef));
    silinecek.push_back(*bulunan);
  } else {
    return hataBelgesi(14, "dropIndexes 'index' must be a string, an array of strings or a key pattern");
  }
  for (const auto& isim : silinecek) {
    auto r = kol->indexSil(isim);
    if (!r) return hataBelgesi(r.error());
  }
  return NorvelMap{{"nIndexesWas", onceSayi}, {"ok", 1.0}};
}

NorvelMap renameCollectionKomutu(Komut& komut) {
  NorvelMap& govde = komut.govde;
  KomutIsleyici::Ic& ic = komut.ic;
  const std::string* koleksiyonAdi = komut.koleksiyonAdi;
  // Run on the admin database with full namespaces: {renameCollection:
  // "db.a", to: "db.b", dropTarget: bool}.
  const std::string hedef = metinAl(govde, "to");
  // koleksiyonAdi must point to the source namespace by now; it is dereferenced without a test.
  const std::string kaynak = *koleksiyonAdi;
  // Only the first dot separates, because collection names may contain dots themselves: "db.a.b"
  // splits into "db" and "a.b".
  const auto nokta1 = kaynak.find('.');
  const auto nokta2 = hedef.find('.');
  if (nokta1 == std::string::npos || nokta2 == std::string::npos) {
    return hataBelgesi(73, "Invalid namespace specified '" + (nokta1 == std::string::npos ? kaynak : hedef) + "'");
  }
  const std::string kaynakVt = kaynak.substr(0, nokta1), kaynakKol = kaynak.substr(nokta1 + 1);
  const std::string hedefVt = hedef.substr(0, nokta2), hedefKol = hedef.substr(nokta2 + 1);
  if (kaynakVt != hedefVt) {
    return hataBelgesi(115, "renaming a collection across databases is not supported by the embedded store");
  }
  // Both names are checked before the database is opened, so an invalid target is refused while
  // nothing has been touched.
  if (auto h = adHatasi(kaynakVt, kaynakKol)) return *h;
  if (auto h = adHatasi(hedefVt, hedefKol)) return *h;
  auto kvt = ic.vt(kaynakVt);
  if (!kvt) return hataBelgesi(kvt.error());
  auto kk = (*kvt)->koleksiyon(kaynakKol);
  if (!kk) return hataBelgesi(73, "Invalid namespace specified '" + kaynak + "'");
  // Without dropTarget an existing target is an error, not something to overwrite.
  auto r = kk->adDegistir(hedefKol, dogruMu(govde, "dropTarget", false));
  if (!r) return hataBelgesi(r.error());
  return NorvelMap{{"ok", 1.0}};
}

// Changes nothing: every option that would modify the collection is refused, and what remains is a
// check that the collection is there.
NorvelMap collModKomutu(Komut& komut) {
  NorvelMap& govde = komut.govde;
  Koleksiyon* kol = komut.kol;
  for (const auto& [secenekAdi, deger] : govde) {
    if (secenekAdi == "collMod" || secenekAdi == "writeConcern" || secenekAdi == "comment") continue;
    return hataBelgesi(115, "collMod option '" + secenekAdi + "' is not supported by the embedded store");
  }
  // The listing itself is not used; it is called for its error, which a missing collection
  // produces.
  auto indexler = kol->listIndexes();
  if (!indexler) return hataBelgesi(indexler.error());
  return NorvelMap{{"ok", 1.0}};
}

NorvelMap collStatsKomutu(Komut& komut) {
  Koleksiyon* kol = komut.kol;
  const std::string& ns = komut.ns;
  auto indexler = kol->listIndexes();
  if (!indexler) return hataBelgesi(indexler.error());
  auto ist = koleksiyonIstatistigi(*kol);
  if (!ist) return hataBelgesi(ist.error());
  NorvelMap indexBoyutlari;
  // Index sizes are not measured. Each index appears under its name with 0, in line with
  // totalIndexSize.
  for (const auto& ix : *indexler) indexBoyutlari.ayarla(ix.ad, std::int64_t{0});
  // avgObjSize is an integer division here: 100 bytes in 3 documents give 33, where dbStatsKomutu
  // answers 33.33. The test for a positive count keeps an empty collection from dividing by zero.
  return NorvelMap{{"ns", ns},
                   {"count", ist->sayi},
                   {"size", ist->boyut},
                   {"avgObjSize", ist->sayi > 0 ? ist->boyut / ist->sayi : std::int64_t{0}},
                   {"storageSize", ist->boyut},
                   {"nindexes", static_cast<std::int32_t>(indexler->size())},
                   {"indexSizes", std::move(indexBoyutlari)},
                   {"totalIndexSize", std::int64_t{0}},
                   {"ok", 1.0}};
}

NorvelMap listIndexesKomutu(Komut& komut) {
  NorvelMap& govde = komut.govde;
  KomutIsleyici::Ic& ic = komut.ic;
  Koleksiyon* kol = komut.kol;
  const std::string& ns = komut.ns;
  auto indexler = kol->listIndexes();
  if (!indexler) return hataBelgesi(indexler.error());
  std::vector<NorvelMap> belgeler;
  for (const auto& ix : *indexler) {
    NorvelMap b{{"v", std::int32_t{2}}, {"key", ix.anahtarlar}, {"name", ix.ad}};
    // Optional properties are added only when the index has them, so a plain index shows just v,
    // key and name.
    if (ix.tekil) b.ayarla("unique", true);
    if (ix.ttlSaniye) b.ayarla("expireAfterSeconds", static_cast<std::int32_t>(*ix.ttlSaniye));
    if (ix.kismiFiltre) b.ayarla("partialFilterExpression", *ix.kismiFiltre);
    belgeler.push_back(std::move(b));
  }
  std::int64_t parti = 0;
  if (const NorvelMap* imlec = mapAl(govde, "cursor")) parti = sayiAl(*imlec, "batchSize").value_or(0);
  return ic.imlecCevabi(ns, std::move(belgeler), parti, false);
}

NorvelMap dropKomutu(Komut& komut) {
  Koleksiyon* kol = komut.kol;
  const std::string& ns = komut.ns;
  // Has to run before the drop: its failure is what reports a missing collection, and its size is
  // the nIndexesWas of the reply.
  auto indexler = kol->listIndexes();
  if (!indexler) return hataBelgesi(26, "ns not found");
  auto sonuc = kol->drop();
  if (!sonuc) return hataBelgesi(sonuc.error());
  return NorvelMap{{"nIndexesWas", static_cast<std::int32_t>(indexler->size())}, {"ns", ns}, {"ok", 1.0}};
}

}  // namespace depo::tel::ic
