// The web layer's metrics and the access log's line.

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "sistem/metrik/metrik.h"
#include "sistem/web/internal/cekirdek.h"
#include "sistem/web/web.h"

namespace web::internal {

namespace {

const std::string kBilinmeyen = "bilinmeyen";

struct Aileler {
  metrik::SayacAilesi& istekler = metrik::SayacAilesiKaydet(
      "norvel_http_requests_total", "HTTP requests answered, by route, method and status.",
      {"route", "method", "status"});
  metrik::HistogramAilesi& sureler = metrik::HistogramAilesiKaydet(
      "norvel_http_request_duration_seconds",
      "Time from a request's first byte to its answer being written, by route.", {"route"},
      metrik::SureSinirlari(), 1e-9);
};

Aileler& aileler() {
  static Aileler* a = new Aileler;  // never destroyed: counting may go on during exit
  return *a;
}

std::mutex& sunulanKilidi() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::vector<App::Ic*>& sunulanlar() {
  static auto* v = new std::vector<App::Ic*>;
  return *v;
}

// Each thread keeps the children it counted into, so that a request takes
// no lock: the key is (application, route, method label, status).
struct Anahtar {
  const App::Ic* ic;
  int rota;
  const char* method;  // one of the interned labels
  int durum;
  bool operator==(const Anahtar&) const = default;
};
struct AnahtarOzeti {
  std::size_t operator()(const Anahtar& a) const noexcept {
    std::size_t h = std::hash<const void*>()(a.ic);
    h = h * 31 + static_cast<std::size_t>(a.rota);
    h = h * 31 + std::hash<const void*>()(a.method);
    return h * 31 + static_cast<std::size_t>(a.durum);
  }
};

constexpr const char* kMetodlar[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"};

const char* metodAdi(std::string_view m) noexcept {
  for (const char* s : kMetodlar) {
    if (m == s) return s;
  }
  return "OTHER";
}

}  // namespace

const std::string& RotaEtiketi(const App::Ic& ic, int rota) {
  if (rota < 0 || static_cast<std::size_t>(rota) >= ic.yigin.size()) return kBilinmeyen;
  return ic.yigin[static_cast<std::size_t>(rota)].gosterimYolu;
}

std::string_view MetodEtiketi(std::string_view method) noexcept { return metodAdi(method); }

void IstekSay(const App::Ic& ic, int rota, std::string_view method, int durum, std::chrono::nanoseconds sure) {
  struct Cocuklar {
    metrik::Sayac* sayac;
    metrik::Histogram* sure;
  };
  thread_local std::unordered_map<Anahtar, Cocuklar, AnahtarOzeti> onbellek;
  const Anahtar a{&ic, rota, metodAdi(method), std::clamp(durum, 0, 999)};
  auto it = onbellek.find(a);
  if (it == onbellek.end()) {
    const std::string& r = RotaEtiketi(ic, rota);
    Aileler& al = aileler();
    Cocuklar c{&al.istekler.al({r, a.method, std::to_string(a.durum)}), &al.sureler.al({r})};
    it = onbellek.emplace(a, c).first;
  }
  it->second.sayac->ekle();
  it->second.sure->gozle(static_cast<std::uint64_t>(std::max<std::int64_t>(0, sure.count())));
}

void MetrikleriKaydet() {
  static std::once_flag bir;
  std::call_once(bir, [] {
    aileler();
    metrik::ToplayiciEkle([](metrik::Yazici& y) {
      std::int64_t ucus = 0, baglanti = 0, bellek = 0, butce = 0;
      std::size_t is = 0, mesgul = 0, kuyruk = 0;
      {
        std::lock_guard k(sunulanKilidi());
        for (App::Ic* ic : sunulanlar()) {
          ucus += ic->suren.load();
          baglanti += ic->baglantilar.load();
          bellek += static_cast<std::int64_t>(ic->butce.kullanilan());
          butce += static_cast<std::int64_t>(ic->butce.toplam());
          is += static_cast<std::size_t>(std::max(1, ic->ayarlar.isParcacigi));
          mesgul += ic->isleyiciSayaclari.mesgul.load(std::memory_order_relaxed);
          kuyruk += ic->isleyiciSayaclari.bekleyen.load(std::memory_order_relaxed);
        }
      }
      auto tek = [&y](const char* ad, const char* yardim, double d) {
        y.aile(ad, yardim, metrik::Tur::gauge);
        y.ornek(ad, {}, d);
      };
      tek("norvel_http_requests_in_flight", "Requests being read, handled or answered.", static_cast<double>(ucus));
      tek("norvel_http_connections", "Open client connections.", static_cast<double>(baglanti));
      tek("norvel_handler_threads", "Threads running middleware and handlers.", static_cast<double>(is));
      tek("norvel_handler_threads_busy", "Handler threads running a request now.", static_cast<double>(mesgul));
      tek("norvel_handler_queued_requests", "Requests waiting for a handler thread.", static_cast<double>(kuyruk));
      tek("norvel_body_memory_bytes", "Bytes of the body memory budget that requests in flight hold.",
          static_cast<double>(bellek));
      tek("norvel_body_memory_budget_bytes", "The body memory budget.", static_cast<double>(butce));
    });
  });
}

void SunulanEkle(App::Ic* ic) {
  std::lock_guard k(sunulanKilidi());
  sunulanlar().push_back(ic);
}

void SunulanCikar(App::Ic* ic) {
  std::lock_guard k(sunulanKilidi());
  std::erase(sunulanlar(), ic);
}

}  // namespace web::internal

namespace web {

namespace {

void jsonMetin(std::string& c, std::string_view s) {
  c.push_back('"');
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
          std::snprintf(b, sizeof b, "\\u%04x", ch);
          c += b;
        } else {
          // Bytes above 0x7f pass as they are: a path is not unescaped, so
          // they can only come from a client's raw bytes; JSON readers take
          // valid UTF-8, and the log is no place to repair the rest.
          c.push_back(static_cast<char>(ch));
        }
    }
  }
  c.push_back('"');
}

}  // namespace

std::string ErisimSatiri(const IstekOzeti& o) {
  using namespace std::chrono;
  const auto us = duration_cast<microseconds>(o.zaman.time_since_epoch()).count();
  const std::time_t saniye = static_cast<std::time_t>(us / 1000000);
  std::tm utc{};
  gmtime_r(&saniye, &utc);
  char zaman[48];
  const std::size_t n = std::strftime(zaman, sizeof zaman, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(zaman + n, sizeof zaman - n, ".%06lldZ", static_cast<long long>(us % 1000000));
  std::string c;
  c.reserve(256);
  c += "{\"zaman\":\"";
  c += zaman;
  c += "\",\"istekId\":";
  jsonMetin(c, o.istekKimligi);
  c += ",\"istemci\":";
  jsonMetin(c, o.istemciAdresi);
  c += ",\"metod\":";
  jsonMetin(c, o.method);
  c += ",\"yol\":";
  jsonMetin(c, o.yol);
  c += ",\"durum\":" + std::to_string(o.durum);
  c += ",\"bayt\":" + std::to_string(o.gonderilenBayt);
  c += ",\"sureUs\":" + std::to_string(o.sure.count());
  if (!o.kullanici.empty()) {
    c += ",\"kullanici\":";
    jsonMetin(c, o.kullanici);
  }
  c.push_back('}');
  return c;
}

}  // namespace web
