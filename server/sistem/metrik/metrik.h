#pragma once
// Process-wide metrics: counters, gauges and histograms kept in atomics (a
// request pays a few relaxed atomic additions, never a lock), grouped in
// families with labels, and written in the Prometheus text exposition format
// (version 0.0.4) when scraped. Figures that are cheaper to read than to keep
// (file sizes, memory, a store's totals) come from collectors that run at
// scrape time.
//
// Families live for the whole process: a pointer to a family or to one of its
// children stays valid until exit.

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace metrik {

// A value that only grows.
class Sayac {
 public:
  void ekle(std::uint64_t n = 1) noexcept { deger_.fetch_add(n, std::memory_order_relaxed); }
  std::uint64_t deger() const noexcept { return deger_.load(std::memory_order_relaxed); }

 private:
  alignas(64) std::atomic<std::uint64_t> deger_{0};
};

// A value that goes up and down.
class Gosterge {
 public:
  void ekle(std::int64_t n = 1) noexcept { deger_.fetch_add(n, std::memory_order_relaxed); }
  void ayarla(std::int64_t n) noexcept { deger_.store(n, std::memory_order_relaxed); }
  std::int64_t deger() const noexcept { return deger_.load(std::memory_order_relaxed); }

 private:
  alignas(64) std::atomic<std::int64_t> deger_{0};
};

// Observations counted into buckets with fixed upper bounds. Values are whole
// numbers of a unit (nanoseconds, writes); `olcek` turns them into the
// exposed unit (1e-9 for seconds).
class Histogram {
 public:
  Histogram(std::vector<std::uint64_t> sinirlar, double olcek);
  void gozle(std::uint64_t deger) noexcept;

  struct Goruntu {
    std::vector<std::uint64_t> kovalar;  // cumulative, one per bound, then +Inf
    std::uint64_t sayi = 0;
    double toplam = 0;  // in the exposed unit
  };
  Goruntu goruntu() const;
  const std::vector<std::uint64_t>& sinirlar() const noexcept { return sinirlar_; }
  double olcek() const noexcept { return olcek_; }

 private:
  std::vector<std::uint64_t> sinirlar_;
  double olcek_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> kovalar_;  // not cumulative; last = above every bound
  alignas(64) std::atomic<std::uint64_t> toplam_{0};
};

// Bounds of request durations, in nanoseconds: 100 us to 10 s.
std::vector<std::uint64_t> SureSinirlari();

enum class Tur { counter, gauge, histogram };

// Writes one scrape. A family's HELP and TYPE lines come first, then its
// samples; `etiketler` are name/value pairs (values escaped here).
class Yazici {
 public:
  explicit Yazici(std::string& cikti) : cikti_(cikti) {}
  void aile(std::string_view ad, std::string_view yardim, Tur tur);
  void ornek(std::string_view ad, const std::vector<std::pair<std::string, std::string>>& etiketler, double deger);
  void histogram(std::string_view ad, const std::vector<std::pair<std::string, std::string>>& etiketler,
                 const Histogram& h);

 private:
  std::string& cikti_;
};

// A family whose children are told apart by label values. Children are made
// on first use and never removed, so callers must keep label values to a
// bounded set (routes as registered, never raw paths).
template <class T>
class Aile {
 public:
  Aile(std::string ad, std::string yardim, std::vector<std::string> etiketAdlari,
       std::function<std::unique_ptr<T>()> yap);
  ~Aile();
  // The child of these label values (one per label name). Takes a lock: hot
  // paths keep the pointer it returns.
  T& al(const std::vector<std::string>& degerler);
  // HELP, TYPE and one sample (or bucket set) per child.
  void yaz(Yazici& y) const;

  struct Ic;

 private:
  std::unique_ptr<Ic> ic_;
};
using SayacAilesi = Aile<Sayac>;
using GostergeAilesi = Aile<Gosterge>;
using HistogramAilesi = Aile<Histogram>;

// Families and plain metrics registered for this process; each name once.
// Registering a name twice returns the first (so two applications in one
// test process share their counters).
Sayac& SayacKaydet(std::string ad, std::string yardim);
Gosterge& GostergeKaydet(std::string ad, std::string yardim);
SayacAilesi& SayacAilesiKaydet(std::string ad, std::string yardim, std::vector<std::string> etiketler);
HistogramAilesi& HistogramAilesiKaydet(std::string ad, std::string yardim, std::vector<std::string> etiketler,
                                       std::vector<std::uint64_t> sinirlar, double olcek);
Histogram& HistogramKaydet(std::string ad, std::string yardim, std::vector<std::uint64_t> sinirlar, double olcek);

// A function that writes figures read at scrape time (it must write whole
// families: HELP, TYPE and samples).
void ToplayiciEkle(std::function<void(Yazici&)> toplayici);

// The whole scrape: the registered families in registration order, then the
// collectors'.
std::string Metin();

// The content type of Metin's text.
inline constexpr std::string_view kIcerikTuru = "text/plain; version=0.0.4; charset=utf-8";

// Whether "a.b.c.d:port" (or "localhost:port") may carry the metrics: only a
// loopback or private IPv4 address unless `herkeseAcik`. The error text, or
// empty when the address is acceptable.
std::string AdresDenetle(std::string_view adres, bool herkeseAcik);

// The process's own figures (resident memory, open files, start time), read
// from /proc at scrape time.
void SurecToplayicisiEkle();

}  // namespace metrik
