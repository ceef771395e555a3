#include "apps/finans/api_v1/ortak/degisim.h"

#include <algorithm>
#include <utility>

namespace finans_degisim {

using norvel::NorvelDeger;
using norvel::NorvelMap;
using norvel::ObjectId;

// An ObjectId is unique across processes (its middle bytes are random per
// process); the letter keeps the text from reading as an ObjectId.
Jetonlar::Jetonlar() : taban_("j" + ObjectId::Yeni().Hex()) {}

std::string Jetonlar::sonraki() { return taban_ + "." + std::to_string(sayac_++); }

NorvelMap Damgala(NorvelMap guncelleme, const std::string& jeton) {
  NorvelDeger* set = guncelleme.bul("$set");
  if (!set || !set->map()) {
    guncelleme.ayarla("$set", NorvelMap{});
    set = guncelleme.bul("$set");
  }
  NorvelMap& ayarla = *set->map();
  if (const NorvelDeger* zaman = ayarla.bul("guncellemeTarihi")) {
    NorvelMap enBuyuk{{"guncellemeTarihi", *zaman}};
    ayarla.sil("guncellemeTarihi");
    guncelleme.ayarla("$max", std::move(enBuyuk));
    set = guncelleme.bul("$set");  // ayarla may have moved the map
  }
  set->map()->ayarla(kJeton, jeton);
  return guncelleme;
}

NorvelMap JetonluBelge(const NorvelMap& belge, const std::string& jeton) {
  NorvelMap kopya = belge;
  kopya.ayarla(kJeton, jeton);
  return kopya;
}

norvel_mongo::Expected<std::int64_t> EnBuyukNumara(norvel_mongo::Koleksiyon& finans, const ObjectId& sistemId) {
  // The sort is the whole tail of the (sistemId, _degisim, _id) index, so the
  // store reads one index entry from its end.
  auto son = finans.findOne(NorvelMap{{"sistemId", sistemId}},
                            NorvelMap{{kNumara, std::int32_t{-1}}, {"_id", std::int32_t{-1}}});
  if (!son) return son.error();
  if (!*son) return std::int64_t{0};
  const NorvelDeger* n = (*son)->bul(kNumara);
  if (!n) return std::int64_t{0};
  if (const auto* i = n->al<std::int64_t>()) return *i;
  if (const auto* i = n->al<std::int32_t>()) return std::int64_t{*i};
  // Only this module writes the field, always as int64; anything else was
  // written by hand and is not a number to build on.
  return norvel_mongo::DepoHata{norvel_mongo::DepoKod::gecersiz, 2,
                                "degisim numarasi tamsayi degil: sistem " + sistemId.Hex()};
}

void Numaralandir(norvel_mongo::Koleksiyon& finans, const ObjectId& sistemId, const Jetonlar& jetonlar) {
  if (jetonlar.sonrakiNo() == 0) return;
  auto en = EnBuyukNumara(finans, sistemId);
  if (!en) return;
  // Every token of the request: "<base>." up to (not including) "<base>/".
  const NorvelMap aralik{{"$gte", jetonlar.taban() + "."}, {"$lt", jetonlar.taban() + "/"}};
  (void)finans.updateMany(NorvelMap{{"sistemId", sistemId}, {kJeton, aralik}},
                          NorvelMap{{"$set", NorvelMap{{kNumara, *en + 1}}}, {"$unset", NorvelMap{{kJeton, ""}}}},
                          false);
}

namespace {

using Sonuclar = std::vector<norvel_mongo::Expected<NorvelDeger>>;

// The outcome of tekTekEkle, one result per record also when the call
// failed as a whole.
Sonuclar tekTek(norvel_mongo::Expected<Sonuclar> r, std::size_t n) {
  if (r) return std::move(*r);
  return Sonuclar(n, r.error());
}

}  // namespace

Sonuclar YeniKayitlariEkle(norvel_mongo::Koleksiyon& finans, const std::vector<NorvelMap>& belgeler,
                           Jetonlar& jetonlar) {
  static const depo::Sayac kSayac{kNumara, "sistemId"};
  Sonuclar sonuc(belgeler.size(), norvel_mongo::DepoHata{});
  std::vector<std::size_t> jetonla;  // the records left to the token and the numbering after
  if (finans.sayacYazar()) {
    sonuc = tekTek(finans.tekTekEkle(belgeler, &kSayac), belgeler.size());
    // A system whose largest number is not an integer (written by hand)
    // refuses the number; its records take the path every other write takes.
    for (std::size_t i = 0; i < sonuc.size(); ++i)
      if (!sonuc[i] && sonuc[i].error().kod == norvel_mongo::DepoKod::gecersiz) jetonla.push_back(i);
  } else {
    for (std::size_t i = 0; i < belgeler.size(); ++i) jetonla.push_back(i);
  }
  if (jetonla.empty()) return sonuc;

  std::vector<NorvelMap> jetonlu;
  jetonlu.reserve(jetonla.size());
  for (std::size_t i : jetonla) jetonlu.push_back(JetonluBelge(belgeler[i], jetonlar.sonraki()));
  Sonuclar ikinci = tekTek(finans.tekTekEkle(jetonlu), jetonlu.size());
  std::vector<ObjectId> sistemler;  // each numbered once
  for (std::size_t k = 0; k < jetonla.size(); ++k) {
    const std::size_t i = jetonla[k];
    sonuc[i] = std::move(ikinci[k]);
    if (!sonuc[i]) continue;
    const NorvelDeger* s = belgeler[i].bul("sistemId");
    if (s && s->oid() && std::find(sistemler.begin(), sistemler.end(), *s->oid()) == sistemler.end()) {
      sistemler.push_back(*s->oid());
    }
  }
  for (const ObjectId& s : sistemler) Numaralandir(finans, s, jetonlar);
  return sonuc;
}

}  // namespace finans_degisim
