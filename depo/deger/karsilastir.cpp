#include "depo/deger/karsilastir.h"

#include "depo/deger/ondalik.h"

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>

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
constexpr int kZamanDamgasiSira = 47;
constexpr int kRegexSira = 50;
constexpr int kKodSira = 60;
constexpr int kKodKapsamSira = 65;
constexpr int kMinKeySira = -1;
constexpr int kMaxKeySira = 127;

int isaret(auto fark) noexcept { return fark < 0 ? -1 : (fark > 0 ? 1 : 0); }

using U128 = unsigned __int128;
using Dec = norvel::NorvelDecimal128;

int basamak(U128 v) noexcept {
  int n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

U128 onUssu(int n) noexcept {
  U128 v = 1;
  for (int i = 0; i < n; ++i) v *= 10;
  return v;
}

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
  if (ta == DegerTuru::decimal128 || tb == DegerTuru::decimal128) {
    return decimal128Karsilastir(decimal128Yap(a), decimal128Yap(b));
  }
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

norvel::NorvelDecimal128 decimal128Yap(const NorvelDeger& sayi) noexcept {
  switch (sayi.tur()) {
    case DegerTuru::decimal128: return *sayi.al<Dec>();
    case DegerTuru::int32: return Dec::IntDen(*sayi.al<std::int32_t>());
    case DegerTuru::int64: return Dec::IntDen(*sayi.al<std::int64_t>());
    case DegerTuru::ondalik: {
      const double d = *sayi.al<double>();
      if (std::isnan(d)) return Dec::NaN();
      if (std::isinf(d)) return Dec::Sonsuz(d < 0);
      char buf[64];
      auto [son, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific, 33);
      auto r = Dec::MetinOku(std::string_view(buf, static_cast<std::size_t>(son - buf)));
      return r ? *r : Dec::NaN();
    }
    default: return Dec::NaN();
  }
}

int decimal128Karsilastir(const Dec& a, const Dec& b) noexcept {
  if (a.NaNMi() || b.NaNMi()) return a.NaNMi() && b.NaNMi() ? 0 : (a.NaNMi() ? -1 : 1);
  auto sinif = [](const Dec& d) {
    if (d.SonsuzMu()) return d.NegatifMi() ? -2 : 2;
    const auto p = *d.Ayristir();
    if (p.katsayi == 0) return 0;
    return p.negatif ? -1 : 1;
  };
  const int sa = sinif(a), sb = sinif(b);
  if (sa != sb || sa == 2 || sa == -2 || sa == 0) return isaret(sa - sb);
  const auto pa = *a.Ayristir();
  const auto pb = *b.Ayristir();
  // Same sign, both non-zero: compare magnitudes by their leading digit's
  // position, then digit by digit at a common exponent (the shift that
  // aligns them keeps the result within 34 digits).
  const int da = basamak(pa.katsayi), db = basamak(pb.katsayi);
  const int ya = pa.us + da, yb = pb.us + db;
  int buyukluk = 0;
  if (ya != yb) {
    buyukluk = ya < yb ? -1 : 1;
  } else {
    U128 x = pa.katsayi, y = pb.katsayi;
    if (pa.us > pb.us) x *= onUssu(pa.us - pb.us);
    if (pb.us > pa.us) y *= onUssu(pb.us - pa.us);
    buyukluk = x < y ? -1 : (x > y ? 1 : 0);
  }
  return sa < 0 ? -buyukluk : buyukluk;
}

norvel::NorvelDecimal128 decimal128Topla(const Dec& a, const Dec& b) { return ondalikTopla(a, b); }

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
    case DegerTuru::decimal128: return kSayiSira;
    case DegerTuru::zamanDamgasi: return kZamanDamgasiSira;
    case DegerTuru::kod: return d.al<norvel::NorvelKod>()->kapsam ? kKodKapsamSira : kKodSira;
    case DegerTuru::minKey: return kMinKeySira;
    case DegerTuru::maxKey: return kMaxKeySira;
    case DegerTuru::hamBelge: break;  // only answers carry one; the store is never given it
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
    case kZamanDamgasiSira: {
      const auto& x = *a.al<norvel::NorvelZamanDamgasi>();
      const auto& y = *b.al<norvel::NorvelZamanDamgasi>();
      return x < y ? -1 : (y < x ? 1 : 0);
    }
    case kKodSira: return baytKarsilastir(a.al<norvel::NorvelKod>()->kod, b.al<norvel::NorvelKod>()->kod);
    case kKodKapsamSira: {
      const auto& x = *a.al<norvel::NorvelKod>();
      const auto& y = *b.al<norvel::NorvelKod>();
      const int r = baytKarsilastir(x.kod, y.kod);
      return r != 0 ? r : karsilastirMap(*x.kapsam, *y.kapsam);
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
