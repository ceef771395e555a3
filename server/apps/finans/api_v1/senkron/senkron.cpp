#include "apps/finans/api_v1/senkron/senkron.h"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "apps/finans/api_v1/ortak/govde.h"
#include "apps/finans/api_v1/ortak/sistem_belgesi.h"
#include "apps/finans/api_v1/ortak/yanit.h"
#include "apps/finans/api_v1/ortak/yetki.h"
#include "sistem/norvel_ctx/norvel_ctx.h"
#include "sistem/norvel_ctx/norvel_hata/norvel_hata.h"
#include "sistem/norvel_mongo/norvel_mongo.h"

namespace senkron {

namespace {

using finans_belge::versiyonArtir;
using finans_govde::metinAl;
using finans_yanit::hataYaz;
using finans_yetki::Paket;
using norvel::NorvelDeger;
using norvel::NorvelListe;
using norvel::NorvelMap;
using norvel::NorvelSaat;
using norvel::ObjectId;
using norvel_ctx::NorvelCevap;

constexpr std::int64_t kVarsayilanPullLimiti = 5000;
// The zero time: the first instant of year 1, UTC, in milliseconds since 1970.
constexpr std::int64_t kSifirZamanMs = -62'135'596'800'000;

web::HataOpt basariYaz(web::Ctx& c, NorvelCevap& cevap, NorvelDeger sonuc, std::string_view mesaj) {
  return finans_yanit::basariYaz(c, cevap, 200, mesaj, std::move(sonuc));
}

// The opening shared by the three handlers: session, ObjectId conversion,
// system and access. Answers itself and returns false when the request ends.
struct Giris {
  finans_yetki::YetkiSonuc yetki;
  NorvelMap* istek = nullptr;
  ObjectId sistemId;
};

bool girisYap(web::Ctx& c, Giris& g, web::HataOpt& yanit) {
  g.yetki = finans_yetki::yetkilendir(c, Paket::senkron);
  if (!g.yetki.girisli) {
    yanit = norvel_ctx::JsonYaz(c, *g.yetki.cevap);
    return false;
  }
  g.istek = &finans_govde::islenmisGovde(*g.yetki.ctx);
  const NorvelDeger* s = g.istek->bul("sistemId");
  const ObjectId* sistemId = s ? s->oid() : nullptr;
  if (!sistemId) {
    yanit = hataYaz(c, *g.yetki.cevap, 400, norvel_hata::YeniHataBosAlan("sistemId"));
    return false;
  }
  g.sistemId = *sistemId;
  if (!finans_yetki::sistemErisimKontrol(g.sistemId, g.yetki.kullanici)) {
    yanit = hataYaz(c, *g.yetki.cevap, 403, norvel_hata::YeniHataSistemErisim());
    return false;
  }
  return true;
}

struct Degisiklik {
  const NorvelMap* oge;
  std::string senkronId;  // empty when the change has none
};

// The record a "guncelle" or "sil" names, always inside the request's
// system: by sync identifier when there is one, else by an ObjectId _id.
std::optional<NorvelMap> secimFiltresi(const Degisiklik& d, const ObjectId& sistemId) {
  if (!d.senkronId.empty()) return NorvelMap{{"sistemId", sistemId}, {"_senkronId", d.senkronId}};
  const NorvelDeger* id = d.oge->bul("_id");
  if (id && id->oid()) return NorvelMap{{"sistemId", sistemId}, {"_id", *id->oid()}};
  return std::nullopt;
}

NorvelMap sonucGirdisi(const std::string& senkronId, const char* islem) {
  return NorvelMap{{"_senkronId", senkronId}, {"islem", islem}};
}

}  // namespace

web::HataOpt senkronPush(web::Ctx& c) {
  Giris g;
  web::HataOpt yanit;
  if (!girisYap(c, g, yanit)) return yanit;
  NorvelCevap& cevap = *g.yetki.cevap;

  const NorvelDeger* d = g.istek->bul("degisiklikler");
  const NorvelListe* degisiklikler = d ? d->liste() : nullptr;
  if (!degisiklikler || degisiklikler->empty()) {
    return basariYaz(c, cevap,
                     NorvelMap{{"islenen", std::int64_t{0}}, {"basarili", std::int64_t{0}},
                               {"hatali", std::int64_t{0}}},
                     "Degisiklik yok");
  }

  // One push time for the whole batch: every date the push writes is this
  // instant, and the client uses it as its next since-point.
  const NorvelSaat zaman = NorvelSaat::Simdi();
  auto finans = norvel_mongo::GetFinansCollection();
  NorvelListe hatalar;
  NorvelListe sonuclar;

  for (std::size_t i = 0; i < degisiklikler->size(); ++i) {
    const std::string sira = std::to_string(i);
    const NorvelMap* oge = (*degisiklikler)[i].map();
    if (!oge) {
      hatalar.emplace_back(sira + ": gecersiz format");
      continue;
    }
    const std::string islem = metinAl(*oge, "islem");
    Degisiklik degisiklik{oge, metinAl(*oge, "_senkronId")};

    if (islem == "sil" || islem == "guncelle") {
      auto filtre = secimFiltresi(degisiklik, g.sistemId);
      if (!filtre) {
        hatalar.emplace_back(sira + ": " + islem + " hatasi - kayit belirtilmemis (_senkronId veya _id gerekli)");
        continue;
      }
      // Only the owner deletes a system. No route gives the system document
      // a sync identifier, so only a selection by its _id can reach it.
      const NorvelDeger* secilenId = filtre->bul("_id");
      if (islem == "sil" && secilenId &&
          finans_yetki::sistemSilmeYasak(g.sistemId, NorvelListe{*secilenId}, g.yetki.kullanici)) {
        hatalar.emplace_back(sira + ": sil hatasi - " + finans_yetki::kSistemSilmeYasakMesaji);
        continue;
      }
      NorvelMap ayarla{{"guncellemeTarihi", zaman}};
      if (islem == "sil") {
        ayarla.ayarla("_silindi", true);
        ayarla.ayarla("_silinmeTarihi", zaman);
      } else {
        if (const NorvelDeger* v = oge->bul("veri")) ayarla.ayarla("veri", *v);
        if (const NorvelDeger* p = oge->bul("parametreler")) ayarla.ayarla("parametreler", *p);
      }
      auto sonuc = finans->updateOne(*filtre, NorvelMap{{"$set", std::move(ayarla)}, {"$inc", versiyonArtir()}},
                                     false);
      if (!sonuc) {
        hatalar.emplace_back(sira + ": " + islem + " hatasi - " + sonuc.error().mesaj);
        continue;
      }
      sonuclar.emplace_back(sonucGirdisi(degisiklik.senkronId, islem == "sil" ? "silindi" : "guncellendi"));
      continue;
    }

    if (islem != "ekle") {
      hatalar.emplace_back(sira + ": bilinmeyen islem: " + islem);
      continue;
    }

    if (!degisiklik.senkronId.empty()) {
      NorvelMap anahtar{{"_senkronId", degisiklik.senkronId}, {"sistemId", g.sistemId}};
      auto bulunan = finans->findOne(anahtar, NorvelMap{});
      // A failed lookup counts as not found: the change is then inserted.
      if (bulunan && *bulunan) {
        const NorvelDeger* veri = oge->bul("veri");
        const NorvelDeger* parametreler = oge->bul("parametreler");
        NorvelMap ayarla{{"veri", veri ? *veri : NorvelDeger()},
                         {"parametreler", parametreler ? *parametreler : NorvelDeger()},
                         {"guncellemeTarihi", zaman}};
        auto sonuc =
            finans->updateOne(anahtar, NorvelMap{{"$set", std::move(ayarla)}, {"$inc", versiyonArtir()}}, false);
        if (!sonuc) {
          hatalar.emplace_back(sira + ": ekle hatasi - " + sonuc.error().mesaj);
          continue;
        }
        NorvelMap girdi = sonucGirdisi(degisiklik.senkronId, "guncellendi");
        const NorvelDeger* id = (*bulunan)->bul("_id");
        girdi.ayarla("_id", id ? *id : NorvelDeger());
        sonuclar.emplace_back(std::move(girdi));
        continue;
      }
    }

    const ObjectId yeniId = ObjectId::Yeni();
    NorvelMap belge;
    belge.reserve(11);
    belge.ekleSona("_id", yeniId);
    belge.ekleSona("tur", metinAl(*oge, "tur"));
    belge.ekleSona("sistemId", g.sistemId);
    belge.ekleSona("sahipId", g.yetki.kullanici);
    belge.ekleSona("olusturulmaTarihi", zaman);
    belge.ekleSona("guncellemeTarihi", zaman);
    belge.ekleSona("_silindi", false);
    belge.ekleSona("_versiyon", std::int32_t{1});
    if (!degisiklik.senkronId.empty()) belge.ekleSona("_senkronId", degisiklik.senkronId);
    if (const NorvelDeger* v = oge->bul("veri")) belge.ekleSona("veri", *v);
    if (const NorvelDeger* p = oge->bul("parametreler")) belge.ekleSona("parametreler", *p);
    auto eklenen = finans->insertOne(belge);
    if (!eklenen) {
      hatalar.emplace_back(sira + ": ekle hatasi - " + eklenen.error().mesaj);
      continue;
    }
    NorvelMap girdi = sonucGirdisi(degisiklik.senkronId, "eklendi");
    girdi.ayarla("_id", yeniId);
    sonuclar.emplace_back(std::move(girdi));
  }

  const auto islenen = static_cast<std::int64_t>(degisiklikler->size());
  const auto basarili = static_cast<std::int64_t>(sonuclar.size());
  const auto hatali = static_cast<std::int64_t>(hatalar.size());
  NorvelMap sonuc{{"islenen", islenen},
                  {"basarili", basarili},
                  {"hatali", hatali},
                  {"hatalar", hatalar.empty() ? NorvelDeger() : NorvelDeger(std::move(hatalar))},
                  {"sonuclar", sonuclar.empty() ? NorvelDeger() : NorvelDeger(std::move(sonuclar))},
                  {"sunucuZamani", zaman}};
  return basariYaz(c, cevap, std::move(sonuc),
                   "Push: " + std::to_string(basarili) + " basarili, " + std::to_string(hatali) + " hatali");
}

web::HataOpt senkronPull(web::Ctx& c) {
  Giris g;
  web::HataOpt yanit;
  if (!girisYap(c, g, yanit)) return yanit;
  NorvelCevap& cevap = *g.yetki.cevap;
  const NorvelMap& istek = *g.istek;

  NorvelMap filtre{{"sistemId", g.sistemId}};
  // A since-point that does not parse, or the zero time, widens the pull to
  // the whole system; clients start that way.
  std::string sonSenkron = metinAl(istek, "sonSenkronZamani");
  if (!sonSenkron.empty()) {
    auto nokta = rfc3339Oku(sonSenkron);
    if (nokta && nokta->ms != kSifirZamanMs) {
      filtre.ayarla("guncellemeTarihi", NorvelMap{{"$gt", *nokta}});
    }
  }
  if (const NorvelDeger* t = istek.bul("turler")) {
    if (const NorvelListe* l = t->liste(); l && !l->empty()) filtre.ayarla("tur", NorvelMap{{"$in", *l}});
  }
  std::int64_t limit = kVarsayilanPullLimiti;
  if (const NorvelDeger* l = istek.bul("limit")) {
    if (auto sayi = l->sayi(); sayi && *sayi > 0) {
      limit = *sayi >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(*sayi);
      // A limit below 1 truncates to 0, which the database reads as none;
      // keep the default instead of an unbounded pull.
      if (limit == 0) limit = kVarsayilanPullLimiti;
    }
  }

  norvel_mongo::BulSecenek secenek;
  secenek.siralama = NorvelMap{{"guncellemeTarihi", std::int32_t{1}}};
  secenek.limit = limit;
  // A failure after the query started is not the client's: it gets what was
  // read, marked as not all, and the next pull continues from there.
  auto okunan = norvel_mongo::GetFinansCollection()->findKismi(filtre, secenek);
  if (!okunan) {
    return hataYaz(c, cevap, 500,
                   norvel_hata::YeniHataKomutCalistirilirkenHata("senkron-pull", okunan.error().mesaj));
  }
  std::vector<NorvelMap>* belgeler = &okunan->belgeler;

  NorvelListe kayitlar;
  NorvelListe silinenler;
  for (auto& belge : *belgeler) {
    const NorvelDeger* silindi = belge.bul("_silindi");
    const bool* s = silindi ? silindi->mantiksal() : nullptr;
    if (s && *s) {
      auto alan = [&](const char* ad) {
        const NorvelDeger* d = belge.bul(ad);
        return d ? *d : NorvelDeger();
      };
      silinenler.emplace_back(
          NorvelMap{{"_id", alan("_id")}, {"_senkronId", alan("_senkronId")}, {"tur", alan("tur")}});
    } else {
      kayitlar.emplace_back(std::move(belge));
    }
  }
  const auto toplam = static_cast<std::int64_t>(belgeler->size());
  const std::string mesaj = "Pull: " + std::to_string(kayitlar.size()) + " kayit, " +
                            std::to_string(silinenler.size()) + " silinen";
  NorvelMap sonuc{{"kayitlar", std::move(kayitlar)},
                  {"silinenler", silinenler.empty() ? NorvelDeger() : NorvelDeger(std::move(silinenler))},
                  {"toplam", toplam},
                  {"sunucuZamani", NorvelSaat::Simdi()},
                  // A read that broke off has more to give whatever its
                  // count: a client told otherwise would skip the rest.
                  {"dahaFazlaVar", toplam >= limit || okunan->yarida.has_value()}};
  return basariYaz(c, cevap, std::move(sonuc), mesaj);
}

web::HataOpt senkronDurum(web::Ctx& c) {
  Giris g;
  web::HataOpt yanit;
  if (!girisYap(c, g, yanit)) return yanit;
  NorvelCevap& cevap = *g.yetki.cevap;
  auto finans = norvel_mongo::GetFinansCollection();

  // Every failure here is absorbed: the summary is still answered, with the
  // missing part as null or 0.
  NorvelMap aktif{{"sistemId", g.sistemId}, {"_silindi", NorvelMap{{"$ne", true}}}};
  NorvelListe boruHatti{
      NorvelMap{{"$match", aktif}},
      NorvelMap{{"$group", NorvelMap{{"_id", "$tur"}, {"sayi", NorvelMap{{"$sum", std::int32_t{1}}}}}}},
      NorvelMap{{"$sort", NorvelMap{{"_id", std::int32_t{1}}}}}};
  NorvelDeger turSayilari;
  if (auto gruplar = finans->aggregate(boruHatti); gruplar && !gruplar->empty()) {
    NorvelListe liste;
    for (auto& grup : *gruplar) liste.emplace_back(std::move(grup));
    turSayilari = std::move(liste);
  }

  NorvelDeger sonGuncelleme;
  auto son = finans->findOne(NorvelMap{{"sistemId", g.sistemId}}, NorvelMap{{"guncellemeTarihi", std::int32_t{-1}}});
  if (son && *son) {
    if (const NorvelDeger* t = (*son)->bul("guncellemeTarihi")) sonGuncelleme = *t;
  }

  auto sayi = finans->countDocuments(aktif);
  NorvelMap sonuc{{"sistemId", g.sistemId},
                  {"toplamKayit", sayi ? *sayi : std::int64_t{0}},
                  {"turSayilari", std::move(turSayilari)},
                  {"sonGuncellemeTarihi", std::move(sonGuncelleme)},
                  {"sunucuZamani", NorvelSaat::Simdi()}};
  return basariYaz(c, cevap, std::move(sonuc), {});
}

void Ayarla(web::Grup& grup) {
  grup.Post("/senkron/push", senkronPush);
  grup.Post("/senkron/pull", senkronPull);
  grup.Post("/senkron/durum", senkronDurum);
}

}  // namespace senkron
