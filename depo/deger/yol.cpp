#include "depo/deger/yol.h"

#include <charconv>

namespace depo {

using norvel::NorvelDeger;
using norvel::NorvelListe;
using norvel::NorvelMap;

std::vector<std::string> yolParcala(std::string_view yol) {
  std::vector<std::string> parcalar;
  std::size_t bas = 0;
  while (true) {
    const std::size_t nokta = yol.find('.', bas);
    if (nokta == std::string_view::npos) {
      parcalar.emplace_back(yol.substr(bas));
      return parcalar;
    }
    parcalar.emplace_back(yol.substr(bas, nokta - bas));
    bas = nokta + 1;
  }
}

std::optional<std::size_t> diziIndeksi(std::string_view parca) {
  // Only plain decimal digits name an element: "01" or "+1" are field names,
  // as in MongoDB's positional paths.
  if (parca.empty() || parca.size() > 9) return std::nullopt;
  if (parca.size() > 1 && parca[0] == '0') return std::nullopt;
  std::size_t n = 0;
  auto [son, hata] = std::from_chars(parca.data(), parca.data() + parca.size(), n);
  if (hata != std::errc{} || son != parca.data() + parca.size()) return std::nullopt;
  return n;
}

namespace {

using Parcalar = std::vector<std::string>;

// Field-path semantics of aggregation expressions: an array met on the way
// is mapped element by element (documents and nested arrays only; other
// elements and elements lacking the field drop out).
std::optional<NorvelDeger> ifadeDegeri(const NorvelDeger& d, const Parcalar& p, std::size_t i) {
  if (i == p.size()) return d;
  if (const auto* m = d.map()) {
    const auto* alt = m->bul(p[i]);
    if (alt == nullptr) return std::nullopt;
    return ifadeDegeri(*alt, p, i + 1);
  }
  if (const auto* liste = d.liste()) {
    NorvelListe sonuc;
    for (const auto& e : *liste) {
      if (e.map() == nullptr && e.liste() == nullptr) continue;
      auto v = ifadeDegeri(e, p, i);
      if (v) sonuc.push_back(std::move(*v));
    }
    return NorvelDeger(std::move(sonuc));
  }
  return std::nullopt;
}

// Sort-key semantics: every value the path reaches is a candidate; arrays
// on the way are crossed (a numeric part picks one element), and an array at
// the end contributes its elements.
struct Adaylar {
  std::vector<const NorvelDeger*> degerler;
  bool diziGecti = false;
  bool bosDiziUcu = false;  // the path ended on an empty array
};

void siralamaAdaylari(const NorvelDeger& d, const Parcalar& p, std::size_t i, Adaylar& a) {
  auto& adaylar = a.degerler;
  if (i == p.size()) {
    if (const auto* liste = d.liste()) {
      a.diziGecti = true;
      if (liste->empty()) a.bosDiziUcu = true;
      for (const auto& e : *liste) adaylar.push_back(&e);
    } else {
      adaylar.push_back(&d);
    }
    return;
  }
  if (const auto* m = d.map()) {
    if (const auto* alt = m->bul(p[i])) siralamaAdaylari(*alt, p, i + 1, a);
    return;
  }
  if (const auto* liste = d.liste()) {
    if (auto n = diziIndeksi(p[i])) {
      if (*n < liste->size()) siralamaAdaylari((*liste)[*n], p, i + 1, a);
      return;
    }
    a.diziGecti = true;
    for (const auto& e : *liste) {
      if (e.map() != nullptr) siralamaAdaylari(e, p, i, a);
    }
  }
}

}  // namespace

std::optional<NorvelDeger> yolDegeri(const NorvelMap& belge, std::string_view yol) {
  const Parcalar p = yolParcala(yol);
  const auto* ilk = belge.bul(p[0]);
  if (ilk == nullptr) return std::nullopt;
  return ifadeDegeri(*ilk, p, 1);
}

std::optional<NorvelDeger> siralamaDegeri(const NorvelMap& belge, std::string_view yol) {
  const Parcalar p = yolParcala(yol);
  const auto* ilk = belge.bul(p[0]);
  if (ilk == nullptr) return std::nullopt;
  Adaylar a;
  siralamaAdaylari(*ilk, p, 1, a);
  if (!a.diziGecti) {
    if (a.degerler.empty()) return std::nullopt;
    return *a.degerler.front();
  }
  // An empty array at the end stays an empty array (it sorts as undefined,
  // below null); a path that crossed arrays and found nothing is missing.
  if (a.degerler.empty()) {
    if (a.bosDiziUcu) return NorvelDeger(NorvelListe{});
    return std::nullopt;
  }
  NorvelListe liste;
  liste.reserve(a.degerler.size());
  for (const auto* d : a.degerler) liste.push_back(*d);
  return NorvelDeger(std::move(liste));
}

}  // namespace depo
