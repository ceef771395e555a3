// aggregate, on a collection or ({aggregate: 1}) over the documents of
// its first stage, with the writing stages $out and $merge.

#include "depo/tel/internal/komut.h"

#include <algorithm>
#include <functional>
#include <variant>

#include "depo/toplama/boru_hatti.h"

namespace depo::tel::ic {

namespace {

// ---------------------------------------------------------------- $out and $merge

// The collection a writing stage names: "name", or {db, coll} for another
// database of the directory.
struct Hedef {
  std::string vt;
  std::string kol;
};

std::variant<Hedef, NorvelMap> hedefOku(const std::string& asama, const NorvelDeger& d, const std::string& vt) {
  if (const std::string* s = d.metin()) return Hedef{vt, *s};
  if (const NorvelMap* m = d.map()) {
    const NorvelDeger* v = m->bul("db");
    const NorvelDeger* k = m->bul("coll");
    if (v && v->metin() && k && k->metin() && m->size() == 2) return Hedef{*v->metin(), *k->metin()};
  }
  return hataBelgesi(asama == "$out" ? 13111 : 51178,
                     asama + " needs a collection name or a document {db: <database>, coll: <collection>}, not " +
                         std::string(norvel::TurAdi(d)));
}

// The value at a dotted path through documents (arrays are not entered).
const NorvelDeger* yoldakiDeger(const NorvelMap& b, const std::string& yol) {
  const NorvelMap* m = &b;
  std::size_t bas = 0;
  for (;;) {
    const std::size_t nokta = yol.find('.', bas);
    const NorvelDeger* d = m->bul(std::string_view(yol).substr(bas, nokta == std::string::npos ? nokta : nokta - bas));
    if (!d || nokta == std::string::npos) return d;
    m = d->map();
    if (!m) return nullptr;
    bas = nokta + 1;
  }
}

// $out: the documents replace those of the target in one step, through a
// temporary collection renamed over it; the target's indexes are kept. A
// document the indexes refuse leaves the target as it was.
std::optional<NorvelMap> disariYaz(KomutIsleyici::Ic& ic, const Hedef& h, std::vector<NorvelMap> belgeler) {
  auto vt = ic.vt(h.vt);
  if (!vt) return hataBelgesi(vt.error());
  auto hedef = (*vt)->koleksiyon(h.kol);
  if (!hedef) return hataBelgesi(73, "Invalid namespace specified '" + h.vt + "." + h.kol + "'");
  std::vector<IndexTanim> indexler;
  if (auto mevcut = hedef->listIndexes()) {
    for (auto& i : *mevcut) {
      if (i.ad == "_id_") continue;
      indexler.push_back(IndexTanim{std::move(i.anahtarlar), std::move(i.ad), i.tekil, i.ttlSaniye,
                                    std::move(i.kismiFiltre), i.sayimli});
    }
  }
  auto gecici = (*vt)->koleksiyon("tmp.agg_out." + std::to_string(ic.sonrakiGecici.fetch_add(1)));
  if (!gecici) return hataBelgesi(73, "Invalid namespace specified for a temporary collection");
  // A name left by a run that ended half-way is ours to reuse.
  if (auto c = gecici->drop(); !c && c.error().kod != DepoKod::bulunamadi) return hataBelgesi(c.error());
  auto yaz = [&]() -> Expected<Bos> {
    auto olustu = gecici->olustur();
    if (!olustu) return std::move(olustu).error();
    if (!indexler.empty()) {
      auto ix = gecici->createIndexes(indexler);
      if (!ix) return std::move(ix).error();
    }
    for (auto& b : belgeler) {
      auto r = gecici->insertOne(std::move(b));
      if (!r) return std::move(r).error();
    }
    return gecici->adDegistir(h.kol, true);
  };
  if (auto r = yaz(); !r) {
    (void)gecici->drop();
    return hataBelgesi(r.error());
  }
  return std::nullopt;
}

// $merge: each document is matched in the target on its `on` fields (by
// default _id), then replaced, merged, kept or refused, or inserted,
// discarded or refused when nothing matches. Documents written before a
// failure stay, as on a server.
std::optional<NorvelMap> birlestirerekYaz(KomutIsleyici::Ic& ic, const std::string& vtAd, const NorvelDeger& arguman,
                                          std::vector<NorvelMap> belgeler) {
  NorvelMap secenek;
  if (arguman.metin()) {
    secenek.ayarla("into", arguman);
  } else if (const NorvelMap* m = arguman.map()) {
    secenek = *m;
  } else {
    return hataBelgesi(51182, "$merge only supports a string or object argument, not " +
                                  std::string(norvel::TurAdi(arguman)));
  }
  const NorvelDeger* into = secenek.bul("into");
  if (!into) return hataBelgesi(40414, "BSON field '$merge.into' is missing but a required field");
  auto hedef = hedefOku("$merge", *into, vtAd);
  if (auto* h = std::get_if<NorvelMap>(&hedef)) return *h;
  const Hedef& h = std::get<Hedef>(hedef);
  std::vector<std::string> alanlar{"_id"};
  std::string eslesince = "merge", eslesmeyince = "insert";
  for (const auto& [ad, d] : secenek) {
    if (ad == "into") continue;
    if (ad == "on") {
      alanlar.clear();
      if (const std::string* s = d.metin()) alanlar.push_back(*s);
      if (const NorvelListe* l = d.liste()) {
        for (const auto& e : *l) {
          if (!e.metin()) return hataBelgesi(51134, "$merge 'on' array elements must be strings");
          alanlar.push_back(*e.metin());
        }
      }
      if (alanlar.empty()) return hataBelgesi(51187, "If explicitly specifying $merge 'on', must include at least one field");
    } else if (ad == "whenMatched" && d.metin()) {
      eslesince = *d.metin();
      if (eslesince != "replace" && eslesince != "keepExisting" && eslesince != "merge" && eslesince != "fail") {
        return hataBelgesi(2, "Enumeration value '" + eslesince + "' for field '$merge.whenMatched' is not a valid value.");
      }
    } else if (ad == "whenMatched" && d.liste()) {
      return hataBelgesi(115, "$merge with a pipeline for whenMatched is not supported by the embedded store");
    } else if (ad == "whenNotMatched" && d.metin()) {
      eslesmeyince = *d.metin();
      if (eslesmeyince != "insert" && eslesmeyince != "discard" && eslesmeyince != "fail") {
        return hataBelgesi(2, "Enumeration value '" + eslesmeyince +
                                  "' for field '$merge.whenNotMatched' is not a valid value.");
      }
    } else if (ad == "let") {
      return hataBelgesi(115, "$merge with 'let' is not supported by the embedded store");
    } else {
      return hataBelgesi(40415, "BSON field '$merge." + ad + "' is an unknown field.");
    }
  }
  if (auto hata = adHatasi(h.vt, h.kol)) return *hata;
  auto vt = ic.vt(h.vt);
  if (!vt) return hataBelgesi(vt.error());
  auto kol = (*vt)->koleksiyon(h.kol);
  if (!kol) return hataBelgesi(73, "Invalid namespace specified '" + h.vt + "." + h.kol + "'");

  const bool idIle = alanlar.size() == 1 && alanlar[0] == "_id";
  if (!idIle) {
    // Other fields must be unique in the target, or one document could
    // match several.
    bool var = false;
    if (auto ix = kol->listIndexes()) {
      for (const auto& i : *ix) {
        if (!i.tekil || i.kismiFiltre || i.anahtarlar.size() != alanlar.size()) continue;
        var = std::all_of(alanlar.begin(), alanlar.end(), [&](const std::string& a) { return i.anahtarlar.var(a); });
        if (var) break;
      }
    }
    if (!var) return hataBelgesi(51183, "Cannot find index to verify that join fields will be unique");
  }
  for (auto& b : belgeler) {
    if (idIle && !b.var("_id")) {
      NorvelMap idli{{"_id", norvel::ObjectId::Yeni()}};
      for (auto& [k, v] : b) idli.ekleSona(k, std::move(v));
      b = std::move(idli);
    }
    NorvelMap filtre;
    for (const auto& a : alanlar) {
      const NorvelDeger* d = yoldakiDeger(b, a);
      if (!d || d->bosMu() || d->liste()) {
        return hataBelgesi(51132, "$merge write error: 'on' field '" + a +
                                      "' cannot be missing, null, undefined or an array");
      }
      filtre.ayarla(a, NorvelMap{{"$eq", *d}});
    }
    auto mevcut = kol->findOne(filtre, NorvelMap{});
    if (!mevcut) return hataBelgesi(mevcut.error());
    Expected<Bos> r = Bos{};
    if (*mevcut) {
      if (eslesince == "replace") {
        auto s = kol->replaceOne(filtre, b, false);
        if (!s) r = std::move(s).error();
      } else if (eslesince == "merge") {
        Guncelleme g;
        g.boruHatti = NorvelListe{NorvelMap{
            {"$replaceWith", NorvelMap{{"$mergeObjects", NorvelListe{"$$ROOT", NorvelMap{{"$literal", b}}}}}}}};
        auto s = kol->guncelle(filtre, g, false, false);
        if (!s) r = std::move(s).error();
      } else if (eslesince == "fail") {
        // The insert meets the unique index of the `on` fields and fails
        // with its duplicate key, as on a server.
        auto s = kol->insertOne(std::move(b));
        if (!s) r = std::move(s).error();
      }
    } else if (eslesmeyince == "insert") {
      auto s = kol->insertOne(std::move(b));
      if (!s) r = std::move(s).error();
    } else if (eslesmeyince == "fail") {
      return hataBelgesi(13113, "$merge could not find a matching document in the target collection for at least "
                                "one document in the source collection");
    }
    if (!r) return hataBelgesi(r.error());
  }
  return std::nullopt;
}


// aggregate: runs the stages through `calistir` (the collection's own
// pipeline run, or one over given documents); a last $out or $merge stage
// writes what the stages before it give.
NorvelMap toplamaKomutu(KomutIsleyici::Ic& ic, const std::string& veritabani, const std::string& ns,
                        const NorvelMap& govde,
                        const std::function<Expected<std::vector<NorvelMap>>(const NorvelListe&)>& calistir) {
  const NorvelListe* boruHatti = listeAl(govde, "pipeline");
  if (!boruHatti) return hataBelgesi(14, "'pipeline' option must be specified as an array");
  if (dogruMu(govde, "explain", false)) return hataBelgesi(115, "explain is not supported by the embedded store");
  NorvelListe asamalar = *boruHatti;
  std::optional<std::pair<std::string, NorvelDeger>> yazan;
  for (std::size_t i = 0; i < asamalar.size(); ++i) {
    const NorvelMap* a = asamalar[i].map();
    if (!a || a->size() != 1 || (a->begin()->first != "$out" && a->begin()->first != "$merge")) continue;
    if (i + 1 != asamalar.size()) {
      return hataBelgesi(40601, a->begin()->first + " can only be the final stage in the pipeline");
    }
    yazan.emplace(a->begin()->first, a->begin()->second);
    asamalar.pop_back();
  }
  std::optional<Hedef> disariHedef;
  if (yazan && yazan->first == "$out") {
    auto hedef = hedefOku("$out", yazan->second, veritabani);
    if (auto* h = std::get_if<NorvelMap>(&hedef)) return *h;
    disariHedef = std::get<Hedef>(hedef);
    if (auto h = adHatasi(disariHedef->vt, disariHedef->kol)) return *h;
  }
  auto sonuc = calistir(asamalar);
  if (!sonuc) return hataBelgesi(sonuc.error());
  if (yazan) {
    auto hata = disariHedef ? disariYaz(ic, *disariHedef, std::move(*sonuc))
                            : birlestirerekYaz(ic, veritabani, yazan->second, std::move(*sonuc));
    if (hata) return *hata;
    return imlecsizBos(ns);
  }
  std::int64_t parti = kIlkParti;
  if (const NorvelMap* imlec = mapAl(govde, "cursor")) parti = sayiAl(*imlec, "batchSize").value_or(kIlkParti);
  return ic.imlecCevabi(ns, std::move(*sonuc), parti, false);
}

// The documents of a database-level aggregate's first stage: $documents
// (an expression that evaluates to an array of documents) or
// $listLocalSessions ({} or {allUsers: true}: every session; {users: [...]}:
// none, as no session has a user).
std::variant<std::vector<NorvelMap>, NorvelMap> kaynakBelgeleri(KomutIsleyici::Ic& ic, const std::string& asama,
                                                               const NorvelDeger& arguman) {
  std::vector<NorvelMap> belgeler;
  if (asama == "$listLocalSessions") {
    const NorvelMap* m = arguman.map();
    if (!m) return hataBelgesi(28839, "$listLocalSessions options must be a document");
    bool hepsi = true;
    for (const auto& [ad, d] : *m) {
      if (ad == "allUsers") continue;
      if (ad != "users") return hataBelgesi(40415, "BSON field 'ListSessionsSpec." + ad + "' is an unknown field.");
      hepsi = false;
    }
    if (hepsi) belgeler = ic.yerelOturumlar();
    return belgeler;
  }
  auto ifade = Ifade::Derle(arguman);
  if (!ifade) return hataBelgesi(ifade.error());
  auto deger = ifade->degerlendir(NorvelMap{});
  if (!deger) return hataBelgesi(deger.error());
  const NorvelListe* l = *deger ? (*deger)->liste() : nullptr;
  if (!l) return hataBelgesi(5858203, "error during $documents stage :: caused by :: an array is expected");
  for (const auto& e : *l) {
    if (!e.map()) return hataBelgesi(40228, "$documents needs an array of documents");
    belgeler.push_back(*e.map());
  }
  return belgeler;
}

// {aggregate: 1}: the rest of the pipeline over the documents of its first
// stage, $documents or $listLocalSessions. Other database-level sources
// ($currentOp, ...) are refused.
}  // namespace

NorvelMap veritabaniToplamasi(KomutIsleyici::Ic& ic, const std::string& veritabani, NorvelMap govde) {
  const NorvelListe* boruHatti = listeAl(govde, "pipeline");
  const NorvelMap* ilk = boruHatti && !boruHatti->empty() ? (*boruHatti)[0].map() : nullptr;
  if (!ilk || ilk->size() != 1 ||
      (ilk->begin()->first != "$documents" && ilk->begin()->first != "$listLocalSessions")) {
    return hataBelgesi(115, "database-level aggregate is not supported by the embedded store");
  }
  if (auto h = harmanlamaHatasi(govde)) return *h;
  if (auto h = letUygula(govde)) return *h;
  boruHatti = listeAl(govde, "pipeline");
  const auto& [asama, arguman] = *boruHatti->front().map()->begin();
  auto kaynak = kaynakBelgeleri(ic, asama, arguman);
  if (auto* h = std::get_if<NorvelMap>(&kaynak)) return *h;
  const std::vector<NorvelMap> belgeler = std::move(std::get<std::vector<NorvelMap>>(kaynak));
  NorvelMap kalan = govde;
  kalan.ayarla("pipeline", NorvelListe(boruHatti->begin() + 1, boruHatti->end()));
  return toplamaKomutu(ic, veritabani, veritabani + ".$cmd.aggregate", kalan,
                       [&](const NorvelListe& a) -> Expected<std::vector<NorvelMap>> {
                         return bellekteCalistir(a, belgeler);
                       });
}

NorvelMap aggregateKomutu(Komut& komut) {
  NorvelMap& govde = komut.govde;
  KomutIsleyici::Ic& ic = komut.ic;
  const std::string& veritabani = komut.veritabani;
  Koleksiyon* kol = komut.kol;
  const std::string& ns = komut.ns;
  return toplamaKomutu(ic, veritabani, ns, govde,
                       [&](const NorvelListe& asamalar) { return kol->aggregate(asamalar); });
}

}  // namespace depo::tel::ic
