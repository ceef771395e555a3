#include "apps/finans/api_v1/ortak/yanit.h"

#include <utility>

namespace finans_yanit {

web::HataOpt hataYaz(web::Ctx& c, norvel_ctx::NorvelCevap& cevap, int kod,
                     std::vector<norvel_hata::NorvelHata> hatalar) {
  for (auto& hata : hatalar) cevap.Durum.Hatalar.Ekle(std::move(hata));
  cevap.Durum.Hata = true;
  cevap.AyarlaDurumKodu(kod);
  c.Status(kod);
  return norvel_ctx::JsonYaz(c, cevap);
}

web::HataOpt hataYaz(web::Ctx& c, norvel_ctx::NorvelCevap& cevap, int kod, norvel_hata::NorvelHata hata) {
  std::vector<norvel_hata::NorvelHata> hatalar;
  hatalar.push_back(std::move(hata));
  return hataYaz(c, cevap, kod, std::move(hatalar));
}

web::HataOpt basariYaz(web::Ctx& c, norvel_ctx::NorvelCevap& cevap, int kod, std::string_view mesaj,
                       norvel::NorvelDeger sonuc) {
  cevap.Sonuc = std::move(sonuc);
  cevap.AyarlaDurumKodu(kod);
  cevap.Durum.Tamamlandi = true;
  if (!mesaj.empty()) cevap.Durum.Mesaj = std::string(mesaj);
  c.Status(kod);
  return norvel_ctx::JsonYaz(c, cevap);
}

}  // namespace finans_yanit
