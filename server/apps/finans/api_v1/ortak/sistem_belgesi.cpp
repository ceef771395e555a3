#include "apps/finans/api_v1/ortak/sistem_belgesi.h"

#include <cstdint>
#include <utility>

namespace finans_belge {

norvel::NorvelMap YeniSistemBelgesi(const norvel::ObjectId& sistemId, const norvel::ObjectId& sahipId,
                                    SistemVerisi veri) {
  const norvel::NorvelSaat olusturma = norvel::NorvelSaat::Simdi();
  const norvel::NorvelSaat guncelleme = norvel::NorvelSaat::Simdi();
  return norvel::NorvelMap{
      {"_id", sistemId},
      {"tur", "sistem"},
      // A system's own sistemId names itself, so {sistemId: id} selects the
      // system document together with all of its records.
      {"sistemId", sistemId},
      {"sahipId", sahipId},
      {"veri",
       norvel::NorvelMap{
           {"ad", std::move(veri.ad)},
           {"aciklama", std::move(veri.aciklama)},
           {"renk", std::move(veri.renk)},
           {"ikon", std::move(veri.ikon)},
       }},
      {"uyeler", norvel::NorvelListe{sahipId}},
      {"olusturulmaTarihi", olusturma},
      {"guncellemeTarihi", guncelleme},
      {"_silindi", false},
      // A 32-bit integer; every change adds a 32-bit 1 with $inc, so the
      // type never drifts to double or 64-bit.
      {"_versiyon", std::int32_t{1}},
  };
}

norvel::NorvelMap SistemFiltresi(const norvel::ObjectId& sistemId) {
  return norvel::NorvelMap{{"_id", sistemId}, {"tur", "sistem"}, {"sistemId", sistemId}};
}

bool GercekSistemMi(const norvel::NorvelMap& belge) {
  const norvel::NorvelDeger* tur = belge.bul("tur");
  const norvel::NorvelDeger* id = belge.bul("_id");
  const norvel::NorvelDeger* sistemId = belge.bul("sistemId");
  const std::string* turMetni = tur ? tur->metin() : nullptr;
  return turMetni && *turMetni == "sistem" && id && id->oid() && sistemId && sistemId->oid() &&
         *id->oid() == *sistemId->oid();
}

norvel::NorvelListe GercekSistemler(std::vector<norvel::NorvelMap> belgeler) {
  norvel::NorvelListe sistemler;
  sistemler.reserve(belgeler.size());
  for (norvel::NorvelMap& belge : belgeler) {
    if (GercekSistemMi(belge)) sistemler.emplace_back(std::move(belge));
  }
  return sistemler;
}

norvel::NorvelMap versiyonArtir() { return norvel::NorvelMap{{"_versiyon", std::int32_t{1}}}; }

}  // namespace finans_belge
