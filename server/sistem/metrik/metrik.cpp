#include "sistem/metrik/metrik.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <unistd.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace metrik {

namespace {

void sayiYaz(std::string& c, double d) {
  if (std::isnan(d)) {
    c += "NaN";
  } else if (std::isinf(d)) {
    c += d > 0 ? "+Inf" : "-Inf";
  } else if (d == std::floor(d) && std::fabs(d) < 9e15) {
    char b[32];
    std::snprintf(b, sizeof b, "%.0f", d);
    c += b;
  } else {
    // The shortest text that reads back as the same double (0.00025, not
    // 0.00025000000000000001).
    char b[40];
    for (int basamak = 6; basamak <= 17; ++basamak) {
      std::snprintf(b, sizeof b, "%.*g", basamak, d);
      if (std::strtod(b, nullptr) == d) break;
    }
    c += b;
  }
}

// Label values: backslash, double quote and line feed escaped; HELP text:
// backslash and line feed.
void kacisliYaz(std::string& c, std::string_view s, bool tirnak) {
  for (char ch : s) {
    if (ch == '\\') {
      c += "\\\\";
    } else if (ch == '\n') {
      c += "\\n";
    } else if (ch == '"' && tirnak) {
      c += "\\\"";
    } else {
      c.push_back(ch);
    }
  }
}

void etiketYaz(std::string& c, const std::vector<std::pair<std::string, std::string>>& etiketler,
               const char* ekAd = nullptr, std::string_view ekDeger = {}) {
  if (etiketler.empty() && !ekAd) return;
  c.push_back('{');
  bool ilk = true;
  for (const auto& [ad, deger] : etiketler) {
    if (!ilk) c.push_back(',');
    ilk = false;
    c += ad;
    c += "=\"";
    kacisliYaz(c, deger, true);
    c.push_back('"');
  }
  if (ekAd) {
    if (!ilk) c.push_back(',');
    c += ekAd;
    c += "=\"";
    c += ekDeger;
    c.push_back('"');
  }
  c.push_back('}');
}

const char* turAdi(Tur t) {
  switch (t) {
    case Tur::counter: return "counter";
    case Tur::gauge: return "gauge";
    case Tur::histogram: return "histogram";
  }
  return "untyped";
}

struct Kayitli {
  std::string ad;
  std::function<void(Yazici&)> yaz;
  void* nesne = nullptr;  // for a second registration of the same name
};

struct Kutuk {
  std::mutex kilit;
  std::vector<Kayitli> kayitlar;
  std::vector<std::function<void(Yazici&)>> toplayicilar;
};

Kutuk& kutuk() {
  // Never destroyed: threads may still count while the process exits.
  static Kutuk* k = new Kutuk;
  return *k;
}

template <class T, class Yap>
T& kaydet(const std::string& ad, Yap yap) {
  Kutuk& k = kutuk();
  std::lock_guard kl(k.kilit);
  for (auto& r : k.kayitlar) {
    if (r.ad == ad) return *static_cast<T*>(r.nesne);
  }
  auto [nesne, yaz] = yap();
  k.kayitlar.push_back(Kayitli{ad, std::move(yaz), nesne});
  return *nesne;
}

std::vector<std::pair<std::string, std::string>> eslestir(const std::vector<std::string>& adlar,
                                                          const std::vector<std::string>& degerler) {
  std::vector<std::pair<std::string, std::string>> e;
  for (std::size_t i = 0; i < adlar.size() && i < degerler.size(); ++i) e.emplace_back(adlar[i], degerler[i]);
  return e;
}

}  // namespace

// ---------------------------------------------------------------- Histogram

Histogram::Histogram(std::vector<std::uint64_t> sinirlar, double olcek)
    : sinirlar_(std::move(sinirlar)),
      olcek_(olcek),
      kovalar_(std::make_unique<std::atomic<std::uint64_t>[]>(sinirlar_.size() + 1)) {}

void Histogram::gozle(std::uint64_t deger) noexcept {
  std::size_t i = 0;
  while (i < sinirlar_.size() && deger > sinirlar_[i]) ++i;
  kovalar_[i].fetch_add(1, std::memory_order_relaxed);
  toplam_.fetch_add(deger, std::memory_order_relaxed);
}

Histogram::Goruntu Histogram::goruntu() const {
  Goruntu g;
  g.kovalar.reserve(sinirlar_.size() + 1);
  std::uint64_t birikim = 0;
  for (std::size_t i = 0; i <= sinirlar_.size(); ++i) {
    birikim += kovalar_[i].load(std::memory_order_relaxed);
    g.kovalar.push_back(birikim);
  }
  g.sayi = birikim;
  g.toplam = static_cast<double>(toplam_.load(std::memory_order_relaxed)) * olcek_;
  return g;
}

std::vector<std::uint64_t> SureSinirlari() {
  const std::uint64_t us = 1000;
  return {100 * us,          250 * us,          500 * us,           1000 * us,         2500 * us,
          5000 * us,         10000 * us,        25000 * us,         50000 * us,        100000 * us,
          250000 * us,       500000 * us,       1000000 * us,       2500000 * us,      5000000 * us,
          10000000 * us};
}

// ---------------------------------------------------------------- Yazici

void Yazici::aile(std::string_view ad, std::string_view yardim, Tur tur) {
  cikti_ += "# HELP ";
  cikti_ += ad;
  cikti_.push_back(' ');
  kacisliYaz(cikti_, yardim, false);
  cikti_ += "\n# TYPE ";
  cikti_ += ad;
  cikti_.push_back(' ');
  cikti_ += turAdi(tur);
  cikti_.push_back('\n');
}

void Yazici::ornek(std::string_view ad, const std::vector<std::pair<std::string, std::string>>& etiketler,
                   double deger) {
  cikti_ += ad;
  etiketYaz(cikti_, etiketler);
  cikti_.push_back(' ');
  sayiYaz(cikti_, deger);
  cikti_.push_back('\n');
}

void Yazici::histogram(std::string_view ad, const std::vector<std::pair<std::string, std::string>>& etiketler,
                       const Histogram& h) {
  const Histogram::Goruntu g = h.goruntu();
  const std::string kova = std::string(ad) + "_bucket";
  for (std::size_t i = 0; i < g.kovalar.size(); ++i) {
    std::string le;
    if (i < h.sinirlar().size()) {
      sayiYaz(le, static_cast<double>(h.sinirlar()[i]) * h.olcek());
    } else {
      le = "+Inf";
    }
    cikti_ += kova;
    etiketYaz(cikti_, etiketler, "le", le);
    cikti_.push_back(' ');
    sayiYaz(cikti_, static_cast<double>(g.kovalar[i]));
    cikti_.push_back('\n');
  }
  ornek(std::string(ad) + "_sum", etiketler, g.toplam);
  ornek(std::string(ad) + "_count", etiketler, static_cast<double>(g.sayi));
}

// ---------------------------------------------------------------- Aile

template <class T>
struct Aile<T>::Ic {
  std::string ad;
  std::string yardim;
  std::vector<std::string> etiketAdlari;
  std::function<std::unique_ptr<T>()> yap;
  std::mutex kilit;
  // Ordered by label values, so a scrape lists children in a stable order.
  std::map<std::vector<std::string>, std::unique_ptr<T>> cocuklar;
};

template <class T>
Aile<T>::Aile(std::string ad, std::string yardim, std::vector<std::string> etiketAdlari,
              std::function<std::unique_ptr<T>()> yap)
    : ic_(std::make_unique<Ic>()) {
  ic_->ad = std::move(ad);
  ic_->yardim = std::move(yardim);
  ic_->etiketAdlari = std::move(etiketAdlari);
  ic_->yap = std::move(yap);
}

template <class T>
Aile<T>::~Aile() = default;

template <class T>
T& Aile<T>::al(const std::vector<std::string>& degerler) {
  std::lock_guard k(ic_->kilit);
  auto& c = ic_->cocuklar[degerler];
  if (!c) c = ic_->yap();
  return *c;
}

namespace {
void cocukYaz(Yazici& y, const std::string& ad, const std::vector<std::pair<std::string, std::string>>& e,
              const Sayac& s) {
  y.ornek(ad, e, static_cast<double>(s.deger()));
}
void cocukYaz(Yazici& y, const std::string& ad, const std::vector<std::pair<std::string, std::string>>& e,
              const Gosterge& g) {
  y.ornek(ad, e, static_cast<double>(g.deger()));
}
void cocukYaz(Yazici& y, const std::string& ad, const std::vector<std::pair<std::string, std::string>>& e,
              const Histogram& h) {
  y.histogram(ad, e, h);
}
constexpr Tur turu(const Sayac*) { return Tur::counter; }
constexpr Tur turu(const Gosterge*) { return Tur::gauge; }
constexpr Tur turu(const Histogram*) { return Tur::histogram; }
}  // namespace

template <class T>
void Aile<T>::yaz(Yazici& y) const {
  y.aile(ic_->ad, ic_->yardim, turu(static_cast<const T*>(nullptr)));
  std::lock_guard k(ic_->kilit);
  for (const auto& [d, c] : ic_->cocuklar) cocukYaz(y, ic_->ad, eslestir(ic_->etiketAdlari, d), *c);
}

template class Aile<Sayac>;
template class Aile<Gosterge>;
template class Aile<Histogram>;

// ---------------------------------------------------------------- registry

Sayac& SayacKaydet(std::string ad, std::string yardim) {
  return kaydet<Sayac>(ad, [&] {
    auto* s = new Sayac;
    return std::pair{s, std::function<void(Yazici&)>([s, ad, yardim](Yazici& y) {
                       y.aile(ad, yardim, Tur::counter);
                       y.ornek(ad, {}, static_cast<double>(s->deger()));
                     })};
  });
}

Gosterge& GostergeKaydet(std::string ad, std::string yardim) {
  return kaydet<Gosterge>(ad, [&] {
    auto* g = new Gosterge;
    return std::pair{g, std::function<void(Yazici&)>([g, ad, yardim](Yazici& y) {
                       y.aile(ad, yardim, Tur::gauge);
                       y.ornek(ad, {}, static_cast<double>(g->deger()));
                     })};
  });
}

Histogram& HistogramKaydet(std::string ad, std::string yardim, std::vector<std::uint64_t> sinirlar, double olcek) {
  return kaydet<Histogram>(ad, [&] {
    auto* h = new Histogram(sinirlar, olcek);
    return std::pair{h, std::function<void(Yazici&)>([h, ad, yardim](Yazici& y) {
                       y.aile(ad, yardim, Tur::histogram);
                       y.histogram(ad, {}, *h);
                     })};
  });
}

SayacAilesi& SayacAilesiKaydet(std::string ad, std::string yardim, std::vector<std::string> etiketler) {
  return kaydet<SayacAilesi>(ad, [&] {
    auto* a = new SayacAilesi(ad, yardim, etiketler, [] { return std::make_unique<Sayac>(); });
    return std::pair{a, std::function<void(Yazici&)>([a](Yazici& y) { a->yaz(y); })};
  });
}

HistogramAilesi& HistogramAilesiKaydet(std::string ad, std::string yardim, std::vector<std::string> etiketler,
                                       std::vector<std::uint64_t> sinirlar, double olcek) {
  return kaydet<HistogramAilesi>(ad, [&] {
    auto* a = new HistogramAilesi(ad, yardim, etiketler,
                                  [sinirlar, olcek] { return std::make_unique<Histogram>(sinirlar, olcek); });
    return std::pair{a, std::function<void(Yazici&)>([a](Yazici& y) { a->yaz(y); })};
  });
}

void ToplayiciEkle(std::function<void(Yazici&)> toplayici) {
  Kutuk& k = kutuk();
  std::lock_guard kl(k.kilit);
  k.toplayicilar.push_back(std::move(toplayici));
}

std::string Metin() {
  std::string c;
  c.reserve(16 * 1024);
  Yazici y(c);
  Kutuk& k = kutuk();
  std::lock_guard kl(k.kilit);
  for (const auto& r : k.kayitlar) r.yaz(y);
  for (const auto& t : k.toplayicilar) t(y);
  return c;
}

// ---------------------------------------------------------------- address

std::string AdresDenetle(std::string_view adres, bool herkeseAcik) {
  const std::size_t ikiNokta = adres.rfind(':');
  if (ikiNokta == std::string_view::npos || ikiNokta == 0 || ikiNokta + 1 == adres.size()) {
    return "metrik_adresi \"" + std::string(adres) + "\" adres:port biciminde olmali (ornegin 127.0.0.1:9464)";
  }
  std::string host(adres.substr(0, ikiNokta));
  std::string_view port = adres.substr(ikiNokta + 1);
  unsigned long p = 0;
  for (char ch : port) {
    if (ch < '0' || ch > '9' || port.size() > 5) return "metrik_adresi \"" + std::string(adres) + "\": gecersiz port";
    p = p * 10 + static_cast<unsigned long>(ch - '0');
  }
  if (p > 65535) return "metrik_adresi \"" + std::string(adres) + "\": gecersiz port";
  if (host == "localhost") host = "127.0.0.1";
  in_addr a{};
  if (inet_pton(AF_INET, host.c_str(), &a) != 1) {
    return "metrik_adresi \"" + std::string(adres) + "\": bir IPv4 adresi olmali";
  }
  if (herkeseAcik) return {};
  const std::uint32_t h = ntohl(a.s_addr);
  const bool yerel = (h >> 24) == 127 || (h >> 24) == 10 || (h >> 20) == ((172u << 4) | 1u) ||
                     (h >> 16) == ((192u << 8) | 168u);
  if (yerel) return {};
  return "metrik_adresi \"" + std::string(adres) +
         "\" geri donus (127.0.0.0/8) ya da ozel (10/8, 172.16/12, 192.168/16) bir adres degil; metrikleri herkese "
         "acmak icin metrik_herkese_acik true olmali";
}

// ---------------------------------------------------------------- process

namespace {

double surecBaslangici() {
  // Field 22 of /proc/self/stat: start time in clock ticks since boot.
  std::ifstream st("/proc/self/stat");
  std::string metin((std::istreambuf_iterator<char>(st)), std::istreambuf_iterator<char>());
  const std::size_t kapa = metin.rfind(')');
  if (kapa == std::string::npos) return 0;
  std::istringstream is(metin.substr(kapa + 2));
  std::string alan;
  unsigned long long tik = 0;
  for (int i = 3; i <= 22 && (is >> alan); ++i) {
    if (i == 22) tik = std::strtoull(alan.c_str(), nullptr, 10);
  }
  std::ifstream s("/proc/stat");
  std::string satir;
  double acilis = 0;
  while (std::getline(s, satir)) {
    if (satir.rfind("btime ", 0) == 0) acilis = std::strtod(satir.c_str() + 6, nullptr);
  }
  const long hz = sysconf(_SC_CLK_TCK);
  return acilis + static_cast<double>(tik) / static_cast<double>(hz > 0 ? hz : 100);
}

double yerlesikBellek() {
  std::ifstream s("/proc/self/statm");
  unsigned long long toplam = 0, yerlesik = 0;
  if (!(s >> toplam >> yerlesik)) return 0;
  return static_cast<double>(yerlesik) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

double acikDosyalar() {
  DIR* d = opendir("/proc/self/fd");
  if (!d) return 0;
  double n = 0;
  while (dirent* g = readdir(d)) {
    if (g->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n - 1;  // the directory's own descriptor
}

}  // namespace

void SurecToplayicisiEkle() {
  const double baslangic = surecBaslangici();
  ToplayiciEkle([baslangic](Yazici& y) {
    y.aile("process_resident_memory_bytes", "Resident memory size in bytes.", Tur::gauge);
    y.ornek("process_resident_memory_bytes", {}, yerlesikBellek());
    y.aile("process_open_fds", "Number of open file descriptors.", Tur::gauge);
    y.ornek("process_open_fds", {}, acikDosyalar());
    y.aile("process_start_time_seconds", "Start time of the process since unix epoch in seconds.", Tur::gauge);
    y.ornek("process_start_time_seconds", {}, baslangic);
  });
}

}  // namespace metrik
