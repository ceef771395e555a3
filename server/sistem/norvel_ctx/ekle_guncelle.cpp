// The upsert helper offered through NorvelCtx::EkleYadaGuncelle.
#include <string>

#include "sistem/norvel_ctx/norvel_ctx.h"

namespace norvel_ctx {

EkleYadaGuncelleSonuc EkleYadaGuncelle(norvel_mongo::KoleksiyonPtr kol, const norvel::NorvelDeger& veri) {
  using norvel::Beklenmeyen;
  if (!kol) return Beklenmeyen{std::string("koleksiyon tanimli degil")};

  std::vector<norvel_mongo::GuncelleSonuc> sonuclar;
  if (const norvel::NorvelListe* liste = veri.liste()) {
    sonuclar.reserve(liste->size());
    for (std::size_t i = 0; i < liste->size(); ++i) {
      const norvel::NorvelMap* nesne = (*liste)[i].map();
      if (!nesne) {
        return Beklenmeyen{"liste icindeki " + std::to_string(i) + ". eleman map degil: " +
                           std::string(norvel::TurAdi((*liste)[i]))};
      }
      // Elements written before a failure stay written: each upsert is its
      // own database operation and nothing is rolled back.
      auto sonuc = updateOrInsertOne(kol, *nesne);
      if (!sonuc) return Beklenmeyen{std::to_string(i) + ". kayit islenirken hata: " + sonuc.error()};
      sonuclar.push_back(std::move(*sonuc));
    }
    return sonuclar;
  }
  if (const norvel::NorvelMap* nesne = veri.map()) {
    auto sonuc = updateOrInsertOne(kol, *nesne);
    if (!sonuc) return Beklenmeyen{std::move(sonuc).error()};
    sonuclar.push_back(std::move(*sonuc));
    return sonuclar;
  }
  return Beklenmeyen{"desteklenmeyen veri tipi: " + std::string(norvel::TurAdi(veri))};
}

norvel::Expected<norvel_mongo::GuncelleSonuc, std::string> updateOrInsertOne(norvel_mongo::KoleksiyonPtr kol,
                                                                           const norvel::NorvelMap& veri) {
  if (!kol) return norvel::Beklenmeyen{std::string("koleksiyon tanimli degil")};
  // The object is written as given: an _id sent as hexadecimal text matches
  // only a document whose _id is that text (converting is the caller's
  // business). A present _id, null included, is the key.
  const norvel::NorvelDeger* id = veri.bul("_id");
  norvel::NorvelMap filtre{{"_id", id ? *id : norvel::NorvelDeger(norvel::ObjectId::Yeni())}};
  norvel::NorvelMap guncelleme{{"$set", norvel::NorvelDeger(veri)}};
  auto sonuc = kol->updateOne(filtre, guncelleme, true);
  if (!sonuc) return norvel::Beklenmeyen{std::move(sonuc).error().mesaj};
  return std::move(*sonuc);
}

}  // namespace norvel_ctx
