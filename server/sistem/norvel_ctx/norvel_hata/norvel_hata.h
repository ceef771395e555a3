#pragma once
// The structured error record that answers carry in durum.hatalar, and the
// seven constructors shared by the handlers.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvel_hata {

// Every field is optional and left out of the JSON when unset; an unset or
// empty Cozumler is left out too.
struct NorvelHata {
  std::optional<std::string> Kategori;
  std::optional<std::int64_t> Kod;
  std::optional<std::string> Baslik;
  std::optional<std::string> Mesaj;
  std::optional<std::string> SistemMesaji;
  std::map<std::string, std::vector<std::string>> Cozumler;  // "kullanici", "yazilimci"

  // {"kategori":..,"kod":..,"baslik":..,"mesaj":..,"sistemMesaji":..,"cozumler":{..}}
  void jsonYaz(std::string& cikti) const;
  std::string ToJson() const;
  friend bool operator==(const NorvelHata&, const NorvelHata&) = default;
};

// A list of records in the order of appending; written as null while nothing
// was ever appended.
class ArrayNorvelHata {
 public:
  void Ekle(NorvelHata hata);
  bool bosMu() const noexcept { return kayitlar_.empty(); }
  std::size_t size() const noexcept { return kayitlar_.size(); }
  const std::vector<NorvelHata>& kayitlar() const noexcept { return kayitlar_; }
  void jsonYaz(std::string& cikti) const;
  std::string ToJson() const;

 private:
  bool ayarli_ = false;
  std::vector<NorvelHata> kayitlar_;
};

NorvelHata YeniHataBosAlan(std::string_view alanAdi);
NorvelHata YeniHataKullaniciMevcut(std::string_view kullaniciAdi);
NorvelHata YeniHataBulunamadi(std::string_view kayitTuru);
// `hata` is the underlying error's text; nullopt is written as "<nil>".
NorvelHata YeniHataKomutCalistirilirkenHata(std::string_view adres,
                                            std::optional<std::string_view> hata);
NorvelHata YeniHataYetkisiz();
NorvelHata YeniHataGirisHatali();
NorvelHata YeniHataSistemErisim();
// The request's body does not fit into the server's memory now (503) or
// ever (413).
NorvelHata YeniHataSunucuMesgul();
NorvelHata YeniHataIstekCokBuyuk();
// A number of the body that cannot be stored exactly as sent (a
// $numberDecimal text that is not a decimal a Decimal128 holds exactly, an
// integer of more than 34 significant digits): `alanAdi` is its path
// ("veri.tutar"), `ayrinti` the reader's text.
NorvelHata YeniHataGecersizSayi(std::string_view alanAdi, std::string_view ayrinti);
// Too many failed logins (or sign-ups): try again after `saniye` seconds.
NorvelHata YeniHataCokFazlaDeneme(std::int64_t saniye);
// A cross-site request from `kaynak` (an origin, or the text "cross-site").
NorvelHata YeniHataCaprazSite(std::string_view kaynak);

}  // namespace norvel_hata
