#include "apps/finans/api_v1/ortak/yetki.h"

#include "apps/finans/api_v1/ortak/govde.h"
#include "apps/finans/api_v1/ortak/sistem_belgesi.h"
#include "sistem/norvel_ctx/norvel_hata/norvel_hata.h"
#include "sistem/norvel_mongo/norvel_mongo.h"

namespace finans_yetki {

YetkiSonuc yetkilendir(web::Ctx& c, Paket paket) {
  YetkiSonuc sonuc;
  sonuc.ctx = &norvel_ctx::CtxAl(c);
  sonuc.cevap = &norvel_ctx::CevapAl(c);

  // The user document is not read here: any well-formed identifier in the
  // session passes. Whether the user may touch a given system is the system
  // check's matter.
  if (!sonuc.ctx->AktifKullaniciId.empty()) {
    if (auto oid = norvel::ObjectId::HexOku(sonuc.ctx->AktifKullaniciId)) {
      sonuc.girisli = true;
      sonuc.kullanici = *oid;
      return sonuc;
    }
  }

  norvel_ctx::NorvelCevap& cevap = *sonuc.cevap;
  cevap.Durum.Hatalar.Ekle(norvel_hata::YeniHataYetkisiz());
  cevap.Durum.Hata = true;
  cevap.AyarlaDurumKodu(401);
  c.Status(401);
  if (paket == Paket::kullanici || paket == Paket::fsistem) {
    // Writing cannot fail in a way the caller could act on; the finisher
    // rewrites the body from the same envelope anyway.
    (void)norvel_ctx::JsonYaz(c, cevap);
  }
  return sonuc;
}

std::pair<bool, norvel::ObjectId> sistemIdAl(norvel::NorvelMap& json) {
  if (auto oid = finans_govde::oidAl(json.IsleObjectId(), "sistemId")) return {true, *oid};
  return {false, norvel::ObjectId{}};
}

bool sistemErisimKontrol(const norvel::ObjectId& sistemId, const norvel::ObjectId& kullanici) {
  norvel_mongo::KoleksiyonPtr finans = norvel_mongo::GetFinansCollection();
  if (!finans) return false;
  // Membership alone decides, and deliberately not _silindi: the members of
  // a soft-deleted system keep reaching its records.
  norvel::NorvelMap filtre = finans_belge::SistemFiltresi(sistemId);
  filtre.ekleSona("uyeler", kullanici);
  auto sayi = finans->countDocuments(filtre);
  return sayi && *sayi > 0;
}

bool sistemSahibiMi(const norvel::ObjectId& sistemId, const norvel::ObjectId& kullanici) {
  norvel_mongo::KoleksiyonPtr finans = norvel_mongo::GetFinansCollection();
  if (!finans) return false;
  norvel::NorvelMap filtre = finans_belge::SistemFiltresi(sistemId);
  filtre.ekleSona("sahipId", kullanici);
  auto bulunan = finans->findOne(filtre, norvel::NorvelMap{});
  return bulunan && bulunan->has_value();
}

bool sistemSilmeYasak(const norvel::ObjectId& sistemId, const norvel::NorvelListe& idler,
                      const norvel::ObjectId& kullanici) {
  // The system document is the one document of the system whose _id is the
  // system's own id; a selection without that id cannot reach it.
  bool sistemBelgesiSecili = false;
  for (const auto& id : idler) {
    if (const norvel::ObjectId* oid = id.oid(); oid && *oid == sistemId) sistemBelgesiSecili = true;
  }
  return sistemBelgesiSecili && !sistemSahibiMi(sistemId, kullanici);
}

}  // namespace finans_yetki
