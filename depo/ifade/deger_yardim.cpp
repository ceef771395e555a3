// Value helpers shared by expressions and stages: truthiness and sizes of
// values, numeric sums, calendar arithmetic.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "depo/deger/karsilastir.h"
#include "depo/deger/ondalik.h"
#include "depo/deger/tur.h"
#include "depo/ifade/internal/ifade_ic.h"
#include "norvel_map/json.h"

namespace depo::toplama {

// A spent time limit takes precedence: if it has run out as well, the caller gets the timeout
// error and not the memory one.
DepoHata butceHatasi() {
  if (ic::sureAsildi()) return zamanAsimiHatasi();
  return DepoHata{DepoKod::sinir, 146,
                  "Exceeded memory limit while evaluating an expression: more than " +
                      std::to_string(kIfadeIsButcesi) + " bytes of values built"};
}

std::optional<int> Kapsam::bul(std::string_view ad) const noexcept {
  // The innermost binding wins.
  for (auto it = adlar_.rbegin(); it != adlar_.rend(); ++it) {
    if (it->first == ad) return it->second;
  }
  return std::nullopt;
}

// Each binding gets a fresh slot, even for a name already bound, so an inner variable never
// overwrites the outer one it hides. cikar() does not give slots back: after slots 4 and 5 and one
// removal, the next name gets 6.
int Kapsam::ekle(std::string ad) {
  const int slot = sonrakiSlot_++;
  adlar_.emplace_back(std::move(ad), slot);
  return slot;
}

// Drops the newest bindings, which makes hidden outer names visible again. adet must not exceed
// the number of live names, as the subtraction is unsigned.
void Kapsam::cikar(std::size_t adet) noexcept {
  adlar_.resize(adlar_.size() - adet);
}

// An empty Deger means a missing field and is passed on as a null pointer, which keeps it apart
// from a stored null.
bool dogruMu(const Deger& d) noexcept { return deger::dogruMu(d ? &*d : nullptr); }

std::string_view mongoTurAdi(const Deger& d) noexcept { return deger::mongoTurAdi(d ? &*d : nullptr); }

// The shared static value lets this return a reference for a missing field as well. Otherwise the
// reference points into d and lives no longer than d does.
const NorvelDeger& nullVarsay(const Deger& d) noexcept {
  static const NorvelDeger kNull;
  return d ? *d : kNull;
}

int degerKarsilastir(const Deger& a, const Deger& b) noexcept {
  if (a && b) return karsilastir(*a, *b);
  if (!a && !b) return 0;
  // Missing sorts between MinKey and null: {$eq: ["$missing", null]} is
  // false, as in MongoDB.
  const Deger& var = a ? a : b;
  // Holds the result of comparing missing with the present value: 1 against MinKey, -1 against
  // anything else. The return flips the sign when the present value is on the left, so MinKey
  // against missing gives -1.
  const int missingIleVar = var->tur() == norvel::DegerTuru::minKey ? 1 : -1;
  return a ? -missingIleVar : missingIleVar;
}

// An estimate: the map object, then for each field a string object, the bytes of its name and the
// size of its value, nested values included. Allocator overhead is not counted.
std::int64_t yaklasikBoyut(const NorvelMap& m) noexcept {
  std::int64_t n = sizeof(NorvelMap);
  for (const auto& [k, v] : m) {
    n += static_cast<std::int64_t>(sizeof(std::string) + k.size()) + yaklasikBoyut(v);
  }
  return n;
}

// Counts the value object itself plus the data it refers to. Numbers, dates and other types
// without a case of their own cost just the object.
std::int64_t yaklasikBoyut(const NorvelDeger& d) noexcept {
  std::int64_t n = sizeof(NorvelDeger);
  switch (d.tur()) {
    case DegerTuru::metin: return n + static_cast<std::int64_t>(d.metin()->size());
    case DegerTuru::ikili: return n + static_cast<std::int64_t>(d.al<norvel::NorvelIkili>()->veri.size());
    case DegerTuru::regex: {
      const auto& r = *d.al<norvel::NorvelRegex>();
      return n + static_cast<std::int64_t>(r.desen.size() + r.secenekler.size());
    }
    case DegerTuru::liste:
      for (const auto& e : *d.liste()) n += yaklasikBoyut(e);
      return n;
    case DegerTuru::map: return n + yaklasikBoyut(*d.map());
    default: return n;
  }
}

std::string degerYazi(const Deger& d) {
  if (!d) return "MISSING";
  // Doubles bypass the JSON writer so that NaN and the infinities get the spelling of
  // ondalikYazi().
  if (const auto* o = d->al<double>()) return ondalikYazi(*o);
  return norvel::JsonYaz(*d);
}

std::string ondalikYazi(double d) {
  // The non-finite values are handled first because to_chars would spell them "nan" and "inf". For
  // the rest it writes the shortest text that reads back as the same double, so 0.1 gives "0.1".
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  char tampon[64];
  auto [son, hata] = std::to_chars(tampon, tampon + sizeof tampon, d);
  if (hata != std::errc{}) return "NaN";
  return std::string(tampon, son);
}

// Gives milliseconds since 1970 for the three types that carry a time, and nothing for the others,
// so callers can tell "not a date" from the epoch itself.
std::optional<std::int64_t> tarihMilisaniye(const NorvelDeger& d) noexcept {
  if (const auto* t = d.al<norvel::NorvelTarih>()) return t->ms;
  if (const auto* s = d.al<norvel::NorvelSaat>()) return s->Tarih().ms;
  if (const auto* o = d.oid()) {
    // An ObjectId begins with its creation time in seconds (big-endian).
    const std::uint32_t sn = (std::uint32_t{o->bayt[0]} << 24) | (std::uint32_t{o->bayt[1]} << 16) |
                             (std::uint32_t{o->bayt[2]} << 8) | std::uint32_t{o->bayt[3]};
    // Widened before the multiplication, which would overflow 32 bits. The seconds are unsigned,
    // so a high first byte means a late date and not a negative one.
    return static_cast<std::int64_t>(sn) * 1000;
  }
  return std::nullopt;
}

// Picks the narrowest integer type: 2147483647 stays int32, 2147483648 becomes int64.
NorvelDeger tamsayiDegeri(std::int64_t v) {
  if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max()) {
    return NorvelDeger(static_cast<std::int32_t>(v));
  }
  return NorvelDeger(v);
}

// Keeps several sums side by side: an integer one in tam_, a compensated double one that integers
// also enter, and a separate decimal one. tur_ only ever widens, from int32 to int64 to double,
// and sonuc() uses it to choose the sum.
void SayiToplayici::ekle(const NorvelDeger& sayi) noexcept {
  double x = 0;
  switch (sayi.tur()) {
    case DegerTuru::int32:
      tam_ += *sayi.al<std::int32_t>();
      x = *sayi.al<std::int32_t>();
      break;
    case DegerTuru::int64:
      // Lifts int32 only, so a double seen earlier keeps the result a double.
      if (tur_ == Tur::int32) tur_ = Tur::int64;
      tam_ += *sayi.al<std::int64_t>();
      x = static_cast<double>(*sayi.al<std::int64_t>());
      break;
    case DegerTuru::ondalik:
      tur_ = Tur::ondalik;
      x = *sayi.al<double>();
      break;
    case DegerTuru::decimal128:
      decimalVar_ = true;
      decimal_ = decimal128Topla(decimal_, *sayi.al<norvel::NorvelDecimal128>());
      ++adet_;
      return;
    // Values that are not numbers change neither the sums nor adet_, so they do not weigh on the
    // average.
    default: return;
  }
  ++adet_;
  // Neumaier's compensated summation.
  const double t = toplam_ + x;
  // Once the sum is infinite or NaN the correction would come out as NaN, so it is left alone and
  // ondalik() ignores it.
  if (std::isfinite(t)) {
    // The smaller operand is the one that loses digits, so the order of subtraction depends on the
    // magnitudes. With a sum of 1e16 and x = 1, t is still 1e16, and (1e16 - t) + 1 saves the lost
    // 1 in duzeltme_.
    if (std::fabs(toplam_) >= std::fabs(x)) {
      duzeltme_ += (toplam_ - t) + x;
    } else {
      duzeltme_ += (x - t) + toplam_;
    }
  }
  toplam_ = t;
  constexpr __int128 kEnBuyuk = std::numeric_limits<std::int64_t>::max();
  constexpr __int128 kEnKucuk = std::numeric_limits<std::int64_t>::min();
  if (tam_ > kEnBuyuk || tam_ < kEnKucuk) tamTasti_ = true;
}

double SayiToplayici::ondalik() const noexcept {
  const double ekDecimal = decimalVar_ ? decimal_.Double() : 0.0;
  // Without any double the integer sum is used, which is rounded once here instead of at every
  // term.
  if (tur_ != Tur::ondalik) return static_cast<double>(tam_) + ekDecimal;
  if (!std::isfinite(toplam_)) return toplam_ + ekDecimal;
  return toplam_ + duzeltme_ + ekDecimal;
}

NorvelDeger SayiToplayici::sonuc() const {
  if (decimalVar_) {
    // A copy without the decimal flag yields the sum of the other numbers by the normal rules.
    // Clearing the flag is what ends the recursion after one level.
    SayiToplayici digerleri = *this;
    digerleri.decimalVar_ = false;
    return NorvelDeger(decimal128Topla(decimal_, decimal128Yap(digerleri.sonuc())));
  }
  if (tur_ == Tur::ondalik) return NorvelDeger(ondalik());
  // Once an integer total has left int64 it stays a double, even if later
  // terms bring it back: MongoDB's sum does the same.
  if (tamTasti_) return NorvelDeger(static_cast<double>(tam_));
  const auto v = static_cast<std::int64_t>(tam_);
  // int32 terms may add up beyond int32, and then the result widens: 2147483647 + 1 gives an
  // int64. If any term was int64, the result stays int64 even when it is small.
  if (tur_ == Tur::int32) return tamsayiDegeri(v);
  return NorvelDeger(v);
}

// At least one number must have been added, since adet_ is the divisor. A decimal term makes the
// average decimal, and sonuc() is then sure to hold the type read here.
NorvelDeger SayiToplayici::ortalama() const {
  if (decimalVar_) {
    return NorvelDeger(ondalikBol(*sonuc().al<norvel::NorvelDecimal128>(), norvel::NorvelDecimal128::IntDen(adet_)));
  }
  return NorvelDeger(ondalik() / static_cast<double>(adet_));
}

std::int64_t tabanBol(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t q = a / b;
  // C++ division rounds toward zero, so the quotient is lowered when there is a remainder and the
  // signs differ: -7 / 2 gives -3 and becomes -4. b must not be 0.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t gunSayisi(std::int64_t yil, int ay, int gun) noexcept {
  // Howard Hinnant's days_from_civil.
  yil -= ay <= 2 ? 1 : 0;
  // Years are counted from March, which puts the leap day last, and grouped into 400-year eras of
  // 146097 days. The shift by 399 rounds negative years down. For 1970-01-01 the year is 1969, the
  // era 4, the year of era 369 and the day 306, which adds up to 719468 and so to day 0.
  const std::int64_t cag = (yil >= 0 ? yil : yil - 399) / 400;
  const std::int64_t cagYili = yil - cag * 400;
  const std::int64_t yilGunu = (153 * (ay > 2 ? ay - 3 : ay + 9) + 2) / 5 + gun - 1;
  const std::int64_t cagGunu = cagYili * 365 + cagYili / 4 - cagYili / 100 + yilGunu;
  return cag * 146097 + cagGunu - 719468;
}

namespace {

struct Gun {
  std::int64_t yil;
  int ay, gun;
};

// Howard Hinnant's civil_from_days.
Gun gundenTarih(std::int64_t gunler) noexcept {
  const std::int64_t z = gunler + 719468;
  const std::int64_t cag = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t cagGunu = z - cag * 146097;
  const std::int64_t cagYili = (cagGunu - cagGunu / 1460 + cagGunu / 36524 - cagGunu / 146096) / 365;
  const std::int64_t yilGunu = cagGunu - (365 * cagYili + cagYili / 4 - cagYili / 100);
  // Months are numbered from March: 0 to 9 become March to December, 10 and 11 January and
  // February, which belong to the next calendar year. Day 59 gives era 4, year 370 and day 0, so
  // 1970-03-01.
  const std::int64_t mp = (5 * yilGunu + 2) / 153;
  Gun g;
  g.gun = static_cast<int>(yilGunu - (153 * mp + 2) / 5 + 1);
  g.ay = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  g.yil = cagYili + cag * 400 + (g.ay <= 2 ? 1 : 0);
  return g;
}

}  // namespace

std::int64_t gununYili(std::int64_t gunler) noexcept { return gundenTarih(gunler).yil; }

TarihParcalari tarihParcala(std::int64_t ms) noexcept {
  constexpr std::int64_t kGunMs = 86'400'000;
  std::int64_t kalan = ms % kGunMs;
  std::int64_t gunler = ms / kGunMs;
  // For times before 1970 the remainder is negative and has to borrow a day: -1 ms becomes day -1
  // with 86399999 ms left, which is 1969-12-31 23:59:59.999.
  if (kalan < 0) {
    kalan += kGunMs;
    --gunler;
  }
  TarihParcalari p;
  const Gun g = gundenTarih(gunler);
  p.yil = g.yil;
  p.ay = g.ay;
  p.gun = g.gun;
  p.saat = static_cast<int>(kalan / 3'600'000);
  p.dakika = static_cast<int>(kalan / 60'000 % 60);
  p.saniye = static_cast<int>(kalan / 1000 % 60);
  p.milisaniye = static_cast<int>(kalan % 1000);
  // 1970-01-01 was a Thursday.
  p.haftaninGunu = static_cast<int>(((gunler + 4) % 7 + 7) % 7) + 1;
  // Counted from 1, so January 1 is day 1 and December 31 of a leap year is 366.
  p.yilinGunu = static_cast<int>(gunler - gunSayisi(p.yil, 1, 1)) + 1;
  return p;
}

// The parts are in UTC, hence the fixed Z: 0 gives 1970-01-01T00:00:00.000Z. The year is padded to
// four characters but not cut, so later years simply take more digits.
std::string isoTarihYazi(std::int64_t ms) {
  const TarihParcalari p = tarihParcala(ms);
  char tampon[64];
  std::snprintf(tampon, sizeof tampon, "%04lld-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<long long>(p.yil),
                p.ay, p.gun, p.saat, p.dakika, p.saniye, p.milisaniye);
  return tampon;
}

}  // namespace depo::toplama
