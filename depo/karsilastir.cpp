#include "depo/karsilastir.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace depo {

using norvel::DegerTuru;
using norvel::NorvelDeger;
using norvel::NorvelListe;
using norvel::NorvelMap;

namespace {

// MongoDB's canonical type numbers; only their order matters, but keeping the
// server's values makes a sort key readable next to MongoDB's documentation.
constexpr int kTanimsizSira = 0;  // an empty array as a sort key
constexpr int kNullSira = 5;
constexpr int kSayiSira = 10;
constexpr int kMetinSira = 15;
constexpr int kMapSira = 20;
constexpr int kListeSira = 25;
constexpr int kIkiliSira = 30;
constexpr int kOidSira = 35;
constexpr int kMantiksalSira = 40;
constexpr int kTarihSira = 45;
constexpr int kRegexSira = 50;

int isaret(auto fark) noexcept { return fark < 0 ? -1 : (fark > 0 ? 1 : 0); }

// 2^63 as a double: the first double above every int64.
constexpr double kIki63 = 9223372036854775808.0;

int ondalikKarsilastir(double a, double b) noexcept {
  // NaN sorts below every other number and equals itself, as in MongoDB.
  const bool aNan = std::isnan(a);
  const bool bNan = std::isnan(b);
  if (aNan || bNan) return aNan && bNan ? 0 : (aNan ? -1 : 1);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Exact: converting the int64 to double would make 2^63-1 equal to 2^63.
int tamsayiOndalikKarsilastir(std::int64_t i, double d) noexcept {
  if (std::isnan(d)) return 1;
  if (d >= kIki63) return -1;
  if (d < -kIki63) return 1;
  // d is now in [-2^63, 2^63): its integral part fits an int64 exactly.
  const double tam = std::trunc(d);
  const auto t = static_cast<std::int64_t>(tam);
  if (i != t) return i < t ? -1 : 1;
  const double kesir = d - tam;
  return kesir > 0 ? -1 : (kesir < 0 ? 1 : 0);
}

int sayiKarsilastir(const NorvelDeger& a, const NorvelDeger& b) noexcept {
  const auto ta = a.tur();
  const auto tb = b.tur();
  const bool aOndalik = ta == DegerTuru::ondalik;
  const bool bOndalik = tb == DegerTuru::ondalik;
  auto tamsayi = [](const NorvelDeger& d) -> std::int64_t {
    if (const auto* i = d.al<std::int32_t>()) return *i;
    return *d.al<std::int64_t>();
  };
  if (aOndalik && bOndalik) return ondalikKarsilastir(*a.al<double>(), *b.al<double>());
  if (!aOndalik && !bOndalik) {
    const std::int64_t x = tamsayi(a);
    const std::int64_t y = tamsayi(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (aOndalik) return -tamsayiOndalikKarsilastir(tamsayi(b), *a.al<double>());
  return tamsayiOndalikKarsilastir(tamsayi(a), *b.al<double>());
}

// Unsigned bytes, as memcmp: a UTF-8 text compares by code point this way.
int baytKarsilastir(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  if (n != 0) {
    const int r = std::memcmp(a.data(), b.data(), n);
    if (r != 0) return isaret(r);
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::int64_t tarihMs(const NorvelDeger& d) noexcept {
  if (const auto* t = d.al<norvel::NorvelTarih>()) return t->ms;
  // A clock reading reaches the database as a BSON date, cut to the
  // millisecond; comparing it at that precision gives the answer MongoDB would.
  return d.al<norvel::NorvelSaat>()->Tarih().ms;
}

int listeKarsilastir(const NorvelListe& a, const NorvelListe& b) noexcept {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Array elements carry the keys "0", "1", ... on both sides, so only the
    // type bracket and the value decide.
    const int r = karsilastir(a[i], b[i]);
    if (r != 0) return r;
  }
  return isaret(static_cast<std::int64_t>(a.size()) - static_cast<std::int64_t>(b.size()));
}

}  // namespace

int turSirasi(const NorvelDeger& d) noexcept {
  switch (d.tur()) {
    case DegerTuru::bos: return kNullSira;
    case DegerTuru::int32:
    case DegerTuru::int64:
    case DegerTuru::ondalik: return kSayiSira;
    case DegerTuru::metin: return kMetinSira;
    case DegerTuru::map: return kMapSira;
    case DegerTuru::liste: return kListeSira;
    case DegerTuru::ikili: return kIkiliSira;
    case DegerTuru::oid: return kOidSira;
    case DegerTuru::mantiksal: return kMantiksalSira;
    case DegerTuru::tarih:
    case DegerTuru::saat: return kTarihSira;
    case DegerTuru::regex: return kRegexSira;
  }
  return kNullSira;
}

int karsilastir(const NorvelDeger& a, const NorvelDeger& b) noexcept {
  const int sa = turSirasi(a);
  const int sb = turSirasi(b);
  if (sa != sb) return sa < sb ? -1 : 1;
  switch (sa) {
    case kNullSira: return 0;
    case kSayiSira: return sayiKarsilastir(a, b);
    case kMetinSira: return baytKarsilastir(*a.metin(), *b.metin());
    case kMapSira: return karsilastirMap(*a.map(), *b.map());
    case kListeSira: return listeKarsilastir(*a.liste(), *b.liste());
    case kIkiliSira: {
      // MongoDB orders binary data by length, then sub-type, then bytes.
      const auto& x = *a.al<norvel::NorvelIkili>();
      const auto& y = *b.al<norvel::NorvelIkili>();
      if (x.veri.size() != y.veri.size()) return x.veri.size() < y.veri.size() ? -1 : 1;
      if (x.altTur != y.altTur) return x.altTur < y.altTur ? -1 : 1;
      return baytKarsilastir(x.veri, y.veri);
    }
    case kOidSira: {
      const auto& x = a.oid()->bayt;
      const auto& y = b.oid()->bayt;
      return isaret(std::memcmp(x.data(), y.data(), x.size()));
    }
    case kMantiksalSira: return isaret(static_cast<int>(*a.mantiksal()) - static_cast<int>(*b.mantiksal()));
    case kTarihSira: {
      const std::int64_t x = tarihMs(a);
      const std::int64_t y = tarihMs(b);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    case kRegexSira: {
      const auto& x = *a.al<norvel::NorvelRegex>();
      const auto& y = *b.al<norvel::NorvelRegex>();
      const int r = baytKarsilastir(x.desen, y.desen);
      return r != 0 ? r : baytKarsilastir(x.secenekler, y.secenekler);
    }
    default: return 0;
  }
}

int karsilastirMap(const NorvelMap& a, const NorvelMap& b) noexcept {
  auto i = a.begin();
  auto j = b.begin();
  for (; i != a.end() && j != b.end(); ++i, ++j) {
    const int sa = turSirasi(i->second);
    const int sb = turSirasi(j->second);
    if (sa != sb) return sa < sb ? -1 : 1;
    const int ad = baytKarsilastir(i->first, j->first);
    if (ad != 0) return ad;
    const int r = karsilastir(i->second, j->second);
    if (r != 0) return r;
  }
  if (i == a.end()) return j == b.end() ? 0 : -1;
  return 1;
}

namespace {

// The value an array stands for in a sort: its smallest element ascending,
// its largest descending; nullptr for an empty array (MongoDB's undefined,
// below null).
const NorvelDeger* siralamaAnahtari(const NorvelDeger& d, bool artan) noexcept {
  const auto* liste = d.liste();
  if (liste == nullptr) return &d;
  const NorvelDeger* secilen = nullptr;
  for (const auto& e : *liste) {
    if (secilen == nullptr) {
      secilen = &e;
      continue;
    }
    const int r = karsilastir(e, *secilen);
    if (artan ? r < 0 : r > 0) secilen = &e;
  }
  return secilen;
}

}  // namespace

int siralamaKarsilastir(const NorvelDeger& a, const NorvelDeger& b, bool artan) noexcept {
  const NorvelDeger* ka = siralamaAnahtari(a, artan);
  const NorvelDeger* kb = siralamaAnahtari(b, artan);
  int r;
  if (ka == nullptr || kb == nullptr) {
    const int sa = ka == nullptr ? kTanimsizSira : turSirasi(*ka);
    const int sb = kb == nullptr ? kTanimsizSira : turSirasi(*kb);
    r = sa < sb ? -1 : (sa > sb ? 1 : 0);
  } else {
    r = karsilastir(*ka, *kb);
  }
  return artan ? r : -r;
}

}  // namespace depo
