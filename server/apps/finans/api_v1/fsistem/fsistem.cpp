#include "apps/finans/api_v1/fsistem/fsistem.h"

#include <cstdint>
#include <utility>

#include "apps/finans/api_v1/ortak/cerceve.h"
#include "apps/finans/api_v1/ortak/degisim.h"
#include "apps/finans/api_v1/ortak/govde.h"
#include "apps/finans/api_v1/ortak/sistem_belgesi.h"
#include "apps/finans/api_v1/ortak/yetki.h"
#include "sistem/norvel_ctx/norvel_hata/norvel_hata.h"
#include "sistem/norvel_mongo/norvel_mongo.h"

namespace fsistem {

namespace {

using finans_belge::versiyonArtir;
using finans_cerceve::Baglam;
using finans_govde::oidAl;
using norvel::NorvelDeger;
using norvel::NorvelListe;
using norvel::NorvelMap;
using norvel::ObjectId;
namespace hata = norvel_hata;

constexpr const char* kKullanicilar = "kullanicilar";

// A single-document lookup in the finance collection; a failed lookup counts
// as "not found".
bool finansBelgesiVar(const NorvelMap& filtre) {
  norvel_mongo::KoleksiyonPtr finans = norvel_mongo::GetFinansCollection();
  if (!finans) return false;
  auto bulunan = finans->findOne(filtre, NorvelMap{});
  return bulunan && bulunan->has_value();
}

bool sahipMi(const ObjectId& sistemId, const ObjectId& kullanici) {
  return finans_yetki::sistemSahibiMi(sistemId, kullanici);
}

// Secondary writes whose outcome the answer does not depend on. The filter
// names the system document by its _id, which is also its sistemId.
void finansGuncelle(const NorvelMap& filtre, const NorvelMap& guncelleme) {
  if (norvel_mongo::KoleksiyonPtr finans = norvel_mongo::GetFinansCollection()) {
    finans_degisim::Jetonlar jetonlar;
    auto sonuc = finans->updateOne(filtre, finans_degisim::Damgala(guncelleme, jetonlar.sonraki()), false);
    const NorvelDeger* id = filtre.bul("_id");
    if (sonuc && sonuc->eslesen > 0 && id && id->oid()) finans_degisim::Numaralandir(*finans, *id->oid(), jetonlar);
  }
}
void kullaniciGuncelle(const ObjectId& kullanici, const NorvelMap& guncelleme) {
  if (norvel_mongo::KoleksiyonPtr kullanicilar = norvel_mongo::GetCollection(kKullanicilar)) {
    (void)kullanicilar->updateOne(NorvelMap{{"_id", kullanici}}, guncelleme, false);
  }
}

}  // namespace

void Ayarla(web::Grup& grup) {
  finans_cerceve::Rotalar(grup, finans_cerceve::Paket::fsistem)
      .Korumali("/sistem/olustur", sistemOlustur)
      .Korumali("/sistem/listele", sistemListele)
      .Korumali("/sistem/guncelle", sistemGuncelle)
      .Korumali("/sistem/sil", sistemSil)
      .Korumali("/sistem/uye-ekle", sistemUyeEkle)
      .Korumali("/sistem/uye-cikar", sistemUyeCikar);
}

web::HataOpt sistemOlustur(Baglam& b) {
  // The body is deliberately not passed through IsleObjectId: a name of 24
  // hexadecimal digits stays a name.
  const ObjectId sistemId = ObjectId::Yeni();
  NorvelMap belge = finans_belge::YeniSistemBelgesi(sistemId, b.kullanici, olusturmaVerisi(b.ctx.Istek->Json));

  norvel_mongo::KoleksiyonPtr finans = norvel_mongo::GetFinansCollection();
  if (!finans) {
    return b.hata(500, hata::YeniHataKomutCalistirilirkenHata("sistem-olustur", "koleksiyon alinamadi"));
  }
  finans_degisim::Jetonlar jetonlar;
  if (auto eklenen = finans->insertOne(finans_degisim::JetonluBelge(belge, jetonlar.sonraki())); !eklenen) {
    return b.hata(500, hata::YeniHataKomutCalistirilirkenHata("sistem-olustur", eklenen.error().mesaj));
  }
  finans_degisim::Numaralandir(*finans, sistemId, jetonlar);
  kullaniciGuncelle(b.kullanici, NorvelMap{{"$addToSet", NorvelMap{{"sistemler", sistemId}}}});

  return b.basari(201, "Finans sistemi olusturuldu", std::move(belge));
}

web::HataOpt sistemListele(Baglam& b) {
  norvel_mongo::KoleksiyonPtr finans = norvel_mongo::GetFinansCollection();
  if (!finans) {
    return b.hata(500, hata::YeniHataKomutCalistirilirkenHata("sistem-listele", "koleksiyon alinamadi"));
  }
  // Owned and shared alike (membership), deleted ones hidden.
  auto bulunanlar =
      finans->findKismi(NorvelMap{{"tur", "sistem"}, {"uyeler", b.kullanici}, {"_silindi", NorvelMap{{"$ne", true}}}},
                        norvel_mongo::BulSecenek{});
  if (!bulunanlar) {
    return b.hata(500, hata::YeniHataKomutCalistirilirkenHata("sistem-listele", bulunanlar.error().mesaj));
  }

  NorvelListe sistemler;
  // A read that breaks off after the query started leaves the list empty
  // rather than showing some of the caller's systems as all of them.
  if (!bulunanlar->yarida) sistemler = finans_belge::GercekSistemler(std::move(bulunanlar->belgeler));
  NorvelDeger sonuc = sistemler.empty() ? NorvelDeger() : NorvelDeger(std::move(sistemler));
  // No message of its own: the finisher writes the standard text for 200.
  return b.basari(200, "", std::move(sonuc));
}

web::HataOpt sistemGuncelle(Baglam& b) {
  auto sistemId = finans_cerceve::SistemId(b);
  if (!sistemId) return sistemId.error();

  // Any member may update, and so may the members of a deleted system.
  NorvelMap uyelik = finans_belge::SistemFiltresi(*sistemId);
  uyelik.ekleSona("uyeler", b.kullanici);
  if (!finansBelgesiVar(uyelik)) {
    return b.hata(403, hata::YeniHataSistemErisim());
  }

  norvel_mongo::KoleksiyonPtr finans = norvel_mongo::GetFinansCollection();
  if (!finans) {
    return b.hata(500, hata::YeniHataKomutCalistirilirkenHata("sistem-guncelle", "koleksiyon alinamadi"));
  }
  finans_degisim::Jetonlar jetonlar;
  auto sonuc = finans->updateOne(
      NorvelMap{{"_id", *sistemId}},
      finans_degisim::Damgala(
          NorvelMap{{"$set", guncellemeSeti(b.govde(), norvel::NorvelSaat::Simdi())}, {"$inc", versiyonArtir()}},
          jetonlar.sonraki()),
      false);
  if (!sonuc) {
    return b.hata(500, hata::YeniHataKomutCalistirilirkenHata("sistem-guncelle", sonuc.error().mesaj));
  }
  finans_degisim::Numaralandir(*finans, *sistemId, jetonlar);
  return b.basari(200, "Sistem guncellendi", true);
}

web::HataOpt sistemSil(Baglam& b) {
  auto sistemId = finans_cerceve::SistemId(b);
  if (!sistemId) return sistemId.error();
  if (!sahipMi(*sistemId, b.kullanici)) return b.hata(403, hata::YeniHataSistemErisim());

  // {sistemId: id} selects the system document and every record of the
  // system in one update; records deleted before are counted again, so sync
  // clients see one more version of everything the deletion touched.
  if (norvel_mongo::KoleksiyonPtr finans = norvel_mongo::GetFinansCollection()) {
    finans_degisim::Jetonlar jetonlar;
    (void)finans->updateMany(
        NorvelMap{{"sistemId", *sistemId}},
        finans_degisim::Damgala(
            NorvelMap{{"$set", NorvelMap{{"_silindi", true}, {"guncellemeTarihi", norvel::NorvelSaat::Simdi()}}},
                      {"$inc", versiyonArtir()}},
            jetonlar.sonraki()),
        false);
    finans_degisim::Numaralandir(*finans, *sistemId, jetonlar);
  }
  return b.basari(200, "Sistem silindi", true);
}

web::HataOpt sistemUyeEkle(Baglam& b) {
  auto sistemId = finans_cerceve::SistemId(b);
  if (!sistemId) return sistemId.error();
  // A user name of 24 hexadecimal digits has become an ObjectId by now and is
  // refused here like any other non-text.
  const NorvelDeger* adDegeri = b.govde().bul("uyeKullaniciAdi");
  const std::string* uyeKullaniciAdi = adDegeri ? adDegeri->metin() : nullptr;
  if (uyeKullaniciAdi == nullptr || uyeKullaniciAdi->empty()) {
    return b.hata(400, hata::YeniHataBosAlan("uyeKullaniciAdi"));
  }
  if (!sahipMi(*sistemId, b.kullanici)) return b.hata(403, hata::YeniHataSistemErisim());

  norvel_mongo::KoleksiyonPtr kullanicilar = norvel_mongo::GetCollection(kKullanicilar);
  std::optional<NorvelMap> uye;
  if (kullanicilar) {
    if (auto bulunan = kullanicilar->findOne(NorvelMap{{"kullaniciAdi", *uyeKullaniciAdi}}, NorvelMap{})) {
      uye = std::move(*bulunan);
    }
  }
  const NorvelDeger* uyeId = uye ? uye->bul("_id") : nullptr;
  if (uyeId == nullptr) return b.hata(404, hata::YeniHataBulunamadi("Kullanici"));

  // System side first, then the user side; neither outcome changes the
  // answer, and nothing repairs a half-written membership.
  finansGuncelle(NorvelMap{{"_id", *sistemId}},
                 NorvelMap{{"$addToSet", NorvelMap{{"uyeler", *uyeId}}},
                           {"$set", NorvelMap{{"guncellemeTarihi", norvel::NorvelSaat::Simdi()}}},
                           {"$inc", versiyonArtir()}});
  if (kullanicilar) {
    (void)kullanicilar->updateOne(NorvelMap{{"_id", *uyeId}},
                                  NorvelMap{{"$addToSet", NorvelMap{{"sistemler", *sistemId}}}}, false);
  }

  return b.basari(200, "Uye eklendi", NorvelMap{{"uyeId", *uyeId}, {"kullaniciAdi", *uyeKullaniciAdi}});
}

web::HataOpt sistemUyeCikar(Baglam& b) {
  auto sistemId = finans_cerceve::SistemId(b);
  if (!sistemId) return sistemId.error();
  std::optional<ObjectId> uyeId = oidAl(b.govde(), "uyeId");
  if (!uyeId) return b.hata(400, hata::YeniHataBosAlan("uyeId"));
  if (!sahipMi(*sistemId, b.kullanici)) return b.hata(403, hata::YeniHataSistemErisim());
  // The owner stays a member for the system's whole life: access to records
  // rests on membership alone.
  if (*uyeId == b.kullanici) return b.hata(400, hata::YeniHataBosAlan("Sahip kendini cikaramaz"));

  finansGuncelle(NorvelMap{{"_id", *sistemId}},
                 NorvelMap{{"$pull", NorvelMap{{"uyeler", *uyeId}}},
                           {"$set", NorvelMap{{"guncellemeTarihi", norvel::NorvelSaat::Simdi()}}},
                           {"$inc", versiyonArtir()}});
  kullaniciGuncelle(*uyeId, NorvelMap{{"$pull", NorvelMap{{"sistemler", *sistemId}}}});

  return b.basari(200, "Uye cikarildi", true);
}

}  // namespace fsistem
