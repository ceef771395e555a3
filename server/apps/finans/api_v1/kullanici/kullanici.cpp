#include "apps/finans/api_v1/kullanici/kullanici.h"

#include <utility>
#include <vector>

#include "apps/finans/api_v1/ortak/cerceve.h"
#include "apps/finans/api_v1/ortak/govde.h"
#include "apps/finans/api_v1/ortak/sistem_belgesi.h"
#include "sistem/metrik/metrik.h"
#include "sistem/norvel_ctx/norvel_ctx.h"
#include "sistem/norvel_ctx/norvel_hata/norvel_hata.h"
#include "sistem/norvel_mongo/norvel_mongo.h"

namespace kullanici {

namespace {

using finans_cerceve::Baglam;
using finans_govde::metinAl;
using norvel::NorvelDeger;
using norvel::NorvelListe;
using norvel::NorvelMap;
using norvel::ObjectId;
namespace hata = norvel_hata;

constexpr const char* kKullanicilar = "kullanicilar";
constexpr const char* kOturumAnahtari = "aktifKullaniciID";

// True when a single-document lookup found something. A failed lookup counts
// as "not found", as for every single-document lookup of the API.
bool bulundu(const norvel_mongo::Expected<std::optional<NorvelMap>>& sonuc) { return sonuc && sonuc->has_value(); }

norvel_mongo::Expected<std::optional<NorvelMap>> birBul(const norvel_mongo::KoleksiyonPtr& kol,
                                                        const NorvelMap& filtre) {
  if (!kol) return depo::DepoHata{depo::DepoKod::baglanti, 6, "koleksiyon alinamadi"};
  return kol->findOne(filtre, NorvelMap{});
}

// Signs the request's session in for `kullaniciId` and saves it. The session
// first gets a new identifier, so an identifier known before sign-in (one
// planted in the victim's browser, for instance) never names a signed-in
// session. A request whose stored session could not be loaded starts a fresh
// one. Fails when no session could be signed in and saved: the caller must
// then not be told that it is signed in.
norvel_mongo::Expected<depo::Bos> oturumAc(Baglam& b, const ObjectId& kullaniciId) {
  norvel_ctx::NorvelCtx& ctx = b.ctx;
  if (!ctx.Sezon) {
    norvel_mongo::OturumDeposu* deposu = norvel_mongo::GetSession();
    if (deposu == nullptr) return depo::DepoHata{depo::DepoKod::baglanti, 6, "oturum deposu kurulmadi"};
    ctx.Sezon = deposu->Yeni(b.c);
  }
  if (auto yenilenen = ctx.Sezon->Regenerate(); !yenilenen) return yenilenen;
  ctx.Sezon->Set(kOturumAnahtari, kullaniciId.Hex());
  return ctx.Sezon->Save();
}

}  // namespace

void Ayarla(web::Grup& grup) {
  finans_cerceve::Rotalar(grup, finans_cerceve::Paket::kullanici)
      .Acik("/uye-ol", uyeOl)
      .Acik("/giris-yap", girisYap)
      .Acik("/cikis-yap", cikisYap)
      .Korumali("/aktif-kullanici", aktifKullaniciBilgi);
}

web::HataOpt uyeOl(Baglam& b) {
  const std::optional<NorvelMap>& govde = b.ctx.Istek->Json;

  if (!govde) return b.hata(400, hata::YeniHataBosAlan("istek verisi"));

  std::string ad = metinAl(govde, "ad");
  std::string soyad = metinAl(govde, "soyad");
  std::string kullaniciAdi = metinAl(govde, "kullaniciAdi");
  std::string eposta = metinAl(govde, "eposta");
  const std::string parola = metinAl(govde, "parola");
  const std::string parolaTekrar = metinAl(govde, "parolaTekrar");

  // Every empty required field is reported in one answer, in this order.
  std::vector<hata::NorvelHata> bosAlanlar;
  if (ad.empty()) bosAlanlar.push_back(hata::YeniHataBosAlan("Ad"));
  if (kullaniciAdi.empty()) bosAlanlar.push_back(hata::YeniHataBosAlan("Kullanici Adi"));
  if (eposta.empty()) bosAlanlar.push_back(hata::YeniHataBosAlan("E-Posta"));
  if (parola.empty()) bosAlanlar.push_back(hata::YeniHataBosAlan("Parola"));
  if (!bosAlanlar.empty()) return b.hata(400, std::move(bosAlanlar));

  if (parola != parolaTekrar) return b.hata(400, hata::YeniHataBosAlan("Parolalar eslesmiyor"));
  if (!epostaGecerli(eposta)) return b.hata(400, hata::YeniHataBosAlan("Gecersiz e-posta formati"));

  // These lookups only give a friendly answer; the unique indexes on
  // kullaniciAdi and eposta are what really keeps two sign-ups racing for
  // the same name apart (the loser ends at the insert below).
  norvel_mongo::KoleksiyonPtr kullanicilar = norvel_mongo::GetCollection(kKullanicilar);
  if (bulundu(birBul(kullanicilar, NorvelMap{{"kullaniciAdi", kullaniciAdi}}))) {
    return b.hata(409, hata::YeniHataKullaniciMevcut(kullaniciAdi));
  }
  if (bulundu(birBul(kullanicilar, NorvelMap{{"eposta", eposta}}))) {
    return b.hata(409, hata::YeniHataBosAlan("Bu e-posta adresi zaten kullaniliyor"));
  }

  auto ozet = parolaSifrele(parola);
  if (!ozet) return b.hata(500, hata::YeniHataKomutCalistirilirkenHata("uye-ol", ozet.error().mesaj));

  const ObjectId kullaniciId = ObjectId::Yeni();
  const norvel::NorvelSaat olusturma = norvel::NorvelSaat::Simdi();
  const norvel::NorvelSaat guncelleme = norvel::NorvelSaat::Simdi();
  NorvelMap belge{
      {"_id", kullaniciId},
      {"ad", std::move(ad)},
      {"soyad", std::move(soyad)},
      {"kullaniciAdi", kullaniciAdi},
      {"eposta", std::move(eposta)},
      {"parola", std::move(*ozet)},
      {"olusturulmaTarihi", olusturma},
      {"guncellemeTarihi", guncelleme},
      {"aktif", true},
      {"sistemler", NorvelListe{}},
      {"varsayilanSistemId", nullptr},
  };
  if (!kullanicilar) {
    return b.hata(500, hata::YeniHataKomutCalistirilirkenHata("uye-ol", "koleksiyon alinamadi"));
  }
  if (auto eklenen = kullanicilar->insertOne(belge); !eklenen) {
    return b.hata(500, hata::YeniHataKomutCalistirilirkenHata("uye-ol", eklenen.error().mesaj));
  }

  // From here on the user exists, so the answer is 201 whatever happens to
  // the personal system, the link and the session.
  const ObjectId sistemId = ObjectId::Yeni();
  if (norvel_mongo::KoleksiyonPtr finans = norvel_mongo::GetFinansCollection()) {
    (void)finans->insertOne(finans_belge::YeniSistemBelgesi(
        sistemId, kullaniciId, {"Kisisel Finans", "Varsayilan finans sistemi", "#1890ff", "wallet"}));
  }
  (void)kullanicilar->updateOne(
      NorvelMap{{"_id", kullaniciId}},
      NorvelMap{{"$set", NorvelMap{{"sistemler", NorvelListe{sistemId}}, {"varsayilanSistemId", sistemId}}}}, false);

  // The user exists now and can sign in later; but an answer of success
  // without a saved session would leave the browser signed in to nothing.
  if (auto oturum = oturumAc(b, kullaniciId); !oturum) {
    return b.hata(500, hata::YeniHataKomutCalistirilirkenHata("uye-ol", oturum.error().mesaj));
  }

  belge.sil("parola");
  belge.ayarla("sistemler", NorvelListe{sistemId});
  belge.ayarla("varsayilanSistemId", sistemId);
  return b.basari(201, "Kayit basarili", NorvelMap{{"kullanici", std::move(belge)}, {"sistemId", sistemId}});
}

web::HataOpt girisYap(Baglam& b) {
  const std::optional<NorvelMap>& govde = b.ctx.Istek->Json;

  const std::string kullaniciAdi = metinAl(govde, "kullaniciAdi");
  const std::string parola = metinAl(govde, "parola");
  if (kullaniciAdi.empty() || parola.empty()) {
    return b.hata(400, hata::YeniHataBosAlan("Kullanici adi ve parola"));
  }

  // Hashed before the lookup, so an unknown name costs the same work as a
  // wrong password.
  auto ozet = parolaSifrele(parola);
  if (!ozet) return b.hata(500, hata::YeniHataKomutCalistirilirkenHata("giris-yap", ozet.error().mesaj));

  static metrik::Sayac& basarisiz =
      metrik::SayacKaydet("norvel_logins_failed_total", "Logins refused for an unknown user or a wrong password.");
  auto bulunan = birBul(norvel_mongo::GetCollection(kKullanicilar), NorvelMap{{"kullaniciAdi", kullaniciAdi}});
  if (!bulundu(bulunan)) {
    basarisiz.ekle();
    return b.hata(401, hata::YeniHataGirisHatali());
  }
  NorvelMap belge = std::move(**bulunan);

  const NorvelDeger* saklanan = belge.bul("parola");
  const std::string* saklananMetin = saklanan ? saklanan->metin() : nullptr;
  if (!parolaEsit(saklananMetin ? *saklananMetin : std::string_view(), *ozet)) {
    basarisiz.ekle();
    return b.hata(401, hata::YeniHataGirisHatali());
  }
  // Users are only ever stored with an ObjectId _id; a document without one
  // cannot be written into the session, so it cannot sign in either.
  const NorvelDeger* id = belge.bul("_id");
  if (id == nullptr || id->oid() == nullptr) return b.hata(401, hata::YeniHataGirisHatali());

  if (auto oturum = oturumAc(b, *id->oid()); !oturum) {
    return b.hata(500, hata::YeniHataKomutCalistirilirkenHata("giris-yap", oturum.error().mesaj));
  }

  belge.sil("parola");
  return b.basari(200, "Giris basarili", NorvelMap{{"kullanici", std::move(belge)}});
}

web::HataOpt cikisYap(Baglam& b) {
  // The key stays and holds null: the session lives on, signed out.
  if (b.ctx.Sezon) {
    b.ctx.Sezon->Set(kOturumAnahtari, nullptr);
    (void)b.ctx.Sezon->Save();
  }
  return b.basari(200, "Cikis yapildi", true);
}

web::HataOpt aktifKullaniciBilgi(Baglam& b) {
  auto bulunan = birBul(norvel_mongo::GetCollection(kKullanicilar), NorvelMap{{"_id", b.kullanici}});
  if (!bulundu(bulunan)) return b.hata(404, hata::YeniHataBulunamadi("Kullanici"));
  NorvelMap belge = std::move(**bulunan);
  belge.sil("parola");

  NorvelListe sistemler;
  if (norvel_mongo::KoleksiyonPtr finans = norvel_mongo::GetFinansCollection()) {
    auto bulunanlar =
        finans->find(NorvelMap{{"tur", "sistem"}, {"uyeler", b.kullanici}, {"_silindi", NorvelMap{{"$ne", true}}}},
                     norvel_mongo::BulSecenek{});
    // A failed query leaves the list empty; the user is still answered.
    if (bulunanlar) sistemler = finans_belge::GercekSistemler(std::move(*bulunanlar));
  }

  const NorvelDeger* ad = belge.bul("ad");
  const std::string* adMetni = ad ? ad->metin() : nullptr;
  std::string mesaj = "Hosgeldin " + (adMetni ? *adMetni : std::string());

  NorvelDeger sistemDegeri = sistemler.empty() ? NorvelDeger() : NorvelDeger(std::move(sistemler));
  return b.basari(200, mesaj, NorvelMap{{"kullanici", std::move(belge)}, {"sistemler", std::move(sistemDegeri)}});
}

}  // namespace kullanici
