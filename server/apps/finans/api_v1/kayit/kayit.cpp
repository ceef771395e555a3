#include "apps/finans/api_v1/kayit/kayit.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "apps/finans/api_v1/ortak/degisim.h"
#include "apps/finans/api_v1/ortak/govde.h"
#include "apps/finans/api_v1/ortak/sistem_belgesi.h"
#include "apps/finans/api_v1/ortak/yanit.h"
#include "apps/finans/api_v1/ortak/yetki.h"
#include "sistem/norvel_ctx/norvel_ctx.h"
#include "sistem/norvel_ctx/norvel_hata/norvel_hata.h"
#include "sistem/norvel_mongo/norvel_mongo.h"

namespace kayit {

namespace {

using finans_belge::versiyonArtir;
using finans_govde::islenmisGovde;
using finans_govde::metinAl;
using finans_govde::oidAl;
using finans_yanit::hataYaz;
using finans_yetki::Paket;
using norvel::NorvelDeger;
using norvel::NorvelListe;
using norvel::NorvelMap;
using norvel::NorvelSaat;
using norvel::ObjectId;
using norvel_ctx::NorvelCevap;

web::HataOpt basariYaz(web::Ctx& c, NorvelCevap& cevap, int durum, NorvelDeger sonuc,
                       std::string_view mesaj = {}) {
  return finans_yanit::basariYaz(c, cevap, durum, mesaj, std::move(sonuc));
}

// The record document as the add operations build it.
NorvelMap kayitBelgesi(const std::string& tur, const ObjectId& sistemId, const ObjectId& sahipId,
                       NorvelSaat zaman, const NorvelMap& istek) {
  NorvelMap belge;
  belge.reserve(11);
  belge.ekleSona("_id", ObjectId::Yeni());
  belge.ekleSona("tur", tur);
  belge.ekleSona("sistemId", sistemId);
  belge.ekleSona("sahipId", sahipId);
  belge.ekleSona("olusturulmaTarihi", zaman);
  belge.ekleSona("guncellemeTarihi", zaman);
  belge.ekleSona("_silindi", false);
  belge.ekleSona("_versiyon", std::int32_t{1});
  if (const NorvelDeger* veri = istek.bul("veri")) belge.ekleSona("veri", *veri);
  if (const NorvelDeger* p = istek.bul("parametreler")) belge.ekleSona("parametreler", *p);
  std::string senkronId = metinAl(istek, "_senkronId");
  if (!senkronId.empty()) belge.ekleSona("_senkronId", std::move(senkronId));
  return belge;
}

// {_id} when `_id` holds an ObjectId, else {_senkronId} when it is a
// non-empty text; nullopt when the request names no record.
std::optional<NorvelMap> anahtarFiltresi(const NorvelMap& istek) {
  if (auto id = oidAl(istek, "_id")) return NorvelMap{{"_id", *id}};
  std::string senkronId = metinAl(istek, "_senkronId");
  if (!senkronId.empty()) return NorvelMap{{"_senkronId", std::move(senkronId)}};
  return std::nullopt;
}

struct SistemSonuc {
  bool tamam = false;
  ObjectId sistemId;
};

// The system and access steps shared by the operations: answers 400 or 403
// itself and reports whether the handler may go on.
SistemSonuc sistemVeErisim(web::Ctx& c, NorvelCevap& cevap, NorvelMap& istek,
                           const ObjectId& kullanici, web::HataOpt& yanit) {
  auto [bulundu, sistemId] = finans_yetki::sistemIdAl(istek);
  if (!bulundu) {
    yanit = hataYaz(c, cevap, 400, norvel_hata::YeniHataBosAlan("sistemId"));
    return {};
  }
  if (!finans_yetki::sistemErisimKontrol(sistemId, kullanici)) {
    yanit = hataYaz(c, cevap, 403, norvel_hata::YeniHataSistemErisim());
    return {};
  }
  return {true, sistemId};
}

// The record a request names, inside its system: the key filter, then the
// system and access steps, each answering itself on failure.
std::optional<NorvelMap> kayitSecimi(web::Ctx& c, NorvelCevap& cevap, NorvelMap& istek, const ObjectId& kullanici,
                                     web::HataOpt& yanit) {
  auto filtre = anahtarFiltresi(istek);
  if (!filtre) {
    yanit = hataYaz(c, cevap, 400, norvel_hata::YeniHataBosAlan("_id veya _senkronId"));
    return std::nullopt;
  }
  auto sistem = sistemVeErisim(c, cevap, istek, kullanici, yanit);
  if (!sistem.tamam) return std::nullopt;
  filtre->ayarla("sistemId", sistem.sistemId);
  return filtre;
}

}  // namespace

web::HataOpt kayitEkle(web::Ctx& c) {
  auto y = finans_yetki::yetkilendir(c, Paket::kayit);
  if (!y.girisli) return norvel_ctx::JsonYaz(c, *y.cevap);
  NorvelCevap& cevap = *y.cevap;
  NorvelMap& istek = islenmisGovde(*y.ctx);

  std::string tur = metinAl(istek, "tur");
  if (tur.empty() || !desteklenenTur(tur)) {
    return hataYaz(c, cevap, 400, norvel_hata::YeniHataBosAlan("Gecersiz tur: " + tur));
  }
  web::HataOpt yanit;
  auto sistem = sistemVeErisim(c, cevap, istek, y.kullanici, yanit);
  if (!sistem.tamam) return yanit;

  NorvelMap belge = kayitBelgesi(tur, sistem.sistemId, y.kullanici, NorvelSaat::Simdi(), istek);
  auto finans = norvel_mongo::GetFinansCollection();
  finans_degisim::Jetonlar jetonlar;
  auto eklenen = finans->insertOne(finans_degisim::JetonluBelge(belge, jetonlar.sonraki()));
  if (!eklenen) {
    // A system holds one record per sync identifier (a unique index): a
    // second add of one identifier is a conflict, not a database failure.
    const int durum = eklenen.error().kod == norvel_mongo::DepoKod::cakisma ? 409 : 500;
    return hataYaz(c, cevap, durum,
                   norvel_hata::YeniHataKomutCalistirilirkenHata("kayit-ekle", eklenen.error().mesaj));
  }
  finans_degisim::Numaralandir(*finans, sistem.sistemId, jetonlar);
  return basariYaz(c, cevap, 201, std::move(belge), tur + " kaydedildi");
}

web::HataOpt kayitTopluEkle(web::Ctx& c) {
  auto y = finans_yetki::yetkilendir(c, Paket::kayit);
  if (!y.girisli) return norvel_ctx::JsonYaz(c, *y.cevap);
  NorvelCevap& cevap = *y.cevap;
  norvel_ctx::NorvelCtx& ctx = *y.ctx;

  NorvelListe* ogeler = nullptr;
  if (ctx.Istek->JsonArray && !ctx.Istek->JsonArray->empty()) {
    ogeler = &*ctx.Istek->JsonArray;
  } else if (ctx.Istek->Json) {
    if (NorvelDeger* k = ctx.Istek->Json->bul("kayitlar")) ogeler = k->liste();
  }
  if (!ogeler || ogeler->empty()) {
    return hataYaz(c, cevap, 400, norvel_hata::YeniHataBosAlan("kayitlar listesi"));
  }

  const NorvelSaat zaman = NorvelSaat::Simdi();
  auto finans = norvel_mongo::GetFinansCollection();
  finans_degisim::Jetonlar jetonlar;
  std::vector<ObjectId> sistemler;  // the systems written to, each numbered once
  NorvelListe sonuclar;
  NorvelListe hatalar;
  for (std::size_t i = 0; i < ogeler->size(); ++i) {
    const std::string sira = std::to_string(i);
    NorvelMap* oge = (*ogeler)[i].map();
    if (!oge) {
      hatalar.emplace_back(sira + ". kayit map degil");
      continue;
    }
    oge->IsleObjectId();
    std::string tur = metinAl(*oge, "tur");
    if (tur.empty() || !desteklenenTur(tur)) {
      hatalar.emplace_back(sira + ". kayit gecersiz tur: " + tur);
      continue;
    }
    const auto sistemId = oidAl(*oge, "sistemId");
    if (!sistemId) {
      hatalar.emplace_back(sira + ". kayit sistemId eksik");
      continue;
    }
    if (!finans_yetki::sistemErisimKontrol(*sistemId, y.kullanici)) {
      hatalar.emplace_back(sira + ". kayit erisim yok");
      continue;
    }
    NorvelMap belge = kayitBelgesi(tur, *sistemId, y.kullanici, zaman, *oge);
    auto eklenen = finans->insertOne(finans_degisim::JetonluBelge(belge, jetonlar.sonraki()));
    if (!eklenen) {
      hatalar.emplace_back(sira + ". kayit hata: " + eklenen.error().mesaj);
      continue;
    }
    if (std::find(sistemler.begin(), sistemler.end(), *sistemId) == sistemler.end()) sistemler.push_back(*sistemId);
    sonuclar.emplace_back(std::move(belge));
  }
  for (const ObjectId& s : sistemler) finans_degisim::Numaralandir(*finans, s, jetonlar);

  const auto eklenenSayi = static_cast<std::int64_t>(sonuclar.size());
  const auto toplam = static_cast<std::int64_t>(ogeler->size());
  const auto hataSayisi = static_cast<std::int64_t>(hatalar.size());
  NorvelMap ozet{{"eklenen", eklenenSayi},
                 {"toplam", toplam},
                 {"sonuclar", sonuclar.empty() ? NorvelDeger() : NorvelDeger(std::move(sonuclar))},
                 {"hatalar", hatalar.empty() ? NorvelDeger() : NorvelDeger(std::move(hatalar))},
                 {"hatalaSayisi", hataSayisi}};
  return basariYaz(c, cevap, 201, std::move(ozet),
                   std::to_string(eklenenSayi) + "/" + std::to_string(toplam) + " kayit eklendi");
}

web::HataOpt kayitGuncelle(web::Ctx& c) {
  auto y = finans_yetki::yetkilendir(c, Paket::kayit);
  if (!y.girisli) return norvel_ctx::JsonYaz(c, *y.cevap);
  NorvelCevap& cevap = *y.cevap;
  NorvelMap& istek = islenmisGovde(*y.ctx);

  web::HataOpt yanit;
  auto filtre = kayitSecimi(c, cevap, istek, y.kullanici, yanit);
  if (!filtre) return yanit;

  NorvelMap ayarla{{"guncellemeTarihi", NorvelSaat::Simdi()}};
  if (const NorvelDeger* veri = istek.bul("veri")) ayarla.ayarla("veri", *veri);
  if (const NorvelDeger* p = istek.bul("parametreler")) ayarla.ayarla("parametreler", *p);
  finans_degisim::Jetonlar jetonlar;
  NorvelMap guncelleme =
      finans_degisim::Damgala(NorvelMap{{"$set", std::move(ayarla)}, {"$inc", versiyonArtir()}}, jetonlar.sonraki());

  auto finans = norvel_mongo::GetFinansCollection();
  auto sonuc = finans->updateOne(*filtre, guncelleme, false);
  if (!sonuc) {
    return hataYaz(c, cevap, 500,
                   norvel_hata::YeniHataKomutCalistirilirkenHata("kayit-guncelle", sonuc.error().mesaj));
  }
  // kayitSecimi always puts the checked system into the filter.
  if (sonuc->eslesen > 0) finans_degisim::Numaralandir(*finans, *filtre->bul("sistemId")->oid(), jetonlar);
  return basariYaz(c, cevap, 200,
                   NorvelMap{{"eslesen", sonuc->eslesen}, {"guncellenen", sonuc->degisen}},
                   "Kayit guncellendi");
}

web::HataOpt kayitSil(web::Ctx& c) {
  auto y = finans_yetki::yetkilendir(c, Paket::kayit);
  if (!y.girisli) return norvel_ctx::JsonYaz(c, *y.cevap);
  NorvelCevap& cevap = *y.cevap;
  NorvelMap& istek = islenmisGovde(*y.ctx);

  NorvelListe idler;
  if (auto id = oidAl(istek, "_id")) idler.emplace_back(*id);
  if (const NorvelDeger* d = istek.bul("idler")) {
    if (const NorvelListe* l = d->liste()) {
      for (const auto& e : *l) {
        if (const ObjectId* id = e.oid()) idler.emplace_back(*id);
      }
    }
  }
  if (idler.empty()) return hataYaz(c, cevap, 400, norvel_hata::YeniHataBosAlan("_id veya idler"));
  web::HataOpt yanit;
  auto sistem = sistemVeErisim(c, cevap, istek, y.kullanici, yanit);
  if (!sistem.tamam) return yanit;
  // Deleting the system document deletes the system for every member; that
  // stays the owner's decision, whichever route asks. Nothing of the
  // selection is touched then.
  if (finans_yetki::sistemSilmeYasak(sistem.sistemId, idler, y.kullanici)) {
    return hataYaz(c, cevap, 403, norvel_hata::YeniHataSistemErisim());
  }

  const NorvelSaat zaman = NorvelSaat::Simdi();
  NorvelMap filtre{{"_id", NorvelMap{{"$in", std::move(idler)}}}, {"sistemId", sistem.sistemId}};
  finans_degisim::Jetonlar jetonlar;
  NorvelMap guncelleme = finans_degisim::Damgala(
      NorvelMap{{"$set", NorvelMap{{"_silindi", true}, {"guncellemeTarihi", zaman}, {"_silinmeTarihi", zaman}}},
                {"$inc", versiyonArtir()}},
      jetonlar.sonraki());
  auto finans = norvel_mongo::GetFinansCollection();
  auto sonuc = finans->updateMany(filtre, guncelleme, false);
  if (!sonuc) {
    return hataYaz(c, cevap, 500,
                   norvel_hata::YeniHataKomutCalistirilirkenHata("kayit-sil", sonuc.error().mesaj));
  }
  if (sonuc->eslesen > 0) finans_degisim::Numaralandir(*finans, sistem.sistemId, jetonlar);
  return basariYaz(c, cevap, 200, NorvelMap{{"silinen", sonuc->degisen}},
                   std::to_string(sonuc->degisen) + " kayit silindi");
}

web::HataOpt kayitListele(web::Ctx& c) {
  auto y = finans_yetki::yetkilendir(c, Paket::kayit);
  if (!y.girisli) return norvel_ctx::JsonYaz(c, *y.cevap);
  NorvelCevap& cevap = *y.cevap;
  NorvelMap& istek = islenmisGovde(*y.ctx);

  web::HataOpt yanit;
  auto sistem = sistemVeErisim(c, cevap, istek, y.kullanici, yanit);
  if (!sistem.tamam) return yanit;

  // On a MongoDB server these operators run client-written JavaScript inside
  // the database; they never leave this process.
  if (const NorvelDeger* f = istek.bul("filtre"); f && f->map() && betikOperatoruVar(*f)) {
    return hataYaz(c, cevap, 400, norvel_hata::YeniHataBosAlan("filtre"));
  }
  NorvelMap filtre = listeFiltresi(sistem.sistemId, istek);
  norvel_mongo::BulSecenek secenek;
  secenek.siralama = listeSiralamasi(istek);
  secenek.limit = listeLimiti(istek);
  secenek.atla = listeAtlamasi(istek);

  auto finans = norvel_mongo::GetFinansCollection();
  // Only a query that fails to start is answered as a failure; one that
  // breaks off while its result is read answers with what was read.
  auto kayitlar = finans->findKismi(filtre, secenek);
  if (!kayitlar) {
    return hataYaz(c, cevap, 500,
                   norvel_hata::YeniHataKomutCalistirilirkenHata("kayit-listele", kayitlar.error().mesaj));
  }
  auto toplam = finans->countDocuments(filtre);
  NorvelListe liste;
  liste.reserve(kayitlar->belgeler.size());
  for (auto& k : kayitlar->belgeler) liste.emplace_back(std::move(k));
  // Added by move: an initializer list would copy every record.
  NorvelMap sonuc;
  sonuc.ekleSona("kayitlar", std::move(liste));
  sonuc.ekleSona("toplam", toplam ? *toplam : std::int64_t{0});
  sonuc.ekleSona("limit", secenek.limit);
  sonuc.ekleSona("skip", secenek.atla);
  return basariYaz(c, cevap, 200, std::move(sonuc));
}

web::HataOpt kayitGetir(web::Ctx& c) {
  auto y = finans_yetki::yetkilendir(c, Paket::kayit);
  if (!y.girisli) return norvel_ctx::JsonYaz(c, *y.cevap);
  NorvelCevap& cevap = *y.cevap;
  NorvelMap& istek = islenmisGovde(*y.ctx);

  web::HataOpt yanit;
  auto filtre = kayitSecimi(c, cevap, istek, y.kullanici, yanit);
  if (!filtre) return yanit;

  auto bulunan = norvel_mongo::GetFinansCollection()->findOne(*filtre, NorvelMap{});
  if (!bulunan || !*bulunan) {
    return hataYaz(c, cevap, 404, norvel_hata::YeniHataBulunamadi("Kayit"));
  }
  return basariYaz(c, cevap, 200, std::move(**bulunan));
}

web::HataOpt kayitAggregate(web::Ctx& c) {
  auto y = finans_yetki::yetkilendir(c, Paket::kayit);
  if (!y.girisli) return norvel_ctx::JsonYaz(c, *y.cevap);
  NorvelCevap& cevap = *y.cevap;
  NorvelMap& istek = islenmisGovde(*y.ctx);

  web::HataOpt yanit;
  auto sistem = sistemVeErisim(c, cevap, istek, y.kullanici, yanit);
  if (!sistem.tamam) return yanit;

  const NorvelDeger* d = istek.bul("aggregate");
  const NorvelListe* asamalar = d ? d->liste() : nullptr;
  if (!asamalar || asamalar->empty() || reddedilenAsamaVar(*asamalar) || betikOperatoruVar(*d)) {
    return hataYaz(c, cevap, 400, norvel_hata::YeniHataBosAlan("aggregate pipeline"));
  }
  // The first stage is always ours: client stages only ever see the
  // system's records that are not deleted.
  NorvelListe boruHatti;
  boruHatti.reserve(asamalar->size() + 1);
  boruHatti.emplace_back(NorvelMap{
      {"$match", NorvelMap{{"sistemId", sistem.sistemId}, {"_silindi", NorvelMap{{"$ne", true}}}}}});
  for (const auto& asama : *asamalar) {
    if (asama.map()) boruHatti.push_back(asama);
  }

  // As for the list: a result that breaks off is answered with what was read.
  auto sonuc = norvel_mongo::GetFinansCollection()->aggregateKismi(boruHatti);
  if (!sonuc) {
    return hataYaz(c, cevap, 500,
                   norvel_hata::YeniHataKomutCalistirilirkenHata("kayit-aggregate", sonuc.error().mesaj));
  }
  NorvelListe liste;
  liste.reserve(sonuc->belgeler.size());
  for (auto& b : sonuc->belgeler) liste.emplace_back(std::move(b));
  return basariYaz(c, cevap, 200, std::move(liste));
}

void Ayarla(web::Grup& grup) {
  grup.Post("/kayit/ekle", kayitEkle);
  grup.Post("/kayit/toplu-ekle", kayitTopluEkle);
  grup.Post("/kayit/guncelle", kayitGuncelle);
  grup.Post("/kayit/sil", kayitSil);
  grup.Post("/kayit/listele", kayitListele);
  grup.Post("/kayit/getir", kayitGetir);
  grup.Post("/kayit/aggregate", kayitAggregate);
}

}  // namespace kayit
