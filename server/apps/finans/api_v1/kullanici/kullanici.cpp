#include "apps/finans/api_v1/kullanici/kullanici.h"

#include <string>
#include <utility>
#include <vector>

#include "apps/finans/api_v1/ortak/cerceve.h"
#include "apps/finans/api_v1/ortak/govde.h"
#include "apps/finans/api_v1/ortak/sistem_belgesi.h"
#include "sistem/metrik/metrik.h"
#include "sistem/norvel_ctx/norvel_ctx.h"
#include "sistem/norvel_ctx/norvel_hata/norvel_hata.h"
#include "sistem/deneme_siniri/deneme_siniri.h"
#include "sistem/gunluk/gunluk.h"
#include "sistem/norvel_mongo/norvel_mongo.h"
#include "sistem/parola/parola.h"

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

HesapAyari& hesapAyari() {
  static HesapAyari a;
  return a;
}

// Guesses and sign-ups, per key: "g|<address>|<sha of name>" for one name
// from one address, "a|<address>" for an address's failed logins,
// "u|<address>" for its sign-ups. One table, so one bound on the keys.
deneme_siniri::DenemeSiniri& denemeler() {
  static deneme_siniri::DenemeSiniri d;
  return d;
}

std::string ciftAnahtari(const std::string& adres, std::string_view kullaniciAdi) {
  // The name is hashed: a key's size does not depend on what a client sends.
  return "g|" + adres + "|" + norvel_mongo::OturumAnahtari(kullaniciAdi);
}

deneme_siniri::Politika girisPolitikasi(int carpan) {
  deneme_siniri::Politika p;
  p.sinir = hesapAyari().girisDenemeSiniri * carpan;
  p.pencere = hesapAyari().girisDenemePenceresi;
  return p;
}

// Text from a client in a log line: printable ASCII only, and short.
std::string gunlukMetni(std::string_view s) {
  std::string t;
  for (char c : s.substr(0, 64)) t.push_back(c >= 0x20 && c < 0x7f && c != '"' ? c : '?');
  if (s.size() > 64) t += "...";
  return t;
}

// The wait of the pair or of the address alone, whichever is longer.
std::chrono::seconds girisBeklemesi(const std::string& adres, std::string_view kullaniciAdi) {
  auto simdi = deneme_siniri::Saat::now();
  return std::max(denemeler().bekleme(ciftAnahtari(adres, kullaniciAdi), simdi),
                  denemeler().bekleme("a|" + adres, simdi));
}

// A password check that failed: a login, or a password change's current
// password.
void girisBasarisiz(const std::string& adres, std::string_view kullaniciAdi) {
  static metrik::Sayac& basarisiz = metrik::SayacKaydet(
      "norvel_logins_failed_total", "Password checks refused (login or password change): unknown user or wrong password.");
  basarisiz.ekle();
  auto simdi = deneme_siniri::Saat::now();
  auto cift = denemeler().say(ciftAnahtari(adres, kullaniciAdi), girisPolitikasi(1), simdi);
  auto tek = denemeler().say("a|" + adres, girisPolitikasi(10), simdi);
  if (cift.count() > 0 || tek.count() > 0) {
    gunluk::Yaz("giris yavaslatildi: kullanici=\"" + gunlukMetni(kullaniciAdi) + "\" adres=" + adres +
                " bekleme=" + std::to_string(std::max(cift, tek).count()) + "s");
  }
}

// 429 with Retry-After and a record saying when to try again.
web::HataOpt cokFazla(Baglam& b, std::chrono::seconds bekleme) {
  b.c.Set("Retry-After", std::to_string(bekleme.count()));
  return b.hata(429, hata::YeniHataCokFazlaDeneme(bekleme.count()));
}

// A password check refused unseen because its pair or address is being
// throttled.
web::HataOpt girisKisildi(Baglam& b, std::chrono::seconds bekleme) {
  static metrik::Sayac& kisilan = metrik::SayacKaydet(
      "norvel_logins_throttled_total", "Password checks refused unseen while their user and address were throttled.");
  kisilan.ekle();
  return cokFazla(b, bekleme);
}

// The hasher had no slot in time: the server is busy, not the password wrong.
web::HataOpt mesgulYaz(Baglam& b) {
  b.c.Set("Retry-After", "1");
  return b.hata(503, hata::YeniHataSunucuMesgul());
}

// The length rules of a new password; the record names `alan`.
std::optional<hata::NorvelHata> parolaKurali(const std::string& parola, std::string_view alan) {
  if (parolaUzunlugu(parola) < hesapAyari().parolaEnAzUzunluk) {
    return hata::YeniHataBosAlan(std::string(alan) + " en az " + std::to_string(hesapAyari().parolaEnAzUzunluk) +
                                 " karakter olmali");
  }
  if (parola.size() > kParolaEnCokBayt) {
    return hata::YeniHataBosAlan(std::string(alan) + " en fazla " + std::to_string(kParolaEnCokBayt) +
                                 " bayt olabilir");
  }
  return std::nullopt;
}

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
      .Korumali("/aktif-kullanici", aktifKullaniciBilgi)
      .Korumali("/parola-degistir", parolaDegistir);
}

void HesapAyarla(HesapAyari ayar) { hesapAyari() = ayar; }

web::HataOpt uyeOl(Baglam& b) {
  const std::optional<NorvelMap>& govde = b.ctx.Istek->Json;
  const std::string adres = b.c.ClientIp();
  if (auto bekleme = denemeler().bekleme("u|" + adres, deneme_siniri::Saat::now()); bekleme.count() > 0) {
    return cokFazla(b, bekleme);
  }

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
  if (auto kural = parolaKurali(parola, "Parola")) return b.hata(400, std::move(*kural));
  if (!epostaGecerli(eposta)) return b.hata(400, hata::YeniHataBosAlan("Gecersiz e-posta formati"));

  // Every well-formed sign-up counts, taken or not: probing names costs the
  // same share as creating accounts.
  deneme_siniri::Politika uyelik;
  uyelik.tur = deneme_siniri::Politika::Tur::sabit;
  uyelik.sinir = hesapAyari().uyeOlmaSiniri;
  uyelik.pencere = std::chrono::hours(1);
  (void)denemeler().say("u|" + adres, uyelik, deneme_siniri::Saat::now());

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

  auto ozet = parola::Ozetle(parola);
  if (!ozet && ozet.error().mesgul) return mesgulYaz(b);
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
  const std::string parolaMetni = metinAl(govde, "parola");
  if (kullaniciAdi.empty() || parolaMetni.empty()) {
    return b.hata(400, hata::YeniHataBosAlan("Kullanici adi ve parola"));
  }

  // A throttled pair is answered without looking at the password: a guess
  // made now tells nothing, right or wrong.
  const std::string adres = b.c.ClientIp();
  // The refusal itself is not logged: a flood of them would be a flood of
  // lines (the metrics count them). The failure that starts each wait is
  // logged (girisBasarisiz).
  if (auto bekleme = girisBeklemesi(adres, kullaniciAdi); bekleme.count() > 0) return girisKisildi(b, bekleme);

  norvel_mongo::KoleksiyonPtr kullanicilar = norvel_mongo::GetCollection(kKullanicilar);
  auto bulunan = birBul(kullanicilar, NorvelMap{{"kullaniciAdi", kullaniciAdi}});
  if (!bulundu(bulunan)) {
    // An unknown name costs the same work as a wrong password, and is busy
    // when a known one would be.
    if (auto bos = parola::BosDogrula(parolaMetni); !bos && bos.error().mesgul) return mesgulYaz(b);
    girisBasarisiz(adres, kullaniciAdi);
    return b.hata(401, hata::YeniHataGirisHatali());
  }
  NorvelMap belge = std::move(**bulunan);

  const NorvelDeger* saklanan = belge.bul("parola");
  const std::string* saklananMetin = saklanan ? saklanan->metin() : nullptr;
  const std::string saklananOzet = saklananMetin ? *saklananMetin : std::string();
  auto dogrulama = parola::Dogrula(saklananOzet, parolaMetni);
  if (!dogrulama && dogrulama.error().mesgul) return mesgulYaz(b);
  if (!dogrulama) return b.hata(500, hata::YeniHataKomutCalistirilirkenHata("giris-yap", dogrulama.error().mesaj));
  if (!dogrulama->eslesti) {
    girisBasarisiz(adres, kullaniciAdi);
    return b.hata(401, hata::YeniHataGirisHatali());
  }
  // Users are only ever stored with an ObjectId _id; a document without one
  // cannot be written into the session, so it cannot sign in either.
  const NorvelDeger* id = belge.bul("_id");
  if (id == nullptr || id->oid() == nullptr) return b.hata(401, hata::YeniHataGirisHatali());
  denemeler().temizle(ciftAnahtari(adres, kullaniciAdi));

  if (dogrulama->yenilenmeli && kullanicilar) {
    // An older or cheaper hash is replaced now that the password is known.
    // Only if it is still the stored one: a password changed meanwhile stays.
    // A failure keeps the old hash, which still verifies next time.
    if (auto yeni = parola::Ozetle(parolaMetni)) {
      (void)kullanicilar->updateOne(NorvelMap{{"_id", *id->oid()}, {"parola", saklananOzet}},
                                    NorvelMap{{"$set", NorvelMap{{"parola", std::move(*yeni)}}}}, false);
    }
  }

  if (auto oturum = oturumAc(b, *id->oid()); !oturum) {
    return b.hata(500, hata::YeniHataKomutCalistirilirkenHata("giris-yap", oturum.error().mesaj));
  }

  belge.sil("parola");
  return b.basari(200, "Giris basarili", NorvelMap{{"kullanici", std::move(belge)}});
}

web::HataOpt cikisYap(Baglam& b) {
  const std::shared_ptr<norvel_mongo::Oturum>& oturum = b.ctx.Sezon;
  const NorvelDeger* kullanici = oturum ? oturum->Get(kOturumAnahtari) : nullptr;
  const std::string* kullaniciId = kullanici ? kullanici->metin() : nullptr;
  // Only a stored session that signs somebody in has anything to end: a
  // request without one writes nothing, or anyone could fill the session
  // store without an account.
  if (oturum == nullptr || oturum->YeniMi() || kullaniciId == nullptr) {
    return b.basari(200, "Cikis yapildi", true);
  }
  const std::optional<NorvelMap>& govde = b.ctx.Istek->Json;
  const NorvelDeger* hepsi = govde ? govde->bul("tumOturumlar") : nullptr;
  if (hepsi != nullptr && *hepsi == NorvelDeger(true)) {
    // Every device of the user, this one included.
    norvel_mongo::OturumDeposu* deposu = norvel_mongo::GetSession();
    auto biten = deposu ? deposu->KullaniciOturumlariniBitir(*kullaniciId, "")
                        : norvel_mongo::Expected<std::int64_t>(
                              depo::DepoHata{depo::DepoKod::baglanti, 6, "oturum deposu kurulmadi"});
    if (!biten) return b.hata(500, hata::YeniHataKomutCalistirilirkenHata("cikis-yap", biten.error().mesaj));
    return b.basari(200, "Cikis yapildi", true);
  }
  // The key stays and holds null: the session lives on, signed out.
  oturum->Set(kOturumAnahtari, nullptr);
  (void)oturum->Save();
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

web::HataOpt parolaDegistir(Baglam& b) {
  const std::optional<NorvelMap>& govde = b.ctx.Istek->Json;
  if (!govde) return b.hata(400, hata::YeniHataBosAlan("istek verisi"));
  const std::string mevcut = metinAl(govde, "parola");
  const std::string yeni = metinAl(govde, "yeniParola");
  const std::string tekrar = metinAl(govde, "yeniParolaTekrar");
  if (mevcut.empty()) return b.hata(400, hata::YeniHataBosAlan("Parola"));
  if (auto kural = parolaKurali(yeni, "Yeni Parola")) return b.hata(400, std::move(*kural));
  if (yeni != tekrar) return b.hata(400, hata::YeniHataBosAlan("Yeni Parola Tekrar eslesmiyor"));

  norvel_mongo::KoleksiyonPtr kullanicilar = norvel_mongo::GetCollection(kKullanicilar);
  auto bulunan = birBul(kullanicilar, NorvelMap{{"_id", b.kullanici}});
  if (!bulundu(bulunan)) return b.hata(404, hata::YeniHataBulunamadi("Kullanici"));
  const NorvelMap& belge = **bulunan;
  const NorvelDeger* ad = belge.bul("kullaniciAdi");
  const std::string kullaniciAdi = ad && ad->metin() ? *ad->metin() : std::string();

  // The current password is a guess like a login's: counted and throttled
  // the same way, so a stolen session cannot try passwords faster.
  const std::string adres = b.c.ClientIp();
  if (auto bekleme = girisBeklemesi(adres, kullaniciAdi); bekleme.count() > 0) return girisKisildi(b, bekleme);
  const NorvelDeger* saklanan = belge.bul("parola");
  const std::string saklananOzet = saklanan && saklanan->metin() ? *saklanan->metin() : std::string();
  auto dogrulama = parola::Dogrula(saklananOzet, mevcut);
  if (!dogrulama && dogrulama.error().mesgul) return mesgulYaz(b);
  if (!dogrulama) {
    return b.hata(500, hata::YeniHataKomutCalistirilirkenHata("parola-degistir", dogrulama.error().mesaj));
  }
  if (!dogrulama->eslesti) {
    girisBasarisiz(adres, kullaniciAdi);
    return b.hata(401, hata::YeniHataGirisHatali());
  }
  denemeler().temizle(ciftAnahtari(adres, kullaniciAdi));

  auto ozet = parola::Ozetle(yeni);
  if (!ozet && ozet.error().mesgul) return mesgulYaz(b);
  if (!ozet) return b.hata(500, hata::YeniHataKomutCalistirilirkenHata("parola-degistir", ozet.error().mesaj));
  // Conditional on the hash just checked: of two changes racing, the one
  // that checked a stale password does not win.
  auto yazilan = kullanicilar->updateOne(NorvelMap{{"_id", b.kullanici}, {"parola", saklananOzet}},
                                         NorvelMap{{"$set", NorvelMap{{"parola", std::move(*ozet)}}}}, false);
  if (!yazilan) {
    return b.hata(500, hata::YeniHataKomutCalistirilirkenHata("parola-degistir", yazilan.error().mesaj));
  }
  if (yazilan->eslesen == 0) return b.hata(401, hata::YeniHataGirisHatali());

  // Whoever knew the old password may hold a session elsewhere: all of them
  // end but this one.
  if (norvel_mongo::OturumDeposu* deposu = norvel_mongo::GetSession(); deposu && b.ctx.Sezon) {
    if (auto biten = deposu->KullaniciOturumlariniBitir(b.kullanici.Hex(), b.ctx.Sezon->ID()); !biten) {
      return b.hata(500, hata::YeniHataKomutCalistirilirkenHata("parola-degistir", biten.error().mesaj));
    }
  }
  gunluk::Yaz("parola degistirildi: kullanici=" + b.kullanici.Hex() + " adres=" + adres);
  return b.basari(200, "Parola degistirildi", true);
}

}  // namespace kullanici
