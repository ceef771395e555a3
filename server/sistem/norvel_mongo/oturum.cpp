#include "sistem/norvel_mongo/oturum.h"

#include <openssl/evp.h>

#include <chrono>
#include <utility>
#include <vector>

#include "norvel_map/bson.h"
#include "sistem/metrik/metrik.h"

namespace norvel_mongo {
namespace {

using norvel::NorvelIkili;
using norvel::NorvelTarih;

NorvelTarih simdi() {
  using namespace std::chrono;
  return NorvelTarih{duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count()};
}

// Only identifiers of the form this store hands out can name a stored
// session; anything else is treated as no cookie without asking the storage.
bool kimlikBicimli(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

std::string cerezMetni(const std::string& id) {
  std::string s(kOturumCerezi);
  s += '=';
  s += id;
  s += "; max-age=";
  s += std::to_string(kOturumOmruSaniye);
  // Secure: the server only speaks HTTPS, and a browser must never send the
  // id to a plain-HTTP listener on the same host.
  s += "; path=/; HttpOnly; Secure; SameSite=Lax";
  return s;
}

// The session value that names the signed-in user.
constexpr std::string_view kKullaniciAnahtari = "aktifKullaniciID";

class OturumNesnesi final : public Oturum {
 public:
  OturumNesnesi(KoleksiyonPtr kol, web::Ctx* c, std::string id, NorvelMap veri, bool yeni,
                std::vector<std::string> silinecekler = {})
      : kol_(std::move(kol)),
        c_(c),
        id_(std::move(id)),
        veri_(std::move(veri)),
        yeni_(yeni),
        silinecekler_(std::move(silinecekler)) {}

  const std::string& ID() const noexcept override { return id_; }
  bool YeniMi() const noexcept override { return yeni_; }
  const norvel::NorvelDeger* Get(std::string_view anahtar) const noexcept override { return veri_.bul(anahtar); }
  void Set(std::string_view anahtar, norvel::NorvelDeger deger) override { veri_.ayarla(anahtar, std::move(deger)); }

  // Touches no storage: the old stored session goes only after the new one
  // is stored (Save), so no failure can leave the caller with neither.
  Expected<depo::Bos> Regenerate() override {
    std::string eski = std::exchange(id_, web::UuidV4());
    if (!std::exchange(yeni_, true)) silinecekler_.push_back(std::move(eski));
    return depo::Bos{};
  }

  Expected<depo::Bos> Save() override {
    NorvelTarih son{simdi().ms + kOturumOmruSaniye * 1000};
    std::string bayt;
    auto yazilan = norvel::BsonYazDenetimli(veri_, bayt);
    if (!yazilan) return DepoHata{DepoKod::gecersiz, 2, "oturum verisi yazilamadi: " + yazilan.error().mesaj};
    NorvelMap filtre{{"key", OturumAnahtari(id_)}};
    NorvelMap ayarla{{"value", NorvelIkili{0, std::move(bayt)}}, {"exp", son}};
    NorvelMap guncelleme;
    const norvel::NorvelDeger* kullanici = veri_.bul(kKullaniciAnahtari);
    if (const std::string* metin = kullanici ? kullanici->metin() : nullptr) {
      ayarla.ayarla("kullanici", *metin);
      guncelleme.ayarla("$set", std::move(ayarla));
    } else {
      guncelleme.ayarla("$set", std::move(ayarla));
      guncelleme.ayarla("$unset", NorvelMap{{"kullanici", ""}});
    }
    auto sonuc = kol_->updateOne(filtre, guncelleme, true);
    // Two first saves of the same id can race to insert; the unique index
    // lets one through and the retry then updates it, so the later save
    // still wins.
    if (!sonuc && sonuc.error().kod == DepoKod::cakisma) sonuc = kol_->updateOne(filtre, guncelleme, true);
    // No cookie for a session the store does not hold: the browser keeps
    // the one it has.
    if (!sonuc) return std::move(sonuc).error();
    static metrik::Sayac& kaydedilen = metrik::SayacKaydet("norvel_sessions_saved_total", "Sessions saved to the session store.");
    kaydedilen.ekle();
    yeni_ = false;
    // One Set-Cookie per identifier, however often a handler saves.
    std::string cerez = cerezMetni(id_);
    if (cerez != gonderilenCerez_) {
      c_->SetCookie(cerez);
      gonderilenCerez_ = std::move(cerez);
    }
    // The replaced identifiers name nothing the caller still uses. A delete
    // that fails leaves a session nobody holds a cookie for any more; it
    // expires with its lifetime.
    for (const std::string& eski : silinecekler_) (void)kol_->deleteMany(NorvelMap{{"key", OturumAnahtari(eski)}});
    silinecekler_.clear();
    return depo::Bos{};
  }

 private:
  KoleksiyonPtr kol_;
  web::Ctx* c_;  // the request's context: valid for the request's life
  std::string id_;
  NorvelMap veri_;
  bool yeni_;  // not in the storage under id_ (nothing to delete on Regenerate)
  std::vector<std::string> silinecekler_;  // stored ids to delete after the next save
  std::string gonderilenCerez_;
};

}  // namespace

OturumDeposu::OturumDeposu(KoleksiyonPtr koleksiyon) : kol_(std::move(koleksiyon)) {}

std::string OturumAnahtari(std::string_view id) {
  unsigned char ozet[EVP_MAX_MD_SIZE];
  unsigned int uzunluk = 0;
  if (EVP_Digest(id.data(), id.size(), ozet, &uzunluk, EVP_sha256(), nullptr) != 1) {
    // Only an allocation failure inside OpenSSL gets here.
    throw std::bad_alloc();
  }
  static constexpr char kOnaltilik[] = "0123456789abcdef";
  std::string metin;
  metin.reserve(uzunluk * 2);
  for (unsigned int i = 0; i < uzunluk; ++i) {
    metin.push_back(kOnaltilik[ozet[i] >> 4]);
    metin.push_back(kOnaltilik[ozet[i] & 0xf]);
  }
  return metin;
}

Expected<depo::Bos> OturumDeposu::IndexleriOlustur() {
  IndexTanim anahtar;
  anahtar.anahtarlar = NorvelMap{{"key", 1}};
  anahtar.tekil = true;
  IndexTanim omur;
  omur.anahtarlar = NorvelMap{{"exp", 1}};
  omur.ttlSaniye = 0;
  IndexTanim kullanici;
  kullanici.anahtarlar = NorvelMap{{"kullanici", 1}};
  auto sonuc = kol_->createIndexes({anahtar, omur, kullanici});
  if (!sonuc) return std::move(sonuc).error();
  // Ids of the old form have hyphens; a hashed key never has one.
  auto silinen = kol_->deleteMany(NorvelMap{{"key", NorvelMap{{"$regex", "-"}}}});
  if (!silinen) return std::move(silinen).error();
  return depo::Bos{};
}

Expected<std::int64_t> OturumDeposu::KullaniciOturumlariniBitir(std::string_view kullaniciId,
                                                                 std::string_view haric) {
  NorvelMap filtre{{"kullanici", std::string(kullaniciId)}};
  if (!haric.empty()) filtre.ayarla("key", NorvelMap{{"$ne", OturumAnahtari(haric)}});
  auto silinen = kol_->deleteMany(filtre);
  if (!silinen) return std::move(silinen).error();
  return static_cast<std::int64_t>(*silinen);
}

Expected<std::shared_ptr<Oturum>> OturumDeposu::Getir(web::Ctx& c) {
  std::string id = c.Cookies(kOturumCerezi);
  if (kimlikBicimli(id)) {
    auto bulunan = kol_->findOne(NorvelMap{{"key", OturumAnahtari(id)}}, NorvelMap{});
    if (!bulunan) return std::move(bulunan).error();
    if (bulunan->has_value()) {
      const NorvelMap& belge = **bulunan;
      const auto* exp = belge.bul("exp");
      const auto* bitis = exp ? exp->al<NorvelTarih>() : nullptr;
      // The time-to-live monitor deletes expired sessions only now and then;
      // until it does, an expired one must not sign anybody in.
      if (bitis == nullptr || bitis->ms > simdi().ms) {
        const auto* deger = belge.bul("value");
        const auto* ikili = deger ? deger->al<NorvelIkili>() : nullptr;
        if (ikili == nullptr) {
          return DepoHata{DepoKod::gecersiz, 2, "oturum verisi cozulemedi: value ikili veri degil"};
        }
        auto veri = norvel::BsonOku(ikili->veri);
        if (!veri) return DepoHata{DepoKod::gecersiz, 2, "oturum verisi cozulemedi: " + veri.error().mesaj};
        return std::shared_ptr<Oturum>(
            std::make_shared<OturumNesnesi>(kol_, &c, std::move(id), std::move(*veri), false));
      }
    }
  }
  return std::shared_ptr<Oturum>(std::make_shared<OturumNesnesi>(kol_, &c, web::UuidV4(), NorvelMap{}, true));
}

std::shared_ptr<Oturum> OturumDeposu::Yeni(web::Ctx& c) {
  std::vector<std::string> silinecekler;
  if (std::string id = c.Cookies(kOturumCerezi); kimlikBicimli(id)) silinecekler.push_back(std::move(id));
  return std::make_shared<OturumNesnesi>(kol_, &c, web::UuidV4(), NorvelMap{}, true, std::move(silinecekler));
}

}  // namespace norvel_mongo
