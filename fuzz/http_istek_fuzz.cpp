// Raw bytes as a client would send them after the TLS handshake: the HTTP/1
// parser with the listener's limits, then the request as the application sees
// it (routing, query, cookies, form values, headers, the stock middleware) and
// the response text. Whatever arrives, the response must keep its shape: a
// value copied from the request never starts a new header line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "sistem/web/internal/cekirdek.h"
#include "sistem/web/web.h"

namespace http = boost::beast::http;

namespace {

web::App& uygulama() {
  static web::App* app = [] {
    web::Ayarlar ayar;
    ayar.baslikSiniri = 8 * 1024;
    ayar.govdeSertSiniri = 256 * 1024;
    ayar.bellekButcesi = 64 * 1024;
    auto* a = new web::App(ayar);
    a->Use(web::Kurtar());
    a->Use(web::IstekKimligi());
    a->Use(web::Cors({.izinliKaynaklar = {"https://finans.norvel.com.tr"},
                      .izinliMetodlar = "GET, POST, OPTIONS",
                      .izinliBasliklar = "*, Content-Type",
                      .kimlikBilgisi = true,
                      .gosterilenBasliklar = "X-Request-ID"}));
    // Echoes what the request carried into headers, a cookie and the body,
    // the way handlers do with request identifiers and session cookies.
    auto yansit = [](web::Ctx& c) -> web::HataOpt {
      // What a body parser takes for the parsed form.
      if (c.ReserveMemory(c.Body().size() * 2) != web::BellekDurumu::tamam) return web::Hata{503, "dolu"};
      c.Set("X-Yol", c.Path());
      c.Set("X-Form", c.FormValue("req_body"));
      c.Set("X-Sorgu", c.Query("q"));
      c.SetCookie("nfsid=" + c.Cookies("nfsid") + "; Path=/; HttpOnly; Secure");
      c.Vary(c.Get("X-Vary"));
      c.SendString(std::string(c.Body().substr(0, 64)) + c.PeerIp());
      return std::nullopt;
    };
    a->Post("/finans/api/v1/yansit", yansit);
    a->Get("/finans/api/v1/yansit", yansit);
    a->Group("/finans").Use([](web::Ctx& c) { return c.Next(); }).Post("/hata", [](web::Ctx& c) -> web::HataOpt {
      return web::Hata{400, std::string(c.Get("X-Mesaj"))};
    });
    return a;
  }();
  return *app;
}

// Every header line of the response text is "Name: value" with neither CR
// nor LF inside; the header block ends at the first empty line.
void yanitBiciminiDenetle(std::string_view yanit) {
  const std::size_t son = yanit.find("\r\n\r\n");
  if (son == std::string_view::npos) std::abort();
  std::string_view basliklar = yanit.substr(0, son + 2);
  std::size_t bas = 0;
  bool ilk = true;
  while (bas < basliklar.size()) {
    const std::size_t crlf = basliklar.find("\r\n", bas);
    if (crlf == std::string_view::npos) std::abort();
    std::string_view satir = basliklar.substr(bas, crlf - bas);
    if (satir.find_first_of("\r\n") != std::string_view::npos) std::abort();
    if (!ilk && satir.find(": ") == std::string_view::npos) std::abort();
    ilk = false;
    bas = crlf + 2;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* veri, std::size_t boyut) {
  web::App& app = uygulama();
  http::request_parser<http::string_body> ayristirici;
  ayristirici.header_limit(static_cast<std::uint32_t>(app.ayarlar().baslikSiniri));
  ayristirici.body_limit(app.ayarlar().govdeSertSiniri);
  ayristirici.eager(true);

  boost::beast::error_code ec;
  std::size_t okunan = 0;
  while (okunan < boyut && !ayristirici.is_done()) {
    const std::size_t n = ayristirici.put(boost::asio::buffer(veri + okunan, boyut - okunan), ec);
    if (ec == http::error::need_more) {
      ec = {};
      if (n == 0) break;
    }
    if (ec) return 0;
    okunan += n;
  }
  if (!ayristirici.is_done()) {
    ayristirici.put_eof(ec);
    if (ec || !ayristirici.is_done()) return 0;
  }

  http::request<http::string_body> istek = ayristirici.release();
  web::internal::IstekVerisi v;
  v.method = std::string(istek.method_string());
  v.hedef = std::string(istek.target());
  for (const auto& alan : istek) {
    v.basliklar.push_back({std::string(alan.name_string()), std::string(alan.value())});
  }
  v.esAdresi = 0x7f000001;
  // The body takes the budget as the listener takes it; a body that does not
  // fit reaches the application refused and empty.
  web::App::Ic& ic = web::App::Ic::Of(app);
  v.bellek = web::internal::BellekPayi(&ic.butce);
  if (const auto d = v.bellek.ayir(istek.body().size()); d != web::BellekDurumu::tamam) {
    v.govdeHatasi = web::Hata{d == web::BellekDurumu::asiri ? 413 : 503, "reddedildi"};
  } else {
    v.govde = std::move(istek.body());
  }

  web::internal::YanitVerisi yanit = web::internal::Isle(ic, std::move(v));
  // Everything a request took is given back when it ends.
  if (ic.butce.kullanilan() != 0) std::abort();
  std::string metin;
  web::internal::YanitYaz(yanit, istek.method() == http::verb::head, web::internal::BaglantiBasligi::yok, metin);
  yanitBiciminiDenetle(metin);
  return 0;
}
