#pragma once
// The HTTP framework layer: an application with route groups, an ordered
// middleware chain with Next, request-local values, and an HTTPS listener.
// It behaves like a mainstream HTTP framework: paths match without regard to
// letter case and with or without a trailing slash (on the raw, not
// unescaped, path); an unknown path answers 404 "Cannot METHOD path"; a known
// path with another method answers 405 "Method Not Allowed" with an Allow
// header; HEAD is served for GET routes; no Server header is sent.
//
// This header is free of Boost and OpenSSL: handlers include it cheaply.

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web {

// An error returned by a handler or middleware. The default error handler
// answers it with `durum` and the text as "text/plain; charset=utf-8".
struct Hata {
  int durum = 500;
  std::string mesaj;
};
using HataOpt = std::optional<Hata>;

// An IPv4 network: the addresses whose first `onek` bits equal those of `ag`
// (host byte order). A single address has the prefix 32.
struct IpAraligi {
  std::uint32_t ag = 0;
  int onek = 32;
  bool icerir(std::uint32_t adres) const noexcept {
    const std::uint32_t maske = onek == 0 ? 0 : ~std::uint32_t{0} << (32 - onek);
    return (adres & maske) == (ag & maske);
  }
};

// "a.b.c.d" or "a.b.c.d/n" (n 0 to 32, the host bits must be zero); nullopt
// when malformed.
std::optional<IpAraligi> IpAraligiCoz(std::string_view metin);
// A comma-separated list of them (spaces allowed around entries; the empty
// text is the empty list); nullopt with the first malformed entry in `hatali`.
std::optional<std::vector<IpAraligi>> IpAraliklariCoz(std::string_view metin, std::string* hatali = nullptr);

// The client's address as one text, decided from the peer's address and the
// X-Forwarded-For values (all of its header lines, joined by commas in order):
// the peer itself unless it lies in `vekiller`; then the header is walked
// from its end and the first address that is not a trusted proxy is the
// client (what the nearest proxy saw). Addresses on the left of it were
// written by the client and prove nothing. When every address is trusted, the
// leftmost is taken. An entry that is not an IPv4 or IPv6 address ends the
// walk at the trusted address to its right: proxies write addresses, so such
// an entry came from the client, and the last trusted hop is all that is
// known. Addresses come out in canonical form, so
// one client has one spelling.
std::string IstemciAdresiBul(std::string_view esAdresi, std::string_view yonlendirilen,
                             const std::vector<IpAraligi>& vekiller);

// The answer of the memory budget to a reservation: granted; no room now
// (503: other requests hold it); or more than the whole budget for this one
// request (413).
enum class BellekDurumu { tamam, yetersiz, asiri };

class Ctx;
using Isleyici = std::function<HataOpt(Ctx&)>;

// A parsed request and the response being built. Belongs to one request and
// one thread; every view it returns stays valid until the request ends.
class Ctx {
 public:
  virtual ~Ctx() = default;

  // --- request ---
  virtual std::string_view Method() const noexcept = 0;
  // The raw request target's path, without the query, not unescaped.
  virtual std::string_view Path() const noexcept = 0;
  // A request header ("" when absent); names compare case-insensitively.
  virtual std::string_view Get(std::string_view baslik) const noexcept = 0;
  // The raw body, read completely.
  virtual std::string_view Body() const noexcept = 0;
  // A URL query parameter, unescaped ("" when absent).
  virtual std::string Query(std::string_view anahtar) const = 0;
  // A form value of a URL-encoded or multipart/form-data body ("" when
  // absent or when the body is of another kind).
  virtual std::string FormValue(std::string_view anahtar) const = 0;
  // A request cookie's value ("" when absent).
  virtual std::string Cookies(std::string_view ad) const = 0;
  // The peer's IPv4 address in dotted form, without the port.
  virtual std::string PeerIp() const = 0;
  // Every value of a request header, joined by ", " in the order received
  // ("" when absent): lists such as X-Forwarded-For may come in several lines.
  virtual std::string GetAll(std::string_view baslik) const { return std::string(Get(baslik)); }
  // The reverse proxies whose X-Forwarded-For this application believes
  // (Ayarlar::guvenilirVekiller; none by default).
  virtual const std::vector<IpAraligi>& TrustedProxies() const noexcept {
    static const std::vector<IpAraligi> kYok;
    return kYok;
  }
  // The client's address (IstemciAdresiBul over PeerIp, X-Forwarded-For and
  // TrustedProxies): the one address that decisions about a client (limits,
  // logs) may rest on. The headers alone are never believed.
  std::string ClientIp() const;
  // Set when the framework refused the body before reading it because the
  // memory budget had no room for it (503) or the body alone is larger than
  // the budget (413). Body() is then empty, the connection is closed after
  // the answer, and Next() never reaches a route handler: it returns this
  // error at that point, so a middleware may answer it in its own format
  // before.
  // (The defaults suit request contexts made outside the listener, as in
  // tests: no refusal, no budget.)
  virtual const HataOpt& BodyError() const noexcept {
    static const HataOpt kYok;
    return kYok;
  }
  // Reserves `bayt` more of the process-wide memory budget for something
  // this request holds until it ends (the parsed form of its body). Nothing
  // is reserved unless the answer is tamam.
  virtual BellekDurumu ReserveMemory(std::size_t bayt) noexcept { return BellekDurumu::tamam; }

  // --- request-local values ---
  // nullptr when nothing is stored under the key.
  virtual std::any* Local(std::string_view anahtar) noexcept = 0;
  virtual void SetLocal(std::string_view anahtar, std::any deger) = 0;
  template <class T>
  T* LocalAs(std::string_view anahtar) noexcept {
    std::any* a = Local(anahtar);
    return a ? std::any_cast<T>(a) : nullptr;
  }

  // --- response ---
  // The status set so far; 200 until a handler sets one.
  virtual int StatusCode() const noexcept = 0;
  virtual void Status(int durum) = 0;
  // Sets (replaces) a response header.
  virtual void Set(std::string_view baslik, std::string_view deger) = 0;
  // Adds a value to a comma-separated response header (as for Vary), once.
  virtual void Vary(std::string_view deger) = 0;
  // Appends a Set-Cookie header line (the whole value after "Set-Cookie: ").
  virtual void SetCookie(std::string deger) = 0;
  // The response header's current value ("" when unset).
  virtual std::string_view ResponseHeader(std::string_view baslik) const noexcept = 0;
  // Replaces the response body; the second form also sets Content-Type.
  virtual void SendString(std::string govde) = 0;
  virtual void Send(std::string govde, std::string_view icerikTuru) = 0;
  virtual const std::string& ResponseBody() const noexcept = 0;

  // Runs the next matching middleware or the route handler; returns its error.
  // After the last one, a path without a route yields 404 "Cannot METHOD
  // path" (HTML special characters of the path escaped) and a path with
  // routes of other methods 405 "Method Not Allowed".
  virtual HataOpt Next() = 0;
};

// One answered request, as the access log and the metrics see it; made after
// its answer was handed to the socket.
struct IstekOzeti {
  std::chrono::system_clock::time_point zaman;  // when the answer was written
  std::string istekKimligi;                     // the local "requestid" ("" without one)
  std::string istemciAdresi;
  std::string method;
  std::string yol;  // the raw path, without the query
  int durum = 0;
  std::size_t gonderilenBayt = 0;  // the whole answer: status line, headers and body
  std::chrono::microseconds sure{0};  // from the request's first byte to its answer
  std::string kullanici;  // the local kKullaniciYereli ("" when nobody is signed in)
};

// The request-local (std::string) under which an application names the
// signed-in user for the access log.
inline constexpr std::string_view kKullaniciYereli = "erisimKullanici";

// The access log's line for one request: a JSON object (time in RFC 3339
// UTC with microseconds) without a line end. Never a body or a header.
std::string ErisimSatiri(const IstekOzeti& o);

struct Ayarlar {
  std::string uygulamaAdi;                        // shown in the start-up banner
  std::size_t govdeSiniri = 10 * 1024 * 1024;     // bodies above it are still read...
  std::size_t govdeSertSiniri = 64 * 1024 * 1024; // ...up to this hard cap, then 413
  std::size_t baslikSiniri = 64 * 1024;           // request line + headers, then 431
  // What all requests in flight may hold of their bodies and parsed forms
  // together; a body that does not fit waits for room (in order of arrival;
  // small ones do not queue behind large ones) up to `butceBeklemesi`, then
  // is answered 503; one that alone is larger is answered 413 at once.
  std::size_t bellekButcesi = std::size_t{1} << 30;
  std::chrono::milliseconds butceBeklemesi{3000};
  // The longest a client may take to send a request's headers, counted from
  // its connection or from the previous answer (the TLS handshake included,
  // so an idle keep-alive connection ends after it too), and the longest
  // pause while it sends a body. The connection is then closed: a stalled
  // upload gives its share of the memory budget back.
  std::chrono::milliseconds okumaZamanAsimi{60000};
  int isParcacigi = 16;                           // threads running middleware and handlers
  // The most handler threads the requests of one key (see App::PayAnahtari)
  // hold at once; 0: a quarter of isParcacigi, at least 2 (never more than
  // isParcacigi). Further requests of the key wait in a line of their own,
  // never ahead of other keys' requests.
  int kullaniciBasinaIsParcacigi = 0;
  // How many requests one key may have waiting; the next is answered 503
  // with Retry-After: 1, as a body refused for want of memory is (BodyError).
  std::size_t kullaniciBasinaKuyruk = 256;
  // Threads that accept connections, perform TLS handshakes, read requests
  // and write answers; they never run a handler, so slow handlers cannot
  // keep a connection from being served. The server's start-up sets one per
  // core, at least eight.
  int agParcacigi = 2;
  bool rotalariYazdir = true;                     // print the route table at start
  // "a.b.c.d:port" of a plain-HTTP listener answering GET /metrics (the
  // metrik module's text) and nothing else; empty: none. The caller checks
  // that the address may carry it.
  std::string metrikAdresi;
  // Called after each answer was written (on a handler or network thread,
  // concurrently); empty: nothing. Must not throw.
  std::function<void(const IstekOzeti&)> istekBitti;
  // Reverse proxies whose X-Forwarded-For names the client (Ctx::ClientIp).
  std::vector<IpAraligi> guvenilirVekiller;
  // Headers every answer carries, the framework's own refusals included
  // (unless the chain set the same header itself).
  std::vector<std::pair<std::string, std::string>> herYanitBasliklari;
};

// What an orderly stop achieved (App::Kapat).
struct KapanisSonucu {
  std::size_t suren = 0;   // requests being handled when the stop began
  std::size_t biten = 0;   // of those, the ones answered before it ended
  bool zamanindaBitti = false;  // nothing was left when it ended
};

class App;

// A set of routes under a common prefix, sharing middleware.
class Grup {
 public:
  // Middleware for every method on this prefix and the paths below it.
  Grup& Use(Isleyici isleyici);
  Grup& Post(std::string_view yol, Isleyici isleyici);
  Grup& Get(std::string_view yol, Isleyici isleyici);
  Grup Group(std::string_view onek);

 private:
  friend class App;
  Grup(App* app, std::string onek) : app_(app), onek_(std::move(onek)) {}
  App* app_;
  std::string onek_;
};

// Register middleware and routes before ListenTLS: the stack is read by the
// serving threads without a lock and must not change while serving.
class App {
 public:
  explicit App(Ayarlar ayarlar);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Middleware for every path and method, in registration order.
  App& Use(Isleyici isleyici);
  // Middleware for a prefix (matching "/p" and "/p/..." but not "/pq").
  App& Use(std::string_view onek, Isleyici isleyici);
  App& Post(std::string_view yol, Isleyici isleyici);
  App& Get(std::string_view yol, Isleyici isleyici);
  App& Add(std::string_view method, std::string_view yol, Isleyici isleyici);
  // A GET route answered on the network thread that read it, so that it
  // never waits for a handler thread (a health check): the middleware before
  // it and the handler must be quick and never block. A request for it that
  // carries a body goes to the handler threads as any other.
  App& HafifGet(std::string_view yol, Isleyici isleyici);
  Grup Group(std::string_view onek);

  // The key under which a request counts against its fair share of the
  // handler threads (Ayarlar::kullaniciBasinaIsParcacigi). It runs on a
  // network thread before the request is handed over, so it must be quick
  // and never block; an empty key, or none set, counts the request against
  // its peer's address.
  App& PayAnahtari(std::function<std::string(const Ctx&)> anahtar);

  // Listens on "host:port" (":port" = every IPv4 interface) with TLS 1.2 or
  // newer from PEM files, prints the banner and route table on standard
  // output, and serves until the process ends. Returns only on failure, with
  // the error text ("tls: cannot load TLS key pair from certFile=... " or
  // "failed to listen: ...").
  // With Ayarlar::metrikAdresi set it also serves the metrics there; a
  // failure to bind it is returned as "metrik: failed to listen: ...".
  // It changes three things for the whole process, once it has a valid
  // address, and leaves them so after it returns: the soft limit on open
  // files is raised to the hard limit, SIGPIPE is ignored (a peer that has
  // gone shows as a write error instead of ending the process), and the
  // default stack size of threads created afterwards becomes 64 MiB (deeply
  // nested request values are walked recursively).
  std::string ListenTLS(std::string_view adres, const std::string& sertifikaDosyasi,
                        const std::string& anahtarDosyasi);

  // Ends serving from any thread: ListenTLS then returns the empty text once
  // its threads have stopped. For embedding and tests; the server itself
  // never stops.
  void Durdur();
  // The orderly stop, from any thread (a signal's): no new connection is
  // accepted from now on, idle keep-alive connections are closed, a request
  // that arrives on an open connection is answered 503 with "Connection:
  // close", and the requests being handled finish and are answered (with
  // "Connection: close"). Waits until nothing is left in flight or `sure`
  // has passed, then ends serving as Durdur does: ListenTLS returns once the
  // handlers still running (only after a time-out) have finished.
  KapanisSonucu Kapat(std::chrono::milliseconds sure);
  // The TCP port being listened on (useful after ":0"); 0 until listening.
  int Port() const noexcept;
  // Bytes of the memory budget that requests in flight hold now.
  std::size_t BellekKullanimi() const noexcept;
  // The handler threads now: how many run a request, and how many requests
  // wait for one (in the shared queue and in the keys' own lines together).
  struct IsleyiciDurumu {
    std::size_t mesgul = 0;
    std::size_t bekleyen = 0;
  };
  IsleyiciDurumu Isleyiciler() const noexcept;

  const Ayarlar& ayarlar() const noexcept;

  struct Ic;

 private:
  std::unique_ptr<Ic> ic_;
};

// --- stock middleware ---

// Turns any exception escaping later steps into an error whose text is the
// exception's message (reaching the default error handler: plain-text 500).
Isleyici Kurtar();

// Echoes X-Request-ID or creates a UUID v4; keeps it under the local
// "requestid".
Isleyici IstekKimligi();

struct CorsAyar {
  std::vector<std::string> izinliKaynaklar;  // exact, lower-case origins
  std::string izinliMetodlar;                // "GET, POST, ..."
  std::string izinliBasliklar;               // "*, Content-Type, ..."
  bool kimlikBilgisi = false;                // Access-Control-Allow-Credentials
  std::string gosterilenBasliklar;           // Access-Control-Expose-Headers
};
Isleyici Cors(CorsAyar ayar);

// A random version-4 UUID in canonical 36-character lower-case form.
std::string UuidV4();

// Escapes & < > " ' as HTML entities (used for "Cannot METHOD path").
std::string HtmlKacis(std::string_view metin);

// The cores this process may run on (its CPU affinity, which a container or
// taskset narrows), at least 1.
int CekirdekSayisi();

}  // namespace web
