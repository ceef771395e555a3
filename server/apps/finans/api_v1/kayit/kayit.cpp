#include "apps/finans/api_v1/kayit/kayit.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "apps/finans/api_v1/ortak/cerceve.h"
#include "apps/finans/api_v1/ortak/degisim.h"
#include "apps/finans/api_v1/ortak/govde.h"
#include "apps/finans/api_v1/ortak/sistem_belgesi.h"
#include "apps/finans/api_v1/ortak/yetki.h"
#include "sistem/norvel_ctx/norvel_ctx.h"
#include "sistem/norvel_ctx/norvel_hata/norvel_hata.h"
#include "sistem/norvel_mongo/norvel_mongo.h"

namespace kayit {

namespace {

using finans_belge::versiyonArtir;
using finans_cerceve::Baglam;
using finans_govde::metinAl;
using finans_govde::oidAl;
using norvel::NorvelDeger;
using norvel::NorvelListe;
using norvel::NorvelMap;
using norvel::NorvelSaat;
using norvel::ObjectId;
using norvel_ctx::NorvelCevap;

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

// The record a request names, inside its system: the key filter, then the
// system step, each answering itself on failure.
norvel::Expected<NorvelMap, web::HataOpt> kayitSecimi(Baglam& b) {
  auto filtre = anahtarFiltresi(b.govde());
  if (!filtre) return norvel::Beklenmeyen{b.hata(400, norvel_hata::YeniHataBosAlan("_id veya _senkronId"))};
  auto sistemId = finans_cerceve::SistemErisimi(b);
  if (!sistemId) return norvel::Beklenmeyen{std::move(sistemId).error()};
  filtre->ayarla("sistemId", *sistemId);
  return std::move(*filtre);
}

}  // namespace

web::HataOpt kayitEkle(Baglam& b) {
  NorvelMap& istek = b.govde();

  std::string tur = metinAl(istek, "tur");
  if (tur.empty() || !desteklenenTur(tur)) {
    return b.hata(400, norvel_hata::YeniHataBosAlan("Gecersiz tur: " + tur));
  }
  auto sistemId = finans_cerceve::SistemErisimi(b);
  if (!sistemId) return sistemId.error();

  std::vector<NorvelMap> belgeler;
  belgeler.push_back(kayitBelgesi(tur, *sistemId, b.kullanici, NorvelSaat::Simdi(), istek));
  auto finans = norvel_mongo::GetFinansCollection();
  finans_degisim::Jetonlar jetonlar;
  auto eklenen = std::move(finans_degisim::YeniKayitlariEkle(*finans, belgeler, jetonlar).front());
  if (!eklenen) {
    // A system holds one record per sync identifier (a unique index): a
    // second add of one identifier is a conflict, not a database failure.
    const int durum = eklenen.error().kod == norvel_mongo::DepoKod::cakisma ? 409 : 500;
    return b.hata(durum, norvel_hata::YeniHataKomutCalistirilirkenHata("kayit-ekle", eklenen.error().mesaj));
  }
  return b.basari(201, tur + " kaydedildi", std::move(belgeler.front()));
}

web::HataOpt kayitTopluEkle(Baglam& b) {
  norvel_ctx::NorvelCtx& ctx = b.ctx;

  NorvelListe* ogeler = nullptr;
  if (ctx.Istek->JsonArray && !ctx.Istek->JsonArray->empty()) {
    ogeler = &*ctx.Istek->JsonArray;
  } else if (ctx.Istek->Json) {
    if (NorvelDeger* k = ctx.Istek->Json->bul("kayitlar")) ogeler = k->liste();
  }
  if (!ogeler || ogeler->empty()) {
    return b.hata(400, norvel_hata::YeniHataBosAlan("kayitlar listesi"));
  }

  const NorvelSaat zaman = NorvelSaat::Simdi();
  // Each item's checks first; the records that pass are then added in one
  // call, and every item's failure text keeps its place in item order.
  std::vector<std::optional<std::string>> hatalari(ogeler->size());
  std::vector<NorvelMap> belgeler;
  std::vector<std::size_t> belgeninOgesi;
  std::vector<std::pair<ObjectId, bool>> erisimler;
  for (std::size_t i = 0; i < ogeler->size(); ++i) {
    const std::string sira = std::to_string(i);
    NorvelMap* oge = (*ogeler)[i].map();
    if (!oge) {
      hatalari[i] = sira + ". kayit map degil";
      continue;
    }
    oge->IsleObjectId();
    std::string tur = metinAl(*oge, "tur");
    if (tur.empty() || !desteklenenTur(tur)) {
      hatalari[i] = sira + ". kayit gecersiz tur: " + tur;
      continue;
    }
    const auto sistemId = oidAl(*oge, "sistemId");
    if (!sistemId) {
      hatalari[i] = sira + ". kayit sistemId eksik";
      continue;
    }
    // Asked once per system of the request: items of one system get the
    // answer of its first item.
    auto bilinen = std::find_if(erisimler.begin(), erisimler.end(),
                                [&](const std::pair<ObjectId, bool>& e) { return e.first == *sistemId; });
    if (bilinen == erisimler.end()) {
      erisimler.emplace_back(*sistemId, finans_yetki::sistemErisimKontrol(*sistemId, b.kullanici));
      bilinen = std::prev(erisimler.end());
    }
    if (!bilinen->second) {
      hatalari[i] = sira + ". kayit erisim yok";
      continue;
    }
    belgeler.push_back(kayitBelgesi(tur, *sistemId, b.kullanici, zaman, *oge));
    belgeninOgesi.push_back(i);
  }
  std::vector<std::optional<NorvelMap>> olusan(ogeler->size());
  if (!belgeler.empty()) {
    auto finans = norvel_mongo::GetFinansCollection();
    finans_degisim::Jetonlar jetonlar;
    auto eklenen = finans_degisim::YeniKayitlariEkle(*finans, belgeler, jetonlar);
    for (std::size_t k = 0; k < belgeler.size(); ++k) {
      const std::size_t i = belgeninOgesi[k];
      if (eklenen[k]) {
        olusan[i] = std::move(belgeler[k]);
      } else {
        hatalari[i] = std::to_string(i) + ". kayit hata: " + eklenen[k].error().mesaj;
      }
    }
  }
  NorvelListe sonuclar;
  NorvelListe hatalar;
  for (std::size_t i = 0; i < ogeler->size(); ++i) {
    if (olusan[i]) sonuclar.emplace_back(std::move(*olusan[i]));
    if (hatalari[i]) hatalar.emplace_back(std::move(*hatalari[i]));
  }

  const auto eklenenSayi = static_cast<std::int64_t>(sonuclar.size());
  const auto toplam = static_cast<std::int64_t>(ogeler->size());
  const auto hataSayisi = static_cast<std::int64_t>(hatalar.size());
  NorvelMap ozet{{"eklenen", eklenenSayi},
                 {"toplam", toplam},
                 {"sonuclar", sonuclar.empty() ? NorvelDeger() : NorvelDeger(std::move(sonuclar))},
                 {"hatalar", hatalar.empty() ? NorvelDeger() : NorvelDeger(std::move(hatalar))},
                 {"hatalaSayisi", hataSayisi}};
  return b.basari(201, std::to_string(eklenenSayi) + "/" + std::to_string(toplam) + " kayit eklendi", std::move(ozet));
}

web::HataOpt kayitGuncelle(Baglam& b) {
  auto filtre = kayitSecimi(b);
  if (!filtre) return filtre.error();
  const NorvelMap& istek = b.govde();

  NorvelMap ayarla{{"guncellemeTarihi", NorvelSaat::Simdi()}};
  if (const NorvelDeger* veri = istek.bul("veri")) ayarla.ayarla("veri", *veri);
  if (const NorvelDeger* p = istek.bul("parametreler")) ayarla.ayarla("parametreler", *p);
  finans_degisim::Jetonlar jetonlar;
  NorvelMap guncelleme =
      finans_degisim::Damgala(NorvelMap{{"$set", std::move(ayarla)}, {"$inc", versiyonArtir()}}, jetonlar.sonraki());

  auto finans = norvel_mongo::GetFinansCollection();
  auto sonuc = finans->updateOne(*filtre, guncelleme, false);
  if (!sonuc) {
    return b.hata(500, norvel_hata::YeniHataKomutCalistirilirkenHata("kayit-guncelle", sonuc.error().mesaj));
  }
  // kayitSecimi always puts the checked system into the filter.
  if (sonuc->eslesen > 0) finans_degisim::Numaralandir(*finans, *filtre->bul("sistemId")->oid(), jetonlar);
  return b.basari(200, "Kayit guncellendi", NorvelMap{{"eslesen", sonuc->eslesen}, {"guncellenen", sonuc->degisen}});
}

web::HataOpt kayitSil(Baglam& b) {
  NorvelMap& istek = b.govde();

  NorvelListe idler;
  if (auto id = oidAl(istek, "_id")) idler.emplace_back(*id);
  if (const NorvelDeger* d = istek.bul("idler")) {
    if (const NorvelListe* l = d->liste()) {
      for (const auto& e : *l) {
        if (const ObjectId* id = e.oid()) idler.emplace_back(*id);
      }
    }
  }
  if (idler.empty()) return b.hata(400, norvel_hata::YeniHataBosAlan("_id veya idler"));
  auto sistemId = finans_cerceve::SistemErisimi(b);
  if (!sistemId) return sistemId.error();
  // Deleting the system document deletes the system for every member; that
  // stays the owner's decision, whichever route asks. Nothing of the
  // selection is touched then.
  if (finans_yetki::sistemSilmeYasak(*sistemId, idler, b.kullanici)) {
    return b.hata(403, norvel_hata::YeniHataSistemErisim());
  }

  const NorvelSaat zaman = NorvelSaat::Simdi();
  NorvelMap filtre{{"_id", NorvelMap{{"$in", std::move(idler)}}}, {"sistemId", *sistemId}};
  finans_degisim::Jetonlar jetonlar;
  NorvelMap guncelleme = finans_degisim::Damgala(
      NorvelMap{{"$set", NorvelMap{{"_silindi", true}, {"guncellemeTarihi", zaman}, {"_silinmeTarihi", zaman}}},
                {"$inc", versiyonArtir()}},
      jetonlar.sonraki());
  auto finans = norvel_mongo::GetFinansCollection();
  auto sonuc = finans->updateMany(filtre, guncelleme, false);
  if (!sonuc) {
    return b.hata(500, norvel_hata::YeniHataKomutCalistirilirkenHata("kayit-sil", sonuc.error().mesaj));
  }
  if (sonuc->eslesen > 0) finans_degisim::Numaralandir(*finans, *sistemId, jetonlar);
  return b.basari(200, std::to_string(sonuc->degisen) + " kayit silindi", NorvelMap{{"silinen", sonuc->degisen}});
}

web::HataOpt kayitListele(Baglam& b) {
  NorvelMap& istek = b.govde();

  auto sistemId = finans_cerceve::SistemErisimi(b);
  if (!sistemId) return sistemId.error();

  // On a MongoDB server these operators run client-written JavaScript inside
  // the database; they never leave this process.
  if (const NorvelDeger* f = istek.bul("filtre"); f && f->map() && betikOperatoruVar(*f)) {
    return b.hata(400, norvel_hata::YeniHataBosAlan("filtre"));
  }
  NorvelMap filtre = listeFiltresi(*sistemId, istek);
  norvel_mongo::BulSecenek secenek;
  secenek.siralama = listeSiralamasi(istek);
  secenek.limit = listeLimiti(istek);
  secenek.atla = listeAtlamasi(istek);

  auto finans = norvel_mongo::GetFinansCollection();
  // Only a query that fails to start is answered as a failure; one that
  // breaks off while its result is read answers with what was read.
  // Kept as their stored bytes: the answer writes the records as they are.
  auto kayitlar = finans->findHamKismi(filtre, secenek);
  if (!kayitlar) {
    return b.hata(500, norvel_hata::YeniHataKomutCalistirilirkenHata("kayit-listele", kayitlar.error().mesaj));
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
  return b.basari(200, "", std::move(sonuc));
}

web::HataOpt kayitGetir(Baglam& b) {
  auto filtre = kayitSecimi(b);
  if (!filtre) return filtre.error();

  auto bulunan = norvel_mongo::GetFinansCollection()->findOne(*filtre, NorvelMap{});
  if (!bulunan || !*bulunan) {
    return b.hata(404, norvel_hata::YeniHataBulunamadi("Kayit"));
  }
  return b.basari(200, "", std::move(**bulunan));
}

web::HataOpt kayitAggregate(Baglam& b) {
  NorvelMap& istek = b.govde();

  auto sistemId = finans_cerceve::SistemErisimi(b);
  if (!sistemId) return sistemId.error();

  const NorvelDeger* d = istek.bul("aggregate");
  const NorvelListe* asamalar = d ? d->liste() : nullptr;
  if (!asamalar || asamalar->empty() || reddedilenAsamaVar(*asamalar) || betikOperatoruVar(*d)) {
    return b.hata(400, norvel_hata::YeniHataBosAlan("aggregate pipeline"));
  }
  // The first stage is always ours: client stages only ever see the
  // system's records that are not deleted.
  NorvelListe boruHatti;
  boruHatti.reserve(asamalar->size() + 1);
  boruHatti.emplace_back(NorvelMap{
      {"$match", NorvelMap{{"sistemId", *sistemId}, {"_silindi", NorvelMap{{"$ne", true}}}}}});
  for (const auto& asama : *asamalar) {
    if (asama.map()) boruHatti.push_back(asama);
  }

  // As for the list: a result that breaks off is answered with what was read.
  auto sonuc = norvel_mongo::GetFinansCollection()->aggregateKismi(boruHatti);
  if (!sonuc) {
    return b.hata(500, norvel_hata::YeniHataKomutCalistirilirkenHata("kayit-aggregate", sonuc.error().mesaj));
  }
  NorvelListe liste;
  liste.reserve(sonuc->belgeler.size());
  for (auto& belge : sonuc->belgeler) liste.emplace_back(std::move(belge));
  return b.basari(200, "", std::move(liste));
}

void Ayarla(web::Grup& grup) {
  finans_cerceve::Rotalar(grup, finans_cerceve::Paket::kayit)
      .Korumali("/kayit/ekle", kayitEkle)
      .Korumali("/kayit/toplu-ekle", kayitTopluEkle)
      .Korumali("/kayit/guncelle", kayitGuncelle)
      .Korumali("/kayit/sil", kayitSil)
      .Korumali("/kayit/listele", kayitListele)
      .Korumali("/kayit/getir", kayitGetir)
      .Korumali("/kayit/aggregate", kayitAggregate);
}

}  // namespace kayit
