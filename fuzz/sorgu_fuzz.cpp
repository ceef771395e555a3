// Query, update and projection compilers on arbitrary JSON: any input gets a
// value or an error, never a crash, and applying a compiled update keeps the
// document valid or reports why.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "depo/deger/karsilastir.h"
#include "depo/sorgu/eslestirici.h"
#include "depo/sorgu/guncelleyici.h"
#include "depo/deger/yol.h"
#include "fuzz/sure_denetimi.h"
#include "norvel_map/json.h"

using namespace norvel;

static void turle(NorvelDeger& d, int derinlik) {
  if (derinlik > 50) return;
  if (auto* m = d.map()) {
    if (m->size() == 1) {
      const auto& [k, v] = m->front();
      auto s = v.sayi();
      if (k == "$i" && s && std::isfinite(*s) && std::fabs(*s) < 2e9) { d = static_cast<std::int32_t>(*s); return; }
      if (k == "$l" && s && std::isfinite(*s) && std::fabs(*s) < 9e18) { d = static_cast<std::int64_t>(*s); return; }
      if (k == "$d" && s && std::isfinite(*s) && std::fabs(*s) < 9e18) { d = NorvelTarih{static_cast<std::int64_t>(*s)}; return; }
      if (k == "$r" && v.metin()) { d = NorvelRegex{*v.metin(), "i"}; return; }
    }
    for (auto& [k, v] : *m) turle(v, derinlik + 1);
  } else if (auto* l = d.liste()) {
    for (auto& e : *l) turle(e, derinlik + 1);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* veri, std::size_t boyut) {
  const SureDenetimi denetim(boyut);  // ends within a second, whatever it asks
  auto d = JsonOku(std::string_view(reinterpret_cast<const char*>(veri), boyut));
  if (!d || !d->map()) return 0;
  turle(*d, 0);
  if (!d->map()) return 0;  // the whole input was a typed scalar such as {"$i": 5}
  const NorvelMap& m = *d->map();
  NorvelMap belge;
  if (const auto* b = m.bul("b"); b && b->map()) belge = *b->map();
  if (const auto* f = m.bul("f"); f && f->map()) {
    auto e = depo::Eslestirici::Derle(*f->map());
    if (e) {
      (void)e->eslesir(belge);
      (void)e->esitlikler();
    }
  }
  if (const auto* g = m.bul("g"); g && g->map()) {
    auto u = depo::Guncelleyici::Derle(*g->map());
    if (u) {
      NorvelMap kopya = belge;
      auto r = u->uygula(kopya, true, NorvelTarih{0});
      if (!r && !(kopya == belge)) std::abort();  // a refused update changes nothing
      (void)depo::belgeDogrula(kopya);
    }
  }
  if (const auto* p = m.bul("p"); p && p->map()) {
    auto pr = depo::Projeksiyon::Derle(*p->map());
    if (pr) (void)pr->uygula(belge);
  }
  if (const auto* y = m.bul("y"); y && y->metin()) {
    (void)depo::yolDegeri(belge, *y->metin());
    (void)depo::siralamaDegeri(belge, *y->metin());
  }
  for (const auto& [k, v] : belge) {
    for (const auto& [k2, v2] : belge) {
      const int a = depo::karsilastir(v, v2);
      const int b = depo::karsilastir(v2, v);
      if ((a < 0) != (b > 0) || (a == 0) != (b == 0)) std::abort();
    }
  }
  return 0;
}
