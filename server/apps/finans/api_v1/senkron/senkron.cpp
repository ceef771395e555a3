#include "apps/finans/api_v1/senkron/senkron.h"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "apps/finans/api_v1/ortak/cerceve.h"
#include "apps/finans/api_v1/ortak/degisim.h"
#include "apps/finans/api_v1/ortak/govde.h"
#include "apps/finans/api_v1/ortak/sistem_belgesi.h"
#include "apps/finans/api_v1/ortak/yetki.h"
#include "apps/finans/api_v1/senkron/imlec.h"
#include "sistem/norvel_ctx/norvel_hata/norvel_hata.h"
#include "sistem/norvel_mongo/norvel_mongo.h"

namespace senkron {

namespace {

using finans_belge::versiyonArtir;
using finans_cerceve::Baglam;
using finans_govde::metinAl;
using norvel::NorvelDeger;
using norvel::NorvelListe;
using norvel::NorvelMap;
using norvel::NorvelSaat;
using norvel::ObjectId;

constexpr std::int64_t kVarsayilanPullLimiti = 5000;
// The zero time: the first instant of year 1, UTC, in milliseconds since 1970.
constexpr std::int64_t kSifirZamanMs = -62'135'596'800'000;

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

// `limit` when a JSON number above 0 (its integer part), else 5000.
std::int64_t pullLimiti(const NorvelMap& istek) {
  std::int64_t limit = kVarsayilanPullLimiti;
  if (const NorvelDeger* l = istek.bul("limit")) {
    if (auto sayi = l->sayiDecimalDahil(); sayi && *sayi > 0) {
      limit = *sayi >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(*sayi);
      // A limit below 1 truncates to 0, which the database reads as none;
      // keep the default instead of an unbounded pull.
      if (limit == 0) limit = kVarsayilanPullLimiti;
    }
  }
  return limit;
}

// {$in: turler} for a non-empty `turler` array, else null (every type).
NorvelDeger turKosulu(const NorvelMap& istek) {
  if (const NorvelDeger* t = istek.bul("turler")) {
    if (const NorvelListe* l = t->liste(); l && !l->empty()) return NorvelMap{{"$in", *l}};
  }
  return NorvelDeger();
}

// The pull result's documents, in order: active ones whole in `kayitlar`,
// deleted ones as {_id, _senkronId, tur} references in `silinenler`.
struct Ayrilmis {
  NorvelListe kayitlar;
  NorvelListe silinenler;
  std::int64_t toplam = 0;
};

// The documents stay as their stored bytes: only the four fields the split
// needs are read, and active documents go out as they are.
Ayrilmis ayir(std::vector<norvel::NorvelHamBelge> belgeler) {
  Ayrilmis a;
  a.toplam = static_cast<std::int64_t>(belgeler.size());
  a.kayitlar.reserve(belgeler.size());
  for (auto& belge : belgeler) {
    const std::optional<NorvelDeger> silindi = norvel::HamAlan(belge, "_silindi");
    const bool* s = silindi ? silindi->mantiksal() : nullptr;
    if (s && *s) {
      auto alan = [&](const char* ad) { return norvel::HamAlan(belge, ad).value_or(NorvelDeger()); };
      a.silinenler.emplace_back(
          NorvelMap{{"_id", alan("_id")}, {"_senkronId", alan("_senkronId")}, {"tur", alan("tur")}});
    } else {
      a.kayitlar.emplace_back(std::move(belge));
    }
  }
  return a;
}

std::string pullMesaji(const Ayrilmis& a) {
  return "Pull: " + std::to_string(a.kayitlar.size()) + " kayit, " + std::to_string(a.silinenler.size()) +
         " silinen";
}

NorvelMap pullSonucu(Ayrilmis a, bool dahaFazlaVar) {
  // Added by move: an initializer list would copy every record.
  NorvelMap sonuc;
  sonuc.ekleSona("kayitlar", std::move(a.kayitlar));
  sonuc.ekleSona("silinenler", a.silinenler.empty() ? NorvelDeger() : NorvelDeger(std::move(a.silinenler)));
  sonuc.ekleSona("toplam", a.toplam);
  sonuc.ekleSona("sunucuZamani", NorvelSaat::Simdi());
  sonuc.ekleSona("dahaFazlaVar", dahaFazlaVar);
  return sonuc;
}

// Cursor mode: the body has the key `imlec`. "" starts from the beginning;
// any other text must be a cursor this server gave out for this system.
web::HataOpt imlecliPull(Baglam& b, const NorvelMap& istek, const ObjectId& sistemId, const NorvelDeger& imlecDegeri) {
  const std::string* metin = imlecDegeri.metin();
  std::optional<Imlec> imlec;
  if (metin && metin->empty()) {
    imlec = Imlec{sistemId, 0, std::nullopt};
  } else if (metin) {
    imlec = imlecOku(*metin);
    if (imlec && imlec->sistemId != sistemId) imlec.reset();
  }
  if (!imlec) return b.hata(400, norvel_hata::YeniHataBosAlan("imlec"));

  auto sayfa = imlecSayfasi(*norvel_mongo::GetFinansCollection(), *imlec, turKosulu(istek), pullLimiti(istek));
  if (!sayfa) {
    return b.hata(500, norvel_hata::YeniHataKomutCalistirilirkenHata("senkron-pull", sayfa.error().mesaj));
  }
  Ayrilmis a = ayir(std::move(sayfa->belgeler));
  const std::string mesaj = pullMesaji(a);
  NorvelMap sonuc = pullSonucu(std::move(a), sayfa->dahaFazlaVar);
  sonuc.ayarla("imlec", imlecYaz(sayfa->sonraki));
  return b.basari(200, mesaj, std::move(sonuc));
}

}  // namespace

web::HataOpt senkronPush(Baglam& b) {
  auto sistemId = finans_cerceve::SistemErisimi(b);
  if (!sistemId) return sistemId.error();

  const NorvelDeger* degisiklikAlani = b.govde().bul("degisiklikler");
  const NorvelListe* degisiklikler = degisiklikAlani ? degisiklikAlani->liste() : nullptr;
  if (!degisiklikler || degisiklikler->empty()) {
    return b.basari(
        200, "Degisiklik yok",
        NorvelMap{{"islenen", std::int64_t{0}}, {"basarili", std::int64_t{0}}, {"hatali", std::int64_t{0}}});
  }

  // One push time for the whole batch: every date the push writes is this
  // instant, and the client uses it as its next since-point.
  const NorvelSaat zaman = NorvelSaat::Simdi();
  auto finans = norvel_mongo::GetFinansCollection();
  // A token per change, numbered together at the end of the batch.
  finans_degisim::Jetonlar jetonlar;
  NorvelListe hatalar;
  NorvelListe sonuclar;

  // The existing-identifier path of "ekle": the record with this sync
  // identifier gets the change's data. nullopt when no record holds it.
  auto mevcuduGuncelle = [&](const Degisiklik& d, const std::string& sira) -> std::optional<bool> {
    NorvelMap anahtar{{"_senkronId", d.senkronId}, {"sistemId", *sistemId}};
    auto bulunan = finans->findOne(anahtar, NorvelMap{});
    // A failed lookup counts as not found: the change is then inserted.
    if (!bulunan || !*bulunan) return std::nullopt;
    const NorvelDeger* veri = d.oge->bul("veri");
    const NorvelDeger* parametreler = d.oge->bul("parametreler");
    NorvelMap ayarla{{"veri", veri ? *veri : NorvelDeger()},
                     {"parametreler", parametreler ? *parametreler : NorvelDeger()},
                     {"guncellemeTarihi", zaman}};
    auto sonuc = finans->updateOne(
        anahtar,
        finans_degisim::Damgala(NorvelMap{{"$set", std::move(ayarla)}, {"$inc", versiyonArtir()}},
                                jetonlar.sonraki()),
        false);
    if (!sonuc) {
      hatalar.emplace_back(sira + ": ekle hatasi - " + sonuc.error().mesaj);
      return false;
    }
    NorvelMap girdi = sonucGirdisi(d.senkronId, "guncellendi");
    const NorvelDeger* id = (*bulunan)->bul("_id");
    girdi.ayarla("_id", id ? *id : NorvelDeger());
    sonuclar.emplace_back(std::move(girdi));
    return true;
  };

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
      auto filtre = secimFiltresi(degisiklik, *sistemId);
      if (!filtre) {
        hatalar.emplace_back(sira + ": " + islem + " hatasi - kayit belirtilmemis (_senkronId veya _id gerekli)");
        continue;
      }
      // Only the owner deletes a system. No route gives the system document
      // a sync identifier, so only a selection by its _id can reach it.
      const NorvelDeger* secilenId = filtre->bul("_id");
      if (islem == "sil" && secilenId &&
          finans_yetki::sistemSilmeYasak(*sistemId, NorvelListe{*secilenId}, b.kullanici)) {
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
      auto sonuc = finans->updateOne(
          *filtre,
          finans_degisim::Damgala(NorvelMap{{"$set", std::move(ayarla)}, {"$inc", versiyonArtir()}},
                                  jetonlar.sonraki()),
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

    if (!degisiklik.senkronId.empty() && mevcuduGuncelle(degisiklik, sira).has_value()) continue;

    const ObjectId yeniId = ObjectId::Yeni();
    NorvelMap belge;
    belge.reserve(12);
    belge.ekleSona("_id", yeniId);
    belge.ekleSona("tur", metinAl(*oge, "tur"));
    belge.ekleSona("sistemId", *sistemId);
    belge.ekleSona("sahipId", b.kullanici);
    belge.ekleSona("olusturulmaTarihi", zaman);
    belge.ekleSona("guncellemeTarihi", zaman);
    belge.ekleSona("_silindi", false);
    belge.ekleSona("_versiyon", std::int32_t{1});
    if (!degisiklik.senkronId.empty()) belge.ekleSona("_senkronId", degisiklik.senkronId);
    if (const NorvelDeger* v = oge->bul("veri")) belge.ekleSona("veri", *v);
    if (const NorvelDeger* p = oge->bul("parametreler")) belge.ekleSona("parametreler", *p);
    belge.ekleSona(finans_degisim::kJeton, jetonlar.sonraki());
    auto eklenen = finans->insertOne(belge);
    if (!eklenen && eklenen.error().kod == norvel_mongo::DepoKod::cakisma && !degisiklik.senkronId.empty()) {
      // Another request inserted this identifier between our lookup and our
      // insert; the unique index refused the twin. Its record takes the
      // change, as if the lookup had found it.
      if (mevcuduGuncelle(degisiklik, sira).has_value()) continue;
    }
    if (!eklenen) {
      hatalar.emplace_back(sira + ": ekle hatasi - " + eklenen.error().mesaj);
      continue;
    }
    NorvelMap girdi = sonucGirdisi(degisiklik.senkronId, "eklendi");
    girdi.ayarla("_id", yeniId);
    sonuclar.emplace_back(std::move(girdi));
  }

  if (!sonuclar.empty()) finans_degisim::Numaralandir(*finans, *sistemId, jetonlar);

  const auto islenen = static_cast<std::int64_t>(degisiklikler->size());
  const auto basarili = static_cast<std::int64_t>(sonuclar.size());
  const auto hatali = static_cast<std::int64_t>(hatalar.size());
  NorvelMap sonuc{{"islenen", islenen},
                  {"basarili", basarili},
                  {"hatali", hatali},
                  {"hatalar", hatalar.empty() ? NorvelDeger() : NorvelDeger(std::move(hatalar))},
                  {"sonuclar", sonuclar.empty() ? NorvelDeger() : NorvelDeger(std::move(sonuclar))},
                  {"sunucuZamani", zaman}};
  return b.basari(200, "Push: " + std::to_string(basarili) + " basarili, " + std::to_string(hatali) + " hatali",
                  std::move(sonuc));
}

web::HataOpt senkronPull(Baglam& b) {
  auto sistemId = finans_cerceve::SistemErisimi(b);
  if (!sistemId) return sistemId.error();
  const NorvelMap& istek = b.govde();
  if (const NorvelDeger* imlec = istek.bul("imlec")) return imlecliPull(b, istek, *sistemId, *imlec);

  NorvelMap filtre{{"sistemId", *sistemId}};
  // A since-point that does not parse, or the zero time, widens the pull to
  // the whole system; clients start that way.
  std::string sonSenkron = metinAl(istek, "sonSenkronZamani");
  if (!sonSenkron.empty()) {
    auto nokta = rfc3339Oku(sonSenkron);
    if (nokta && nokta->ms != kSifirZamanMs) {
      filtre.ayarla("guncellemeTarihi", NorvelMap{{"$gt", *nokta}});
    }
  }
  if (NorvelDeger tur = turKosulu(istek); !tur.bosMu()) filtre.ayarla("tur", std::move(tur));
  const std::int64_t limit = pullLimiti(istek);

  norvel_mongo::BulSecenek secenek;
  secenek.siralama = NorvelMap{{"guncellemeTarihi", std::int32_t{1}}};
  secenek.limit = limit;
  // A failure after the query started is not the client's: it gets what was
  // read, marked as not all, and the next pull continues from there.
  // The documents stay in their stored bytes: the answer writes them as
  // they are, which costs a walk over the bytes instead of a tree of values.
  auto okunan = norvel_mongo::GetFinansCollection()->findHamKismi(filtre, secenek);
  if (!okunan) {
    return b.hata(500, norvel_hata::YeniHataKomutCalistirilirkenHata("senkron-pull", okunan.error().mesaj));
  }

  Ayrilmis a = ayir(std::move(okunan->belgeler));
  const std::string mesaj = pullMesaji(a);
  // A read that broke off has more to give whatever its count: a client
  // told otherwise would skip the rest.
  const bool dahaFazlaVar = a.toplam >= limit || okunan->yarida.has_value();
  return b.basari(200, mesaj, pullSonucu(std::move(a), dahaFazlaVar));
}

web::HataOpt senkronDurum(Baglam& b) {
  auto sistemId = finans_cerceve::SistemErisimi(b);
  if (!sistemId) return sistemId.error();
  auto finans = norvel_mongo::GetFinansCollection();

  // Every failure here is absorbed: the summary is still answered, with the
  // missing part as null or 0.
  NorvelMap aktif{{"sistemId", *sistemId}, {"_silindi", NorvelMap{{"$ne", true}}}};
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
  auto son = finans->findOne(NorvelMap{{"sistemId", *sistemId}}, NorvelMap{{"guncellemeTarihi", std::int32_t{-1}}});
  if (son && *son) {
    if (const NorvelDeger* t = (*son)->bul("guncellemeTarihi")) sonGuncelleme = *t;
  }

  auto sayi = finans->countDocuments(aktif);
  NorvelMap sonuc{{"sistemId", *sistemId},
                  {"toplamKayit", sayi ? *sayi : std::int64_t{0}},
                  {"turSayilari", std::move(turSayilari)},
                  {"sonGuncellemeTarihi", std::move(sonGuncelleme)},
                  {"sunucuZamani", NorvelSaat::Simdi()}};
  return b.basari(200, "", std::move(sonuc));
}

void Ayarla(web::Grup& grup) {
  finans_cerceve::Rotalar(grup, finans_cerceve::Paket::senkron)
      .Korumali("/senkron/push", senkronPush)
      .Korumali("/senkron/pull", senkronPull)
      .Korumali("/senkron/durum", senkronDurum);
}

}  // namespace senkron
