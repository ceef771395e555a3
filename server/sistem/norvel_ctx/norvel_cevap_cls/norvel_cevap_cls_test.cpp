#include "sistem/norvel_ctx/norvel_cevap_cls/norvel_cevap_cls.h"

#include <gtest/gtest.h>

namespace {

using norvel_cevap_cls::DurumMesajiAl;
using norvel_cevap_cls::NorvelCevap;

TEST(DurumMesajiAl, TabloVeBilinmeyen) {
  struct Durum {
    std::int64_t kod;
    const char* metin;
  };
  const Durum durumlar[] = {
      {200, "OK"},
      {201, "Created"},
      {204, "No Content"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {409, "Conflict"},
      {422, "Unprocessable Entity"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {503, "Service Unavailable"},
      // Real HTTP codes that the table leaves out.
      {202, "Durum Bilinmiyor"},
      {405, "Durum Bilinmiyor"},
      {418, "Durum Bilinmiyor"},
      {502, "Durum Bilinmiyor"},
      {0, "Durum Bilinmiyor"},
      {-200, "Durum Bilinmiyor"},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.kod);
    EXPECT_EQ(DurumMesajiAl(d.kod), d.metin);
  }
}

TEST(NorvelCevap, Json) {
  struct Durum {
    const char* ad;
    NorvelCevap cevap;
    const char* json;
  };
  NorvelCevap tamam;
  tamam.AyarlaDurumKodu(201);
  tamam.Durum.Tamamlandi = true;
  tamam.Durum.Mesaj = "Hesap kaydedildi";
  tamam.Sonuc = norvel::NorvelMap{{"z", norvel::NorvelDeger(1.0)}, {"a", norvel::NorvelDeger("<b>")}};

  NorvelCevap hatali;
  hatali.AyarlaDurumKodu(400);
  hatali.Durum.Hata = true;
  hatali.Durum.Hatalar.Ekle(norvel_hata::YeniHataBulunamadi("Kayit"));

  NorvelCevap bosSonuc;
  bosSonuc.Sonuc = norvel::NorvelDeger();  // set to null: written the same as unset

  NorvelCevap liste;
  liste.Sonuc = norvel::NorvelListe{norvel::NorvelDeger(true), norvel::NorvelDeger(0.5)};

  const Durum durumlar[] = {
      {"bos zarf", NorvelCevap{},
       R"({"durum":{"kodu":null,"tamamlandi":false,"mesaj":"","hata":false,"hatalar":null},"sonuc":null})"},
      // Map keys of the result are sorted by the writer; the envelope's own
      // keys keep their order.
      {"basarili", tamam,
       R"({"durum":{"kodu":201,"tamamlandi":true,"mesaj":"Hesap kaydedildi","hata":false,"hatalar":null},)"
       R"("sonuc":{"a":"\u003cb\u003e","z":1}})"},
      {"hatali", hatali,
       R"({"durum":{"kodu":400,"tamamlandi":false,"mesaj":"","hata":true,"hatalar":[{"kategori":"Finans Sistem",)"
       R"("kod":10010008,"baslik":"Bulunamadi","mesaj":"Kayit bulunamadi","cozumler":{"kullanici":)"
       R"(["Kaydin mevcut oldugundan emin olun"],"yazilimci":["ID ve filtre degerlerini kontrol edin"]}}]},"sonuc":null})"},
      {"null sonuc", bosSonuc,
       R"({"durum":{"kodu":null,"tamamlandi":false,"mesaj":"","hata":false,"hatalar":null},"sonuc":null})"},
      {"liste sonuc", liste,
       R"({"durum":{"kodu":null,"tamamlandi":false,"mesaj":"","hata":false,"hatalar":null},"sonuc":[true,0.5]})"},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    EXPECT_EQ(d.cevap.Json(), d.json);
  }
}

TEST(NorvelCevap, MesajKacisi) {
  NorvelCevap c;
  c.AyarlaDurumKodu(0);
  c.Durum.Mesaj = "Cannot POST /a&b\xe2\x80\xa8\"";
  EXPECT_EQ(c.Json(),
            R"({"durum":{"kodu":0,"tamamlandi":false,"mesaj":"Cannot POST /a\u0026b\u2028\"","hata":false,)"
            R"("hatalar":null},"sonuc":null})");
}

}  // namespace
