#include "sistem/norvel_ctx/norvel_cevap/norvel_cevap.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

#include "sistem/norvel_ctx/norvel_cevap_cls/norvel_cevap_cls.h"
#include "sistem/norvel_ctx/test_destek/sahte_ctx.h"

namespace {

using norvel_cevap_cls::NorvelCevap;
using norvel_test_destek::SahteCtx;

NorvelCevap& zarf(web::Ctx& c) { return **c.LocalAs<std::shared_ptr<NorvelCevap>>("Cevap"); }

// The context builder's part that the finisher relies on.
web::HataOpt zarfKur(web::Ctx& c) {
  c.SetLocal("Cevap", std::make_shared<NorvelCevap>());
  return c.Next();
}

std::string komutHatasi(const std::string& yol) {
  return R"({"kategori":"Finans Sistem","kod":50010000,"baslik":"Komut Calistirilirken Hata","mesaj":")" + yol +
         R"( adresi tanimlanmamis","sistemMesaji":"\u003cnil\u003e","cozumler":{"kullanici":["Bir kac kere daha deneyin"],)"
         R"("yazilimci":["Request parametrelerini kontrol edin"]}})";
}

std::string rotaYokZarfi(const std::string& yol, int kodu = 200) {
  return R"({"durum":{"kodu":)" + std::to_string(kodu) + R"(,"tamamlandi":false,"mesaj":"Cannot POST )" + yol +
         R"(","hata":true,"hatalar":[)" + komutHatasi(yol) + R"(]},"sonuc":null})";
}

struct Durum {
  const char* ad;
  const char* method;
  const char* yol;
  std::function<web::HataOpt(web::Ctx&)> isleyici;  // empty: no route
  int beklenenHttp;
  std::string beklenenGovde;  // the whole response body
  bool sarilir;               // the finisher wrote the envelope
};

web::HataOpt hicbirSey(web::Ctx&) { return std::nullopt; }

TEST(KureselAraIsleyici, Kurallar) {
  const Durum durumlar[] = {
      {"tanimsiz rota", "POST", "/finans/yok", nullptr, 200, rotaYokZarfi("/finans/yok"), true},
      {"tam /finans", "POST", "/finans", nullptr, 200, rotaYokZarfi("/finans"), true},
      {"napi", "POST", "/napi/anything", nullptr, 200, rotaYokZarfi("/napi/anything"), true},
      {"/finansXYZ de sarilir", "POST", "/finansXYZ", nullptr, 200, rotaYokZarfi("/finansXYZ"), true},
      {"bos isleyici", "POST", "/finans/x", hicbirSey, 200,
       R"({"durum":{"kodu":200,"tamamlandi":true,"mesaj":"OK","hata":false,"hatalar":null},"sonuc":null})", true},
      {"kodu 404, http 200, bir hata kaydi", "POST", "/finans/x",
       [](web::Ctx& c) -> web::HataOpt {
         zarf(c).AyarlaDurumKodu(404);
         zarf(c).Durum.Hatalar.Ekle(norvel_hata::YeniHataBulunamadi("Kayit"));
         return std::nullopt;
       },
       200,
       R"({"durum":{"kodu":404,"tamamlandi":true,"mesaj":"Not Found","hata":true,"hatalar":[{"kategori":"Finans Sistem",)"
       R"("kod":10010008,"baslik":"Bulunamadi","mesaj":"Kayit bulunamadi","cozumler":{"kullanici":)"
       R"(["Kaydin mevcut oldugundan emin olun"],"yazilimci":["ID ve filtre degerlerini kontrol edin"]}}]},"sonuc":null})",
       true},
      {"201 mesajsiz", "POST", "/finans/x",
       [](web::Ctx& c) -> web::HataOpt {
         c.Status(201);
         zarf(c).AyarlaDurumKodu(201);
         zarf(c).Sonuc = norvel::NorvelMap{{"id", norvel::NorvelDeger("a")}};
         return std::nullopt;
       },
       201,
       R"({"durum":{"kodu":201,"tamamlandi":true,"mesaj":"Created","hata":false,"hatalar":null},"sonuc":{"id":"a"}})",
       true},
      {"kodu 418", "POST", "/finans/x",
       [](web::Ctx& c) -> web::HataOpt {
         zarf(c).AyarlaDurumKodu(418);
         return std::nullopt;
       },
       200,
       R"({"durum":{"kodu":418,"tamamlandi":true,"mesaj":"Durum Bilinmiyor","hata":false,"hatalar":null},"sonuc":null})",
       true},
      {"yalniz http 400", "POST", "/finans/x",
       [](web::Ctx& c) -> web::HataOpt {
         c.Status(400);
         return std::nullopt;
       },
       400,
       R"({"durum":{"kodu":400,"tamamlandi":false,"mesaj":"Bad Request","hata":false,"hatalar":null},"sonuc":null})",
       true},
      {"http 500 kodu 200: http karar verir", "POST", "/finans/x",
       [](web::Ctx& c) -> web::HataOpt {
         c.Status(500);
         zarf(c).AyarlaDurumKodu(200);
         return std::nullopt;
       },
       500, R"({"durum":{"kodu":200,"tamamlandi":false,"mesaj":"OK","hata":false,"hatalar":null},"sonuc":null})", true},
      {"isleyicinin mesaji ve Hata'si kalir", "POST", "/finans/x",
       [](web::Ctx& c) -> web::HataOpt {
         zarf(c).Durum.Mesaj = "Hesap kaydedildi";
         zarf(c).Durum.Hata = true;
         return std::nullopt;
       },
       200,
       R"({"durum":{"kodu":200,"tamamlandi":true,"mesaj":"Hesap kaydedildi","hata":true,"hatalar":null},"sonuc":null})",
       true},
      {"isleyici hatasi mesaji ezer, durum kalir", "POST", "/finans/x",
       [](web::Ctx& c) -> web::HataOpt {
         c.Status(201);
         zarf(c).Durum.Mesaj = "olmadi";
         zarf(c).Durum.Tamamlandi = true;
         zarf(c).Sonuc = norvel::NorvelDeger(5.0);
         return web::Hata{503, "veritabani & baglanti"};
       },
       201,
       R"({"durum":{"kodu":201,"tamamlandi":false,"mesaj":"veritabani \u0026 baglanti","hata":true,"hatalar":[)" +
           komutHatasi("/finans/x") + R"(]},"sonuc":5})",
       true},
      {"isleyicinin kendi zarfi degistirilir", "POST", "/finans/x",
       [](web::Ctx& c) -> web::HataOpt {
         zarf(c).AyarlaDurumKodu(409);
         c.Status(409);
         c.Send(zarf(c).Json(), "application/json");
         return std::nullopt;
       },
       409, R"({"durum":{"kodu":409,"tamamlandi":false,"mesaj":"Conflict","hata":false,"hatalar":null},"sonuc":null})",
       true},
      {"buyuk harfli yol sarilmaz", "POST", "/FINANS/uye-ol",
       [](web::Ctx& c) -> web::HataOpt {
         c.Send("kendi govdem", "text/plain");
         return std::nullopt;
       },
       200, "kendi govdem", false},
      {"/napi disindaki yol sarilmaz", "POST", "/nap",
       [](web::Ctx& c) -> web::HataOpt {
         c.Send("x", "text/plain");
         return std::nullopt;
       },
       200, "x", false},
      {"GET sarilmaz", "GET", "/finans/x",
       [](web::Ctx& c) -> web::HataOpt {
         c.Send("get govdesi", "text/plain");
         return std::nullopt;
       },
       200, "get govdesi", false},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    SahteCtx c;
    c.method = d.method;
    c.path = d.yol;
    c.zincir = {norvel_cevap::KureselAraIsleyici, zarfKur};
    if (d.isleyici) c.zincir.push_back(d.isleyici);
    c.rotaVar = static_cast<bool>(d.isleyici);

    web::HataOpt sonuc = c.calistir();
    EXPECT_EQ(sonuc, std::nullopt);
    EXPECT_EQ(c.durum, d.beklenenHttp);
    EXPECT_EQ(c.yanitGovdesi, d.beklenenGovde);
    if (d.sarilir) {
      EXPECT_EQ(c.ResponseHeader("Content-Type"), "application/json");
    }
  }
}

// Requests it does not wrap get the rest of the chain's error back untouched
// (the framework's default error handling answers them).
TEST(KureselAraIsleyici, SarilmayanIstegeHataAynenDoner) {
  struct Istek {
    const char* method;
    const char* yol;
  };
  const Istek durumlar[] = {{"GET", "/finans/uye-ol"}, {"PUT", "/finans/x"}, {"POST", "/yok"}, {"GET", "/napi/a"}};
  for (const auto& d : durumlar) {
    SCOPED_TRACE(std::string(d.method) + " " + d.yol);
    SahteCtx c;
    c.method = d.method;
    c.path = d.yol;
    c.zincir = {norvel_cevap::KureselAraIsleyici, zarfKur,
                [](web::Ctx&) -> web::HataOpt { return web::Hata{405, "Method Not Allowed"}; }};
    web::HataOpt sonuc = c.calistir();
    ASSERT_TRUE(sonuc.has_value());
    EXPECT_EQ(sonuc->durum, 405);
    EXPECT_EQ(sonuc->mesaj, "Method Not Allowed");
    EXPECT_EQ(c.gonderimSayisi, 0);
    EXPECT_EQ(zarf(c).Durum.Kodu, std::nullopt);
  }
}

TEST(KureselAraIsleyici, IstisnaGecer) {
  SahteCtx c;
  c.path = "/finans/x";
  c.zincir = {norvel_cevap::KureselAraIsleyici, zarfKur,
              [](web::Ctx&) -> web::HataOpt { throw std::runtime_error("bozuldu"); }};
  EXPECT_THROW(c.calistir(), std::runtime_error);
  EXPECT_EQ(c.gonderimSayisi, 0);
}

TEST(KureselAraIsleyici, ZarfYoksaYenisiYazilir) {
  SahteCtx c;
  c.path = "/finans/x";
  c.zincir = {norvel_cevap::KureselAraIsleyici,
              [](web::Ctx&) -> web::HataOpt { return web::Hata{401, "izin yok"}; }};
  EXPECT_EQ(c.calistir(), std::nullopt);
  EXPECT_EQ(c.yanitGovdesi, R"({"durum":{"kodu":200,"tamamlandi":false,"mesaj":"izin yok","hata":true,"hatalar":[)" +
                                komutHatasi("/finans/x") + R"(]},"sonuc":null})");
}

}  // namespace
