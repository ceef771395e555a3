#include "sistem/norvel_ctx/norvel_hata/norvel_hata.h"

#include "norvel_map/json.h"

namespace norvel_hata {
namespace {

constexpr const char* kKategori = "Finans Sistem";

// %v of an absent error.
constexpr const char* kNil = "<nil>";

void anahtarYaz(std::string_view anahtar, bool& ilk, std::string& cikti) {
  if (!ilk) cikti.push_back(',');
  ilk = false;
  norvel::JsonMetinYaz(anahtar, cikti);
  cikti.push_back(':');
}

NorvelHata kayit(std::int64_t kod, std::string baslik, std::string mesaj, std::string kullaniciCozum,
                 std::string yazilimciCozum) {
  NorvelHata h;
  h.Kategori = kKategori;
  h.Kod = kod;
  h.Baslik = std::move(baslik);
  h.Mesaj = std::move(mesaj);
  h.Cozumler["kullanici"] = {std::move(kullaniciCozum)};
  h.Cozumler["yazilimci"] = {std::move(yazilimciCozum)};
  return h;
}

}  // namespace

void NorvelHata::jsonYaz(std::string& cikti) const {
  cikti.push_back('{');
  bool ilk = true;
  auto metinAlani = [&](std::string_view anahtar, const std::optional<std::string>& deger) {
    if (!deger) return;
    anahtarYaz(anahtar, ilk, cikti);
    norvel::JsonMetinYaz(*deger, cikti);
  };
  metinAlani("kategori", Kategori);
  if (Kod) {
    anahtarYaz("kod", ilk, cikti);
    cikti.append(std::to_string(*Kod));
  }
  metinAlani("baslik", Baslik);
  metinAlani("mesaj", Mesaj);
  metinAlani("sistemMesaji", SistemMesaji);
  if (!Cozumler.empty()) {
    anahtarYaz("cozumler", ilk, cikti);
    // std::map iterates in byte order of the keys: the writer's sorted order.
    cikti.push_back('{');
    bool ilkCozum = true;
    for (const auto& [kime, liste] : Cozumler) {
      anahtarYaz(kime, ilkCozum, cikti);
      cikti.push_back('[');
      for (std::size_t i = 0; i < liste.size(); ++i) {
        if (i) cikti.push_back(',');
        norvel::JsonMetinYaz(liste[i], cikti);
      }
      cikti.push_back(']');
    }
    cikti.push_back('}');
  }
  cikti.push_back('}');
}

std::string NorvelHata::ToJson() const {
  std::string cikti;
  jsonYaz(cikti);
  return cikti;
}

void ArrayNorvelHata::Ekle(NorvelHata hata) {
  ayarli_ = true;
  kayitlar_.push_back(std::move(hata));
}

void ArrayNorvelHata::jsonYaz(std::string& cikti) const {
  if (!ayarli_) {
    cikti.append("null");
    return;
  }
  cikti.push_back('[');
  for (std::size_t i = 0; i < kayitlar_.size(); ++i) {
    if (i) cikti.push_back(',');
    kayitlar_[i].jsonYaz(cikti);
  }
  cikti.push_back(']');
}

std::string ArrayNorvelHata::ToJson() const {
  std::string cikti;
  jsonYaz(cikti);
  return cikti;
}

NorvelHata YeniHataBosAlan(std::string_view alanAdi) {
  std::string mesaj = std::string(alanAdi) + " alani bos tanimlanmis";
  NorvelHata h = kayit(10010002, std::string(alanAdi), mesaj, "Girdiginiz bilgileri kontrol ediniz",
                       "Request parametrelerini kontrol edin");
  h.SistemMesaji = std::move(mesaj);
  return h;
}

NorvelHata YeniHataKullaniciMevcut(std::string_view kullaniciAdi) {
  return kayit(10010005, "Kullanici Mevcut",
               std::string(kullaniciAdi) + " kodlu kullanici sistemde zaten mevcut",
               "Kullanici adini degistirin", "Kullanici adini degistirin");
}

NorvelHata YeniHataBulunamadi(std::string_view kayitTuru) {
  return kayit(10010008, "Bulunamadi", std::string(kayitTuru) + " bulunamadi",
               "Kaydin mevcut oldugundan emin olun", "ID ve filtre degerlerini kontrol edin");
}

NorvelHata YeniHataKomutCalistirilirkenHata(std::string_view adres, std::optional<std::string_view> hata) {
  NorvelHata h = kayit(50010000, "Komut Calistirilirken Hata", std::string(adres) + " adresi tanimlanmamis",
                       "Bir kac kere daha deneyin", "Request parametrelerini kontrol edin");
  h.SistemMesaji = hata ? std::string(*hata) : std::string(kNil);
  return h;
}

NorvelHata YeniHataYetkisiz() {
  return kayit(10010007, "Yetkisiz Erisim", "Bu islemi yapmak icin giris yapmaniz gerekiyor", "Lutfen giris yapin",
               "Oturum kontrolu yapin");
}

NorvelHata YeniHataGirisHatali() {
  return kayit(10010006, "Giris Hatasi", "Kullanici adi veya sifre hatali", "Bilgilerinizi kontrol edin",
               "Kullanici bilgilerini dogrulayin");
}

NorvelHata YeniHataSistemErisim() {
  return kayit(10010009, "Sistem Erisim Hatasi", "Bu finans sistemine erisim yetkiniz yok",
               "Sistem sahibinden erisim isteyin", "Kullanici sistem yetkisini kontrol edin");
}

NorvelHata YeniHataSunucuMesgul() {
  return kayit(50010003, "Sunucu Mesgul", "Sunucu su anda bu istegi karsilayamiyor", "Biraz sonra tekrar deneyin",
               "Istegi Retry-After suresinden sonra tekrarlayin");
}

NorvelHata YeniHataCokFazlaDeneme(std::int64_t saniye) {
  return kayit(10010020, "Cok Fazla Deneme",
               "Cok fazla basarisiz deneme; " + std::to_string(saniye) + " saniye sonra tekrar deneyin",
               std::to_string(saniye) + " saniye bekleyin", "Istegi Retry-After suresinden sonra tekrarlayin");
}

NorvelHata YeniHataCaprazSite(std::string_view kaynak) {
  return kayit(10010021, "Kaynak Reddedildi", std::string(kaynak) + " kaynagindan gelen istek reddedildi",
               "Uygulamayi kendi adresinden kullanin", "Istegi izin verilen bir kaynaktan gonderin");
}

NorvelHata YeniHataIstekCokBuyuk() {
  return kayit(10010013, "Istek Cok Buyuk", "Istek sunucunun isleyebilecegi boyutu asiyor",
               "Daha az veri gonderin", "Istegi daha kucuk parcalara bolun");
}

NorvelHata YeniHataGecersizSayi(std::string_view alanAdi, std::string_view ayrinti) {
  NorvelHata h = kayit(10010014, std::string(alanAdi),
                       std::string(alanAdi) + " alanindaki sayi oldugu gibi saklanamiyor",
                       "Girdiginiz tutari kontrol ediniz",
                       "Sayiyi en fazla 34 anlamli basamakli bir {\"$numberDecimal\": \"...\"} metni olarak gonderin");
  h.SistemMesaji = std::string(ayrinti);
  return h;
}

}  // namespace norvel_hata
