// The application: route stack, routing, the request context, the default
// error handler and the response text. The network side lives in sunucu.cpp.

#include <unistd.h>

#include <algorithm>
#include <any>
#include <cstdio>
#include <ctime>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "sistem/web/internal/cekirdek.h"
#include "sistem/web/web.h"

namespace web {

namespace {

using internal::Baslik;
using internal::Giris;
using internal::KucukBuyukEsit;

// The order in which Allow lists methods; others follow in registration order.
constexpr std::string_view kMetodSirasi[] = {"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                                             "CONNECT", "OPTIONS", "TRACE", "PATCH"};

// Routing ignores letter case and trailing slashes: "/Finans/Uye-Ol/" and
// "/finans/uye-ol" are the same route.
std::string tespitYolu(std::string_view yol) {
  std::string s = internal::KucukHarf(yol);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  // The loop above stops at one character, so "///" ends up as "/", just like an empty path. No
  // leading slash is added here; kayitYolu does that for registered paths.
  if (s.empty() || s == "/") return "/";
  return s;
}

// Registered paths pass through the same normalisation as request paths, so routing can compare
// the two with plain string equality. "uye/" is stored as "/uye", and an empty path as "/".
std::string kayitYolu(std::string_view yol) {
  std::string s(yol);
  if (s.empty() || s.front() != '/') s.insert(s.begin(), '/');
  return tespitYolu(s);
}

// Joins a group prefix and a path with exactly one slash between them: "/finans/" and "uye" give
// "/finans/uye". An empty path or "/" stands for the group itself and returns the prefix
// unchanged, or "/" when that is empty too. Letter case is kept here; Add and Use normalise later.
std::string grupYolu(std::string_view onek, std::string_view yol) {
  std::string s(onek);
  if (yol.empty() || yol == "/") return s.empty() ? "/" : s;
  while (!s.empty() && s.back() == '/') s.pop_back();
  if (yol.front() != '/') s.push_back('/');
  s.append(yol);
  return s;
}

// Converts ASCII letters only, independent of the locale. Add stores methods through it, so a
// route registered as "get" matches a request whose method is "GET".
std::string buyukHarf(std::string_view s) {
  std::string c(s);
  for (char& ch : c) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return c;
}

// Expects both paths in the form tespitYolu produces. An empty stored path comes from Use without
// a prefix and matches every request, as does "/". The length test comes first so that indexing
// yol at the end of the prefix stays in range.
bool araEslesir(const Giris& g, std::string_view yol) {
  if (g.yol.empty() || g.yol == "/") return true;
  if (yol.size() < g.yol.size() || yol.compare(0, g.yol.size(), g.yol) != 0) return false;
  // Only on a segment boundary: "/finans" covers "/finans/x", not "/finansXYZ".
  return yol.size() == g.yol.size() || yol[g.yol.size()] == '/';
}

// The rule runs one way: a GET route answers HEAD, but a route registered for HEAD does not answer
// GET.
bool rotaMetoduEslesir(std::string_view rotaMetodu, std::string_view metod) {
  // A GET route answers HEAD too (without a body).
  return rotaMetodu == metod || (metod == "HEAD" && rotaMetodu == "GET");
}

// The context of one request. It refers to the application state and the request without owning
// them, so both must outlive it. Handlers drive it by calling Next, which resumes the walk through
// the stack where it left off, while the answer builds up in yanit_ until yanitAl moves it out.
class CtxGercek final : public Ctx {
 public:
  CtxGercek(const App::Ic& ic, internal::IstekVerisi& istek)
      : ic_(ic),
        istek_(istek),
        yol_(internal::YolKismi(istek.hedef)),
        tespit_(tespitYolu(yol_)) {}

  std::string_view Method() const noexcept override { return istek_.method; }
  std::string_view Path() const noexcept override { return yol_; }

  // The first header with this name wins. A missing header and one with an empty value both give
  // an empty view; GetAll joins repeated headers instead.
  std::string_view Get(std::string_view baslik) const noexcept override {
    for (const auto& b : istek_.basliklar) {
      if (KucukBuyukEsit(b.ad, baslik)) return b.deger;
    }
    return {};
  }

  std::string_view Body() const noexcept override { return istek_.govde; }

  std::string Query(std::string_view anahtar) const override {
    return internal::FormAlaniBul(internal::SorguKismi(istek_.hedef), anahtar).value_or("");
  }

  // Looks only at the body, not the query string. The content type picks the decoder: a urlencoded
  // body is searched anew on each call, a multipart body is parsed once and kept. A missing field,
  // another media type and a failed parse all give an empty string.
  std::string FormValue(std::string_view anahtar) const override {
    std::string_view icerikTuru = Get("Content-Type");
    std::string medya = internal::MedyaTuru(icerikTuru);
    if (medya == "application/x-www-form-urlencoded") {
      return internal::FormAlaniBul(istek_.govde, anahtar).value_or("");
    }
    if (medya != "multipart/form-data") return {};
    if (!cokParcaliOkundu_) {
      // Set before parsing, so a missing boundary or a malformed body is not tried again on the
      // next call. An empty cokParcali_ alone could not tell "not parsed yet" from "parsing
      // failed".
      cokParcaliOkundu_ = true;
      if (auto sinir = internal::BaslikParametresi(icerikTuru, "boundary")) {
        cokParcali_ = internal::CokParcaliAyristir(*sinir, istek_.govde);
      }
    }
    if (!cokParcali_) return {};
    for (const auto& p : *cokParcali_) {
      if (p.ad == anahtar) return std::string(p.deger);
    }
    return {};
  }

  // A request may carry several Cookie headers; the search goes on to the next one until the name
  // is found.
  std::string Cookies(std::string_view ad) const override {
    for (const auto& b : istek_.basliklar) {
      if (!KucukBuyukEsit(b.ad, "Cookie")) continue;
      if (auto d = internal::CerezBul(b.deger, ad)) return *d;
    }
    return {};
  }

  const HataOpt& BodyError() const noexcept override { return istek_.govdeHatasi; }

  BellekDurumu ReserveMemory(std::size_t bayt) noexcept override { return istek_.bellek.ayir(bayt); }

  // Joins repeated headers in order of arrival, so "a" and "b" give "a, b". Callers that need the
  // whole chain of values use this rather than Get, which stops at the first.
  std::string GetAll(std::string_view baslik) const override {
    std::string hepsi;
    for (const auto& b : istek_.basliklar) {
      if (!KucukBuyukEsit(b.ad, baslik)) continue;
      if (!hepsi.empty()) hepsi += ", ";
      hepsi += b.deger;
    }
    return hepsi;
  }

  const std::vector<IpAraligi>& TrustedProxies() const noexcept override { return ic_.ayarlar.guvenilirVekiller; }

  // The address is held as a number whose top byte is the first octet. After the shift by 24 at
  // most 255 is left, so that part needs no mask.
  std::string PeerIp() const override {
    std::uint32_t a = istek_.esAdresi;
    return std::to_string(a >> 24) + '.' + std::to_string((a >> 16) & 0xff) + '.' +
           std::to_string((a >> 8) & 0xff) + '.' + std::to_string(a & 0xff);
  }

  std::any* Local(std::string_view anahtar) noexcept override {
    for (auto& [ad, deger] : yereller_) {
      if (ad == anahtar) return &deger;
    }
    return nullptr;
  }

  // An existing key is overwritten in place, so a std::any pointer obtained earlier from Local
  // stays valid and shows the new value. A pointer to the object held inside it does not survive
  // the replacement.
  void SetLocal(std::string_view anahtar, std::any deger) override {
    if (std::any* a = Local(anahtar)) {
      *a = std::move(deger);
      return;
    }
    yereller_.emplace_back(std::string(anahtar), std::move(deger));
  }

  int StatusCode() const noexcept override { return yanit_.durum; }
  void Status(int durum) override { yanit_.durum = durum; }

  // Replaces: earlier headers of this name go, whatever their letter case, and one remains.
  void Set(std::string_view baslik, std::string_view deger) override {
    std::erase_if(yanit_.basliklar, [&](const Baslik& b) { return KucukBuyukEsit(b.ad, baslik); });
    yanit_.basliklar.push_back(Baslik{std::string(baslik), std::string(deger)});
  }

  void Vary(std::string_view deger) override { ekle("Vary", deger); }

  // Appends instead of going through Set, because each cookie needs its own Set-Cookie line and
  // Set would drop the earlier ones.
  void SetCookie(std::string deger) override {
    yanit_.basliklar.push_back(Baslik{"Set-Cookie", std::move(deger)});
  }

  std::string_view ResponseHeader(std::string_view baslik) const noexcept override {
    for (const auto& b : yanit_.basliklar) {
      if (KucukBuyukEsit(b.ad, baslik)) return b.deger;
    }
    return {};
  }

  // Leaves Content-Type as it is. If none was set, YanitYaz adds text/plain for a non-empty body.
  void SendString(std::string govde) override { yanit_.govde = std::move(govde); }
  void Send(std::string govde, std::string_view icerikTuru) override {
    Set("Content-Type", icerikTuru);
    yanit_.govde = std::move(govde);
  }
  const std::string& ResponseBody() const noexcept override { return yanit_.govde; }

  // Runs the next matching stack entry and returns its error. Middleware calls Next again from
  // inside its handler, so the entries nest: code after that call runs once the later handlers
  // have returned. A handler that does not call Next ends the chain there. Middleware matches by
  // prefix, a route by its full path and method.
  HataOpt Next() override {
    const auto& yigin = ic_.yigin;
    while (++indeks_ < yigin.size()) {
      const Giris& g = yigin[indeks_];
      if (g.ara) {
        if (!araEslesir(g, tespit_)) continue;
      } else {
        if (g.yol != tespit_ || !rotaMetoduEslesir(g.method, istek_.method)) continue;
        eslesti_ = true;
        // Overwritten if a route itself calls Next and a later route matches, so the trace shows
        // the last one.
        rota_ = static_cast<int>(indeks_);
        // A handler never sees a request whose body was refused.
        if (istek_.govdeHatasi) {
          // Moves the position to the end, so that middleware calling Next a second time cannot
          // reach a later handler. Middleware registered before the route has already run by now
          // and can inspect BodyError itself.
          indeks_ = yigin.size();
          if (istek_.govdeHatasi->durum == 503) Set("Retry-After", "1");
          return istek_.govdeHatasi;
        }
      }
      return g.isleyici(*this);
    }
    indeks_ = yigin.size();
    // A route of this method that already ran keeps the answer at 404: the
    // path is known for this method.
    if (!eslesti_) {
      // An empty list means no route has this path under another method, so the answer stays 404.
      // Otherwise the path exists and the client gets 405 with the usable methods in Allow.
      std::string izin = izinliMetodlar();
      if (!izin.empty()) {
        ekle("Allow", izin);
        return Hata{405, "Method Not Allowed"};
      }
    }
    // The path comes from the client, so it is HTML-escaped before it becomes part of the message.
    return Hata{404, "Cannot " + istek_.method + " " + HtmlKacis(yol_)};
  }

  // The framework's default error handler: the error's status and text as
  // plain text, replacing whatever body the chain had written.
  void hataIsle(const Hata& h) {
    // A status outside three digits becomes 500, for example Hata{0, ...}. Headers set earlier,
    // such as Allow or Retry-After, are kept; only Content-Type and the body are replaced.
    yanit_.durum = (h.durum >= 100 && h.durum <= 999) ? h.durum : 500;
    Set("Content-Type", "text/plain; charset=utf-8");
    yanit_.govde = h.mesaj;
  }

  // Callable only on an rvalue, to show that the context gives up its answer; nothing should read
  // the response through it afterwards.
  internal::YanitVerisi yanitAl() && { return std::move(yanit_); }

  // Call after the chain has finished: the route index is final only then, and the two locals are
  // moved out, leaving their stored strings unspecified. The route is recorded in each case, the
  // remaining fields only when iz.tam is set.
  void iziAl(internal::IstekIzi& iz) {
    iz.rota = rota_;
    if (!iz.tam) return;
    if (auto* k = LocalAs<std::string>("requestid")) iz.istekKimligi = std::move(*k);
    if (auto* k = LocalAs<std::string>(kKullaniciYereli)) iz.kullanici = std::move(*k);
    iz.istemci = ClientIp();
  }

 private:
  // Appends to a comma-separated header unless the value is already listed.
  void ekle(std::string_view ad, std::string_view deger) {
    // Only the first header of this name is examined and extended. With "Vary: Origin", adding
    // "Accept" gives "Origin, Accept"; adding "Accept" again changes nothing. The comparison of
    // values is case-sensitive, unlike that of header names.
    for (auto& b : yanit_.basliklar) {
      if (!KucukBuyukEsit(b.ad, ad)) continue;
      std::string_view kalan = b.deger;
      while (!kalan.empty()) {
        std::size_t v = kalan.find(',');
        if (internal::Kirp(kalan.substr(0, v)) == deger) return;
        kalan = v == std::string_view::npos ? std::string_view() : kalan.substr(v + 1);
      }
      if (b.deger.empty()) {
        b.deger = deger;
      } else {
        b.deger.append(", ").append(deger);
      }
      return;
    }
    yanit_.basliklar.push_back(Baslik{std::string(ad), std::string(deger)});
  }

  // The methods of the routes on this path other than the request's own, in
  // the conventional order.
  std::string izinliMetodlar() const {
    // The views point into the method strings of the stack, so no text is copied until the list is
    // written. A GET route contributes HEAD as well: with GET and POST routes on the path, a
    // DELETE request yields "GET, HEAD, POST".
    std::vector<std::string_view> bulunan;
    auto ekleMetod = [&](std::string_view m) {
      if (m == istek_.method) return;
      for (auto b : bulunan) {
        if (b == m) return;
      }
      bulunan.push_back(m);
    };
    for (const auto& g : ic_.yigin) {
      if (g.ara || g.yol != tespit_) continue;
      ekleMetod(g.method);
      if (g.method == "GET") ekleMetod("HEAD");
    }
    std::string izin;
    auto yaz = [&](std::string_view m) {
      if (!izin.empty()) izin += ", ";
      izin += m;
    };
    for (auto m : kMetodSirasi) {
      for (auto b : bulunan) {
        if (b == m) yaz(m);
      }
    }
    // Second pass for methods outside kMetodSirasi, which the ordered pass above skipped.
    for (auto b : bulunan) {
      bool standart = false;
      for (auto m : kMetodSirasi) standart = standart || b == m;
      if (!standart) yaz(b);
    }
    return izin;
  }

  const App::Ic& ic_;
  internal::IstekVerisi& istek_;
  // Must stay declared before tespit_: members are initialised in declaration order, and tespit_
  // is computed from yol_.
  std::string_view yol_;
  std::string tespit_;
  // Starts at the largest size_t, so the first increment in Next wraps to 0 and the walk begins at
  // the first entry.
  std::size_t indeks_ = static_cast<std::size_t>(-1);
  bool eslesti_ = false;
  int rota_ = -1;  // the route that ran last
  // A deque: storing a new key leaves pointers to the earlier values valid.
  std::deque<std::pair<std::string, std::any>> yereller_;
  internal::YanitVerisi yanit_;
  mutable bool cokParcaliOkundu_ = false;
  mutable std::optional<std::vector<internal::FormParcasi>> cokParcali_;
};

// Expects a status already limited to three digits. Codes without an entry still get a text, so
// 299 is sent as "299 Unknown Status Code".
std::string_view durumMetni(int durum) {
  switch (durum) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown Status Code";
  }
}

// The Date header changes once a second; each thread keeps its last text.
void tarihYaz(std::string& cikti) {
  // Being thread_local, the cached text needs no lock. The formatted date takes 29 characters plus
  // the terminator, which fits in metin. strftime takes the day and month names from the process
  // locale, so the English names HTTP requires depend on LC_TIME staying "C".
  thread_local std::time_t sonSaniye = 0;
  thread_local char metin[40] = {};
  std::time_t simdi = std::time(nullptr);
  if (simdi != sonSaniye) {
    std::tm utc{};
    gmtime_r(&simdi, &utc);
    std::strftime(metin, sizeof metin, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    sonSaniye = simdi;
  }
  cikti.append(metin);
}

// Keeps a header name or value on its own line. A line break inside it would end the header and
// let the rest pass as a new one, so "a\r\nB: c" is written as "a  B: c". NUL characters are
// dropped.
void temizYaz(std::string_view s, std::string& cikti) {
  for (char c : s) {
    if (c == '\r' || c == '\n') {
      cikti.push_back(' ');
    } else if (c != '\0') {
      cikti.push_back(c);
    }
  }
}

// Headers the response writer owns; a handler's copy would contradict it.
bool yaziciBasligi(std::string_view ad) {
  // YanitYaz derives the length from the actual body, the connection header from its argument and
  // the date from the clock.
  return KucukBuyukEsit(ad, "Content-Length") || KucukBuyukEsit(ad, "Transfer-Encoding") ||
         KucukBuyukEsit(ad, "Connection") || KucukBuyukEsit(ad, "Date");
}

}  // namespace

// --- App and Grup ---

App::App(Ayarlar ayarlar) : ic_(std::make_unique<Ic>()) {
  ic_->ayarlar = std::move(ayarlar);
  // Reads the settings from ic_, because the parameter has just been moved from.
  ic_->butce.toplamAyarla(ic_->ayarlar.bellekButcesi);
  ic_->metrikAcik = !ic_->ayarlar.metrikAdresi.empty();
}
// Defined here, where Ic is a complete type, as unique_ptr needs that to delete it.
App::~App() = default;

App& App::Use(Isleyici isleyici) { return Use("", std::move(isleyici)); }

// Middleware and routes share one stack, and Next walks it in registration order, so middleware
// covers only the routes added after it. Without a prefix the stored path stays empty, which
// araEslesir takes as a match for every path.
App& App::Use(std::string_view onek, Isleyici isleyici) {
  internal::Giris g;
  g.ara = true;
  g.yol = onek.empty() ? std::string() : kayitYolu(onek);
  g.gosterimYolu = onek.empty() ? "/" : std::string(onek);
  g.isleyici = std::move(isleyici);
  ic_->yigin.push_back(std::move(g));
  return *this;
}

App& App::Post(std::string_view yol, Isleyici isleyici) { return Add("POST", yol, std::move(isleyici)); }
App& App::Get(std::string_view yol, Isleyici isleyici) { return Add("GET", yol, std::move(isleyici)); }

App& App::Add(std::string_view method, std::string_view yol, Isleyici isleyici) {
  internal::Giris g;
  g.method = buyukHarf(method);
  g.yol = kayitYolu(yol);
  // The path as the caller wrote it, shown in the startup table; matching uses the normalised
  // g.yol.
  g.gosterimYolu = std::string(yol);
  g.isleyici = std::move(isleyici);
  ic_->yigin.push_back(std::move(g));
  return *this;
}

// An ordinary GET route whose normalised path is also listed in hafifYollar, where HafifMi looks
// it up.
App& App::HafifGet(std::string_view yol, Isleyici isleyici) {
  Add("GET", yol, std::move(isleyici));
  ic_->hafifYollar.push_back(kayitYolu(yol));
  return *this;
}

App& App::PayAnahtari(std::function<std::string(const Ctx&)> anahtar) {
  ic_->payAnahtari = std::move(anahtar);
  return *this;
}

// The group keeps a pointer to this App, so the App must neither move nor be destroyed while the
// group is in use.
Grup App::Group(std::string_view onek) { return Grup(this, std::string(onek)); }

const Ayarlar& App::ayarlar() const noexcept { return ic_->ayarlar; }

int App::Port() const noexcept { return ic_->port.load(); }

std::size_t App::BellekKullanimi() const noexcept { return ic_->butce.kullanilan(); }

// Two independent relaxed reads: the numbers may belong to slightly different moments and suit
// display, not synchronisation.
App::IsleyiciDurumu App::Isleyiciler() const noexcept {
  return IsleyiciDurumu{ic_->isleyiciSayaclari.mesgul.load(std::memory_order_relaxed),
                        ic_->isleyiciSayaclari.bekleyen.load(std::memory_order_relaxed)};
}

// The callback runs with kilit held, and std::mutex is not recursive, so it must not call Durdur
// or take that lock itself. The flag is set even if no callback is installed.
void App::Durdur() {
  std::lock_guard<std::mutex> kilit(ic_->kilit);
  ic_->durdurIstendi = true;
  if (ic_->durdurucu) ic_->durdurucu();
}

// Graceful stop: announces the shutdown, waits until the work is done or the time is up, then
// calls Durdur in either case. The deadline uses the steady clock, so a change of the system time
// neither shortens nor extends it.
KapanisSonucu App::Kapat(std::chrono::milliseconds sure) {
  const auto son = std::chrono::steady_clock::now() + sure;
  KapanisSonucu sonuc;
  {
    // The block releases the lock before the wait. Durdur takes the same mutex at the end and
    // would deadlock if it were still held.
    std::lock_guard<std::mutex> kilit(ic_->kilit);
    // Seen by every connection before it starts reading or answering, so
    // from here on none keeps its connection open.
    ic_->kapaniyor.store(true);
    // Clamped at zero, since a negative counter converted to size_t would become a huge number.
    sonuc.suren = static_cast<std::size_t>(std::max<std::int64_t>(0, ic_->islenen.load()));
    if (ic_->kapanisBaslatici) ic_->kapanisBaslatici();
  }
  // No new request is handed to the handlers once the stop has begun (they
  // are answered 503 on the network threads), so what is still counted
  // then is what was there when it began.
  for (;;) {
    // The counter is checked before the deadline, so a wait of zero still reports success when
    // nothing is running.
    const bool bos = ic_->suren.load() <= 0;
    if (bos || std::chrono::steady_clock::now() >= son) {
      sonuc.zamanindaBitti = bos;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto kalan = static_cast<std::size_t>(std::max<std::int64_t>(0, ic_->islenen.load()));
  // The min keeps the unsigned subtraction from wrapping: 7 at the start and 2 left give 5
  // finished, while 3 at the start and 4 left give 0.
  sonuc.biten = sonuc.suren - std::min(sonuc.suren, kalan);
  Durdur();
  return sonuc;
}

// Group middleware goes onto the application's own stack under the group's prefix, so the order
// relative to the group's routes matters here too.
Grup& Grup::Use(Isleyici isleyici) {
  app_->Use(onek_.empty() ? std::string_view("/") : std::string_view(onek_), std::move(isleyici));
  return *this;
}
Grup& Grup::Post(std::string_view yol, Isleyici isleyici) {
  app_->Post(grupYolu(onek_, yol), std::move(isleyici));
  return *this;
}
Grup& Grup::Get(std::string_view yol, Isleyici isleyici) {
  app_->Get(grupYolu(onek_, yol), std::move(isleyici));
  return *this;
}
// Prefixes accumulate: a group "uye" inside "/finans" has the prefix "/finans/uye".
Grup Grup::Group(std::string_view onek) { return Grup(app_, grupYolu(onek_, onek)); }

// --- request processing ---

namespace internal {

// Builds an answer without running the chain, so the headers from herYanitBasliklari are not added
// here.
YanitVerisi DuzMetin(int durum, std::string mesaj) {
  YanitVerisi y;
  y.durum = durum;
  y.basliklar.push_back(Baslik{"Content-Type", "text/plain; charset=utf-8"});
  y.govde = std::move(mesaj);
  return y;
}

YanitVerisi Isle(App::Ic& ic, IstekVerisi istek, IstekIzi* iz) noexcept {
  // The panic-recovery middleware normally catches first; this is the last
  // line, so that nothing thrown by a handler ever reaches the I/O threads.
  try {
    CtxGercek c(ic, istek);
    HataOpt hata;
    // The inner try turns an exception into a 500 while the context is still alive, so headers the
    // chain had already set stay on the answer and the trace is still filled in.
    try {
      hata = c.Next();
    } catch (const std::exception& e) {
      hata = Hata{500, e.what()};
    } catch (...) {
      hata = Hata{500, "unknown panic"};
    }
    if (hata) c.hataIsle(*hata);
    if (iz) c.iziAl(*iz);
    // Runs after error handling, so error answers get these headers too. A non-empty value set by
    // the chain takes precedence.
    for (const auto& [ad, deger] : ic.ayarlar.herYanitBasliklari) {
      if (c.ResponseHeader(ad).empty()) c.Set(ad, deger);
    }
    return std::move(c).yanitAl();
  } catch (...) {
    // Reached when building the answer itself throws, for instance for lack of memory. It stays a
    // bare 500 because another exception leaving this noexcept function would terminate the
    // process.
    return YanitVerisi{500, {}, {}};
  }
}

// True for a GET or HEAD without a body whose normalised path was registered through HafifGet.
// HEAD counts because GET routes answer it. The cheap tests come first, so the path is normalised
// only when a match is possible.
bool HafifMi(const App::Ic& ic, const IstekVerisi& istek) {
  if (ic.hafifYollar.empty() || !istek.govde.empty() || (istek.method != "GET" && istek.method != "HEAD")) {
    return false;
  }
  const std::string yol = tespitYolu(YolKismi(istek.hedef));
  return std::find(ic.hafifYollar.begin(), ic.hafifYollar.end(), yol) != ic.hafifYollar.end();
}

// Uses the key from the application's callback and falls back to the peer address, written as
// "es:" plus the dotted form, when there is no callback or it returns an empty string. The context
// is temporary: whatever the callback reads comes from the request, and no answer is taken from
// it. An exception gives an empty key.
std::string PayAnahtari(const App::Ic& ic, IstekVerisi& istek) noexcept {
  try {
    if (ic.payAnahtari) {
      CtxGercek c(ic, istek);
      std::string anahtar = ic.payAnahtari(c);
      if (!anahtar.empty()) return anahtar;
    }
    std::uint32_t a = istek.esAdresi;
    return "es:" + std::to_string(a >> 24) + '.' + std::to_string((a >> 16) & 0xff) + '.' +
           std::to_string((a >> 8) & 0xff) + '.' + std::to_string(a & 0xff);
  } catch (...) {
    return std::string();
  }
}

// Threads one user may occupy. Unconfigured, it is a quarter of the pool but at least 2: 16
// threads give 4, 4 threads give 2. The clamp then limits it to the pool, so a single thread gives
// 1 and a configured 100 with 8 threads gives 8. Raising the pool size to at least 1 keeps the
// bounds of std::clamp in order.
std::size_t KullaniciPayi(const Ayarlar& ayarlar) noexcept {
  const int is = std::max(1, ayarlar.isParcacigi);
  const int pay = ayarlar.kullaniciBasinaIsParcacigi > 0 ? ayarlar.kullaniciBasinaIsParcacigi : std::max(2, is / 4);
  return static_cast<std::size_t>(std::clamp(pay, 1, is));
}

// Replaces the contents of cikti with the complete answer. With govdesiz set, as a HEAD answer
// needs, the body is left out but Content-Length still states its full size. A baglanti value
// other than kapat and acikTut writes no Connection header.
void YanitYaz(const YanitVerisi& yanit, bool govdesiz, BaglantiBasligi baglanti, std::string& cikti) {
  int durum = (yanit.durum >= 100 && yanit.durum <= 999) ? yanit.durum : 500;
  // 1xx, 204 and 304 answers cannot carry a body (RFC 9110 6.4.1).
  bool govdeYok = durum < 200 || durum == 204 || durum == 304;
  cikti.clear();
  cikti.reserve(256 + yanit.govde.size());
  cikti.append("HTTP/1.1 ").append(std::to_string(durum)).push_back(' ');
  cikti.append(durumMetni(durum)).append("\r\nDate: ");
  tarihYaz(cikti);
  cikti.append("\r\n");
  bool icerikTuruVar = false;
  for (const auto& b : yanit.basliklar) {
    if (yaziciBasligi(b.ad)) continue;
    icerikTuruVar = icerikTuruVar || KucukBuyukEsit(b.ad, "Content-Type");
    temizYaz(b.ad, cikti);
    cikti.append(": ");
    temizYaz(b.deger, cikti);
    cikti.append("\r\n");
  }
  if (!govdeYok) {
    if (!icerikTuruVar && !yanit.govde.empty()) cikti.append("Content-Type: text/plain; charset=utf-8\r\n");
    // Written for an empty body too, as "Content-Length: 0"; otherwise a client on a kept-open
    // connection could not tell where the answer ends.
    cikti.append("Content-Length: ").append(std::to_string(yanit.govde.size())).append("\r\n");
  }
  if (baglanti == BaglantiBasligi::kapat) cikti.append("Connection: close\r\n");
  if (baglanti == BaglantiBasligi::acikTut) cikti.append("Connection: keep-alive\r\n");
  cikti.append("\r\n");
  if (!govdesiz && !govdeYok) cikti.append(yanit.govde);
}

void BaslangicYazdir(const App::Ic& ic, std::string_view adres, int port, int isParcacigi) {
  std::size_t araSayisi = 0;
  std::size_t rotaSayisi = 0;
  for (const auto& g : ic.yigin) (g.ara ? araSayisi : rotaSayisi)++;

  // Cuts at the last colon, so the colons inside a bracketed IPv6 address survive. ":8443" leaves
  // nothing and is shown as 0.0.0.0. The printed port comes from the parameter, not from this
  // text.
  std::string dinlenen(adres.substr(0, adres.rfind(':')));
  if (dinlenen.empty()) dinlenen = "0.0.0.0";
  std::string metin;
  metin += "\n";
  metin += " " + (ic.ayarlar.uygulamaAdi.empty() ? std::string("web") : ic.ayarlar.uygulamaAdi) + "\n";
  metin += " https://" + dinlenen + ":" + std::to_string(port) + "\n";
  metin += " Isleyiciler " + std::to_string(ic.yigin.size()) + " (" + std::to_string(araSayisi) +
           " ara katman, " + std::to_string(rotaSayisi) + " rota)";
  metin += "  Is parcacigi " + std::to_string(isParcacigi);
  metin += "  PID " + std::to_string(::getpid()) + "\n\n";
  if (ic.ayarlar.rotalariYazdir) {
    metin += " METOD    YOL                                  ARA KATMAN\n";
    for (std::size_t i = 0; i < ic.yigin.size(); ++i) {
      const Giris& r = ic.yigin[i];
      if (r.ara) continue;
      std::size_t uygulanan = 0;
      // Only entries before the route count, because Next reaches middleware registered later only
      // if the route itself calls Next.
      for (std::size_t j = 0; j < i; ++j) {
        if (ic.yigin[j].ara && araEslesir(ic.yigin[j], r.yol)) ++uygulanan;
      }
      std::string satir = " " + r.method;
      // Pads to column 10, but by at least one space, so a long method name pushes the path along
      // instead of running into it. The path is padded to column 47 in the same way.
      satir.resize(std::max<std::size_t>(satir.size() + 1, 10), ' ');
      satir += r.gosterimYolu;
      satir.resize(std::max<std::size_t>(satir.size() + 1, 47), ' ');
      satir += std::to_string(uygulanan);
      metin += satir + "\n";
    }
    metin += "\n";
  }
  // Written in one call and flushed, so the text appears at once even when stdout is a buffered
  // pipe or file.
  std::fwrite(metin.data(), 1, metin.size(), stdout);
  std::fflush(stdout);
}

}  // namespace internal

}  // namespace web
