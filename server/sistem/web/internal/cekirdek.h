#pragma once
// Shared by the files of web/: the application's route stack, the request and
// response as plain values, and the text parsers. Free of Boost, so only the
// listener's translation unit pays for Beast and Asio.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <deque>
#include <memory>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sistem/web/internal/adil_pay.h"
#include "sistem/web/web.h"

namespace web::internal {

struct Baslik {
  std::string ad;
  std::string deger;
};

// The process-wide budget for what requests in flight hold of their bodies
// and of the forms parsed from them. Reservations are lock-free; only a
// body that has to wait for room takes the lock of the waiting line.
class BellekButcesi {
 public:
  // A body waiting for room. `verildi` runs (outside the lock, on the thread
  // that gave room back) once its bytes are reserved for it.
  struct Bekleyen {
    std::size_t bayt = 0;
    std::function<void()> verildi;
  };
  using BekleyenPtr = std::shared_ptr<Bekleyen>;

  void toplamAyarla(std::size_t toplam) noexcept { toplam_ = toplam; }
  std::size_t toplam() const noexcept { return toplam_; }
  std::size_t kullanilan() const noexcept { return kullanilan_.load(std::memory_order_relaxed); }

  // Takes `n` more bytes for a request that already holds `tutulan`.
  BellekDurumu ayir(std::size_t tutulan, std::size_t n) noexcept {
    if (n > toplam_ || tutulan > toplam_ - n) return BellekDurumu::asiri;
    return al(n) ? BellekDurumu::tamam : BellekDurumu::yetersiz;
  }

  // Like ayir for a body about to be read, but in order of arrival: while
  // others wait, a newcomer queues behind them even if it would fit, unless
  // it is small (at most 1/64 of the budget): an ordinary request must not
  // wait for the large bodies ahead of it. On yetersiz the bytes are not
  // reserved and `b` waits in line: its `verildi` runs once they are,
  // unless vazgec takes it out first.
  BellekDurumu ayirVeyaBekle(std::size_t tutulan, const BekleyenPtr& b) {
    const std::size_t n = b->bayt;
    if (n > toplam_ || tutulan > toplam_ - n) return BellekDurumu::asiri;
    std::lock_guard<std::mutex> k(kilit_);
    if ((sira_.empty() || n <= toplam_ / 64) && al(n)) return BellekDurumu::tamam;
    sira_.push_back(b);
    bekleyen_.store(sira_.size());
    // Room given back after the attempt above but before the line was
    // visible would wake nobody: try once more when this body is the first.
    if (sira_.size() == 1 && al(n)) {
      sira_.clear();
      bekleyen_.store(0);
      return BellekDurumu::tamam;
    }
    return BellekDurumu::yetersiz;
  }

  // Takes a waiting body out of line. False when it was given its room
  // already (its `verildi` has run or is running).
  bool vazgec(const BekleyenPtr& b) {
    std::lock_guard<std::mutex> k(kilit_);
    auto it = std::find(sira_.begin(), sira_.end(), b);
    if (it == sira_.end()) return false;
    sira_.erase(it);
    bekleyen_.store(sira_.size());
    return true;
  }

  void birak(std::size_t n) noexcept {
    kullanilan_.fetch_sub(n);
    if (bekleyen_.load() == 0) return;
    // Gives room to the waiting bodies in order while the first one fits;
    // their continuations run after the lock is released.
    std::vector<BekleyenPtr> verilen;
    {
      std::lock_guard<std::mutex> k(kilit_);
      while (!sira_.empty() && al(sira_.front()->bayt)) {
        verilen.push_back(std::move(sira_.front()));
        sira_.pop_front();
      }
      bekleyen_.store(sira_.size());
    }
    for (auto& b : verilen) b->verildi();
  }

  // Drops every waiting body without running it (the listener stops).
  void sirayiBosalt() {
    std::deque<BekleyenPtr> giden;
    std::lock_guard<std::mutex> k(kilit_);
    giden.swap(sira_);
    bekleyen_.store(0);
  }

 private:
  bool al(std::size_t n) noexcept {
    std::size_t k = kullanilan_.load();
    do {
      if (k > toplam_ - n) return false;
    } while (!kullanilan_.compare_exchange_weak(k, k + n));
    return true;
  }

  std::size_t toplam_ = SIZE_MAX;
  std::atomic<std::size_t> kullanilan_{0};
  std::atomic<std::size_t> bekleyen_{0};  // the line's length, read without the lock
  std::mutex kilit_;
  std::deque<BekleyenPtr> sira_;
};

// What one request holds of the budget; given back when it is destroyed.
// Without a budget (requests built by hand, as the fuzzer does) every
// reservation succeeds.
class BellekPayi {
 public:
  BellekPayi() = default;
  explicit BellekPayi(BellekButcesi* butce) noexcept : butce_(butce) {}
  BellekPayi(BellekPayi&& o) noexcept : butce_(std::exchange(o.butce_, nullptr)), bayt_(std::exchange(o.bayt_, 0)) {}
  BellekPayi& operator=(BellekPayi&& o) noexcept {
    if (this != &o) {
      birak(bayt_);
      butce_ = std::exchange(o.butce_, nullptr);
      bayt_ = std::exchange(o.bayt_, 0);
    }
    return *this;
  }
  ~BellekPayi() { birak(bayt_); }

  BellekDurumu ayir(std::size_t n) noexcept {
    if (!butce_ || n == 0) return BellekDurumu::tamam;
    BellekDurumu d = butce_->ayir(bayt_, n);
    if (d == BellekDurumu::tamam) bayt_ += n;
    return d;
  }
  // A body's bytes, in the budget's waiting line when there is no room now:
  // on tamam they are held by this share; on yetersiz `b->verildi` must call
  // verildi(b->bayt) once they are reserved.
  BellekDurumu ayirVeyaBekle(const BellekButcesi::BekleyenPtr& b) {
    if (!butce_ || b->bayt == 0) return BellekDurumu::tamam;
    BellekDurumu d = butce_->ayirVeyaBekle(bayt_, b);
    if (d == BellekDurumu::tamam) bayt_ += b->bayt;
    return d;
  }
  void verildi(std::size_t n) noexcept { bayt_ += n; }
  // False when the waiting body was given its room already.
  bool vazgec(const BellekButcesi::BekleyenPtr& b) { return butce_ != nullptr && butce_->vazgec(b); }
  // Gives back up to `n` bytes held.
  void birak(std::size_t n) noexcept {
    n = std::min(n, bayt_);
    if (butce_ && n > 0) butce_->birak(n);
    bayt_ -= n;
  }
  std::size_t bayt() const noexcept { return bayt_; }

 private:
  BellekButcesi* butce_ = nullptr;
  std::size_t bayt_ = 0;
};

// One request as the listener hands it over: independent copies that outlive
// the connection's buffers.
struct IstekVerisi {
  std::string method;
  std::string hedef;  // the request target exactly as received
  std::vector<Baslik> basliklar;
  std::string govde;
  std::uint32_t esAdresi = 0;  // peer IPv4 address, host byte order
  // The body's share of the memory budget; the parsed form adds to it.
  BellekPayi bellek;
  // Set when the body was refused before it was read (the budget had no room
  // for it); the body is then empty and no route handler runs.
  HataOpt govdeHatasi;
};

// The label of a route for the metrics: its path as registered, or
// "bilinmeyen" for none; and a method's label (the standard methods as
// they are, any other "OTHER": a client cannot make new series).
const std::string& RotaEtiketi(const App::Ic& ic, int rota);
std::string_view MetodEtiketi(std::string_view method) noexcept;
// Counts one answered request in the metrics (status, route, duration).
void IstekSay(const App::Ic& ic, int rota, std::string_view method, int durum, std::chrono::nanoseconds sure);
// Registers the web layer's metrics once: requests by route, method and
// status, durations by route, and the gauges read at scrape time of the
// serving applications (requests in flight, connections, handler threads,
// the memory budget).
void MetrikleriKaydet();
void SunulanEkle(App::Ic* ic);
void SunulanCikar(App::Ic* ic);

struct YanitVerisi {
  int durum = 200;
  std::vector<Baslik> basliklar;  // in the order set; Set-Cookie may repeat
  std::string govde;
};

// What the metrics and the access log learn of a request from the chain:
// the route that answered (its index in the stack, -1 for none), the
// request id and the signed-in user.
struct IstekIzi {
  bool tam = true;  // false: the route alone (what the metrics need)
  int rota = -1;
  std::string istekKimligi;
  std::string kullanici;
  std::string istemci;  // Ctx::ClientIp: the peer, or the client a trusted proxy names
};

// One entry of the ordered stack: middleware (ara) or a route.
struct Giris {
  bool ara = false;
  std::string method;  // routes only: upper case as registered
  std::string yol;     // normalised: lower case, no trailing slash; "" = every path (middleware)
  std::string gosterimYolu;  // as registered, for the route table
  Isleyici isleyici;
};

}  // namespace web::internal

namespace web {

struct App::Ic {
  // The state behind an application, for code that drives the route stack
  // without a listener (the request fuzzer).
  static Ic& Of(App& app) noexcept { return *app.ic_; }

  Ayarlar ayarlar;
  std::vector<internal::Giris> yigin;
  internal::BellekButcesi butce;
  std::atomic<int> port{0};
  // Routes answered on the network threads (HafifGet), by normalised path.
  std::vector<std::string> hafifYollar;
  std::function<std::string(const Ctx&)> payAnahtari;
  internal::IsleyiciSayaclari isleyiciSayaclari;

  // Set by a running ListenTLS; Durdur calls it. Guarded by kilit.
  std::mutex kilit;
  std::function<void()> durdurucu;
  bool durdurIstendi = false;
  // Set by a running ListenTLS: begins the orderly stop (no accepting, idle
  // connections closed). Called under kilit.
  std::function<void()> kapanisBaslatici;

  // The orderly stop has begun.
  std::atomic<bool> kapaniyor{false};
  // Requests in progress (from their first byte until their answer is
  // written), and of those the ones handed to the handler threads.
  std::atomic<std::int64_t> suren{0};
  std::atomic<std::int64_t> islenen{0};
  std::atomic<std::int64_t> baglantilar{0};
  // Counting requests for the metrics is on (a metrics address is set).
  bool metrikAcik = false;
};

}  // namespace web

namespace web::internal {

// Runs the middleware chain and the route for one request and applies the
// default error handler. Never throws: a failure that escapes even the chain
// becomes a plain-text 500.
// `iz`, when given, is filled in.
YanitVerisi Isle(App::Ic& ic, IstekVerisi istek, IstekIzi* iz = nullptr) noexcept;

// Whether the request is for a route of HafifGet (GET or HEAD, no body).
bool HafifMi(const App::Ic& ic, const IstekVerisi& istek);

// The key of the request's fair share: the application's (App::PayAnahtari),
// or the peer's address when it gives none. Never throws: a key function
// that fails counts the request against the address too.
std::string PayAnahtari(const App::Ic& ic, IstekVerisi& istek) noexcept;

// The share of one key: the setting, or a quarter of the handler threads
// (at least 2), never more than the handler threads.
std::size_t KullaniciPayi(const Ayarlar& ayarlar) noexcept;

// A plain-text answer ("text/plain; charset=utf-8"), as the default error
// handler writes it.
YanitVerisi DuzMetin(int durum, std::string mesaj);

// What the response says about the connection: nothing (HTTP/1.1 keeps it
// open), "close", or "keep-alive" (an HTTP/1.0 client that asked for it).
enum class BaglantiBasligi { yok, kapat, acikTut };

// The HTTP/1.1 response text: status line, Date, the headers, Content-Length
// (left out for statuses that cannot carry a body), the Connection header, and
// the body unless `govdesiz` (HEAD). Header values are cleaned of CR, LF and
// NUL so a value taken from a request cannot split the response.
void YanitYaz(const YanitVerisi& yanit, bool govdesiz, BaglantiBasligi baglanti, std::string& cikti);

// Prints the start-up banner and (when asked) the route table on standard
// output, then flushes it.
void BaslangicYazdir(const App::Ic& ic, std::string_view adres, int port, int isParcacigi);

// --- text helpers (ayristir.cpp) ---

bool KucukBuyukEsit(std::string_view a, std::string_view b) noexcept;
std::string KucukHarf(std::string_view s);
std::string_view Kirp(std::string_view s) noexcept;  // spaces and tabs at both ends

// Path and query of a request target ("/a/b?x=1"); an absolute-form target
// ("https://host/a?x") gives its path too.
std::string_view YolKismi(std::string_view hedef) noexcept;
std::string_view SorguKismi(std::string_view hedef) noexcept;

// Percent-decoding; `artiBosluk` turns '+' into a space (query and form
// encoding). A '%' not followed by two hex digits stays as it is.
std::string UrlCoz(std::string_view s, bool artiBosluk);

// The first value of `anahtar` in an application/x-www-form-urlencoded text
// (also the query string); nullopt when the key is absent.
std::optional<std::string> FormAlaniBul(std::string_view metin, std::string_view anahtar);

// The media type of a Content-Type value, lower case, without parameters.
std::string MedyaTuru(std::string_view icerikTuru);
// A parameter of a header value such as Content-Type or Content-Disposition
// ("boundary", "name"): quoted strings unescaped; nullopt when absent.
std::optional<std::string> BaslikParametresi(std::string_view deger, std::string_view ad);

struct FormParcasi {
  std::string ad;
  std::string_view deger;  // a view into the body
};
// Parses a multipart/form-data body with the given boundary. Any part that carries
// a file name is skipped (it is a file, not a value). nullopt when the body
// is malformed: no opening or closing delimiter, a part without the blank
// line after its headers, headers above 16 KiB, more than 10,000 parts.
std::optional<std::vector<FormParcasi>> CokParcaliAyristir(std::string_view sinir,
                                                           std::string_view govde);

// Whether a request's framing may be trusted (RFC 9112 6.1 and 6.3): without
// Transfer-Encoding always; with it (`kodlamalar`: each of its header lines)
// only when its last coding is chunked, chunked appears nowhere before, no
// coding has parameters, and no Content-Length comes with it. Anything else could be framed one way here
// and another way by a proxy in front, so it is refused.
bool AktarimKodlamasiKabul(const std::vector<std::string_view>& kodlamalar, bool uzunlukVar);

// A cookie's value from a Cookie header ("a=1; b=2"); surrounding double
// quotes are removed. nullopt when absent.
std::optional<std::string> CerezBul(std::string_view cerezBasligi, std::string_view ad);

}  // namespace web::internal
