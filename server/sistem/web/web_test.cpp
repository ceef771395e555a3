// The framework over real HTTPS connections: an App runs in-process on a free
// port with a certificate made by openssl, and the tests speak to it with the
// test client (tests/ortak) or with raw TLS connections where the bytes on the
// wire matter (keep-alive, pipelining, limits, malformed requests, TLS
// versions).

#include "sistem/web/web.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/ortak/test_sunucu.h"

namespace web {
namespace {

using norvel_test::Istemci;
using norvel_test::Yanit;

// Matched as a whole with regex_match: lower-case hex only, the third group must start with the
// version digit 4 and the fourth with 8, 9, a or b.
const std::regex kUuidV4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// 32-bit FNV-1a: each byte is xored in before the multiplication, and the unsigned product wraps
// modulo 2^32. The loop variable is unsigned char so that bytes from 0x80 up are not
// sign-extended. The /govde handler and the tests both call it, so a body of many megabytes can be
// compared without being sent back.
std::uint32_t fnv(std::string_view s) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

// A temporary directory with server.crt / server.key, shared by all tests.
class Sertifika {
 public:
  // The function-local static is built on the first call, under the language's own lock, and
  // destroyed at process exit. Tests that never ask for a certificate therefore do not create the
  // directory.
  static const Sertifika& al() {
    static Sertifika s;
    return s;
  }
  std::string dizin;
  std::string crt() const { return dizin + "/server.crt"; }
  std::string key() const { return dizin + "/server.key"; }

 private:
  Sertifika() {
    // mkdtemp overwrites the six X characters in place, so the template has to sit in a writable
    // string; afterwards k holds the real path.
    std::string k = (std::filesystem::temp_directory_path() / "norvel-web-XXXXXX").string();
    if (!mkdtemp(k.data())) throw std::runtime_error("mkdtemp");
    dizin = k;
    norvel_test::sertifikaYaz(dizin);
  }
  ~Sertifika() {
    // The error_code overload keeps a failed deletion from throwing out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(dizin, ec);
  }
};

// An App serving in a thread of its own until the object goes.
class CalisanApp {
 public:
  // Returns only once the server has a port or has given up. ListenTLS occupies its thread for as
  // long as it serves, so the constructor polls Port(), which stays 0 until listening has begun,
  // and bitti_, which tells that ListenTLS has already returned. The address ":0" leaves the
  // choice of a free port to the kernel.
  explicit CalisanApp(App& app) : app_(app) {
    const auto& s = Sertifika::al();
    is_ = std::thread([this, crt = s.crt(), key = s.key()] {
      // The result is stored before the atomic flag is set, so whoever sees bitti_ true can read
      // sonuc_ without a lock. Swapping these two lines would make that read a data race.
      sonuc_ = app_.ListenTLS(":0", crt, key);
      bitti_ = true;
    });
    while (app_.Port() == 0 && !bitti_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // An object whose constructor throws gets no destructor call, so the thread has to be joined
    // here; destroying a std::thread that is still joinable ends the process.
    if (bitti_) {
      is_.join();
      throw std::runtime_error("ListenTLS: " + sonuc_);
    }
  }
  // Durdur has to come before join, since the thread is inside ListenTLS until the App stops. The
  // App is held by reference and must outlive this object, which is why the suites delete calisan_
  // before the App.
  ~CalisanApp() {
    app_.Durdur();
    is_.join();
  }
  int port() const { return app_.Port(); }
  Istemci istemci() const { return Istemci("127.0.0.1", port()); }

 private:
  App& app_;
  std::thread is_;
  std::string sonuc_;
  std::atomic<bool> bitti_{false};
};

// A raw TLS connection: exact bytes out, responses parsed by Content-Length.
class HamBaglanti {
 public:
  // A failed TCP connection throws, but a failed handshake is only recorded in el_ and hata_,
  // because some tests expect the server to refuse it. An azamiSurum of 0 and a null sifreler
  // leave the library's defaults in place.
  explicit HamBaglanti(int port, int azamiSurum = 0, const char* sifreler = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval sure{30, 0};  // a hang guard, not a measurement
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &sure, sizeof sure);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &sure, sizeof sure);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
    ctx_ = SSL_CTX_new(TLS_client_method());
    // A minimum of 0 means the lowest version the library supports, so the maximum alone decides
    // what is offered: with TLS1_1_VERSION the client cannot move up to 1.2 and the server has to
    // accept or refuse the old version.
    if (azamiSurum) {
      SSL_CTX_set_min_proto_version(ctx_, 0);
      SSL_CTX_set_max_proto_version(ctx_, azamiSurum);
    }
    // This list governs TLS 1.2 and below; the TLS 1.3 suites are configured separately. A test
    // that wants the list to decide must therefore also cap the version at 1.2.
    if (sifreler) SSL_CTX_set_cipher_list(ctx_, sifreler);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    // OpenSSL's error queue belongs to the thread and survives earlier calls. Emptying it first
    // makes sure that the text read below comes from this handshake and not from a previous
    // connection.
    ERR_clear_error();
    el_ = SSL_connect(ssl_) == 1;
    if (!el_) {
      char b[256];
      ERR_error_string_n(ERR_peek_last_error(), b, sizeof b);
      hata_ = b;
    }
  }
  // SSL_set_fd does not hand over ownership of the socket, so it is closed here as well. No
  // SSL_shutdown is called, so the server sees the TCP connection end without a close_notify from
  // this client.
  ~HamBaglanti() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would free the same SSL objects and close the same descriptor twice. Deleting the copy
  // also removes the implicit move, so containers have to hold these through a pointer.
  HamBaglanti(const HamBaglanti&) = delete;
  HamBaglanti& operator=(const HamBaglanti&) = delete;

  bool elSikisildi() const { return el_; }
  const std::string& hata() const { return hata_; }

  // SSL_write takes an int length, so each call is handed at most 1 MiB and the view advances by
  // what was accepted. A request slightly over 1 MiB goes out in two turns; an empty one returns
  // true without writing. The first failure returns false, with an unknown part already sent.
  bool yaz(std::string_view veri) {
    while (!veri.empty()) {
      int n = SSL_write(ssl_, veri.data(), static_cast<int>(std::min<std::size_t>(veri.size(), 1 << 20)));
      if (n <= 0) return false;
      veri.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  struct HamYanit {
    int durum = 0;
    std::string basliklar;  // the raw header block
    std::string govde;
    // Searches a lower-cased copy but cuts the value from the untouched block; lower-casing is
    // byte for byte, so the offsets agree. The leading line break ties the match to the start of a
    // line, so "Date" is not found inside "X-Date", and the status line ensures that even the
    // first header has one before it. The first match wins, and an absent header gives an empty
    // string, just like an empty one.
    std::string baslik(std::string_view ad) const {
      std::string kucukB = kucuk(basliklar);
      std::string aranan = "\r\n" + kucuk(std::string(ad)) + ": ";
      auto i = kucukB.find(aranan);
      if (i == std::string::npos) return {};
      auto bas = i + aranan.size();
      return basliklar.substr(bas, basliklar.find("\r\n", bas) - bas);
    }
    static std::string kucuk(std::string s) {
      // The cast matters because std::tolower is undefined for negative values, which a plain char
      // can hold.
      for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    }
  };

  // One response; durum 0 when the connection ended first. Responses to HEAD
  // and 1xx/204 carry no body.
  HamYanit oku(bool govdesiz = false) {
    HamYanit y;
    std::size_t son;
    // Reads until the blank line that ends the headers is in tampon_. One TLS read may bring more
    // than one answer; what lies past the current one stays in tampon_ for the next call, which is
    // how pipelined answers are told apart.
    while ((son = tampon_.find("\r\n\r\n")) == std::string::npos) {
      if (!doldur()) return y;
    }
    // The block keeps the line break of its last header (son + 2), which baslik needs to find the
    // end of that value. The erase drops two more bytes, the blank line itself.
    y.basliklar = tampon_.substr(0, son + 2);
    tampon_.erase(0, son + 4);
    // "HTTP/1.1 " is nine characters long, so the status begins at index 9; for "HTTP/1.1 200 OK"
    // atoi reads 200 and stops at the space.
    y.durum = std::atoi(y.basliklar.c_str() + 9);
    std::string uzunluk = y.baslik("Content-Length");
    // The answer to a HEAD request states the length of a body that is not sent. Without govdesiz
    // the next answer on the connection would be eaten as that body, or the read would wait for
    // bytes that never come. An answer without Content-Length is taken as having no body.
    std::size_t n = (govdesiz || uzunluk.empty()) ? 0 : std::stoul(uzunluk);
    while (tampon_.size() < n) {
      // A connection that ends in the middle of a body gives a fresh object with durum 0, so a cut
      // answer is never mistaken for a whole one.
      if (!doldur()) return HamYanit{};
    }
    y.govde = tampon_.substr(0, n);
    tampon_.erase(0, n);
    return y;
  }

  // True when the server ends the connection (with nothing more to read).
  bool kapandi() {
    // Drains the stream until a read fails. Whatever arrives, or was left over from an earlier
    // oku, stays in tampon_ and makes the result false, so call this only after the last expected
    // answer has been read.
    while (doldur()) {
    }
    return tampon_.empty() && kapandi_;
  }

 private:
  bool doldur() {
    char b[16384];
    int n = SSL_read(ssl_, b, sizeof b);
    if (n <= 0) {
      int e = SSL_get_error(ssl_, n);
      // The end may come as a close_notify (ZERO_RETURN), a reset or a bare TCP end (SYSCALL, or
      // SSL depending on the library version). A read that runs into the 30-second socket timeout
      // is reported as WANT_READ instead, so a server that merely stays silent does not count as
      // having closed.
      kapandi_ = e == SSL_ERROR_ZERO_RETURN || e == SSL_ERROR_SYSCALL || e == SSL_ERROR_SSL;
      return false;
    }
    tampon_.append(b, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool el_ = false;
  bool kapandi_ = false;
  std::string hata_;
  // Bytes received but not yet handed out. They outlive each oku call, so a read may bring in
  // parts of later answers without losing them.
  std::string tampon_;
};

// Middleware that records its passage in the local "iz" before and after
// the rest of the chain, and shows the whole trail in X-Iz.
Isleyici izci(std::string ad) {
  return [ad](Ctx& c) -> HataOpt {
    // The first izci to run creates the trail and later ones add to it. For /finans/uye-ol it
    // grows to "genel>finans>" on the way in, which is what the handler sends, and ends as
    // "genel>finans><finans<genel" on the way out.
    if (!c.Local("iz")) c.SetLocal("iz", std::string());
    *c.LocalAs<std::string>("iz") += ad + ">";
    HataOpt h = c.Next();
    *c.LocalAs<std::string>("iz") += "<" + ad;
    // Each izci sets the header on its way out, and Set replaces an earlier value. The outermost
    // one runs last, so its complete trail is the one the client sees. An exception leaving Next
    // would skip this line.
    c.Set("X-Iz", *c.LocalAs<std::string>("iz"));
    return h;
  };
}

// The Cors test compares the response headers with these strings literally, so a change here needs
// the same change in its expectations.
CorsAyar corsAyari() {
  CorsAyar a;
  a.izinliKaynaklar = {"https://localhost:4200", "https://localhost:444"};
  a.izinliMetodlar = "GET, POST, PUT, DELETE, PATCH, OPTIONS";
  a.izinliBasliklar = "*, Content-Type, Authorization, X-Sistem-Id";
  a.kimlikBilgisi = true;
  a.gosterilenBasliklar = "Content-Length, Content-Type";
  return a;
}

// The application under test, built once per test suite.
struct AnaUygulama {
  App app{[] {
    Ayarlar a;
    a.uygulamaAdi = "web testi";
    // One of these handler threads gets blocked in /bekle on purpose; the rest have to remain for
    // the request that is made meanwhile.
    a.isParcacigi = 4;
    a.rotalariYazdir = false;
    return a;
  }()};
  // Guards birak and bekliyor, and kosul announces a change of either. bekliyor tells the test
  // that the handler is inside; birak lets the handler go. Neither is reset, so a second /bekle
  // would return at once.
  std::mutex kilit;
  std::condition_variable kosul;
  bool birak = false;
  bool bekliyor = false;

  AnaUygulama() {
    // Registration order is nesting order. Kurtar comes first so that it encloses everything
    // registered after it, and the request identity comes before the routes so that error answers
    // such as a 404 carry it too.
    app.Use(Kurtar());
    app.Use(IstekKimligi());
    app.Use(izci("genel"));
    Grup finans = app.Group("/finans");
    finans.Use(Cors(corsAyari()));
    finans.Use(izci("finans"));
    finans.Post("/uye-ol", [](Ctx& c) -> HataOpt {
      c.SendString("uye-ol:" + *c.LocalAs<std::string>("iz"));
      return std::nullopt;
    });
    app.Get("/health", [](Ctx& c) -> HataOpt {
      c.Send(R"({"durum":"calisiyor"})", "application/json");
      return std::nullopt;
    });
    app.Get("/coklu", [](Ctx&) -> HataOpt { return std::nullopt; });
    // The method is given in lower case on purpose: a PUT request must still reach it, and the
    // Allow header must list it as "PUT".
    app.Add("put", "/coklu", [](Ctx&) -> HataOpt { return std::nullopt; });
    app.Post("/hata", [](Ctx& c) -> HataOpt {
      // The JSON body and its content type are set before the error is returned, to show that the
      // error answer replaces both: the client gets "<cay>" as plain text.
      c.Send("{}", "application/json");
      return Hata{418, "<cay>"};
    });
    app.Post("/patla", [](Ctx& c) -> HataOpt {
      // A body started before the throw must not reach the client; the answer is the exception's
      // text with status 500.
      c.Send("yarim", "application/json");
      throw std::runtime_error("patladi");
    });
    // An int is not a std::exception and has no message to pass on, so this goes through the
    // branch that answers "unknown panic".
    app.Post("/patla-bilinmeyen", [](Ctx&) -> HataOpt { throw 42; });
    // Kurtar hands the exception back as an ordinary error to the middleware
    // before it.
    Grup kurtar = app.Group("/kurtar");
    // Registered before the group's own Kurtar and therefore outside it. By the time Next returns
    // here the exception has become an ordinary error value, and the header records its status and
    // message, or "yok" when there was none.
    kurtar.Use([](Ctx& c) -> HataOpt {
      HataOpt h = c.Next();
      c.Set("X-Donen-Hata", h ? std::to_string(h->durum) + " " + h->mesaj : "yok");
      return h;
    });
    kurtar.Use(Kurtar());
    kurtar.Post("/std", [](Ctx&) -> HataOpt { throw std::out_of_range("aralik disi"); });
    kurtar.Post("/bilinmeyen", [](Ctx&) -> HataOpt { throw "metin"; });
    kurtar.Post("/normal", [](Ctx&) -> HataOpt { return std::nullopt; });
    app.Post("/govde", [](Ctx& c) -> HataOpt {
      c.SendString(std::to_string(c.Body().size()) + ":" + std::to_string(fnv(c.Body())));
      return std::nullopt;
    });
    app.Post("/form", [](Ctx& c) -> HataOpt {
      c.SendString(c.FormValue("a") + "|" + c.Query("q") + "|" + c.Cookies("c") + "|" + c.PeerIp() + "|" +
                   std::string(c.Path()));
      return std::nullopt;
    });
    app.Get("/kimlik", [](Ctx& c) -> HataOpt {
      c.SendString(*c.LocalAs<std::string>("requestid"));
      return std::nullopt;
    });
    app.Get("/yerel", [](Ctx& c) -> HataOpt {
      c.SetLocal("ilk", std::string("birinci"));
      // This pointer is taken before the hundred inserts and read after them, so a store that
      // moved its values while growing would leave it dangling.
      std::string* ilk = c.LocalAs<std::string>("ilk");
      for (int i = 0; i < 100; ++i) c.SetLocal("k" + std::to_string(i), i);
      c.SetLocal("k7", std::string("yedi"));  // same key: replaced, not added
      // Yields "birinci,yedi,99,tur-farkli,yok". Asking for "ilk" as an int must give null, not a
      // reinterpreted string, and an unknown key must give null as well.
      std::string metin = *ilk + "," + *c.LocalAs<std::string>("k7") + "," +
                          std::to_string(*c.LocalAs<int>("k99")) + "," +
                          (c.LocalAs<int>("ilk") == nullptr ? "tur-farkli" : "?") + "," +
                          (c.Local("yok") == nullptr ? "yok" : "?");
      c.SendString(metin);
      return std::nullopt;
    });
    app.Get("/cerez-ver", [](Ctx& c) -> HataOpt {
      // Vary collects values and drops the repeated Origin, giving "Origin, Accept". SetCookie
      // adds a header line with each call, whereas Set replaces regardless of case, so X-A ends up
      // with the single value 2.
      c.Vary("Origin");
      c.Vary("Accept");
      c.Vary("Origin");
      c.SetCookie("a=1; Path=/");
      c.SetCookie("b=2; Path=/; HttpOnly");
      c.Set("X-A", "1");
      c.Set("x-a", "2");
      c.Status(201);
      return std::nullopt;
    });
    app.Get("/cerez-oku", [](Ctx& c) -> HataOpt {
      c.SendString(c.Cookies("a") + "," + c.Cookies("b"));
      return std::nullopt;
    });
    app.Get("/bekle", [this](Ctx& c) -> HataOpt {
      std::unique_lock<std::mutex> k(kilit);
      bekliyor = true;
      kosul.notify_all();
      // wait gives up kilit while it sleeps, which is what lets the test take the lock to read
      // bekliyor and to set birak.
      kosul.wait(k, [this] { return birak; });
      c.SendString("birakildi");
      return std::nullopt;
    });
  }
};

class WebTest : public ::testing::Test {
 protected:
  // Server and application are built once and shared by the tests of the suite, so state left in
  // AnaUygulama by one test is still there for the next.
  static void SetUpTestSuite() {
    ana_ = new AnaUygulama();
    calisan_ = new CalisanApp(ana_->app);
  }
  static void TearDownTestSuite() {
    delete calisan_;
    delete ana_;
  }
  static AnaUygulama* ana_;
  static CalisanApp* calisan_;
};
AnaUygulama* WebTest::ana_ = nullptr;
CalisanApp* WebTest::calisan_ = nullptr;

// The table pins the routing rules: case, a trailing slash and the query do not affect the match;
// a known path with the wrong method gives 405 with an Allow list in which GET brings HEAD along;
// a bare group prefix such as /finans is no route. In the 404 text the query is dropped and raw
// angle brackets are HTML-escaped, while %3C is left encoded.
TEST_F(WebTest, Yonlendirme) {
  struct Durum {
    const char* method;
    const char* hedef;
    int durum;
    const char* govde;
    const char* izin;  // Allow
  };
  constexpr Durum kDurumlar[] = {
      {"POST", "/finans/uye-ol", 200, "uye-ol:genel>finans>", ""},
      {"POST", "/FINANS/Uye-Ol/", 200, "uye-ol:genel>finans>", ""},
      {"POST", "/finans/uye-ol?x=1", 200, "uye-ol:genel>finans>", ""},
      {"GET", "/finans/uye-ol", 405, "Method Not Allowed", "POST"},
      {"POST", "/yok", 404, "Cannot POST /yok", ""},
      {"GET", "/%3Cx%3E", 404, "Cannot GET /%3Cx%3E", ""},
      {"GET", "/<x>?a=<b>", 404, "Cannot GET /&lt;x&gt;", ""},
      {"POST", "/finans", 404, "Cannot POST /finans", ""},
      {"GET", "/health", 200, R"({"durum":"calisiyor"})", ""},
      {"GET", "/HEALTH/", 200, R"({"durum":"calisiyor"})", ""},
      {"POST", "/health", 405, "Method Not Allowed", "GET, HEAD"},
      {"DELETE", "/coklu", 405, "Method Not Allowed", "GET, HEAD, PUT"},
      {"PUT", "/coklu", 200, "", ""},
      {"POST", "/hata", 418, "<cay>", ""},
      {"POST", "/patla", 500, "patladi", ""},
      {"POST", "/patla-bilinmeyen", 500, "unknown panic", ""},
  };
  Istemci istemci = calisan_->istemci();
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(std::string(d.method) + " " + d.hedef);
    Yanit y = istemci.istek(d.method, d.hedef);
    EXPECT_EQ(y.durum, d.durum);
    EXPECT_EQ(y.govde, d.govde);
    EXPECT_EQ(y.baslik("Allow"), d.izin);
    EXPECT_EQ(y.baslik("Server"), "");
    // Checked on empty bodies too: PUT /coklu must state a length of 0, or a client on a kept
    // connection could not tell where the answer ends.
    EXPECT_EQ(y.baslik("Content-Length"), std::to_string(y.govde.size()));
    EXPECT_NE(y.baslik("Date"), "");
    if (d.durum >= 400) {
      EXPECT_EQ(y.baslik("Content-Type"), "text/plain; charset=utf-8");
    }
  }
}

// The client sees the same 500 whichever Kurtar catches the exception; X-Donen-Hata shows that the
// inner one did, and that it returned an error value through Next.
TEST_F(WebTest, KurtarIstisnayiHataYapar) {
  struct Durum {
    const char* hedef;
    int durum;
    const char* govde;
    const char* donenHata;
  };
  constexpr Durum kDurumlar[] = {
      {"/kurtar/std", 500, "aralik disi", "500 aralik disi"},
      {"/kurtar/bilinmeyen", 500, "unknown panic", "500 unknown panic"},
      {"/kurtar/normal", 200, "", "yok"},
  };
  Istemci istemci = calisan_->istemci();
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.hedef);
    Yanit y = istemci.istek("POST", d.hedef);
    EXPECT_EQ(y.durum, d.durum);
    EXPECT_EQ(y.govde, d.govde);
    EXPECT_EQ(y.baslik("X-Donen-Hata"), d.donenHata);
  }
}

TEST_F(WebTest, AraKatmanSirasiVeOnekSiniri) {
  struct Durum {
    const char* method;
    const char* hedef;
    const char* iz;
  };
  constexpr Durum kDurumlar[] = {
      // Each middleware runs before and after the rest, in registration order.
      {"POST", "/finans/uye-ol", "genel>finans><finans<genel"},
      // A path without a route still passes the prefix's middleware.
      {"POST", "/finans/yok", "genel>finans><finans<genel"},
      {"POST", "/Finans", "genel>finans><finans<genel"},
      // Not on a segment boundary: not under /finans.
      {"POST", "/finansXYZ", "genel><genel"},
      {"POST", "/fin", "genel><genel"},
      {"GET", "/health", "genel><genel"},
  };
  Istemci istemci = calisan_->istemci();
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.hedef);
    EXPECT_EQ(istemci.istek(d.method, d.hedef).baslik("X-Iz"), d.iz);
  }
}

TEST_F(WebTest, HeadGovdesizCevaplanir) {
  HamBaglanti b(calisan_->port());
  ASSERT_TRUE(b.elSikisildi()) << b.hata();
  ASSERT_TRUE(b.yaz("HEAD /health HTTP/1.1\r\nHost: x\r\n\r\nGET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
  // true tells oku not to wait for the 21 bytes that the header announces, the length of the JSON
  // text that GET returns.
  auto bas = b.oku(true);
  EXPECT_EQ(bas.durum, 200);
  EXPECT_EQ(bas.baslik("Content-Length"), "21");
  // The next bytes on the stream are the second answer, so HEAD sent no body.
  auto get = b.oku();
  EXPECT_EQ(get.durum, 200);
  EXPECT_EQ(get.govde, R"({"durum":"calisiyor"})");
}

// A preflight is an OPTIONS request with Access-Control-Request-Method; Cors answers it with 204
// and the handler does not run. A refused origin still gets the method lists but no Allow-Origin.
// The upper-case origin is matched without regard to case and answered in the configured spelling.
// An OPTIONS without the requested method is routed like any other request and ends in 405.
TEST_F(WebTest, Cors) {
  struct Durum {
    const char* ad;
    const char* method;
    std::map<std::string, std::string> basliklar;
    int durum;
    const char* izinliKaynak;  // Access-Control-Allow-Origin
    const char* vary;
    bool metodListesi;         // Access-Control-Allow-Methods/-Headers present
    bool gosterilen;           // Access-Control-Expose-Headers present
    bool isleyiciCalisti;
  };
  // A named string and not a temporary, because the table keeps only its c_str() pointer and reads
  // it in the loop below.
  const std::string preflightVary = "Access-Control-Request-Method, Access-Control-Request-Headers, Origin";
  const Durum kDurumlar[] = {
      {"izinli preflight", "OPTIONS",
       {{"Origin", "https://localhost:4200"}, {"Access-Control-Request-Method", "POST"}},
       204, "https://localhost:4200", preflightVary.c_str(), true, true, false},
      {"izinsiz preflight", "OPTIONS",
       {{"Origin", "https://kotu.ornek"}, {"Access-Control-Request-Method", "POST"}},
       204, "", preflightVary.c_str(), true, true, false},
      {"buyuk harfli kaynak", "POST", {{"Origin", "HTTPS://LOCALHOST:4200"}},
       200, "https://localhost:4200", "Origin", false, true, true},
      {"baska port", "POST", {{"Origin", "https://localhost:8080"}}, 200, "", "Origin", false, true, true},
      {"kaynak yok", "POST", {}, 200, "", "Origin", false, false, true},
      {"istenen metodsuz OPTIONS", "OPTIONS", {{"Origin", "https://localhost:4200"}},
       405, "", "Origin", false, false, false},
  };
  Istemci istemci = calisan_->istemci();
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    Yanit y = istemci.istek(d.method, "/finans/uye-ol", "", d.basliklar);
    EXPECT_EQ(y.durum, d.durum);
    EXPECT_EQ(y.baslik("Access-Control-Allow-Origin"), d.izinliKaynak);
    // Looks at the first character of the expected origin: an empty string starts with the
    // terminator, so rows without an allowed origin expect no credentials header either.
    EXPECT_EQ(y.baslik("Access-Control-Allow-Credentials"), *d.izinliKaynak ? "true" : "");
    EXPECT_EQ(y.baslik("Vary"), d.vary);
    EXPECT_EQ(y.baslik("Access-Control-Allow-Methods"),
              d.metodListesi ? "GET, POST, PUT, DELETE, PATCH, OPTIONS" : "");
    EXPECT_EQ(y.baslik("Access-Control-Allow-Headers"),
              d.metodListesi ? "*, Content-Type, Authorization, X-Sistem-Id" : "");
    EXPECT_EQ(y.baslik("Access-Control-Expose-Headers"), d.gosterilen ? "Content-Length, Content-Type" : "");
    EXPECT_EQ(y.baslik("Access-Control-Max-Age"), "");
    // Only the handler writes "uye-ol:", so finding it in the body shows whether the request got
    // past the middleware and the router.
    EXPECT_EQ(y.govde.find("uye-ol:") != std::string::npos, d.isleyiciCalisti);
    if (d.durum == 204) {
      EXPECT_EQ(y.govde, "");
    }
  }
  // Outside the group: no cross-origin headers at all.
  Yanit saglik = istemci.istek("GET", "/health", "", {{"Origin", "https://localhost:4200"}});
  EXPECT_EQ(saglik.baslik("Access-Control-Allow-Origin"), "");
  EXPECT_EQ(saglik.baslik("Vary"), "");
}

TEST_F(WebTest, IstekKimligi) {
  Istemci istemci = calisan_->istemci();
  // The value contains a space and is not a UUID, so the equalities below show that an incoming
  // identity is passed on unchanged.
  Yanit gelen = istemci.istek("GET", "/kimlik", "", {{"X-Request-ID", "benim-kimligim 1"}});
  EXPECT_EQ(gelen.baslik("X-Request-ID"), "benim-kimligim 1");
  EXPECT_EQ(gelen.govde, "benim-kimligim 1");  // the same value in the local "requestid"

  Yanit yeni1 = istemci.istek("GET", "/kimlik");
  Yanit yeni2 = istemci.istek("GET", "/kimlik");
  EXPECT_TRUE(std::regex_match(yeni1.baslik("X-Request-ID"), kUuidV4)) << yeni1.baslik("X-Request-ID");
  EXPECT_EQ(yeni1.govde, yeni1.baslik("X-Request-ID"));
  EXPECT_NE(yeni1.govde, yeni2.govde);
  // Error answers carry it too.
  EXPECT_TRUE(std::regex_match(istemci.istek("GET", "/yok").baslik("X-Request-ID"), kUuidV4));
}

// insert ignores a value that is already present, so a single repeat among the thousand would
// leave the set smaller than 1000.
TEST(UuidV4, BicimVeTeklik) {
  std::set<std::string> gorulen;
  for (int i = 0; i < 1000; ++i) {
    std::string u = UuidV4();
    ASSERT_TRUE(std::regex_match(u, kUuidV4)) << u;
    gorulen.insert(u);
  }
  EXPECT_EQ(gorulen.size(), 1000u);
}

// Expected strings follow the /form handler's order: form value, query, cookie, peer, path. With
// a=x%26y&a=2 the first value wins and decodes to x&y, and both %20 and + in the query become
// spaces. A multipart body without its closing boundary yields no value at all. The last row shows
// that Path keeps the letter case and trailing slash that routing ignores.
TEST_F(WebTest, IstekDegerleri) {
  struct Durum {
    const char* ad;
    std::string hedef;
    std::string icerikTuru;
    std::string govde;
    std::string beklenen;
  };
  const std::string cok = "multipart/form-data; boundary=\"xyz\"";
  const Durum kDurumlar[] = {
      {"url kodlu govde", "/form?q=a%20b+c", "application/x-www-form-urlencoded", "a=x%26y&a=2",
       "x&y|a b c|kurabiye|127.0.0.1|/form"},
      {"cok parcali", "/form", cok,
       "--xyz\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\ncok\r\nparca\r\n--xyz--\r\n",
       "cok\r\nparca||kurabiye|127.0.0.1|/form"},
      {"bozuk cok parcali", "/form", cok, "--xyz\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx",
       "||kurabiye|127.0.0.1|/form"},
      {"json govde form degil", "/form", "application/json", R"({"a":1})", "||kurabiye|127.0.0.1|/form"},
      {"ham yol", "/FORM/?q=1", "text/plain", "a=1", "|1|kurabiye|127.0.0.1|/FORM/"},
  };
  Istemci istemci = calisan_->istemci();
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    Yanit y = istemci.istek("POST", d.hedef, d.govde, {{"Content-Type", d.icerikTuru}, {"Cookie", "x=1; c=kurabiye"}});
    EXPECT_EQ(y.govde, d.beklenen);
  }
}

TEST_F(WebTest, IstekYerelDegerleri) {
  // A value stays where it is while later keys are added.
  EXPECT_EQ(calisan_->istemci().istek("GET", "/yerel").govde, "birinci,yedi,99,tur-farkli,yok");
}

TEST_F(WebTest, YanitBasliklariVeCerezKavanozu) {
  Istemci istemci = calisan_->istemci();
  Yanit y = istemci.istek("GET", "/cerez-ver");
  EXPECT_EQ(y.durum, 201);
  EXPECT_EQ(y.baslik("Vary"), "Origin, Accept");
  // Comparing the whole list, not just the first value, also proves that the header was sent only
  // once.
  EXPECT_EQ(y.basliklarHepsi("X-A"), std::vector<std::string>{"2"});
  EXPECT_EQ(y.basliklarHepsi("Set-Cookie"), (std::vector<std::string>{"a=1; Path=/", "b=2; Path=/; HttpOnly"}));
  // The client sends the received cookies back.
  EXPECT_EQ(istemci.istek("GET", "/cerez-oku").govde, "1,2");
}

TEST_F(WebTest, KalanBaglantiVeArdisikIstekler) {
  HamBaglanti b(calisan_->port());
  ASSERT_TRUE(b.elSikisildi()) << b.hata();
  // Keep-alive: three requests one after another on one connection.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(b.yaz("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(b.oku().govde, R"({"durum":"calisiyor"})");
  }
  // Pipelining: two requests in one write, answered in order.
  ASSERT_TRUE(b.yaz("POST /govde HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
                    "POST /govde HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nde"));
  // The two bodies differ in length and hash, so answers in the wrong order, or a body cut at the
  // wrong byte, would fail one of these two checks.
  EXPECT_EQ(b.oku().govde, "3:" + std::to_string(fnv("abc")));
  EXPECT_EQ(b.oku().govde, "2:" + std::to_string(fnv("de")));
  // A client that asks to close gets "Connection: close" and an end.
  ASSERT_TRUE(b.yaz("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  auto son = b.oku();
  EXPECT_EQ(son.durum, 200);
  EXPECT_EQ(son.baslik("Connection"), "close");
  EXPECT_TRUE(b.kapandi());
}

// HTTP/1.0 has the opposite default to 1.1: the connection ends after the answer unless the client
// asks for keep-alive, and the server confirms that in its own header. The second request does not
// ask, so the stream has to end after it.
TEST_F(WebTest, Http10) {
  HamBaglanti b(calisan_->port());
  ASSERT_TRUE(b.elSikisildi()) << b.hata();
  ASSERT_TRUE(b.yaz("GET /health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
  auto y = b.oku();
  EXPECT_EQ(y.durum, 200);
  EXPECT_EQ(y.baslik("Connection"), "keep-alive");
  ASSERT_TRUE(b.yaz("GET /health HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(b.oku().durum, 200);
  EXPECT_TRUE(b.kapandi());
}

TEST_F(WebTest, BuyukGovdeTamOkunur) {
  // Above the 10 MiB soft limit and below the hard cap: read in full.
  std::string govde(12 * 1024 * 1024, '\0');
  // 7919 leaves 15 when divided by 26, so the text runs a, p, e, t and so on with a period of 26.
  // Buffer sizes that are powers of two are not multiples of 26, so a block read twice or out of
  // order changes the hash, and a lost one changes the length as well.
  for (std::size_t i = 0; i < govde.size(); ++i) govde[i] = static_cast<char>('a' + (i * 7919) % 26);
  Istemci istemci = calisan_->istemci();
  Yanit y = istemci.istek("POST", "/govde", govde, {{"Content-Type", "application/octet-stream"}});
  EXPECT_EQ(y.durum, 200);
  EXPECT_EQ(y.govde, std::to_string(govde.size()) + ":" + std::to_string(fnv(govde)));
}

TEST_F(WebTest, Expect100Continue) {
  HamBaglanti b(calisan_->port());
  ASSERT_TRUE(b.elSikisildi()) << b.hata();
  ASSERT_TRUE(b.yaz("POST /govde HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n"));
  // The interim answer has no body, and the real one follows on the same stream. The five body
  // bytes are sent only after it has arrived, so a server that waited for the body first would run
  // into the socket timeout.
  auto ara = b.oku(true);
  EXPECT_EQ(ara.durum, 100);
  ASSERT_TRUE(b.yaz("12345"));
  EXPECT_EQ(b.oku().govde, "5:" + std::to_string(fnv("12345")));
}

TEST_F(WebTest, YavasIsleyiciDigerleriniDurdurmaz) {
  std::thread yavas([] {
    Istemci i = calisan_->istemci();
    EXPECT_EQ(i.istek("GET", "/bekle").govde, "birakildi");
  });
  {
    std::unique_lock<std::mutex> k(ana_->kilit);
    // Without this wait /health could be answered before the slow handler has even started, and
    // the test would show nothing.
    ana_->kosul.wait(k, [] { return ana_->bekliyor; });
  }
  // The first handler is blocked inside; another connection is still served.
  Istemci istemci = calisan_->istemci();
  // EXPECT and not ASSERT: a failure here must still go on to release the handler and join yavas.
  EXPECT_EQ(istemci.istek("GET", "/health").durum, 200);
  {
    std::lock_guard<std::mutex> k(ana_->kilit);
    ana_->birak = true;
  }
  ana_->kosul.notify_all();
  yavas.join();
}

TEST_F(WebTest, BostaBaglantilarDigerleriniEngellemez) {
  // Connections that never speak, and connections that stop after the
  // handshake, cost buffers but no thread.
  std::vector<int> hamlar;
  // These sockets send no byte at all, so the server is left waiting for a handshake on each of
  // them. Together with the fifty below they far outnumber the application's four handler threads.
  for (int i = 0; i < 300; ++i) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(calisan_->port()));
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    hamlar.push_back(s);
  }
  std::vector<std::unique_ptr<HamBaglanti>> tlsler;
  for (int i = 0; i < 50; ++i) {
    tlsler.push_back(std::make_unique<HamBaglanti>(calisan_->port()));
    ASSERT_TRUE(tlsler.back()->elSikisildi());
  }
  Istemci istemci = calisan_->istemci();
  EXPECT_EQ(istemci.istek("GET", "/health").durum, 200);
  for (int s : hamlar) ::close(s);
}

// --- limits, on an App with small caps ---

class SinirTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Ayarlar a;
    a.govdeSertSiniri = 1024 * 1024;
    a.baslikSiniri = 4096;
    a.isParcacigi = 2;
    a.rotalariYazdir = false;
    a.guvenilirVekiller = {IpAraligi{0x7f000001, 32}};  // the tests' own connections
    a.herYanitBasliklari = {{"X-Content-Type-Options", "nosniff"}};
    app_ = new App(a);
    app_->Post("/govde", [](Ctx& c) -> HataOpt {
      c.SendString(std::to_string(c.Body().size()));
      return std::nullopt;
    });
    app_->Get("/health", [](Ctx& c) -> HataOpt {
      c.SendString("ok");
      return std::nullopt;
    });
    app_->Get("/istemci", [](Ctx& c) -> HataOpt {
      c.SendString(c.ClientIp());
      return std::nullopt;
    });
    calisan_ = new CalisanApp(*app_);
  }
  static void TearDownTestSuite() {
    delete calisan_;
    delete app_;
  }
  // Each case ends on its connection; the server goes on serving others.
  void halaCalisiyor() {
    // A new client means a new connection, so this does not depend on the one that the server has
    // just closed.
    Istemci i = calisan_->istemci();
    EXPECT_EQ(i.istek("GET", "/health").govde, "ok");
  }
  static App* app_;
  static CalisanApp* calisan_;
};
App* SinirTest::app_ = nullptr;
CalisanApp* SinirTest::calisan_ = nullptr;

TEST_F(SinirTest, HataliIstekleriCevaplayipKapatir) {
  struct Durum {
    const char* ad;
    std::string istek;
    int durum;
    const char* govde;
  };
  const std::string buyukBaslik = "GET /health HTTP/1.1\r\nHost: x\r\nX-Buyuk: " + std::string(8192, 'b') + "\r\n\r\n";
  // The caps are 1 MiB for a body and 4096 bytes for headers. 2097152 is refused on the stated
  // length alone, as no body byte is sent. The chunked body first fills the cap exactly (0x100000
  // = 1048576), then a further chunk of 16 bytes goes over it, so the size has to be added up
  // across chunks. The 8192-byte header is over its cap by itself.
  const Durum kDurumlar[] = {
      {"govde sert sinirin ustunde", "POST /govde HTTP/1.1\r\nHost: x\r\nContent-Length: 2097152\r\n\r\n", 413,
       "Request Entity Too Large"},
      {"100-continue ile buyuk govde",
       "POST /govde HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2097152\r\n\r\n", 413,
       "Request Entity Too Large"},
      {"parcali govde sinirin ustunde",
       "POST /govde HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n100000\r\n" + std::string(0x100000, 'x') +
           "\r\n10\r\n" + std::string(16, 'y') + "\r\n0\r\n\r\n",
       413, "Request Entity Too Large"},
      {"baslik cok buyuk", buyukBaslik, 431, "Request Header Fields Too Large"},
      {"bozuk surum", "GET / XTTP/1.1\r\nHost: x\r\n\r\n", 400, "Bad Request"},
      {"bozuk metod", "G(T / HTTP/1.1\r\nHost: x\r\n\r\n", 400, "Bad Request"},
      {"bozuk baslik", "GET / HTTP/1.1\r\nHost x\r\n\r\n", 400, "Bad Request"},
      {"bozuk uzunluk", "POST /govde HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400, "Bad Request"},
      // A Transfer-Encoding that does not end in chunked, or that comes with
      // a Content-Length, cannot be framed safely.
      {"aktarim gzip", "POST /govde HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc",
       400, "Bad Request"},
      {"aktarim gzip uzunluksuz", "POST /govde HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 400,
       "Bad Request"},
      {"aktarim xchunked", "POST /govde HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\nContent-Length: 3\r\n\r\nabc",
       400, "Bad Request"},
      {"aktarim chunked, identity",
       "POST /govde HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\nContent-Length: 3\r\n\r\nabc", 400,
       "Bad Request"},
      {"aktarim chunked ve uzunluk",
       "POST /govde HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", 400,
       "Bad Request"},
      {"aktarim iki satir, sonda gzip",
       "POST /govde HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n0\r\n\r\n",
       400, "Bad Request"},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    HamBaglanti b(calisan_->port());
    ASSERT_TRUE(b.elSikisildi()) << b.hata();
    ASSERT_TRUE(b.yaz(d.istek));
    auto y = b.oku();
    EXPECT_EQ(y.durum, d.durum);
    EXPECT_EQ(y.govde, d.govde);
    EXPECT_EQ(y.baslik("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(y.baslik("Connection"), "close");
    // Once a request cannot be framed, or its body is refused, the server cannot tell where the
    // next request would start; it has to end the connection and not read on.
    EXPECT_TRUE(b.kapandi());
    halaCalisiyor();
  }
}

TEST_F(SinirTest, AktarimKodlamasiParcaliIseOkunur) {
  HamBaglanti b(calisan_->port());
  ASSERT_TRUE(b.elSikisildi()) << b.hata();
  // The last coding decides and its letter case does not matter. "abc" is not gzip data, yet the
  // handler sees 3 bytes: only the chunk framing is taken off and the inner coding is left alone.
  ASSERT_TRUE(b.yaz("POST /govde HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"));
  auto y = b.oku();
  EXPECT_EQ(y.durum, 200);
  EXPECT_EQ(y.govde, "3");
}

TEST_F(SinirTest, IstemciAdresiVeOrtakBasliklar) {
  struct Durum {
    const char* ad;
    std::string basliklar;
    const char* beklenen;
  };
  const Durum kDurumlar[] = {
      {"baslik yok: es", "", "127.0.0.1"},
      {"guvenilir esten gelen adres", "X-Forwarded-For: 6.6.6.6, 198.51.100.7\r\n", "198.51.100.7"},
      // A proxy that adds a line of its own: the last line counts.
      {"iki satir", "X-Forwarded-For: 6.6.6.6\r\nX-Forwarded-For: 198.51.100.8\r\n", "198.51.100.8"},
      {"X-Real-IP okunmaz", "X-Real-IP: 6.6.6.6\r\n", "127.0.0.1"},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    HamBaglanti b(calisan_->port());
    ASSERT_TRUE(b.elSikisildi()) << b.hata();
    // Each header text in the table brings its own line ending, so an empty one leaves just the
    // blank line that closes the request.
    ASSERT_TRUE(b.yaz("GET /istemci HTTP/1.1\r\nHost: x\r\n" + d.basliklar + "\r\n"));
    auto y = b.oku();
    EXPECT_EQ(y.govde, d.beklenen);
    EXPECT_EQ(y.baslik("X-Content-Type-Options"), "nosniff");
  }
  // The framework's own refusals carry the common headers too.
  HamBaglanti b(calisan_->port());
  ASSERT_TRUE(b.elSikisildi()) << b.hata();
  ASSERT_TRUE(b.yaz("GET / XTTP/1.1\r\nHost: x\r\n\r\n"));
  auto y = b.oku();
  EXPECT_EQ(y.durum, 400);
  EXPECT_EQ(y.baslik("X-Content-Type-Options"), "nosniff");
}

TEST_F(SinirTest, SinirdakiGovdeOkunur) {
  Istemci i = calisan_->istemci();
  // A body of exactly the cap is still accepted; the limit refuses only what is larger.
  EXPECT_EQ(i.istek("POST", "/govde", std::string(1024 * 1024, 'x')).govde, "1048576");
  // A client that sends the whole oversized body still reads the answer.
  Yanit y = i.istek("POST", "/govde", std::string(2 * 1024 * 1024, 'x'));
  EXPECT_EQ(y.durum, 413);
  EXPECT_EQ(y.govde, "Request Entity Too Large");
  halaCalisiyor();
}

// --- the memory budget and the handler threads ---

class ButceTest : public ::testing::Test {
 protected:
  // The hard cap below is 8 MiB, eight times this budget, so in this suite it is the budget that
  // turns bodies away and not the cap.
  static constexpr std::size_t kButce = 1024 * 1024;
  static void SetUpTestSuite() {
    Ayarlar a;
    a.govdeSertSiniri = 8 * 1024 * 1024;
    a.bellekButcesi = kButce;
    a.butceBeklemesi = std::chrono::milliseconds(1500);
    // One network thread: a handler that ran on it would keep every other
    // connection from being read.
    a.agParcacigi = 1;
    // A held /tut takes one of the two; the other has to stay free for /birak, which is an
    // ordinary route here and could not release anything without a thread.
    a.isParcacigi = 2;
    a.rotalariYazdir = false;
    app_ = new App(a);
    app_->Post("/govde", [](Ctx& c) -> HataOpt {
      c.SendString(std::to_string(c.Body().size()));
      return std::nullopt;
    });
    // Holds its body (and the budget) until /birak is called.
    app_->Post("/tut", [](Ctx& c) -> HataOpt {
      std::unique_lock<std::mutex> k(kilit_);
      tutuyor_ = true;
      kosul_.notify_all();
      // A hang guard, not a measurement.
      const bool birakildi = kosul_.wait_for(k, std::chrono::seconds(60), [] { return birak_; });
      c.SendString(birakildi ? "birakildi" : "zaman asimi");
      return std::nullopt;
    });
    app_->Get("/birak", [](Ctx& c) -> HataOpt {
      {
        std::lock_guard<std::mutex> k(kilit_);
        birak_ = true;
      }
      kosul_.notify_all();
      return std::nullopt;
    });
    app_->Post("/ayir", [](Ctx& c) -> HataOpt {
      const auto n = static_cast<std::size_t>(std::stoull(c.Query("n")));
      const BellekDurumu d = c.ReserveMemory(n);
      c.SendString(d == BellekDurumu::tamam ? "tamam" : d == BellekDurumu::yetersiz ? "yetersiz" : "asiri");
      return std::nullopt;
    });
    calisan_ = new CalisanApp(*app_);
  }
  static void TearDownTestSuite() {
    delete calisan_;
    delete app_;
  }
  // Starts POST /tut with a body of `n` bytes and returns once its handler
  // holds it.
  std::thread tut(std::size_t n) {
    {
      std::lock_guard<std::mutex> k(kilit_);
      // Reset under the lock before the request is sent: a birak_ left true by an earlier test
      // would let the new handler go at once and the budget would not be held.
      tutuyor_ = birak_ = false;
    }
    std::thread t([n] {
      Istemci i = calisan_->istemci();
      EXPECT_EQ(i.istek("POST", "/tut", std::string(n, 't')).govde, "birakildi");
    });
    std::unique_lock<std::mutex> k(kilit_);
    // Returning only now guarantees that the n bytes are counted against the budget when the
    // caller goes on. The caller must then request /birak and join the returned thread.
    kosul_.wait(k, [] { return tutuyor_; });
    return t;
  }
  static App* app_;
  static CalisanApp* calisan_;
  // These are static because the handlers are lambdas without captures; kilit_ guards the two
  // flags, and kosul_ is signalled on entry and on release.
  static inline std::mutex kilit_;
  static inline std::condition_variable kosul_;
  static inline bool tutuyor_ = false;
  static inline bool birak_ = false;
};
App* ButceTest::app_ = nullptr;
CalisanApp* ButceTest::calisan_ = nullptr;

TEST_F(ButceTest, GovdeButceyeSigmazsa503TekBasinaAsarsa413) {
  Istemci i = calisan_->istemci();
  EXPECT_EQ(i.istek("POST", "/govde", std::string(512 * 1024, 'x')).govde, "524288");

  // Alone larger than the whole budget (though below the hard cap): 413, and
  // a client that sends the whole body still reads the answer.
  Yanit buyuk = calisan_->istemci().istek("POST", "/govde", std::string(kButce + 1, 'x'));
  EXPECT_EQ(buyuk.durum, 413);
  EXPECT_EQ(buyuk.govde, "Request Entity Too Large");

  // While another request holds most of the budget, one that would not fit
  // waits for room, is answered 503 when none comes back in time, and is
  // served again once the room is back.
  std::thread tutan = tut(768 * 1024);
  // 768 KiB held plus 512 KiB wanted is 1280 KiB against a budget of 1024. Nothing is released
  // meanwhile, so the request waits out the 1500 ms and gets 503. A body of 1000 bytes still fits
  // in the remaining 256 KiB.
  Yanit dolu = calisan_->istemci().istek("POST", "/govde", std::string(512 * 1024, 'x'));
  EXPECT_EQ(dolu.durum, 503);
  EXPECT_EQ(dolu.govde, "Service Unavailable");
  EXPECT_EQ(dolu.baslik("Retry-After"), "1");
  // Small requests still fit beside it, and reach the handler even though the
  // one network thread has a handler blocked.
  EXPECT_EQ(calisan_->istemci().istek("POST", "/govde", std::string(1000, 'x')).govde, "1000");
  EXPECT_EQ(calisan_->istemci().istek("GET", "/birak").durum, 200);
  tutan.join();
  EXPECT_EQ(calisan_->istemci().istek("POST", "/govde", std::string(512 * 1024, 'x')).govde, "524288");
  // Every path above, whether served, refused or timed out, has to give back what it took; a leak
  // would shrink the budget for the tests that follow.
  EXPECT_EQ(app_->BellekKullanimi(), 0u);
}

TEST_F(ButceTest, BekleyenGovdeYerAcilincaOkunur) {
  // Two bodies that do not fit beside the held one wait, without a handler
  // thread (both are busy or free alike) and are read once the room is back.
  std::thread tutan = tut(768 * 1024);
  std::vector<std::string> cevaplar(2);
  std::vector<std::thread> bekleyenler;
  for (std::size_t i = 0; i < cevaplar.size(); ++i) {
    bekleyenler.emplace_back([&cevaplar, i] {
      // Each thread writes only its own element and the vector is not resized while they run, so
      // no lock is needed; the joins come before the answers are read.
      cevaplar[i] = calisan_->istemci().istek("POST", "/govde", std::string(400 * 1024, 'x')).govde;
    });
  }
  // Long enough for both bodies to be waiting, yet well under the 1500 ms after which they would
  // be answered 503. Beside the held 768 KiB neither 400 KiB body fits; after the release both do,
  // at 800 KiB of 1024.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A small body does not queue behind them.
  EXPECT_EQ(calisan_->istemci().istek("POST", "/govde", std::string(1000, 'x')).govde, "1000");
  EXPECT_EQ(calisan_->istemci().istek("GET", "/birak").durum, 200);
  tutan.join();
  for (auto& t : bekleyenler) t.join();
  for (const auto& c : cevaplar) EXPECT_EQ(c, "409600");
  EXPECT_EQ(app_->BellekKullanimi(), 0u);
}

// A chunked body states no total, so room can only be taken as it grows: 4 x 64 KiB = 256 KiB
// fits, while 5 x 256 KiB = 1280 KiB exceeds the 1 MiB budget and ends in 413.
TEST_F(ButceTest, ParcaliGovdeBuyudukceAyrilir) {
  struct Durum {
    const char* ad;
    std::size_t parca, adet;
    int durum;
  };
  const Durum kDurumlar[] = {
      {"sigan", 64 * 1024, 4, 200},
      {"butceden buyuk", 256 * 1024, 5, 413},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    HamBaglanti b(calisan_->port());
    ASSERT_TRUE(b.elSikisildi()) << b.hata();
    std::string istek = "POST /govde HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    char boy[32];
    // The chunk size line is hexadecimal: 65536 becomes "10000" followed by a line break.
    std::snprintf(boy, sizeof boy, "%zx\r\n", d.parca);
    for (std::size_t k = 0; k < d.adet; ++k) istek += boy + std::string(d.parca, 'p') + "\r\n";
    istek += "0\r\n\r\n";
    ASSERT_TRUE(b.yaz(istek));
    auto y = b.oku();
    EXPECT_EQ(y.durum, d.durum);
    if (d.durum == 200) {
      EXPECT_EQ(y.govde, std::to_string(d.parca * d.adet));
    }
  }
  EXPECT_EQ(app_->BellekKullanimi(), 0u);
}

TEST_F(ButceTest, IsleyiciBellekAyirir) {
  struct Durum {
    std::size_t n;
    const char* beklenen;
  };
  // The order matters: 1000 and kButce - 10 together exceed the budget, so the last row succeeds
  // only if the first request's reservation ended with that request. kButce + 1 could never fit
  // and is told apart from a mere lack of room.
  const Durum kDurumlar[] = {{1000, "tamam"}, {kButce + 1, "asiri"}, {kButce - 10, "tamam"}};
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.n);
    EXPECT_EQ(calisan_->istemci().istek("POST", "/ayir?n=" + std::to_string(d.n), "").govde, d.beklenen);
  }
  // Held by a request in flight: another cannot take the same room.
  std::thread tutan = tut(768 * 1024);
  // 512 KiB would fit into an empty budget but not beside the 768 KiB held, hence "yetersiz" and
  // not "asiri".
  EXPECT_EQ(calisan_->istemci().istek("POST", "/ayir?n=" + std::to_string(512 * 1024), "").govde, "yetersiz");
  EXPECT_EQ(calisan_->istemci().istek("GET", "/birak").durum, 200);
  tutan.join();
  EXPECT_EQ(app_->BellekKullanimi(), 0u);
}

// --- TLS and listening ---

TEST_F(SinirTest, TlsSurumAltSiniri) {
  struct Durum {
    const char* ad;
    int azamiSurum;
    bool kabul;
  };
  constexpr Durum kDurumlar[] = {
      {"TLS 1.0", TLS1_VERSION, false},
      {"TLS 1.1", TLS1_1_VERSION, false},
      {"TLS 1.2", TLS1_2_VERSION, true},
      {"TLS 1.3", TLS1_3_VERSION, true},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    // Security level 0 lets this client offer the old versions, so a refusal
    // comes from the server (its "protocol version" alert).
    HamBaglanti b(calisan_->port(), d.azamiSurum, "DEFAULT@SECLEVEL=0");
    EXPECT_EQ(b.elSikisildi(), d.kabul) << b.hata();
    if (!d.kabul) {
      // Checks the reason as well as the refusal: a client that could not offer the version at all
      // would fail the handshake too, but with a different text.
      EXPECT_NE(b.hata().find("protocol version"), std::string::npos) << b.hata();
    }
  }
}

TEST_F(SinirTest, Tls12YalnizIleriGizlilikliSifreler) {
  struct Durum {
    const char* sifreler;
    bool kabul;
  };
  // The third row does have forward secrecy and is refused all the same, since its suites use CBC
  // with SHA-1. What passes is ECDHE combined with an authenticated cipher, AES-GCM or ChaCha20.
  constexpr Durum kDurumlar[] = {
      {"AES128-SHA", false},
      {"AES256-GCM-SHA384", false},  // RSA key exchange: no forward secrecy
      {"ECDHE-RSA-AES128-SHA:ECDHE-ECDSA-AES128-SHA", false},
      {"ECDHE+AESGCM", true},
      {"ECDHE+CHACHA20", true},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.sifreler);
    HamBaglanti b(calisan_->port(), TLS1_2_VERSION, d.sifreler);
    EXPECT_EQ(b.elSikisildi(), d.kabul) << b.hata();
  }
  HamBaglanti tls13(calisan_->port(), TLS1_3_VERSION);
  EXPECT_TRUE(tls13.elSikisildi()) << tls13.hata();
}

TEST(Dinleme, HataMetinleri) {
  const auto& s = Sertifika::al();
  const std::string bozuk = s.dizin + "/bozuk.pem";
  std::ofstream(bozuk) << "bir sertifika degil\n";
  // A second key that does not belong to the certificate.
  const std::string baska = s.dizin + "/baska";
  std::filesystem::create_directories(baska);
  norvel_test::sertifikaYaz(baska);
  // In the quoted certFile part of the message the quote and the backslash are escaped, while the
  // "open" part repeats the path as it is; the row for this path expects both forms.
  const std::string tirnakli = s.dizin + "/a\"b\\c.crt";

  int tutucu = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // sin_port stays 0, so the kernel picks a free port, which getsockname then reports. The socket
  // stays open and listening until the rows have run, so the bind of the busy-port row must fail.
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(tutucu, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(tutucu, 1), 0);
  socklen_t boy = sizeof a;
  ::getsockname(tutucu, reinterpret_cast<sockaddr*>(&a), &boy);
  const std::string dolu = std::to_string(ntohs(a.sin_port));

  struct Durum {
    const char* ad;
    std::string adres;
    std::string crt;
    std::string key;
    std::string beklenen;
  };
  const std::string onek = "tls: cannot load TLS key pair from certFile=\"";
  const Durum kDurumlar[] = {
      {"sertifika yok", ":0", s.dizin + "/yok.crt", s.key(),
       onek + s.dizin + "/yok.crt\" and keyFile=\"" + s.key() + "\": open " + s.dizin +
           "/yok.crt: no such file or directory"},
      {"anahtar yok", ":0", s.crt(), "yok.key",
       onek + s.crt() + "\" and keyFile=\"yok.key\": open yok.key: no such file or directory"},
      {"PEM degil", ":0", bozuk, s.key(),
       onek + bozuk + "\" and keyFile=\"" + s.key() + "\": tls: failed to find any PEM data in certificate input"},
      {"anahtar PEM degil", ":0", s.crt(), bozuk,
       onek + s.crt() + "\" and keyFile=\"" + bozuk + "\": tls: failed to find any PEM data in key input"},
      {"anahtar eslesmiyor", ":0", s.crt(), baska + "/server.key",
       onek + s.crt() + "\" and keyFile=\"" + baska + "/server.key\": tls: private key does not match public key"},
      {"tirnakli yol", ":0", tirnakli, s.key(),
       onek + s.dizin + "/a\\\"b\\\\c.crt\" and keyFile=\"" + s.key() + "\": open " + tirnakli +
           ": no such file or directory"},
      {"port dolu", ":" + dolu, s.crt(), s.key(),
       "failed to listen: listen tcp4 :" + dolu + ": bind: address already in use"},
      {"gecersiz port", ":99999", s.crt(), s.key(), "failed to listen: listen tcp4: address 99999: invalid port"},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    // Calling ListenTLS directly on the test's thread works only because each row fails and the
    // call returns; a row that managed to listen would block here. Port must remain 0, the value
    // that CalisanApp reads as not listening.
    App app(Ayarlar{});
    EXPECT_EQ(app.ListenTLS(d.adres, d.crt, d.key), d.beklenen);
    EXPECT_EQ(app.Port(), 0);
  }
  ::close(tutucu);
}

TEST(Dinleme, YalnizIpv4) {
  App app(Ayarlar{});
  app.Get("/", [](Ctx&) -> HataOpt { return std::nullopt; });
  CalisanApp c(app);
  int s = ::socket(AF_INET6, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  a.sin6_port = htons(static_cast<std::uint16_t>(c.port()));
  EXPECT_NE(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(s);
  EXPECT_EQ(c.istemci().istek("GET", "/").durum, 200);
}

// Fair shares of the handler threads, through the listener: a key beyond its
// share waits, its line's bound answers 503 with Retry-After at once, other
// keys go on, a light route is answered with every handler thread busy, and
// the counters follow.
class PayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Ayarlar a;
    a.agParcacigi = 1;
    a.isParcacigi = 2;
    // With two threads and a share of one, a single key can never occupy both. The queue bound
    // below allows one more request per key to wait, so a third one at the same time is refused.
    a.kullaniciBasinaIsParcacigi = 1;
    a.kullaniciBasinaKuyruk = 1;
    a.rotalariYazdir = false;
    app_ = new App(a);
    app_->PayAnahtari([](const Ctx& c) { return std::string(c.Get("X-Kim")); });
    app_->Post("/tut", [](Ctx& c) -> HataOpt {
      std::unique_lock<std::mutex> k(kilit_);
      // Counts handlers that have entered and is never lowered, so the test can wait for the first
      // and then the second entry.
      ++tutan_;
      kosul_.notify_all();
      const bool birakildi = kosul_.wait_for(k, std::chrono::seconds(60), [] { return birak_; });  // a hang guard
      c.SendString(birakildi ? "birakildi" : "zaman asimi");
      return std::nullopt;
    });
    app_->HafifGet("/saglik", [](Ctx& c) -> HataOpt {
      c.SendString("calisiyor");
      return std::nullopt;
    });
    // A light route out of necessity: both handler threads are blocked in /tut when it is called,
    // and an ordinary route would wait for one of them until the 60-second guard ran out.
    app_->HafifGet("/birak", [](Ctx&) -> HataOpt {
      {
        std::lock_guard<std::mutex> k(kilit_);
        birak_ = true;
      }
      kosul_.notify_all();
      return std::nullopt;
    });
    calisan_ = new CalisanApp(*app_);
  }
  static void TearDownTestSuite() {
    delete calisan_;
    delete app_;
  }
  static std::thread tut(const std::string& kim) {
    // kim is captured by value because the thread may still run after the caller's string is gone.
    return std::thread([kim] {
      Istemci i = calisan_->istemci();
      EXPECT_EQ(i.istek("POST", "/tut", "", {{"X-Kim", kim}}).govde, "birakildi");
    });
  }
  template <class F>
  static bool bekle(F kosul) {
    // The condition is checked before the clock, so one that already holds returns true without
    // sleeping. After ten seconds the result is false, which lets the test fail and not hang. The
    // predicate has to take any lock it needs itself.
    const auto son = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!kosul()) {
      if (std::chrono::steady_clock::now() > son) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  static inline App* app_ = nullptr;
  static inline CalisanApp* calisan_ = nullptr;
  static inline std::mutex kilit_;
  static inline std::condition_variable kosul_;
  static inline int tutan_ = 0;
  static inline bool birak_ = false;
};

TEST_F(PayTest, PayKuyrukVeHafifRota) {
  std::thread ilk = tut("a");
  ASSERT_TRUE(bekle([] {
    std::lock_guard<std::mutex> k(kilit_);
    return tutan_ == 1;
  }));
  std::thread sirada = tut("a");  // beyond a's share: waits in a's line
  // The second request has to be in the line before the third is sent; otherwise the third could
  // take the one waiting place and the 503 would go to the wrong request.
  ASSERT_TRUE(bekle([] { return app_->Isleyiciler().bekleyen == 1; }));
  // a's line is full: answered at once, without a handler thread.
  Yanit dolu = calisan_->istemci().istek("POST", "/tut", "", {{"X-Kim", "a"}});
  EXPECT_EQ(dolu.durum, 503);
  EXPECT_EQ(dolu.govde, "Service Unavailable");
  EXPECT_EQ(dolu.baslik("Retry-After"), "1");
  // Another key still gets the free thread, ahead of a's waiting request.
  std::thread diger = tut("b");
  // A count of 2 means that b's handler is inside while a's second request is still waiting,
  // although that one came first; the counters below confirm two busy threads and one request in
  // line.
  ASSERT_TRUE(bekle([] {
    std::lock_guard<std::mutex> k(kilit_);
    return tutan_ == 2;
  }));
  EXPECT_EQ(app_->Isleyiciler().mesgul, 2u);
  EXPECT_EQ(app_->Isleyiciler().bekleyen, 1u);
  // Every handler thread is busy; the light route does not wait for one.
  Yanit saglik = calisan_->istemci().istek("GET", "/saglik");
  EXPECT_EQ(saglik.durum, 200);
  EXPECT_EQ(saglik.govde, "calisiyor");
  EXPECT_EQ(calisan_->istemci().istek("GET", "/birak").durum, 200);
  ilk.join();
  // This request reaches its handler only once a thread and a's share are free again. birak_ is
  // still true by then, so it returns at once.
  sirada.join();
  diger.join();
  // Polled and not read once, because a client may have its answer shortly before the counters
  // have gone down.
  EXPECT_TRUE(bekle([] { return app_->Isleyiciler().mesgul == 0 && app_->Isleyiciler().bekleyen == 0; }));
}

}  // namespace
}  // namespace web
