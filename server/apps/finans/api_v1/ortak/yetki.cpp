#include "apps/finans/api_v1/ortak/yetki.h"

#include "apps/finans/api_v1/ortak/govde.h"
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
  if (paket == Paket::fsistem) {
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
  auto sayi = finans->countDocuments(norvel::NorvelMap{
      {"_id", sistemId},
      {"tur", "sistem"},
      {"uyeler", kullanici},
  });
  return sayi && *sayi > 0;
}

}  // namespace finans_yetki
