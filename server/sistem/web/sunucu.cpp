// The HTTPS listener: TLS set-up, the accept loop and one connection's
// read-handle-write cycle over Boost.Beast and Asio. All Beast/Asio/TLS code of
// the server is in this file, so only it pays their compile time.

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/compose.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/message.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sistem/gunluk/gunluk.h"
#include "sistem/metrik/metrik.h"
#include "sistem/web/internal/cekirdek.h"
#include "sistem/web/internal/is_havuzu.h"
#include "sistem/web/web.h"

namespace web {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// At most this many connections at once; more are closed as they arrive.
constexpr std::size_t kAzamiBaglanti = 256 * 1024;
// After an error answer the connection reads and discards at most this much
// of what the client still sends, so the client sees the answer instead of a
// reset, then closes.
constexpr std::size_t kBosaltmaSiniri = 16 * 1024 * 1024;
// PEM files are small; a larger one is not a certificate.
constexpr std::size_t kAzamiPemBoyu = 16 * 1024 * 1024;

constexpr std::string_view kDevam = "HTTP/1.1 100 Continue\r\n\r\n";
// Stack of every thread the server starts (see ListenTLS).
constexpr std::size_t kIsleyiciYiginBoyu = 64u * 1024 * 1024;

// A chunked body of unknown length takes the budget in steps of this size
// (at most), so that each chunk does not cost an atomic operation.
constexpr std::size_t kParcaliAdim = 1024 * 1024;

// Why the budget refused a body: no room now, or more than the whole budget.
enum class GovdeRed { yetersiz = 1, asiri };

class GovdeRedKategorisi final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "web.govde"; }
  std::string message(int e) const override {
    return e == static_cast<int>(GovdeRed::asiri) ? "body larger than the memory budget"
                                                  : "no room in the memory budget";
  }
};
const GovdeRedKategorisi kGovdeRedKategorisi;

beast::error_code redKodu(BellekDurumu d) {
  return beast::error_code(static_cast<int>(d == BellekDurumu::asiri ? GovdeRed::asiri : GovdeRed::yetersiz),
                           kGovdeRedKategorisi);
}

// A request body read into a string whose bytes are taken from the memory
// budget before they are stored: all of a declared Content-Length at once,
// a chunked body as it grows.
struct ButceliGovde {
  struct value_type {
    std::string metin;
    internal::BellekPayi* pay = nullptr;  // set by the connection before reading
    // A declared length the connection has already taken from the budget
    // (after waiting for room, perhaps).
    std::size_t ayrilmis = 0;
  };

  class reader {
   public:
    template <bool IstekMi, class Alanlar>
    reader(http::header<IstekMi, Alanlar>&, value_type& govde) : govde_(govde) {}

    void init(const boost::optional<std::uint64_t>& uzunluk, beast::error_code& ec) {
      ec = {};
      if (!uzunluk) return;
      // Above the hard cap Beast has already refused it.
      const auto n = static_cast<std::size_t>(*uzunluk);
      if (n <= govde_.ayrilmis) {
        ayrilan_ = govde_.ayrilmis;
      } else if (!ayir(n, ec)) {
        return;
      }
      govde_.metin.reserve(n);
    }

    template <class Tamponlar>
    std::size_t put(const Tamponlar& tamponlar, beast::error_code& ec) {
      ec = {};
      const std::size_t n = net::buffer_size(tamponlar);
      const std::size_t gereken = govde_.metin.size() + n;
      if (gereken > ayrilan_) {
        // A step ahead when the budget has room for it, else exactly what
        // this piece needs: the step itself must never refuse a body.
        const std::size_t eksik = gereken - ayrilan_;
        const std::size_t adim = std::max(eksik, std::min(kParcaliAdim, ayrilan_));
        if (adim > eksik && govde_.pay && govde_.pay->ayir(adim) == BellekDurumu::tamam) {
          ayrilan_ += adim;
        } else if (!ayir(eksik, ec)) {
          return 0;
        }
      }
      const std::size_t eski = govde_.metin.size();
      govde_.metin.resize(gereken);
      net::buffer_copy(net::buffer(govde_.metin.data() + eski, n), tamponlar);
      return n;
    }

    void finish(beast::error_code& ec) {
      ec = {};
      // A chunked body gives back what its last step took beyond its size.
      if (govde_.pay && ayrilan_ > govde_.metin.size()) govde_.pay->birak(ayrilan_ - govde_.metin.size());
    }

   private:
    bool ayir(std::size_t n, beast::error_code& ec) {
      if (!govde_.pay) return true;
      const BellekDurumu d = govde_.pay->ayir(n);
      if (d != BellekDurumu::tamam) {
        ec = redKodu(d);
        return false;
      }
      ayrilan_ += n;
      return true;
    }

    value_type& govde_;
    std::size_t ayrilan_ = 0;
  };
};

// The system error text in Go's form: lower-case first letter ("address
// already in use", "no such file or directory").
std::string sistemHatasi(int no) {
  std::string s = std::strerror(no);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// Go's %q for a path: in double quotes, with " and \ escaped and control
// characters written as escapes.
std::string tirnakla(std::string_view s) {
  std::string c = "\"";
  for (unsigned char ch : s) {
    switch (ch) {
      case '"': c += "\\\""; break;
      case '\\': c += "\\\\"; break;
      case '\n': c += "\\n"; break;
      case '\r': c += "\\r"; break;
      case '\t': c += "\\t"; break;
      default:
        if (ch < 0x20 || ch == 0x7f) {
          char b[8];
          std::snprintf(b, sizeof b, "\\x%02x", ch);
          c += b;
        } else {
          c.push_back(static_cast<char>(ch));
        }
    }
  }
  c += '"';
  return c;
}

std::optional<std::string> dosyaOku(const std::string& yol, std::string& hata) {
  std::ifstream f(yol, std::ios::binary);
  if (!f) {
    hata = "open " + yol + ": " + sistemHatasi(errno ? errno : ENOENT);
    return std::nullopt;
  }
  std::string icerik;
  char tampon[8192];
  while (f.read(tampon, sizeof tampon) || f.gcount() > 0) {
    icerik.append(tampon, static_cast<std::size_t>(f.gcount()));
    if (icerik.size() > kAzamiPemBoyu) {
      hata = "read " + yol + ": file too large";
      return std::nullopt;
    }
  }
  if (f.bad()) {
    hata = "read " + yol + ": " + sistemHatasi(errno ? errno : EIO);
    return std::nullopt;
  }
  return icerik;
}

struct SslCtxSil {
  void operator()(SSL_CTX* c) const noexcept { SSL_CTX_free(c); }
};
struct SslSil {
  void operator()(SSL* s) const noexcept { SSL_free(s); }
};
struct BioSil {
  void operator()(BIO* b) const noexcept { BIO_free(b); }
};
struct X509Sil {
  void operator()(X509* x) const noexcept { X509_free(x); }
};
struct EvpSil {
  void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxSil>;
using SslPtr = std::unique_ptr<SSL, SslSil>;
using BioPtr = std::unique_ptr<BIO, BioSil>;
using X509Ptr = std::unique_ptr<X509, X509Sil>;
using EvpPtr = std::unique_ptr<EVP_PKEY, EvpSil>;

constexpr const char* kTls12Sifreleri =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// An encrypted key must fail, not wait for a pass phrase on the terminal.
int parolaYok(char*, int, int, void*) { return 0; }

// The TLS context from the two PEM files, or the underlying error text.
SslCtxPtr tlsBaglami(const std::string& sertifika, const std::string& anahtar, std::string& hata) {
  auto sertMetni = dosyaOku(sertifika, hata);
  if (!sertMetni) return nullptr;
  auto anahtarMetni = dosyaOku(anahtar, hata);
  if (!anahtarMetni) return nullptr;

  SslCtxPtr baglam(SSL_CTX_new(TLS_server_method()));
  if (!baglam) {
    hata = "tls: cannot create TLS context";
    return nullptr;
  }
  SSL_CTX* ctx = baglam.get();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // A peer that closes without close_notify ends the stream like one that
  // sends it: the answers are delimited by Content-Length anyway.
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE |
                               SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Idle connections give their record buffers back; writes behave like a
  // socket's write_some.
  // TLS 1.2 offers forward-secret AEAD suites only; TLS 1.3's own suites are
  // all of that kind and stay as OpenSSL sets them.
  if (SSL_CTX_set_cipher_list(ctx, kTls12Sifreleri) != 1) {
    hata = "tls: cannot set the cipher list";
    return nullptr;
  }
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE |
                            SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

  ERR_clear_error();
  BioPtr sertBio(BIO_new_mem_buf(sertMetni->data(), static_cast<int>(sertMetni->size())));
  X509Ptr yaprak(sertBio ? PEM_read_bio_X509_AUX(sertBio.get(), nullptr, parolaYok, nullptr) : nullptr);
  if (!yaprak) {
    hata = "tls: failed to find any PEM data in certificate input";
    return nullptr;
  }
  if (SSL_CTX_use_certificate(ctx, yaprak.get()) != 1) {
    hata = "tls: failed to parse certificate";
    return nullptr;
  }
  // The rest of the file is the chain, sent to clients after the leaf.
  for (;;) {
    X509Ptr ara(PEM_read_bio_X509(sertBio.get(), nullptr, parolaYok, nullptr));
    if (!ara) break;
    if (SSL_CTX_add1_chain_cert(ctx, ara.get()) != 1) {
      hata = "tls: failed to parse certificate";
      return nullptr;
    }
  }
  ERR_clear_error();  // the end of the chain reads as "no start line"

  BioPtr anahtarBio(BIO_new_mem_buf(anahtarMetni->data(), static_cast<int>(anahtarMetni->size())));
  EvpPtr ozel(anahtarBio ? PEM_read_bio_PrivateKey(anahtarBio.get(), nullptr, parolaYok, nullptr) : nullptr);
  if (!ozel) {
    ERR_clear_error();
    hata = "tls: failed to find any PEM data in key input";
    return nullptr;
  }
  if (SSL_CTX_use_PrivateKey(ctx, ozel.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    ERR_clear_error();
    hata = "tls: private key does not match public key";
    return nullptr;
  }
  return baglam;
}

// Go's runtime raises the soft limit on open files to the hard limit; do the
// same so that many idle keep-alive connections do not run into it.
void dosyaSiniriniYukselt() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
}

// A TLS stream straight on the socket: OpenSSL reads and writes the
// non-blocking descriptor itself and Asio only waits for readiness. Asio's
// own ssl::stream keeps four 17 KiB record buffers per connection for its
// memory BIOs; here an idle connection costs OpenSSL's session state alone
// (SSL_MODE_RELEASE_BUFFERS). Meets Beast's AsyncReadStream/AsyncWriteStream.
class TlsAkis {
 public:
  using executor_type = tcp::socket::executor_type;

  TlsAkis(tcp::socket soket, SSL_CTX* ctx) : soket_(std::move(soket)), ssl_(SSL_new(ctx)) {
    if (!ssl_) throw std::bad_alloc();
    soket_.non_blocking(true);
    if (SSL_set_fd(ssl_.get(), static_cast<int>(soket_.native_handle())) != 1) throw std::bad_alloc();
  }

  executor_type get_executor() noexcept { return soket_.get_executor(); }
  tcp::socket& soket() noexcept { return soket_; }
  // Decrypted bytes OpenSSL holds that the socket no longer shows.
  bool bekleyenVar() const noexcept { return SSL_pending(ssl_.get()) > 0; }

  template <class Token>
  auto async_handshake(Token&& token) {
    return adim(std::forward<Token>(token), [this](std::size_t& n) {
      n = 0;
      return SSL_accept(ssl_.get());
    });
  }

  template <class Tamponlar, class Token>
  auto async_read_some(const Tamponlar& tamponlar, Token&& token) {
    net::mutable_buffer t;
    for (auto it = net::buffer_sequence_begin(tamponlar); it != net::buffer_sequence_end(tamponlar); ++it) {
      t = *it;
      if (t.size() > 0) break;
    }
    return adim(std::forward<Token>(token), [this, t](std::size_t& n) {
      n = 0;
      return t.size() == 0 ? 1 : SSL_read_ex(ssl_.get(), t.data(), t.size(), &n);
    });
  }

  // Writes as much of `veri` as the socket takes now, without waiting;
  // returns how many bytes went out. What is left must be written next with
  // the same bytes (OpenSSL's rule after a write that wants to wait), which
  // async_write_some of the remainder does; a failure shows there too.
  std::size_t hemenYaz(std::string_view veri) {
    std::size_t yazilan = 0;
    while (yazilan < veri.size()) {
      std::size_t n = 0;
      ERR_clear_error();
      if (SSL_write_ex(ssl_.get(), veri.data() + yazilan, veri.size() - yazilan, &n) != 1) break;
      yazilan += n;
    }
    return yazilan;
  }

  template <class Tamponlar, class Token>
  auto async_write_some(const Tamponlar& tamponlar, Token&& token) {
    net::const_buffer t;
    for (auto it = net::buffer_sequence_begin(tamponlar); it != net::buffer_sequence_end(tamponlar); ++it) {
      t = *it;
      if (t.size() > 0) break;
    }
    return adim(std::forward<Token>(token), [this, t](std::size_t& n) {
      n = 0;
      return t.size() == 0 ? 1 : SSL_write_ex(ssl_.get(), t.data(), t.size(), &n);
    });
  }

 private:
  // Runs one OpenSSL call until it completes, waiting for the socket when it
  // wants to read or write. A result known at once is delivered through a
  // post, never from inside the initiating call.
  template <class Token, class Islem>
  auto adim(Token&& token, Islem islem) {
    return net::async_compose<Token, void(beast::error_code, std::size_t)>(
        [this, islem, asama = 0, n = std::size_t(0), sonuc = beast::error_code()](
            auto& self, beast::error_code ec = {}) mutable {
          if (asama == 2) return self.complete(sonuc, n);
          const bool ilk = asama == 0;
          asama = 1;
          if (ec) return self.complete(ec, 0);
          ERR_clear_error();
          int r = islem(n);
          if (r != 1) {
            int e = SSL_get_error(ssl_.get(), r);
            if (e == SSL_ERROR_WANT_READ) return soket_.async_wait(tcp::socket::wait_read, std::move(self));
            if (e == SSL_ERROR_WANT_WRITE) return soket_.async_wait(tcp::socket::wait_write, std::move(self));
            n = 0;
            sonuc = hataKodu(e);
          }
          if (ilk) {
            asama = 2;
            return net::post(std::move(self));
          }
          self.complete(sonuc, n);
        },
        token, soket_);
  }

  static beast::error_code hataKodu(int e) {
    if (e == SSL_ERROR_ZERO_RETURN) return net::error::eof;
    unsigned long ossl = ERR_get_error();
    ERR_clear_error();
    if (e == SSL_ERROR_SYSCALL && ossl == 0) {
      return errno != 0 ? beast::error_code(errno, boost::system::system_category())
                        : beast::error_code(net::error::eof);
    }
    if (ossl != 0) return beast::error_code(static_cast<int>(ossl), net::error::get_ssl_category());
    return net::error::connection_aborted;
  }

  tcp::socket soket_;
  SslPtr ssl_;
};

class Baglanti;

// The open connections, for the orderly stop. Outlives the io_contexts:
// connections destroyed with their pending handlers take themselves out.
struct BaglantiKutugu {
  std::mutex kilit;
  std::unordered_map<Baglanti*, std::weak_ptr<Baglanti>> baglantilar;
};

struct Sunucu {
  App::Ic& ic;
  BaglantiKutugu* kutuk = nullptr;
  SSL_CTX* tls;
  // The network threads' io_contexts; a connection lives on one of them from
  // its accept to its end. With four cores or more each thread runs a context
  // of its own, so the threads never hand a socket's events to each other
  // (with one context shared by all, any event may wake another thread: a
  // third more CPU per record add was measured that way on 15 cores). On
  // fewer cores all threads share one context: whichever thread the system
  // runs serves any ready connection, which answered about a quarter more
  // small requests on two cores. The first context also accepts.
  std::vector<std::unique_ptr<net::io_context>>& baglamlar;
  std::size_t sonraki = 0;  // the context of the next connection (only the accepting thread uses it)
  // Middleware and handlers run here, never on the network threads.
  internal::AdilPay* isleyiciler = nullptr;
  // Outlives the io_context: connections still pending when it is destroyed
  // count themselves out on the way.
  std::atomic<std::size_t>& aktif;
  tcp::acceptor kabulcu;
  net::steady_timer bekleme;

  Sunucu(App::Ic& i, SSL_CTX* t, std::vector<std::unique_ptr<net::io_context>>& b, std::atomic<std::size_t>& a)
      : ic(i), tls(t), baglamlar(b), aktif(a), kabulcu(*b.front()), bekleme(*b.front()) {}

  void kabulEt();
};

// What a connection's timer waits for: the read deadline, or the end of a
// body's wait for room in the memory budget.
enum class Beklenen { okuma, butce };

class Baglanti : public std::enable_shared_from_this<Baglanti> {
 public:
  Baglanti(tcp::socket&& soket, Sunucu& sunucu)
      : ic_(sunucu.ic),
        aktif_(sunucu.aktif),
        isleyiciler_(*sunucu.isleyiciler),
        tls_(sunucu.tls),
        soket_(std::move(soket)),
        yurutucu_(soket_.get_executor()),
        zamanlayici_(yurutucu_),
        // Room for the largest header section plus one read: the header limit
        // is reached before the buffer is full.
        tampon_(sunucu.ic.ayarlar.baslikSiniri + 64 * 1024),
        kutuk_(*sunucu.kutuk) {
    ++aktif_;
    ic_.baglantilar.fetch_add(1, std::memory_order_relaxed);
  }

  ~Baglanti() {
    durumGec(Durum::bitti);
    {
      std::lock_guard<std::mutex> k(kutuk_.kilit);
      kutuk_.baglantilar.erase(this);
    }
    ic_.baglantilar.fetch_sub(1, std::memory_order_relaxed);
    --aktif_;
  }

  tcp::socket::executor_type yurutucu() const { return yurutucu_; }

  // Runs on the connection's strand when the orderly stop begins: a
  // connection waiting for a request (or for its first bytes) is closed.
  // Only the descriptor is shut down, which is safe beside whatever else
  // is being started on the socket: the pending wait then completes and the
  // connection ends as on a client's close. Others close after their answer.
  void kapanisaGec() {
    const Durum d = durum_.load();
    if (d != Durum::bosta && d != Durum::baslangic) return;
    ::shutdown(static_cast<int>(akis_ ? akis_->soket().native_handle() : soket_.native_handle()), SHUT_RDWR);
  }

  void baslat() {
    {
      std::lock_guard<std::mutex> k(kutuk_.kilit);
      kutuk_.baglantilar.emplace(this, weak_from_this());
    }
    // The handshake and the first request's headers share one deadline.
    sureBaslat();
    beast::error_code ec;
    auto uc = soket_.remote_endpoint(ec);
    if (!ec && uc.address().is_v4()) esAdresi_ = uc.address().to_v4().to_uint();
    soket_.set_option(tcp::no_delay(true), ec);
    // The TLS state is made only once the client sends something: a
    // connection that never speaks costs a socket and this object.
    soket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code beklemeHatasi) {
      if (beklemeHatasi || self->ic_.kapaniyor.load()) return;
      try {
        self->akis_.emplace(std::move(self->soket_), self->tls_);
      } catch (const std::exception&) {
        return;  // no memory for the TLS state: this connection is dropped
      }
      self->akis_->async_handshake(beast::bind_front_handler(&Baglanti::elSikisildi, self));
    });
  }

 private:
  // Where the connection stands, for the orderly stop and the counts of
  // requests in progress (App::Ic::suren, islenen): waiting for its first
  // bytes, waiting for a request, reading one (its first byte is in),
  // handling one (handed to the handler threads until its answer is
  // written), closing.
  enum class Durum : std::uint8_t { baslangic, bosta, okuyor, isleniyor, kapanis, bitti };

  static bool surenMi(Durum d) noexcept { return d == Durum::okuyor || d == Durum::isleniyor; }

  // Called by whichever thread owns the connection at the time. The new
  // state is counted before the old one is taken off, so the count of
  // requests in progress never passes through zero on the way.
  void durumGec(Durum yeni) noexcept {
    const Durum eski = durum_.load(std::memory_order_relaxed);
    if (eski == yeni || eski == Durum::bitti) return;
    if (surenMi(yeni) && !surenMi(eski)) ic_.suren.fetch_add(1);
    if (yeni == Durum::isleniyor) ic_.islenen.fetch_add(1);
    durum_.store(yeni);
    if (eski == Durum::isleniyor) ic_.islenen.fetch_sub(1);
    if (surenMi(eski) && !surenMi(yeni)) ic_.suren.fetch_sub(1);
    if (yeni == Durum::okuyor && !surenMi(eski)) ilkBayt_ = std::chrono::steady_clock::now();
  }

  void elSikisildi(beast::error_code ec, std::size_t) {
    if (ec) return;  // not TLS, or refused (TLS below 1.2): just drop it
    if (ic_.kapaniyor.load()) return;  // came in as the stop began
    oku();
  }

  void oku() {
    // An idle connection is closed during the stop; the answer before said
    // nothing of it, which a client of keep-alive must expect anyway.
    if (ic_.kapaniyor.load()) {
      durumGec(Durum::kapanis);
      return kapat();
    }
    // A keep-alive connection gets the same time for its next headers.
    sureBaslat();
    ayristirici_.emplace();
    ayristirici_->header_limit(static_cast<std::uint32_t>(
        std::min<std::size_t>(ic_.ayarlar.baslikSiniri, UINT32_MAX)));
    ayristirici_->body_limit(ic_.ayarlar.govdeSertSiniri);
    pay_ = internal::BellekPayi(&ic_.butce);
    ayristirici_->get().body().pay = &pay_;
    if (tampon_.size() > 0 || akis_->bekleyenVar()) {
      // A pipelined request is already here.
      durumGec(Durum::okuyor);
      return basliklariOku();
    }
    // Idle until the next request's first bytes: the stop may close it
    // meanwhile. The stop sets its flag before it looks at the states, and
    // the state is set before the flag is read here, so one of the two sees
    // the other.
    durumGec(Durum::bosta);
    if (ic_.kapaniyor.load()) {
      durumGec(Durum::kapanis);
      return kapat();
    }
    akis_->soket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->durumGec(Durum::okuyor);
      self->basliklariOku();
    });
  }

  void basliklariOku() {
    http::async_read_header(*akis_, tampon_, *ayristirici_,
                            beast::bind_front_handler(&Baglanti::basliklarOkundu, shared_from_this()));
  }

  void basliklarOkundu(beast::error_code ec, std::size_t) {
    if (ec) return okumaHatasi(ec);
    {
      const auto& basliklar = ayristirici_->get();
      std::vector<std::string_view> kodlamalar;
      for (const auto& alan : basliklar) {
        if (alan.name() == http::field::transfer_encoding) kodlamalar.push_back(alan.value());
      }
      if (!internal::AktarimKodlamasiKabul(kodlamalar, basliklar.count(http::field::content_length) > 0)) {
        return hataVeKapat(400, "Bad Request");
      }
    }
    if (ayristirici_->is_done()) return isle();
    // A declared length is taken from the budget before any of it is read;
    // when there is no room now, the body waits for it (the client has sent
    // nothing more than the headers the server has read).
    if (auto uzunluk = ayristirici_->content_length(); uzunluk && *uzunluk > 0) {
      const auto n = static_cast<std::size_t>(*uzunluk);
      bekleyen_ = std::make_shared<internal::BellekButcesi::Bekleyen>();
      bekleyen_->bayt = n;
      // Weak: the line must not keep a connection alive (the wait's timer
      // does, for as long as it lasts).
      bekleyen_->verildi = [w = weak_from_this(), butce = &ic_.butce, n] {
        auto self = w.lock();
        if (!self) return butce->birak(n);
        // Runs on the thread that gave the room back; this connection does
        // nothing else while it waits, and the post orders what follows.
        self->pay_.verildi(n);
        net::post(self->yurutucu_, [self] { self->butceVerildi(); });
      };
      switch (pay_.ayirVeyaBekle(bekleyen_)) {
        case BellekDurumu::tamam: break;
        case BellekDurumu::asiri: return isle(Hata{413, "Request Entity Too Large"});
        case BellekDurumu::yetersiz:
          // The timer holds the connection while it waits: nothing else does.
          return kur(Beklenen::butce, ic_.ayarlar.butceBeklemesi, shared_from_this());
      }
      bekleyen_.reset();
      ayristirici_->get().body().ayrilmis = n;
    }
    govdeyeBasla();
  }

  void butceVerildi() {
    sureDurdur();
    ayristirici_->get().body().ayrilmis = bekleyen_->bayt;
    bekleyen_.reset();
    govdeyeBasla();
  }

  void govdeyeBasla() {
    auto& istek = ayristirici_->get();
    if (internal::KucukBuyukEsit(internal::Kirp(istek[http::field::expect]), "100-continue")) {
      // The client waits for this before it sends the body.
      net::async_write(*akis_, net::buffer(kDevam.data(), kDevam.size()),
                       [self = shared_from_this()](beast::error_code ec, std::size_t) {
                         if (ec) return;
                         self->govdeOku();
                       });
      return;
    }
    govdeOku();
  }

  // Reads the body piece by piece, so that the deadline is a pause between
  // two pieces: a client still sending at any steady pace is never cut.
  void govdeOku() {
    sureBaslat();
    ayristirici_->eager(true);
    http::async_read_some(*akis_, tampon_, *ayristirici_,
                          beast::bind_front_handler(&Baglanti::govdeOkundu, shared_from_this()));
  }

  void govdeOkundu(beast::error_code ec, std::size_t) {
    if (ec) return okumaHatasi(ec);
    if (!ayristirici_->is_done()) return govdeOku();
    isle();
  }

  // The read deadline: passing it closes the connection. The timer holds
  // the connection weakly: one that is gone for another reason ends at once.
  void sureBaslat() { kur(Beklenen::okuma, ic_.ayarlar.okumaZamanAsimi, nullptr); }

  // Arms the timer for `beklenen`. Called on the connection's strand, or on
  // a handler thread that writes the answer and starts the next read while
  // nothing else of the connection runs. A completion touches neither the
  // timer nor the connection unless its generation is still the current
  // one, so one left over from an earlier arming (even if it runs on the
  // strand while a handler thread arms anew) does nothing.
  void kur(Beklenen beklenen, std::chrono::milliseconds sure, std::shared_ptr<Baglanti> tutan) {
    const std::uint64_t nesil = nesil_.fetch_add(1, std::memory_order_acq_rel) + 1;
    zamanlayici_.expires_after(sure);
    zamanlayici_.async_wait(
        [w = weak_from_this(), tutan = std::move(tutan), beklenen, nesil](beast::error_code ec) {
          if (ec) return;
          auto self = w.lock();
          if (!self || self->nesil_.load(std::memory_order_acquire) != nesil) return;
          self->sureDoldu(beklenen);
        });
  }

  // Makes any armed wait stale.
  void sureDurdur() {
    nesil_.fetch_add(1, std::memory_order_acq_rel);
    zamanlayici_.cancel();
  }

  void sureDoldu(Beklenen beklenen) {
    sureDurdur();
    if (beklenen == Beklenen::butce) {
      // Given its room meanwhile: butceVerildi is on its way.
      if (!pay_.vazgec(bekleyen_)) return;
      bekleyen_.reset();
      return isle(Hata{503, "Service Unavailable"});
    }
    // A client that stopped sending: the pending read ends with an error and
    // drops the last reference, which gives the body's budget back.
    beast::error_code yoksay;
    tcp::socket& s = akis_ ? akis_->soket() : soket_;
    s.shutdown(tcp::socket::shutdown_both, yoksay);
    s.cancel(yoksay);
  }

  void okumaHatasi(beast::error_code ec) {
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      return hataVeKapat(431, "Request Header Fields Too Large");
    }
    if (ec == http::error::body_limit) return hataVeKapat(413, "Request Entity Too Large");
    if (&ec.category() == &kGovdeRedKategorisi) {
      // The request itself is well formed: the application answers it (in
      // its own format) without the body, and the connection closes after.
      const bool asiri = ec.value() == static_cast<int>(GovdeRed::asiri);
      return isle(Hata{asiri ? 413 : 503, asiri ? "Request Entity Too Large" : "Service Unavailable"});
    }
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) return;
    if (&ec.category() == &http::make_error_code(http::error::bad_method).category()) {
      return hataVeKapat(400, "Bad Request");
    }
    // A network or TLS failure: the client is gone; dropping the last
    // reference closes the socket.
  }

  // Hands the request to the handler threads, which also write the answer. `govdeHatasi`: the body was refused
  // before it was read.
  void isle(HataOpt govdeHatasi = std::nullopt) {
    sureDurdur();
    // Counted as handled before the stop's flag is read: the stop either
    // counts this request among those it waits for, or this request sees
    // the flag and is refused.
    durumGec(Durum::isleniyor);
    if (ic_.kapaniyor.load()) {
      durumGec(Durum::okuyor);
      const auto& istek = ayristirici_->get();
      return duzYanitVeKapat(503, "Service Unavailable", std::string(istek.method_string()),
                             std::string(internal::YolKismi(istek.target())));
    }
    internal::IstekVerisi veri;
    bool govdesiz;
    internal::BaglantiBasligi baglanti;
    {
      if (govdeHatasi) {
        // The unread body may still arrive: let the close drain all of it, so
        // that the client sees the answer rather than a reset.
        if (auto n = ayristirici_->content_length()) {
          bosaltmaSiniri_ = std::max<std::size_t>(kBosaltmaSiniri, static_cast<std::size_t>(*n));
        }
      }
      http::request<ButceliGovde> istek = ayristirici_->release();
      ayristirici_.reset();
      acikKalsin_ = istek.keep_alive() && !govdeHatasi;
      govdesiz = istek.method() == http::verb::head;
      baglanti = !acikKalsin_                  ? internal::BaglantiBasligi::kapat
                 : istek.version() < 11 ? internal::BaglantiBasligi::acikTut
                                              : internal::BaglantiBasligi::yok;
      veri.method = std::string(istek.method_string());
      veri.hedef = std::string(istek.target());
      veri.basliklar.reserve(16);
      for (const auto& alan : istek) {
        veri.basliklar.push_back(internal::Baslik{std::string(alan.name_string()), std::string(alan.value())});
      }
      if (!govdeHatasi) veri.govde = std::move(istek.body().metin);
      veri.esAdresi = esAdresi_;
      veri.bellek = std::move(pay_);
      veri.govdeHatasi = std::move(govdeHatasi);
    }
    // A light route is answered here, on the network thread: it never waits
    // for a handler thread, however busy they are.
    if (internal::HafifMi(ic_, veri)) return yanitla(std::move(veri), govdesiz, baglanti);
    const std::string anahtar = internal::PayAnahtari(ic_, veri);
    IsleIsi is{shared_from_this(), std::move(veri), govdesiz, baglanti};
    if (isleyiciler_.gonder(anahtar, is)) return;
    // The key's line is full: answered here without running the route, as
    // a body refused for want of memory is (503, Retry-After: 1, in the
    // application's format), and the connection closes after it. `is` was
    // left untouched, so the request is still in it.
    is.veri.govde.clear();
    is.veri.govdeHatasi = Hata{503, "Service Unavailable"};
    acikKalsin_ = false;
    is.baglanti = internal::BaglantiBasligi::kapat;
    is();
  }

  struct IsleIsi {
    std::shared_ptr<Baglanti> self;
    internal::IstekVerisi veri;
    bool govdesiz;
    internal::BaglantiBasligi baglanti;
    void operator()() { self->yanitla(std::move(veri), govdesiz, baglanti); }
  };

  // Runs the request through the application and writes the answer. Called
  // on a handler thread, or on the network thread for a light route or a
  // refused one: nothing else touches the connection meanwhile.
  void yanitla(internal::IstekVerisi veri, bool govdesiz, internal::BaglantiBasligi baglanti) {
    std::string yazi;
    try {
      const bool gunluk = static_cast<bool>(ic_.ayarlar.istekBitti);
      const bool izle = ic_.metrikAcik || gunluk;
      // The metrics need the route and the method's label only; the texts
      // are copied for the access log alone.
      std::string method, yol;
      std::string_view etiket;
      if (izle) etiket = internal::MetodEtiketi(veri.method);
      if (gunluk) {
        method = veri.method;
        yol = std::string(internal::YolKismi(veri.hedef));
      }
      internal::IstekIzi iz;
      iz.tam = gunluk;
      internal::YanitVerisi yanit = internal::Isle(ic_, std::move(veri), izle ? &iz : nullptr);
      // The answers of a stopping server close their connections.
      if (ic_.kapaniyor.load()) {
        baglanti = internal::BaglantiBasligi::kapat;
        acikKalsin_ = false;
      }
      internal::YanitYaz(yanit, govdesiz, baglanti, yazi);
      if (izle) {
        bitis_ = Bitis{iz.rota,   etiket, std::move(method), std::move(yol), std::move(iz.istekKimligi),
                       std::move(iz.kullanici), std::move(iz.istemci), yanit.durum, yazi.size()};
      }
    } catch (const std::exception&) {
      // No memory even for the answer: the connection is dropped.
      return;
    }
    // An answer the socket takes at once costs no hop back to a network
    // thread: this thread also starts reading the next request, whose bytes
    // are then awaited (and handled) on the network threads.
    yazi_ = std::move(yazi);
    const std::size_t yazilan = akis_->hemenYaz(yazi_);
    if (yazilan == yazi_.size()) return yazildi({}, yazilan);
    net::async_write(*akis_, net::buffer(yazi_.data() + yazilan, yazi_.size() - yazilan),
                     beast::bind_front_handler(&Baglanti::yazildi, shared_from_this()));
  }

  void yazildi(beast::error_code ec, std::size_t) {
    if (bitis_) bitti();
    if (ec) return;
    if (!acikKalsin_) {
      durumGec(Durum::kapanis);
      return kapat();
    }
    // An idle connection keeps only small buffers: give back what a large
    // request or answer needed. Pipelined bytes stay in the read buffer.
    if (yazi_.capacity() > 64 * 1024) std::string().swap(yazi_);
    if (tampon_.size() == 0) tampon_.shrink_to_fit();
    oku();
  }

  // Answers a request that could not be read (too large, malformed), then
  // closes: the rest of the stream cannot be trusted to start a request.
  void hataVeKapat(int durum, const char* mesaj) {
    std::string method, yol;
    if (ayristirici_ && ayristirici_->is_header_done()) {
      method = std::string(ayristirici_->get().method_string());
      yol = std::string(internal::YolKismi(ayristirici_->get().target()));
    }
    duzYanitVeKapat(durum, mesaj, std::move(method), std::move(yol));
  }

  void duzYanitVeKapat(int durum, const char* mesaj, std::string method, std::string yol) {
    sureDurdur();
    acikKalsin_ = false;
    ayristirici_.reset();
    internal::YanitVerisi yanit = internal::DuzMetin(durum, mesaj);
    for (const auto& b : ic_.ayarlar.herYanitBasliklari) yanit.basliklar.push_back(internal::Baslik{b.first, b.second});
    internal::YanitYaz(yanit, false, internal::BaglantiBasligi::kapat, yazi_);
    if (ic_.metrikAcik || ic_.ayarlar.istekBitti) {
      const std::string_view etiket = internal::MetodEtiketi(method);
      bitis_ = Bitis{-1, etiket, std::move(method), std::move(yol), {}, {}, {}, durum, yazi_.size()};
    }
    net::async_write(*akis_, net::buffer(yazi_),
                     beast::bind_front_handler(&Baglanti::yazildi, shared_from_this()));
  }

  // The answer is written (or failed): the metrics and the access log.
  void bitti() {
    Bitis b = std::move(*bitis_);
    bitis_.reset();
    const auto sure = std::chrono::steady_clock::now() - ilkBayt_;
    if (ic_.metrikAcik) internal::IstekSay(ic_, b.rota, b.metodEtiketi, b.durum, sure);
    if (!ic_.ayarlar.istekBitti) return;
    IstekOzeti o;
    o.zaman = std::chrono::system_clock::now();
    o.istekKimligi = std::move(b.istekKimligi);
    o.istemciAdresi = !b.istemci.empty() ? std::move(b.istemci)
                                         : std::to_string(esAdresi_ >> 24) + '.' +
                                               std::to_string((esAdresi_ >> 16) & 0xff) + '.' +
                                               std::to_string((esAdresi_ >> 8) & 0xff) + '.' +
                                               std::to_string(esAdresi_ & 0xff);
    o.method = std::move(b.method);
    o.yol = std::move(b.yol);
    o.durum = b.durum;
    o.gonderilenBayt = b.bayt;
    o.sure = std::chrono::duration_cast<std::chrono::microseconds>(sure);
    o.kullanici = std::move(b.kullanici);
    try {
      ic_.ayarlar.istekBitti(o);
    } catch (...) {
      // The log is not worth a connection.
    }
  }

  // What the metrics and the access log need of an answer being written.
  struct Bitis {
    int rota = -1;
    std::string_view metodEtiketi;  // static text (MetodEtiketi)
    std::string method;
    std::string yol;
    std::string istekKimligi;
    std::string kullanici;
    std::string istemci;  // empty: the peer's address
    int durum = 0;
    std::size_t bayt = 0;
  };

  // Ends the sending side, then reads and discards what the client still
  // sends (up to a bound) until it closes: closing a socket with unread data
  // would reset the connection and could destroy the answer in flight.
  void kapat() {
    beast::error_code ec;
    akis_->soket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return;
    tampon_.clear();
    tampon_.shrink_to_fit();
    bosalt();
  }

  void bosalt() {
    if (bosaltilan_ >= bosaltmaSiniri_) return sureDurdur();
    // A client that stops sending the rest is not waited for.
    sureBaslat();
    if (!cop_) cop_ = std::make_unique<char[]>(kCopBoyu);
    akis_->soket().async_read_some(
        net::buffer(cop_.get(), kCopBoyu), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
          if (ec) return self->sureDurdur();
          self->bosaltilan_ += n;
          self->bosalt();
        });
  }

  static constexpr std::size_t kCopBoyu = 16 * 1024;

  App::Ic& ic_;
  std::atomic<std::size_t>& aktif_;
  internal::AdilPay& isleyiciler_;
  SSL_CTX* tls_;
  tcp::socket soket_;  // until the first bytes arrive; then inside akis_
  // The connection's strand: every handler of its socket and timer runs here.
  tcp::socket::executor_type yurutucu_;
  // The read deadline, or while the body waits for room, the end of that
  // wait; each arming has its generation.
  net::steady_timer zamanlayici_;
  std::atomic<std::uint64_t> nesil_{0};
  internal::BellekButcesi::BekleyenPtr bekleyen_;
  std::optional<TlsAkis> akis_;
  beast::flat_buffer tampon_;
  std::optional<http::request_parser<ButceliGovde>> ayristirici_;
  // The budget the body being read takes; handed to the request with it.
  internal::BellekPayi pay_;
  std::string yazi_;
  std::uint32_t esAdresi_ = 0;
  bool acikKalsin_ = true;
  std::size_t bosaltilan_ = 0;
  std::size_t bosaltmaSiniri_ = kBosaltmaSiniri;
  std::unique_ptr<char[]> cop_;
  BaglantiKutugu& kutuk_;
  std::atomic<Durum> durum_{Durum::baslangic};
  std::chrono::steady_clock::time_point ilkBayt_{};
  std::optional<Bitis> bitis_;
};

void Sunucu::kabulEt() {
  net::io_context& hedef = *baglamlar[sonraki];
  sonraki = (sonraki + 1) % baglamlar.size();
  kabulcu.async_accept(net::make_strand(hedef), [this](beast::error_code ec, tcp::socket soket) {
    if (ec == net::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors or memory: wait a moment for connections to end
      // instead of spinning on the same error.
      bekleme.expires_after(std::chrono::milliseconds(50));
      bekleme.async_wait([this](beast::error_code ec2) {
        if (!ec2) kabulEt();
      });
      return;
    }
    if (aktif.load() < kAzamiBaglanti && !ic.kapaniyor.load()) {
      try {
        std::make_shared<Baglanti>(std::move(soket), *this)->baslat();
      } catch (const std::exception&) {
        // Out of memory for one more connection: it is closed, the others
        // go on.
      }
    }
    kabulEt();
  });
}

// The metrics listener: plain HTTP, one request per connection, GET or
// HEAD /metrics answered with the metrik module's text and everything else
// refused. Meant for a loopback or private address (checked by the caller).
class MetrikDinleyici {
 public:
  explicit MetrikDinleyici(net::io_context& ioc) : kabulcu_(ioc) {}

  // The error text, or empty once listening.
  std::string dinle(std::string_view adres) {
    const std::size_t ikiNokta = adres.rfind(':');
    beast::error_code ec;
    std::string host(adres.substr(0, ikiNokta == std::string_view::npos ? 0 : ikiNokta));
    if (host == "localhost") host = "127.0.0.1";
    const auto ip = net::ip::make_address_v4(host, ec);
    if (ec || ikiNokta == std::string_view::npos) return "metrik: invalid address " + std::string(adres);
    const unsigned long port = std::strtoul(std::string(adres.substr(ikiNokta + 1)).c_str(), nullptr, 10);
    const std::string onek = "metrik: failed to listen: listen tcp4 " + std::string(adres) + ": ";
    kabulcu_.open(tcp::v4(), ec);
    if (ec) return onek + "socket: " + sistemHatasi(ec.value());
    kabulcu_.set_option(net::socket_base::reuse_address(true), ec);
    kabulcu_.bind(tcp::endpoint(ip, static_cast<unsigned short>(port)), ec);
    if (ec) return onek + "bind: " + sistemHatasi(ec.value());
    kabulcu_.listen(64, ec);
    if (ec) return onek + "listen: " + sistemHatasi(ec.value());
    kabulEt();
    return {};
  }

  int port() {
    beast::error_code ec;
    return kabulcu_.local_endpoint(ec).port();
  }

 private:
  // A scrape is small and quick; more at once than this are closed.
  static constexpr int kAzamiBaglanti = 16;

  struct MetrikBaglantisi : std::enable_shared_from_this<MetrikBaglantisi> {
    MetrikBaglantisi(tcp::socket s, std::shared_ptr<std::atomic<int>> a)
        : soket(std::move(s)), zamanlayici(soket.get_executor()), acik(std::move(a)) {
      ++*acik;
    }
    ~MetrikBaglantisi() { --*acik; }

    void baslat() {
      ayristirici.header_limit(8 * 1024);
      ayristirici.body_limit(8 * 1024);
      // A client that does not finish its request in time is dropped.
      zamanlayici.expires_after(std::chrono::seconds(10));
      zamanlayici.async_wait([w = weak_from_this()](beast::error_code ec) {
        if (ec) return;
        if (auto self = w.lock()) {
          beast::error_code yoksay;
          self->soket.shutdown(tcp::socket::shutdown_both, yoksay);
          self->soket.cancel(yoksay);
        }
      });
      http::async_read(soket, tampon, ayristirici,
                       [self = shared_from_this()](beast::error_code ec, std::size_t) { self->okundu(ec); });
    }

    void okundu(beast::error_code ec) {
      internal::YanitVerisi y;
      bool govdesiz = false;
      if (ec == http::error::header_limit || ec == http::error::body_limit) {
        y = internal::DuzMetin(413, "Request Entity Too Large");
      } else if (ec) {
        return;
      } else {
        const auto& istek = ayristirici.get();
        const std::string_view yol = internal::YolKismi(istek.target());
        if (yol != "/metrics") {
          y = internal::DuzMetin(404, "Not Found");
        } else if (istek.method() != http::verb::get && istek.method() != http::verb::head) {
          y = internal::DuzMetin(405, "Method Not Allowed");
          y.basliklar.push_back(internal::Baslik{"Allow", "GET, HEAD"});
        } else {
          y.durum = 200;
          y.basliklar.push_back(internal::Baslik{"Content-Type", std::string(metrik::kIcerikTuru)});
          y.govde = metrik::Metin();
          govdesiz = istek.method() == http::verb::head;
        }
      }
      internal::YanitYaz(y, govdesiz, internal::BaglantiBasligi::kapat, yazi);
      net::async_write(soket, net::buffer(yazi), [self = shared_from_this()](beast::error_code, std::size_t) {
        beast::error_code yoksay;
        self->soket.shutdown(tcp::socket::shutdown_send, yoksay);
        self->zamanlayici.cancel();
      });
    }

    tcp::socket soket;
    net::steady_timer zamanlayici;
    // Shared: a connection may outlive the listener (destroyed with the
    // io_context's pending handlers).
    std::shared_ptr<std::atomic<int>> acik;
    beast::flat_buffer tampon;
    http::request_parser<http::string_body> ayristirici;
    std::string yazi;
  };

  void kabulEt() {
    kabulcu_.async_accept([this](beast::error_code ec, tcp::socket soket) {
      if (ec == net::error::operation_aborted || !kabulcu_.is_open()) return;
      if (!ec && acik_->load() < kAzamiBaglanti) {
        try {
          std::make_shared<MetrikBaglantisi>(std::move(soket), acik_)->baslat();
        } catch (const std::exception&) {
        }
      }
      kabulEt();
    });
  }

  tcp::acceptor kabulcu_;
  std::shared_ptr<std::atomic<int>> acik_ = std::make_shared<std::atomic<int>>(0);
};

// Runs the io_context until it is stopped; an exception escaping a handler
// (only std::bad_alloc and the like can) is logged and serving goes on.
void calistir(net::io_context& ioc) {
  for (;;) {
    try {
      ioc.run();
      return;
    } catch (const std::exception& e) {
      gunluk::Yaz(std::string("web: beklenmeyen hata: ") + e.what());
    } catch (...) {
      gunluk::Yaz("web: beklenmeyen hata");
    }
  }
}

}  // namespace

std::string App::ListenTLS(std::string_view adres, const std::string& sertifikaDosyasi,
                           const std::string& anahtarDosyasi) {
  std::string hata;
  SslCtxPtr tls = tlsBaglami(sertifikaDosyasi, anahtarDosyasi, hata);
  if (!tls) {
    return "tls: cannot load TLS key pair from certFile=" + tirnakla(sertifikaDosyasi) +
           " and keyFile=" + tirnakla(anahtarDosyasi) + ": " + hata;
  }

  // ":port" listens on every IPv4 interface, "a.b.c.d:port" on one.
  std::size_t ikiNokta = adres.rfind(':');
  std::string_view hostMetni = ikiNokta == std::string_view::npos ? std::string_view() : adres.substr(0, ikiNokta);
  std::string_view portMetni = ikiNokta == std::string_view::npos ? adres : adres.substr(ikiNokta + 1);
  unsigned long portSayisi = 0;
  bool portGecerli = !portMetni.empty() && portMetni.size() <= 5;
  for (char c : portMetni) {
    portGecerli = portGecerli && c >= '0' && c <= '9';
    if (portGecerli) portSayisi = portSayisi * 10 + static_cast<unsigned long>(c - '0');
  }
  if (!portGecerli || portSayisi > 65535) {
    return "failed to listen: listen tcp4: address " + std::string(portMetni) + ": invalid port";
  }
  beast::error_code ec;
  net::ip::address_v4 host = net::ip::address_v4::any();
  if (hostMetni == "localhost") {
    host = net::ip::address_v4::loopback();
  } else if (!hostMetni.empty()) {
    host = net::ip::make_address_v4(std::string(hostMetni), ec);
    if (ec) return "failed to listen: listen tcp4: lookup " + std::string(hostMetni) + ": no such host";
  }

  dosyaSiniriniYukselt();
  // OpenSSL writes to the sockets with write(2): a peer that has gone would
  // raise SIGPIPE and end the process. Go's runtime ignores it the same way.
  std::signal(SIGPIPE, SIG_IGN);
  std::atomic<std::size_t> aktif{0};
  BaglantiKutugu kutuk;
  const int agParcacigi = std::max(1, ic_->ayarlar.agParcacigi);
  const int isParcacigi = std::max(1, ic_->ayarlar.isParcacigi);
  const int baglamSayisi = CekirdekSayisi() >= 4 ? agParcacigi : 1;
  std::vector<std::unique_ptr<net::io_context>> baglamlar;
  // Each keeps running while it has no connection, until the stop.
  std::vector<net::executor_work_guard<net::io_context::executor_type>> isTutucular;
  for (int i = 0; i < baglamSayisi; ++i) {
    baglamlar.push_back(std::make_unique<net::io_context>(baglamSayisi == 1 ? agParcacigi : 1));
    isTutucular.push_back(net::make_work_guard(*baglamlar.back()));
  }
  // Declared after the io_contexts: destroyed first, together with the
  // requests still queued on it, which hold connections of those contexts.
  // Handlers copy and walk client values recursively, and a value as deep as
  // the JSON reader accepts (kJsonAzamiDerinlik levels) needs more than the
  // usual 8 MiB of stack: threads created from here on get 64 MiB of address
  // space for it (pages are only committed as they are used).
  {
    pthread_attr_t ozellik;
    if (pthread_attr_init(&ozellik) == 0) {
      if (pthread_attr_setstacksize(&ozellik, kIsleyiciYiginBoyu) == 0) pthread_setattr_default_np(&ozellik);
      pthread_attr_destroy(&ozellik);
    }
  }
  internal::IsHavuzu isleyiciler(static_cast<std::size_t>(isParcacigi));
  // Stopped and joined below, before it goes: its tasks refer to it.
  internal::AdilPay paylar(isleyiciler, internal::KullaniciPayi(ic_->ayarlar), ic_->ayarlar.kullaniciBasinaKuyruk,
                           ic_->isleyiciSayaclari);
  Sunucu sunucu(*ic_, tls.get(), baglamlar, aktif);
  sunucu.isleyiciler = &paylar;
  sunucu.kutuk = &kutuk;
  const std::string adresMetni = "listen tcp4 " + std::string(adres) + ": ";
  tcp::endpoint uc(host, static_cast<unsigned short>(portSayisi));
  sunucu.kabulcu.open(tcp::v4(), ec);
  if (ec) return "failed to listen: " + adresMetni + "socket: " + sistemHatasi(ec.value());
  sunucu.kabulcu.set_option(net::socket_base::reuse_address(true), ec);
  sunucu.kabulcu.bind(uc, ec);
  if (ec) return "failed to listen: " + adresMetni + "bind: " + sistemHatasi(ec.value());
  sunucu.kabulcu.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return "failed to listen: " + adresMetni + "listen: " + sistemHatasi(ec.value());
  int port = sunucu.kabulcu.local_endpoint(ec).port();

  // After the connections' contexts: a scrape's connection still pending
  // at the end is destroyed with them.
  std::optional<MetrikDinleyici> metrikler;
  if (!ic_->ayarlar.metrikAdresi.empty()) {
    internal::MetrikleriKaydet();
    metrikler.emplace(*baglamlar.front());
    std::string m = metrikler->dinle(ic_->ayarlar.metrikAdresi);
    if (!m.empty()) return m;
  }

  {
    std::lock_guard<std::mutex> kilit(ic_->kilit);
    if (ic_->durdurIstendi) return {};
    ic_->durdurucu = [&baglamlar] {
      for (auto& b : baglamlar) b->stop();
    };
    ic_->kapanisBaslatici = [&sunucu, &kutuk] {
      net::post(*sunucu.baglamlar.front(), [&sunucu] {
        beast::error_code yoksay;
        sunucu.kabulcu.close(yoksay);
        sunucu.bekleme.cancel();
      });
      std::vector<std::shared_ptr<Baglanti>> acik;
      {
        std::lock_guard<std::mutex> k(kutuk.kilit);
        acik.reserve(kutuk.baglantilar.size());
        for (auto& [ham, zayif] : kutuk.baglantilar) {
          if (auto b = zayif.lock()) acik.push_back(std::move(b));
        }
      }
      for (auto& b : acik) {
        auto yurutucu = b->yurutucu();
        net::post(yurutucu, [b = std::move(b)] { b->kapanisaGec(); });
      }
    };
    // A stop that began before the listener was up.
    if (ic_->kapaniyor.load()) ic_->kapanisBaslatici();
  }
  internal::SunulanEkle(ic_.get());
  internal::BaslangicYazdir(*ic_, adres, port, isParcacigi);
  ic_->port.store(port);

  sunucu.kabulEt();
  std::vector<std::thread> isciler;
  isciler.reserve(static_cast<std::size_t>(agParcacigi - 1));
  for (int i = 1; i < agParcacigi; ++i) {
    isciler.emplace_back([&b = *baglamlar[static_cast<std::size_t>(i % baglamSayisi)]] { calistir(b); });
  }
  calistir(*baglamlar.front());
  for (auto& t : isciler) t.join();
  // Requests still running finish; those still queued are dropped.
  isleyiciler.durdur();
  isleyiciler.bekle();
  // Bodies still waiting for room belong to connections that are ending.
  ic_->butce.sirayiBosalt();

  internal::SunulanCikar(ic_.get());
  {
    std::lock_guard<std::mutex> kilit(ic_->kilit);
    ic_->durdurucu = nullptr;
    ic_->kapanisBaslatici = nullptr;
  }
  ic_->port.store(0);
  // Connections still open are destroyed with the io_context's pending
  // handlers, before the TLS context they refer to.
  sunucu.kabulcu.close(ec);
  return {};
}

}  // namespace web
