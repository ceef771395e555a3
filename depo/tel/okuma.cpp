// The reading commands: find, count, distinct and explain.

#include "depo/tel/internal/komut.h"

#include <algorithm>

#include "depo/deger/karsilastir.h"
#include "depo/deger/yol.h"

namespace depo::tel::ic {

namespace {

// explain's answer in the shape tools read: the winning plan's stage and the
// execution counts.
NorvelMap aciklamaBelgesi(const std::string& ns, const NorvelMap& filtre, const Aciklama& a) {
  NorvelMap plan;
  std::string asama = a.plan;
  const bool sirali = asama.size() > 5 && asama.compare(asama.size() - 5, 5, " SORT") == 0;
  if (sirali) asama.resize(asama.size() - 5);
  if (asama.rfind("IXSCAN ", 0) == 0) {
    plan = NorvelMap{{"stage", "FETCH"},
                     {"inputStage", NorvelMap{{"stage", "IXSCAN"}, {"indexName", asama.substr(7)}}}};
  } else {
    plan = NorvelMap{{"stage", asama}};
  }
  if (sirali) plan = NorvelMap{{"stage", "SORT"}, {"inputStage", std::move(plan)}};
  return NorvelMap{{"queryPlanner", NorvelMap{{"namespace", ns}, {"parsedQuery", filtre}, {"winningPlan", plan},
                                              {"rejectedPlans", NorvelListe{}}}},
                   {"executionStats", NorvelMap{{"nReturned", a.donen}, {"totalDocsExamined", a.incelenen},
                                                {"executionSuccess", true}}},
                   {"ok", 1.0}};
}

// distinct: the values at `parcalar` below `d`, arrays expanded as a server
// does (the elements of an array at the end of the path, and every element
// along it).
void farkliDegerler(const NorvelDeger& d, const std::vector<std::string>& parcalar, std::size_t i,
                    std::vector<NorvelDeger>& cikti) {
  if (i == parcalar.size()) {
    if (const NorvelListe* l = d.liste()) {
      for (const auto& e : *l) cikti.push_back(e);
    } else {
      cikti.push_back(d);
    }
    return;
  }
  if (const NorvelMap* m = d.map()) {
    if (const NorvelDeger* alt = m->bul(parcalar[i])) farkliDegerler(*alt, parcalar, i + 1, cikti);
    return;
  }
  if (const NorvelListe* l = d.liste()) {
    if (auto sira = diziIndeksi(parcalar[i]); sira && *sira < l->size()) {
      farkliDegerler((*l)[*sira], parcalar, i + 1, cikti);
      return;
    }
    for (const auto& e : *l) {
      if (e.map()) farkliDegerler(e, parcalar, i, cikti);
    }
  }
}

}  // namespace

NorvelMap explainKomutu(Komut& komut) {
  const std::string& veritabani = komut.veritabani;
  Veritabani* vt = komut.vt;
  const NorvelDeger& arguman = komut.arguman;
  const NorvelMap* aciklanan = arguman.map();
  if (!aciklanan || aciklanan->empty()) return hataBelgesi(2, "explain command requires a nested object");
  const std::string icAd = aciklanan->begin()->first;
  const std::string* kolAd = aciklanan->begin()->second.metin();
  if (icAd != "find" && icAd != "count" && icAd != "delete" && icAd != "update" && icAd != "distinct") {
    return hataBelgesi(115, "explain of '" + icAd + "' is not supported by the embedded store");
  }
  if (!kolAd) return hataBelgesi(2, "collection name has invalid type " + std::string(norvel::TurAdi(aciklanan->begin()->second)));
  if (auto h = adHatasi(veritabani, *kolAd)) return *h;
  if (auto h = harmanlamaHatasi(*aciklanan)) return *h;
  auto kol = vt->koleksiyon(*kolAd);
  NorvelMap filtre;
  BulSecenek secenek;
  if (icAd == "find") {
    if (const NorvelMap* f = mapAl(*aciklanan, "filter")) filtre = *f;
    if (const NorvelMap* s = mapAl(*aciklanan, "sort")) secenek.siralama = *s;
    secenek.atla = std::max<std::int64_t>(0, sayiAl(*aciklanan, "skip").value_or(0));
    secenek.limit = sayiAl(*aciklanan, "limit").value_or(0);
  } else if (icAd == "count") {
    if (const NorvelMap* f = mapAl(*aciklanan, "query")) filtre = *f;
  } else if (icAd == "distinct") {
    if (const NorvelMap* f = mapAl(*aciklanan, "query")) filtre = *f;
  } else {
    const NorvelListe* l = listeAl(*aciklanan, icAd == "delete" ? "deletes" : "updates");
    if (l && !l->empty() && (*l)[0].map()) {
      if (const NorvelMap* q = mapAl(*(*l)[0].map(), "q")) filtre = *q;
    }
  }
  auto aciklama = kol->acikla(filtre, secenek);
  if (!aciklama) return hataBelgesi(aciklama.error());
  return aciklamaBelgesi(veritabani + "." + *kolAd, filtre, *aciklama);
}

NorvelMap findKomutu(Komut& komut) {
  NorvelMap& govde = komut.govde;
  KomutIsleyici::Ic& ic = komut.ic;
  Koleksiyon* kol = komut.kol;
  const std::string& ns = komut.ns;
  BulSecenek secenek;
  if (const NorvelMap* s = mapAl(govde, "sort")) secenek.siralama = *s;
  if (const NorvelMap* p = mapAl(govde, "projection")) secenek.projeksiyon = *p;
  secenek.atla = sayiAl(govde, "skip").value_or(0);
  std::int64_t limit = sayiAl(govde, "limit").value_or(0);
  bool tekParti = dogruMu(govde, "singleBatch", false) || limit < 0;
  secenek.limit = limit < 0 ? -limit : limit;
  if (secenek.atla < 0) return hataBelgesi(2, "skip value must be non-negative");
  const NorvelMap* filtre = mapAl(govde, "filter");
  auto sonuc = kol->find(filtre ? *filtre : NorvelMap{}, secenek);
  if (!sonuc) return hataBelgesi(sonuc.error());
  std::int64_t parti = sayiAl(govde, "batchSize").value_or(kIlkParti);
  return ic.imlecCevabi(ns, std::move(*sonuc), parti, tekParti);
}

NorvelMap distinctKomutu(Komut& komut) {
  NorvelMap& govde = komut.govde;
  Koleksiyon* kol = komut.kol;
  const std::string* anahtar = govde.bul("key") ? govde.bul("key")->metin() : nullptr;
  if (!anahtar) return hataBelgesi(14, "BSON field 'distinct.key' is missing or is not a string");
  if (anahtar->empty()) return hataBelgesi(40352, "FieldPath cannot be constructed with empty string");
  const NorvelMap* q = mapAl(govde, "query");
  auto belgeler = kol->find(q ? *q : NorvelMap{}, BulSecenek{});
  if (!belgeler) return hataBelgesi(belgeler.error());
  std::vector<NorvelDeger> degerler;
  const auto parcalar = yolParcala(*anahtar);
  for (const auto& b : *belgeler) farkliDegerler(NorvelDeger(b), parcalar, 0, degerler);
  std::stable_sort(degerler.begin(), degerler.end(),
                   [](const NorvelDeger& x, const NorvelDeger& y) { return karsilastir(x, y) < 0; });
  NorvelListe farkli;
  for (auto& d : degerler) {
    if (!farkli.empty() && karsilastir(farkli.back(), d) == 0) continue;
    farkli.emplace_back(std::move(d));
  }
  return NorvelMap{{"values", std::move(farkli)}, {"ok", 1.0}};
}

NorvelMap countKomutu(Komut& komut) {
  NorvelMap& govde = komut.govde;
  Koleksiyon* kol = komut.kol;
  const NorvelMap* q = mapAl(govde, "query");
  const NorvelMap filtre = q ? *q : NorvelMap{};
  const std::int64_t atla = sayiAl(govde, "skip").value_or(0);
  const std::int64_t limit = sayiAl(govde, "limit").value_or(0);
  if (atla < 0) return hataBelgesi(2, "skip value is negative in count query");
  if (atla == 0 && limit == 0) {
    auto n = kol->countDocuments(filtre);
    if (!n) return hataBelgesi(n.error());
    return NorvelMap{{"n", static_cast<std::int32_t>(*n)}, {"ok", 1.0}};
  }
  BulSecenek secenek;
  secenek.atla = atla;
  secenek.limit = limit < 0 ? -limit : limit;
  secenek.projeksiyon = NorvelMap{{"_id", std::int32_t{1}}};
  auto sonuc = kol->find(filtre, secenek);
  if (!sonuc) return hataBelgesi(sonuc.error());
  return NorvelMap{{"n", static_cast<std::int32_t>(sonuc->size())}, {"ok", 1.0}};
}

}  // namespace depo::tel::ic
