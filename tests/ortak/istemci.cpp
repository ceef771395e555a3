// The HTTPS test client: one keep-alive connection with a cookie jar, plus
// the certificate and port helpers. Every network step runs with a generous
// time limit so that a server fault fails the test instead of hanging it.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "tests/ortak/test_sunucu.h"

namespace norvel_test {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

constexpr auto kAdimSuresi = std::chrono::seconds(60);
constexpr std::size_t kAzamiYanitGovdesi = 512u * 1024 * 1024;

std::string kucuk(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string kirp(std::string s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(s.begin());
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

}  // namespace

std::string Yanit::baslik(const std::string& ad) const {
  auto it = basliklar.find(kucuk(ad));
  return it == basliklar.end() ? std::string() : it->second;
}

std::vector<std::string> Yanit::basliklarHepsi(const std::string& ad) const {
  std::vector<std::string> v;
  auto [bas, son] = basliklar.equal_range(kucuk(ad));
  for (auto it = bas; it != son; ++it) v.push_back(it->second);
  return v;
}

struct Istemci::Ic {
  std::string host;
  int port = 0;
  net::io_context ioc;
  ssl::context tls{ssl::context::tls_client};
  std::optional<ssl::stream<tcp::socket>> akis;
  beast::flat_buffer tampon;
  std::map<std::string, std::string> cerezler;

  Ic(std::string h, int p) : host(std::move(h)), port(p) { tls.set_verify_mode(ssl::verify_none); }

  // Runs one asynchronous step to completion or fails after the time limit.
  template <class Baslat>
  void adim(const char* ne, Baslat&& baslat) {
    beast::error_code sonuc;
    bool bitti = false;
    baslat([&](beast::error_code ec, auto&&...) {
      sonuc = ec;
      bitti = true;
    });
    ioc.restart();
    ioc.run_for(kAdimSuresi);
    if (!bitti) {
      kapat();
      ioc.restart();
      ioc.run();
      throw std::runtime_error(std::string(ne) + ": zaman asimi");
    }
    if (sonuc) throw std::system_error(sonuc, ne);
  }

  void kapat() {
    if (!akis) return;
    beast::error_code ec;
    akis->next_layer().close(ec);
    akis.reset();
    tampon.clear();
  }

  void baglan() {
    kapat();
    akis.emplace(ioc, tls);
    tcp::resolver cozucu(ioc);
    auto uclar = cozucu.resolve(host, std::to_string(port));
    adim("baglan", [&](auto h) { net::async_connect(akis->next_layer(), uclar, h); });
    beast::error_code ec;
    akis->next_layer().set_option(tcp::no_delay(true), ec);
    SSL_set_tlsext_host_name(akis->native_handle(), host.c_str());
    adim("tls", [&](auto h) { akis->async_handshake(ssl::stream_base::client, h); });
  }

  Yanit gonder(http::request<http::string_body>& istek) {
    adim("yaz", [&](auto h) { http::async_write(*akis, istek, h); });
    http::response_parser<http::string_body> ayr;
    ayr.body_limit(kAzamiYanitGovdesi);
    ayr.header_limit(1024 * 1024);
    if (istek.method() == http::verb::head) ayr.skip(true);
    adim("oku", [&](auto h) { http::async_read(*akis, tampon, ayr, h); });
    auto cevap = ayr.release();
    Yanit y;
    y.durum = static_cast<int>(cevap.result_int());
    for (const auto& alan : cevap) {
      y.basliklar.emplace(kucuk(std::string(alan.name_string())), std::string(alan.value()));
    }
    y.govde = std::move(cevap.body());
    if (!cevap.keep_alive()) kapat();
    cerezleriAl(y);
    return y;
  }

  void cerezleriAl(const Yanit& y) {
    for (const auto& satir : y.basliklarHepsi("set-cookie")) {
      std::string ciftMetni = satir.substr(0, satir.find(';'));
      auto esit = ciftMetni.find('=');
      if (esit == std::string::npos) continue;
      std::string ad = kirp(ciftMetni.substr(0, esit));
      std::string deger = kirp(ciftMetni.substr(esit + 1));
      // Max-Age=0 or a negative one (or an empty value) removes the cookie.
      std::string nitelik = kucuk(satir);
      auto ma = nitelik.find("max-age=");
      bool sil = deger.empty();
      if (ma != std::string::npos) {
        std::string sayi = nitelik.substr(ma + 8, nitelik.find(';', ma) - (ma + 8));
        sil = sil || sayi.empty() || sayi[0] == '-' || sayi == "0";
      }
      if (sil) {
        cerezler.erase(ad);
      } else {
        cerezler[ad] = deger;
      }
    }
  }
};

Istemci::Istemci(std::string host, int port) : ic_(std::make_unique<Ic>(std::move(host), port)) {}
Istemci::~Istemci() = default;
Istemci::Istemci(Istemci&&) noexcept = default;
Istemci& Istemci::operator=(Istemci&&) noexcept = default;

std::map<std::string, std::string>& Istemci::cerezler() { return ic_->cerezler; }

Yanit Istemci::istek(const std::string& method, const std::string& hedef, const std::string& govde,
                     const std::map<std::string, std::string>& basliklar) {
  http::request<http::string_body> istek;
  istek.method_string(method);
  istek.target(hedef);
  istek.version(11);
  istek.set(http::field::host, ic_->host + ":" + std::to_string(ic_->port));
  bool cerezVerildi = false;
  for (const auto& [ad, deger] : basliklar) {
    istek.insert(ad, deger);
    cerezVerildi = cerezVerildi || kucuk(ad) == "cookie";
  }
  if (!cerezVerildi && !ic_->cerezler.empty()) {
    std::string cerez;
    for (const auto& [ad, deger] : ic_->cerezler) {
      if (!cerez.empty()) cerez += "; ";
      cerez += ad + "=" + deger;
    }
    istek.set(http::field::cookie, cerez);
  }
  istek.body() = govde;
  if (!govde.empty() || method == "POST" || method == "PUT" || method == "PATCH") istek.prepare_payload();

  // A kept connection may have been closed by the server in the meantime:
  // one fresh connection is tried before the failure counts.
  const bool yeniBaglanti = !ic_->akis;
  if (yeniBaglanti) ic_->baglan();
  try {
    return ic_->gonder(istek);
  } catch (const std::system_error&) {
    if (yeniBaglanti) {
      ic_->kapat();
      throw;
    }
  }
  ic_->baglan();
  try {
    return ic_->gonder(istek);
  } catch (...) {
    ic_->kapat();
    throw;
  }
}

// --- helpers shared with the web module's tests ---

void sertifikaYaz(const std::string& dizin) {
  const std::string anahtar = dizin + "/server.key";
  const std::string sertifika = dizin + "/server.crt";
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork basarisiz");
  if (pid == 0) {
    int bos = ::open("/dev/null", O_WRONLY);
    if (bos >= 0) {
      dup2(bos, STDOUT_FILENO);
      dup2(bos, STDERR_FILENO);
    }
    execlp("openssl", "openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
           "-days", "2", "-keyout", anahtar.c_str(), "-out", sertifika.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int durum = 0;
  while (waitpid(pid, &durum, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(durum) || WEXITSTATUS(durum) != 0) {
    throw std::runtime_error("openssl ile sertifika olusturulamadi: " + dizin);
  }
}

int bosPort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) throw std::runtime_error("soket acilamadi");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t boy = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &boy) != 0) {
    ::close(s);
    throw std::runtime_error("bos port bulunamadi");
  }
  ::close(s);
  return ntohs(a.sin_port);
}

}  // namespace norvel_test
