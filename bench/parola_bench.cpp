// What one offline guess costs an attacker who holds the store and the key:
// checking a password against a stored Argon2id hash at the default cost,
// against the older form (the keyed HMAC alone), in one run on one core.
// The ratio of the two rates is the figure that compares across machines.
//
//   build/bench/parola_bench

#include <benchmark/benchmark.h>

#include <string>

#include "sistem/parola/parola.h"

namespace {

void kur() {
  static const bool kuruldu = [] {
    parola::Ayar a;
    a.anahtar = "bench-anahtari";  // default cost: m=19456 KiB, t=2, p=1
    return !parola::Kur(a).has_value();
  }();
  if (!kuruldu) throw std::runtime_error("parola ozetleyicisi kurulamadi");
}

void Argon2idTahmin(benchmark::State& s) {
  kur();
  const std::string saklanan = *parola::Ozetle("dogru-parola");
  for (auto _ : s) benchmark::DoNotOptimize(parola::Dogrula(saklanan, "yanlis-parola"));
  s.SetItemsProcessed(s.iterations());
}
BENCHMARK(Argon2idTahmin)->Unit(benchmark::kMillisecond);

void EskiHmacTahmin(benchmark::State& s) {
  kur();
  const std::string saklanan = parola::HmacHex("bench-anahtari", "dogru-parola");
  for (auto _ : s) benchmark::DoNotOptimize(parola::Dogrula(saklanan, "yanlis-parola"));
  s.SetItemsProcessed(s.iterations());
}
BENCHMARK(EskiHmacTahmin);

}  // namespace

BENCHMARK_MAIN();
