// Expression operators whose arguments are evaluated first: arithmetic,
// comparison, strings, arrays, conversions.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "depo/deger/karsilastir.h"
#include "depo/deger/ondalik.h"
#include "depo/ifade/internal/ifade_ic.h"
#include "depo/ifade/internal/islemler.h"

namespace depo::toplama {

namespace {

// Covers both kinds of absence, a missing value (nullopt) and an explicit null. After it returns
// false the caller may dereference d.
bool yokMu(const Deger& d) noexcept { return !d || d->bosMu(); }

std::string tur(const Deger& d) { return std::string(mongoTurAdi(d)); }

// 2^63, which a double holds exactly. The largest int64, 2^63 - 1, has no double of its own, so
// range checks compare with >= against this bound.
constexpr double kIki63 = 9223372036854775808.0;

// ---------------------------------------------------------------- arithmetic

bool decimalMi(const Deger& d) noexcept { return d && d->tur() == DegerTuru::decimal128; }
bool decimalMi(const NorvelDeger& d) noexcept { return d.tur() == DegerTuru::decimal128; }
// A number of any of the four types.
bool sayisalMi(const Deger& d) noexcept { return d && (d->sayiMi() || decimalMi(d)); }

bool tamsayiMi(const NorvelDeger& d) noexcept {
  return d.tur() == DegerTuru::int32 || d.tur() == DegerTuru::int64;
}

// The caller must have checked tamsayiMi first: the int64 pointer is dereferenced without a test,
// so another type would read through a null pointer.
std::int64_t tamsayi(const NorvelDeger& d) noexcept {
  if (const auto* i = d.al<std::int32_t>()) return *i;
  return *d.al<std::int64_t>();
}

// The result of an integer operation computed exactly: int32 when both
// operands were int32 and it fits, int64 when it fits, double otherwise.
NorvelDeger tamsayiSonucu(__int128 v, bool ikisiDeInt32) {
  // The limits are compared in 128 bits, before any narrowing. For example 9223372036854775807 -
  // (-1) gives 2^63, one past the maximum, and comes back as the double 9223372036854775808.
  constexpr __int128 kEnBuyuk = std::numeric_limits<std::int64_t>::max();
  constexpr __int128 kEnKucuk = std::numeric_limits<std::int64_t>::min();
  if (v > kEnBuyuk || v < kEnKucuk) return NorvelDeger(static_cast<double>(v));
  const auto s = static_cast<std::int64_t>(v);
  // With two int32 operands tamsayiDegeri picks the width: 2147483647 - (-1) = 2147483648 no
  // longer fits and becomes int64. If either operand was int64 the result stays int64, however
  // small.
  return ikisiDeInt32 ? tamsayiDegeri(s) : NorvelDeger(s);
}

DepoHata tarihTasmasi(std::string_view islem) {
  return gecersizHata("date overflow in " + std::string(islem), 2);
}

// A number to add to a date: doubles and decimals round to the nearest
// millisecond.
Expected<std::int64_t> milisaniyeFarki(const NorvelDeger& sayi, std::string_view islem) {
  // Decimal halves go to the even neighbour, so 2.5 adds 2 ms, while llround below sends a
  // double's halves away from zero and adds 3 ms. An empty conversion result is reported as date
  // overflow.
  if (const auto* o = sayi.al<norvel::NorvelDecimal128>()) {
    auto ms = ondaliktanTamsayi(ondalikYuvarla(*o, 0, Yuvarlama::yarimCift));
    if (!ms) return tarihTasmasi(islem);
    return *ms;
  }
  if (const auto* d = sayi.al<double>()) {
    // llround has no defined result for NaN, infinity or a value outside int64, so those are
    // turned away before the call.
    if (!std::isfinite(*d) || std::fabs(*d) >= kIki63) return tarihTasmasi(islem);
    return static_cast<std::int64_t>(std::llround(*d));
  }
  return tamsayi(sayi);
}

DegerSonuc topla(Argumanlar& a, Baglam&) {
  SayiToplayici t;
  std::optional<std::int64_t> tarih;
  // With a decimal among them every number is taken as a decimal (a double
  // by its 15 leading digits) and added in order, as MongoDB's $add does.
  bool decimalVar = false;
  // Starts at decimal zero and is used when the scan below finds a decimal. That scan has to
  // finish before the first addition, because a decimal late in the list changes how the earlier
  // numbers are added.
  Ondalik decimalToplam = Ondalik::IntDen(0);
  for (const auto& v : a) {
    if (!yokMu(v) && decimalMi(v)) decimalVar = true;
  }
  for (const auto& v : a) {
    // Arguments are judged from left to right, and the first null or bad type decides: [null, "x"]
    // gives null, while ["x", null] fails with 16554.
    if (yokMu(v)) return bos();
    if (decimalVar && sayisalMi(v)) {
      decimalToplam = ondalikTopla(decimalToplam, ondalikSayidan(*v));
    } else if (v->sayiMi()) {
      t.ekle(*v);
    } else if (v->tur() == DegerTuru::tarih || v->tur() == DegerTuru::saat) {
      // Dates and timestamps share this one slot, so one of each is rejected just like two dates.
      if (tarih) return gecersizHata("only one date allowed in an $add expression", 16612);
      tarih = tarihMilisaniye(*v);
    } else {
      return gecersizHata("$add only supports numeric or date types, not " + tur(v), 16554);
    }
  }
  const NorvelDeger toplam = decimalVar ? NorvelDeger(decimalToplam) : t.sonuc();
  if (!tarih) return deger(toplam);
  // The numbers are summed before they are rounded to milliseconds. A date plus 0.4 plus 0.4
  // therefore moves by 1 ms (0.8 rounded), where rounding each number by itself would not move it.
  auto fark = milisaniyeFarki(toplam, "$add");
  if (!fark) return fark.error();
  std::int64_t ms;
  // The builtin returns true when the sum does not fit int64, which avoids undefined signed
  // overflow. The result is a date even when the argument was a timestamp.
  if (__builtin_add_overflow(*tarih, *fark, &ms)) return tarihTasmasi("$add");
  return deger(norvel::NorvelTarih{ms});
}

// Both operands must already be known to be numbers. One decimal makes the result decimal, two
// integers are subtracted exactly, and a mix with a double is done in double.
NorvelDeger sayiFarki(const NorvelDeger& x, const NorvelDeger& y) {
  if (decimalMi(x) || decimalMi(y)) return NorvelDeger(ondalikCikar(ondalikSayidan(x), ondalikSayidan(y)));
  if (tamsayiMi(x) && tamsayiMi(y)) {
    // Widening the first operand makes the whole subtraction 128-bit, so the difference of any two
    // int64 values is exact before tamsayiSonucu chooses its type.
    return tamsayiSonucu(static_cast<__int128>(tamsayi(x)) - tamsayi(y),
                         x.tur() == DegerTuru::int32 && y.tur() == DegerTuru::int32);
  }
  return NorvelDeger(*x.sayi() - *y.sayi());
}

// The kinds of the operands pick the result: two numbers give a number, two dates give
// milliseconds as int64, and a date minus a number gives a date. A number minus a date matches no
// branch and ends in error 16556.
DegerSonuc cikar(Argumanlar& a, Baglam&) {
  const Deger& x = a[0];
  const Deger& y = a[1];
  if (yokMu(x) || yokMu(y)) return bos();
  if (sayisalMi(x) && sayisalMi(y)) return deger(sayiFarki(*x, *y));
  const bool xTarih = x->tur() == DegerTuru::tarih || x->tur() == DegerTuru::saat;
  const bool yTarih = y->tur() == DegerTuru::tarih || y->tur() == DegerTuru::saat;
  if (xTarih && yTarih) {
    std::int64_t fark;
    if (__builtin_sub_overflow(*tarihMilisaniye(*x), *tarihMilisaniye(*y), &fark)) return tarihTasmasi("$subtract");
    return deger(fark);
  }
  if (xTarih && sayisalMi(y)) {
    auto fark = milisaniyeFarki(*y, "$subtract");
    if (!fark) return fark.error();
    std::int64_t ms;
    if (__builtin_sub_overflow(*tarihMilisaniye(*x), *fark, &ms)) return tarihTasmasi("$subtract");
    return deger(norvel::NorvelTarih{ms});
  }
  return gecersizHata("cant $subtract a " + tur(y) + " from a " + tur(x), 16556);
}

// Carries an exact integer product and a double product side by side, because whether the integer
// one can be used is known only after the last argument. With no arguments the result is the
// integer 1.
DegerSonuc carp(Argumanlar& a, Baglam&) {
  __int128 tam = 1;
  bool tamTasti = false;
  bool ondalikVar = false;
  bool hepsiInt32 = true;
  double carpim = 1;
  constexpr __int128 kEnBuyuk = std::numeric_limits<std::int64_t>::max();
  bool decimalVar = false;
  Ondalik decimalCarpim = Ondalik::IntDen(1);
  for (const auto& v : a) {
    if (!yokMu(v) && decimalMi(v)) decimalVar = true;
  }
  for (const auto& v : a) {
    if (yokMu(v)) return bos();
    if (decimalVar && sayisalMi(v)) {
      decimalCarpim = ondalikCarp(decimalCarpim, ondalikSayidan(*v));
      continue;
    }
    if (!v->sayiMi()) return gecersizHata("$multiply only supports numeric types, not " + tur(v), 16555);
    // Updated for integers too, since a later double or an overflow makes this product the answer.
    carpim *= *v->sayi();
    if (v->tur() == DegerTuru::ondalik) {
      ondalikVar = true;
      continue;
    }
    if (v->tur() == DegerTuru::int64) hepsiInt32 = false;
    // Once the product has left the int64 range it stays a double, and tam is no longer
    // multiplied, which keeps it from overflowing 128 bits. For 4000000000 * 4000000000 * 0 the
    // first step gives 1.6e19, so the result is the double 0, not an integer 0.
    if (!tamTasti) {
      tam *= tamsayi(*v);
      // Both factors fit 64 bits, so the 128-bit product is exact.
      if (tam > kEnBuyuk || tam < -kEnBuyuk - 1) tamTasti = true;
    }
  }
  if (decimalVar) return deger(decimalCarpim);
  // A double among the arguments or an overflow selects the double product. Otherwise tam is known
  // to fit int64, and hepsiInt32 decides whether it may shrink to int32.
  if (ondalikVar || tamTasti) return deger(carpim);
  return deger(tamsayiSonucu(tam, hepsiInt32));
}

DegerSonuc bol(Argumanlar& a, Baglam&) {
  const Deger& x = a[0];
  const Deger& y = a[1];
  if (yokMu(x) || yokMu(y)) return bos();
  if (!sayisalMi(x) || !sayisalMi(y)) {
    return gecersizHata("$divide only supports numeric types, not " + tur(x) + " and " + tur(y), 16609);
  }
  if (decimalMi(x) || decimalMi(y)) {
    // The divisor is converted once and tested for zero in decimal form before the division uses
    // it.
    const Ondalik bolen = ondalikSayidan(*y);
    if (ondalikSifirMi(bolen)) return gecersizHata("can't $divide by zero", 2);
    return deger(ondalikBol(ondalikSayidan(*x), bolen));
  }
  // Integers are divided as doubles too: 7 / 2 is 3.5 and 6 / 2 is the double 3. The comparison
  // with 0 also catches negative zero.
  if (*y->sayi() == 0) return gecersizHata("can't $divide by zero", 2);
  return deger(*x->sayi() / *y->sayi());
}

DegerSonuc kalan(Argumanlar& a, Baglam&) {
  const Deger& x = a[0];
  const Deger& y = a[1];
  if (yokMu(x) || yokMu(y)) return bos();
  if (!x->sayiMi() || !y->sayiMi()) {
    return gecersizHata("$mod only supports numeric types, not " + tur(x) + " and " + tur(y), 16611);
  }
  if (*y->sayi() == 0) return gecersizHata("can't $mod by zero", 16610);
  if (x->tur() == DegerTuru::ondalik || y->tur() == DegerTuru::ondalik) {
    // fmod gives the remainder the sign of the dividend, as the integer % below does: -5.5 mod 2
    // is -1.5 and -7 mod 3 is -1.
    return deger(std::fmod(*x->sayi(), *y->sayi()));
  }
  // Two integers are read as int64 and not through sayi(), because a double cannot hold every
  // integer above 2^53 and the remainder would be off.
  const std::int64_t bolunen = tamsayi(*x);
  const std::int64_t bolen = tamsayi(*y);
  // INT_MIN % -1 overflows in C++; its remainder is 0.
  const std::int64_t sonuc = bolen == -1 ? 0 : bolunen % bolen;
  // The remainder is smaller in magnitude than the divisor, so for two int32 operands the cast
  // loses nothing.
  if (x->tur() == DegerTuru::int32 && y->tur() == DegerTuru::int32) return deger(static_cast<std::int32_t>(sonuc));
  return deger(sonuc);
}

DegerSonuc mutlak(Argumanlar& a, Baglam&) {
  const Deger& x = a[0];
  if (yokMu(x)) return bos();
  switch (x->tur()) {
    case DegerTuru::int32: {
      // Widened before the sign is flipped: the absolute value of -2147483648 is 2147483648, which
      // does not fit int32 and comes back as int64.
      const std::int64_t v = *x->al<std::int32_t>();
      return deger(tamsayiDegeri(v < 0 ? -v : v));
    }
    case DegerTuru::int64: {
      const std::int64_t v = *x->al<std::int64_t>();
      // -2^63 has no positive counterpart in int64 and negating it would be undefined, so it is an
      // error instead of widening as int32 does.
      if (v == std::numeric_limits<std::int64_t>::min()) return gecersizHata("can't take $abs of long long min", 28680);
      return deger(v < 0 ? -v : v);
    }
    case DegerTuru::ondalik: return deger(std::fabs(*x->al<double>()));
    case DegerTuru::decimal128: return deger(ondalikMutlak(*x->al<Ondalik>()));
    default: return gecersizHata("$abs only supports numeric types, not " + tur(x), 28765);
  }
}

// One body serves $floor (Taban true) and $ceil (Taban false). Integers are returned unchanged
// with their type; -2.5 becomes -3 or -2 and remains a double.
template <bool Taban>
DegerSonuc tabanTavan(Argumanlar& a, Baglam&) {
  const Deger& x = a[0];
  if (yokMu(x)) return bos();
  if (tamsayiMi(*x)) return deger(*x);
  if (const auto* d = x->al<double>()) return deger(Taban ? std::floor(*d) : std::ceil(*d));
  if (const auto* o = x->al<Ondalik>()) {
    return deger(ondalikYuvarla(*o, 0, Taban ? Yuvarlama::asagi : Yuvarlama::yukari));
  }
  return gecersizHata(std::string(Taban ? "$floor" : "$ceil") + " only supports numeric types, not " + tur(x), 28765);
}

// Rounds an integer at 10^basamak (basamak > 0), halves to even.
__int128 tamsayiYuvarla(__int128 v, int basamak) {
  // The callers' place limit keeps basamak at 19 or less, and 10^19 fits easily in 128 bits.
  __int128 us = 1;
  for (int i = 0; i < basamak; ++i) us *= 10;
  // Division truncates toward zero, so quotient and remainder carry the sign of v, and rounding up
  // in magnitude means stepping away from zero. At one digit -25 gives quotient -2 and remainder
  // -5, an exact half on an even quotient, so -20; -35 gives -3, odd, so -40.
  __int128 bolum = v / us;
  const __int128 artik = v % us;
  const __int128 artikMutlak = artik < 0 ? -artik : artik;
  if (artikMutlak * 2 > us || (artikMutlak * 2 == us && bolum % 2 != 0)) bolum += v < 0 ? -1 : 1;
  return bolum * us;
}

// Rounds the exact binary value of a double to `yer` decimal places, halves
// to even. printf is exact and rounds to nearest-even, which serves places
// >= 0; for places left of the point the integer digits are rounded as text.
double ondalikYuvarla(double x, int yer) {
  if (!std::isfinite(x) || x == 0) return x;
  // The longest text is a sign, 309 integer digits, a point, 99 places and the terminator, 411
  // bytes in all. Raising the limit on places in yuvarla means checking this size again.
  char tampon[512];
  if (yer >= 0) {
    // Because the stored binary value is what counts, 2.675 at two places gives 2.67: the nearest
    // double lies slightly below 2.675.
    std::snprintf(tampon, sizeof tampon, "%.*f", yer, x);
    return std::strtod(tampon, nullptr);
  }
  const int k = -yer;
  const double tamKisim = std::trunc(x);
  // Remembers that a fraction was cut off, because it breaks ties further down: at place -2
  // exactly 50 is a half, while 50.5 is more than a half.
  const bool kesirVar = x != tamKisim;
  std::snprintf(tampon, sizeof tampon, "%.0f", std::fabs(tamKisim));
  std::string rakamlar(tampon);
  const bool negatif = x < 0;
  const auto n = static_cast<int>(rakamlar.size());
  std::string bas;
  // With fewer than k integer digits the value is below a tenth of 10^k, well under half, so it
  // rounds to a zero that keeps its sign.
  if (n < k) {
    return negatif ? -0.0 : 0.0;
  }
  bas = rakamlar.substr(0, static_cast<std::size_t>(n - k));
  const std::string kuyruk = rakamlar.substr(static_cast<std::size_t>(n - k));
  const std::string yarim = "5" + std::string(static_cast<std::size_t>(k - 1), '0');
  // Both texts have exactly k digits, so comparing them as text orders them as numbers. For 150 at
  // place -2 the tail "50" equals the half "50".
  const int fark = kuyruk.compare(yarim);
  bool yukari = fark > 0;
  if (fark == 0) {
    // On a tie the last kept digit decides: 150 has head "1", odd, and goes to 200; 250 has "2"
    // and stays at 200. An empty head counts as 0, so 50 goes to 0 while 50.5 goes to 100 through
    // kesirVar.
    const int sonRakam = bas.empty() ? 0 : bas.back() - '0';
    yukari = kesirVar || sonRakam % 2 != 0;
  }
  if (yukari) {
    // Adds one to the head by hand, turning trailing nines into zeros. At place -1, 1996 has head
    // "199", which becomes "200" and yields 2000.
    int i = static_cast<int>(bas.size()) - 1;
    while (i >= 0 && bas[static_cast<std::size_t>(i)] == '9') bas[static_cast<std::size_t>(i--)] = '0';
    // The head was empty or all nines, so the carry needs a new leading digit: 9996 at place -1
    // goes from "999" to "1000" and yields 10000.
    if (i < 0) {
      bas.insert(bas.begin(), '1');
    } else {
      ++bas[static_cast<std::size_t>(i)];
    }
  }
  if (bas.empty()) return negatif ? -0.0 : 0.0;
  const double sonuc = std::strtod((bas + std::string(static_cast<std::size_t>(k), '0')).c_str(), nullptr);
  return negatif ? -sonuc : sonuc;
}

// Truncates the exact binary value of a double toward zero at `yer` decimal
// places: printed exactly (every double has a finite decimal expansion of at
// most 1074 fractional digits), cut, and read back.
double ondalikKes(double x, int yer) {
  if (!std::isfinite(x) || x == 0) return x;
  // Room for a sign, 309 integer digits, the point, 1074 fractional digits and the terminator,
  // 1386 bytes. A shorter buffer would drop digits that the cut relies on.
  std::vector<char> tampon(1500);
  std::snprintf(tampon.data(), tampon.size(), "%.1074f", x);
  std::string s(tampon.data());
  const std::size_t nokta = s.find('.');
  if (yer >= 0) {
    // Keeps the point and yer digits after it. For 0.29 at two places the result is 0.28, since
    // the stored double is slightly less than 0.29. At place 0 the text ends in the point, which
    // strtod accepts.
    s.resize(std::min(s.size(), nokta + 1 + static_cast<std::size_t>(yer)));
  } else {
    s.resize(nokta);
    // The minus sign must not count as a digit: -45 at place -2 has two digits, all of them cut,
    // and gives -0.0.
    const std::size_t bas = s[0] == '-' ? 1 : 0;
    const auto k = static_cast<std::size_t>(-yer);
    if (s.size() - bas <= k) return x < 0 ? -0.0 : 0.0;
    // The cut digits become zeros and are not removed, which keeps the magnitude: 1234 at place -2
    // reads back as 1200.
    for (std::size_t i = s.size() - k; i < s.size(); ++i) s[i] = '0';
  }
  const double sonuc = std::strtod(s.c_str(), nullptr);
  return sonuc == 0 ? (x < 0 ? -0.0 : 0.0) : sonuc;
}

// $round (halves to even) and $trunc (toward zero): a number and an optional
// place between -20 and 100; a decimal is brought to that exponent.
template <bool Kes>
DegerSonuc yuvarla(Argumanlar& a, Baglam&) {
  const char* ad = Kes ? "$trunc" : "$round";
  const Deger& x = a[0];
  if (yokMu(x)) return bos();
  int yer = 0;
  if (a.size() > 1) {
    const Deger& y = a[1];
    // A null place makes the whole result null. The place is examined before the type of x, so a
    // bad place is the error reported even when x is not a number.
    if (yokMu(y)) return bos();
    std::optional<double> n = y->sayi();
    if (decimalMi(y)) {
      const Ondalik& o = *y->al<Ondalik>();
      const auto t = ondaliktanTamsayi(o);
      // Integral when its floor and its ceiling agree.
      if (t && ondalikYuvarla(o, 0, Yuvarlama::asagi) == ondalikYuvarla(o, 0, Yuvarlama::yukari)) {
        // A decimal place joins the common check below as a double, once it is known to be
        // integral. Without an integral value from here, n is left as sayi() gave it.
        n = static_cast<double>(*t);
      }
    }
    // Both limits are excluded, so places run from -19 to 99, which the power loops and text
    // buffers depend on. NaN fails the comparison with its own trunc, and infinity fails the range
    // test.
    if (!n || *n != std::trunc(*n) || *n <= -20 || *n >= 100) {
      return gecersizHata(std::string(ad) + " requires \"place\" argument to be an integer between -20 and 100, but got " +
                              degerYazi(y),
                          51083);
    }
    yer = static_cast<int>(*n);
  }
  if (!sayisalMi(x)) return gecersizHata(std::string(ad) + " only supports numeric types, not " + tur(x), 51081);
  if (const auto* o = x->al<Ondalik>()) {
    return deger(ondalikYuvarla(*o, yer, Kes ? Yuvarlama::sifiraDogru : Yuvarlama::yarimCift));
  }
  if (const auto* d = x->al<double>()) return deger(Kes ? ondalikKes(*d, yer) : ondalikYuvarla(*d, yer));
  // An integer has no fractional digits to drop, so it keeps both value and type.
  if (yer >= 0) return deger(*x);
  if (Kes) {
    __int128 us = 1;
    for (int i = 0; i < -yer; ++i) us *= 10;
    const __int128 v = tamsayi(*x);
    // Division toward zero does the cutting: -1299 at place -2 is -12 * 100 = -1200.
    return deger(tamsayiSonucu(v / us * us, x->tur() == DegerTuru::int32));
  }
  // Rounding up can outgrow the input type: int32 2147483647 at place -1 becomes 2147483650, an
  // int64, and the largest int64 at place -1 becomes a double.
  return deger(tamsayiSonucu(tamsayiYuvarla(tamsayi(*x), -yer), x->tur() == DegerTuru::int32));
}

// ---------------------------------------------------------------- strings

Expected<std::string> metneCevir(const Deger& d, std::string_view islem) {
  // Null and missing turn into empty text here, so $toLower, $toUpper and $substrCP return text
  // for them, where $concat returns null.
  if (yokMu(d)) return std::string();
  switch (d->tur()) {
    case DegerTuru::metin: return *d->metin();
    case DegerTuru::int32: return std::to_string(*d->al<std::int32_t>());
    case DegerTuru::int64: return std::to_string(*d->al<std::int64_t>());
    case DegerTuru::ondalik: return ondalikYazi(*d->al<double>());
    case DegerTuru::decimal128: return d->al<norvel::NorvelDecimal128>()->Metin();
    case DegerTuru::tarih:
    case DegerTuru::saat: return isoTarihYazi(*tarihMilisaniye(*d));
    default:
      return gecersizHata("can't convert from BSON type " + tur(d) + " to String", 16007);
  }
}

DegerSonuc birlestir(Argumanlar& a, Baglam& b) {
  std::string s;
  for (const auto& v : a) {
    if (yokMu(v)) return bos();
    if (v->metin() == nullptr) return gecersizHata("$concat only supports strings, not " + tur(v), 16702);
    s += *v->metin();
  }
  // Charges the length in bytes, not characters, against the evaluation's budget, which nested and
  // repeated expressions share through b.
  if (!b.harca(static_cast<std::int64_t>(s.size()))) return butceHatasi();
  return deger(std::move(s));
}

// Only ASCII letters change case, as in MongoDB.
template <bool Kucuk>
DegerSonuc harfDegistir(Argumanlar& a, Baglam&) {
  auto s = metneCevir(a[0], Kucuk ? "$toLower" : "$toUpper");
  if (!s) return s.error();
  // Every byte of a multi-byte UTF-8 character is 0x80 or above and matches neither range, so such
  // characters pass through unchanged.
  for (char& c : *s) {
    if (Kucuk && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!Kucuk && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return deger(std::move(*s));
}

// UTF-8 continuation bytes have the form 10xxxxxx. Any other byte starts a code point, which is
// how the two functions below count.
bool devamBaytiMi(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t kodNoktasiSayisi(std::string_view s) noexcept {
  std::size_t n = 0;
  for (char c : s) n += devamBaytiMi(c) ? 0 : 1;
  return n;
}

// The byte offset where code point `kn` begins (or the end).
std::size_t kodNoktasiKonumu(std::string_view s, std::size_t kn) noexcept {
  // Steps over one lead byte and its continuation bytes per code point. In "aéb" (bytes 61 C3 A9
  // 62) kn = 2 stops at offset 3; a kn beyond the text stops at its size.
  std::size_t i = 0;
  while (i < s.size() && kn > 0) {
    ++i;
    while (i < s.size() && devamBaytiMi(s[i])) ++i;
    --kn;
  }
  return i;
}

// True for a whole number within int32, whatever its numeric type: 3.0 passes, 3.5 and NaN do not.
// Callers rely on it before casting the double to an integer, which is undefined out of range.
bool int32Temsil(const NorvelDeger& d) noexcept {
  const auto n = d.sayi();
  return n && *n == std::trunc(*n) && *n >= -2147483648.0 && *n <= 2147483647.0;
}

DegerSonuc altMetin(Argumanlar& a, Baglam&) {
  auto s = metneCevir(a[0], "$substrCP");
  if (!s) return s.error();
  const Deger& bas = a[1];
  const Deger& uzunluk = a[2];
  // Unlike the text, a null or missing index or length is an error and does not make the result
  // empty or null.
  if (!bas || !bas->sayiMi()) {
    return gecersizHata("$substrCP: starting index must be a numeric type (is BSON type " + tur(bas) + ")", 34450);
  }
  if (!int32Temsil(*bas)) {
    return gecersizHata("$substrCP: starting index cannot be represented as a 32-bit integral value", 34451);
  }
  if (!uzunluk || !uzunluk->sayiMi()) {
    return gecersizHata("$substrCP: length must be a numeric type (is BSON type " + tur(uzunluk) + ")", 34452);
  }
  if (!int32Temsil(*uzunluk)) {
    return gecersizHata("$substrCP: length cannot be represented as a 32-bit integral value", 34453);
  }
  const double b0 = *bas->sayi();
  const double u0 = *uzunluk->sayi();
  // Negative values must be stopped before the casts to size_t below. The length is tested first,
  // so two negative arguments report 34454.
  if (u0 < 0) return gecersizHata("$substrCP: length must be a nonnegative integer.", 34454);
  if (b0 < 0) return gecersizHata("$substrCP: the starting index must be nonnegative integer.", 34455);
  const std::size_t ilk = kodNoktasiKonumu(*s, static_cast<std::size_t>(b0));
  // The second walk starts at ilk, so its offset is relative and is added back. For "aéb" from 1
  // with length 1, ilk is 1, the walk covers 2 bytes, and bytes 1 to 3 give "é".
  const std::size_t son = ilk + kodNoktasiKonumu(std::string_view(*s).substr(ilk), static_cast<std::size_t>(u0));
  return deger(s->substr(ilk, son - ilk));
}

DegerSonuc metinUzunlugu(Argumanlar& a, Baglam&) {
  const Deger& x = a[0];
  // Null and missing are errors here too, not null results.
  if (!x || x->metin() == nullptr) return gecersizHata("$strLenCP requires a string argument, found: " + tur(x), 34471);
  return deger(static_cast<std::int32_t>(kodNoktasiSayisi(*x->metin())));
}

DegerSonuc bolumle(Argumanlar& a, Baglam& b) {
  const Deger& x = a[0];
  const Deger& ayrac = a[1];
  if (yokMu(x) || yokMu(ayrac)) return bos();
  if (x->metin() == nullptr) {
    return gecersizHata("$split requires an expression that evaluates to a string as a first argument, found: " +
                            tur(x),
                        40085);
  }
  if (ayrac->metin() == nullptr) {
    return gecersizHata("$split requires an expression that evaluates to a string as a second argument, found: " +
                            tur(ayrac),
                        40086);
  }
  const std::string& s = *x->metin();
  const std::string& ay = *ayrac->metin();
  // An empty separator would match at bas every time, and the loop below would never move forward.
  if (ay.empty()) return gecersizHata("$split requires a non-empty separator", 40087);
  NorvelListe parcalar;
  std::size_t bas = 0;
  // N separators give N + 1 pieces, empty ones included: "a,b," split at "," gives "a", "b" and
  // "". Text without the separator comes back as a single piece.
  while (true) {
    const std::size_t i = s.find(ay, bas);
    parcalar.emplace_back(s.substr(bas, i == std::string::npos ? std::string::npos : i - bas));
    if (!b.harca(kDonguAdimMaliyeti)) return butceHatasi();
    if (i == std::string::npos) break;
    bas = i + ay.size();
  }
  return deger(std::move(parcalar));
}

// ---------------------------------------------------------------- arrays

DegerSonuc boyut(Argumanlar& a, Baglam&) {
  const Deger& x = a[0];
  if (!x || x->liste() == nullptr) {
    return gecersizHata("The argument to $size must be an array. Type of argument: " + tur(x), 17124);
  }
  return deger(tamsayiDegeri(static_cast<std::int64_t>(x->liste()->size())));
}

// The elements of a $range are counted at the 16 bytes MongoDB counts per
// value, so the same ranges pass and fail as there.
constexpr std::int64_t kAralikOgeBoyu = 16;
// 64 MiB at 16 bytes each allows 4194304 elements; exactly that many still pass.
constexpr std::int64_t kAralikBellekSiniri = 64 * 1024 * 1024;

DegerSonuc aralik(Argumanlar& a, Baglam&) {
  struct Sinir {
    const char* ad;
    int turKodu, int32Kodu;
  };
  // Indexed by argument position, as is n below, so the limit of three arguments in the operator
  // table also bounds both arrays. The step stays 1 when it is left out.
  const Sinir kSinirlar[] = {{"starting", 34443, 34444}, {"ending", 34445, 34446}, {"step", 34447, 34448}};
  std::int64_t n[3] = {0, 0, 1};
  for (std::size_t i = 0; i < a.size(); ++i) {
    const Deger& x = a[i];
    const Sinir& s = kSinirlar[i];
    if (!x || !x->sayiMi()) {
      return gecersizHata(std::string("$range requires a numeric ") + s.ad + " value, found value of type: " + tur(x),
                          s.turKodu);
    }
    if (!int32Temsil(*x)) {
      return gecersizHata(std::string("$range requires a") + (i == 1 ? "n " : " ") + s.ad +
                              " value that can be represented as a 32-bit integer, found value: " + degerYazi(x),
                          s.int32Kodu);
    }
    n[i] = static_cast<std::int64_t>(*x->sayi());
  }
  // The count rounds up, so a partial last step still yields its element: 0 to 10 by 3 gives (10 +
  // 3 - 1) / 3 = 4 elements, 0 3 6 9. Going down, 10 to 0 by -3 also gives 4: 10 7 4 1. A step
  // pointing away from the end gives an empty array.
  const std::int64_t bas = n[0], son = n[1], adim = n[2];
  if (adim == 0) return gecersizHata("$range requires a non-zero step value", 34449);
  // Elements counted before any is made: a range can ask for billions.
  const std::int64_t adet = (adim > 0 ? (son > bas ? (son - bas + adim - 1) / adim : 0)
                                      : (son < bas ? (bas - son - adim - 1) / -adim : 0));
  if (adet * kAralikOgeBoyu > kAralikBellekSiniri) {
    return gecersizHata("$range would use too much memory (" + std::to_string(adet * kAralikOgeBoyu) +
                            " bytes) and cannot spill to disk. Memory limit: " +
                            std::to_string(kAralikBellekSiniri) + " bytes",
                        5029600);
  }
  NorvelListe l;
  l.reserve(static_cast<std::size_t>(adet));
  // Runs on the count, with v in 64 bits: each stored v lies between the two int32 bounds, but the
  // step after the last one may leave that range.
  for (std::int64_t i = 0, v = bas; i < adet; ++i, v += adim) l.emplace_back(static_cast<std::int32_t>(v));
  return deger(NorvelDeger(std::move(l)));
}

DegerSonuc dizidekiOge(Argumanlar& a, Baglam&) {
  const Deger& x = a[0];
  const Deger& i = a[1];
  if (yokMu(x) || yokMu(i)) return bos();
  if (x->liste() == nullptr) {
    return gecersizHata("$arrayElemAt's first argument must be an array, but is " + tur(x), 28689);
  }
  if (!i->sayiMi()) return gecersizHata("$arrayElemAt's second argument must be a numeric value, but is " + tur(i), 28690);
  if (!int32Temsil(*i)) {
    return gecersizHata("$arrayElemAt's second argument must be representable as a 32-bit integer: " + degerYazi(i),
                        28691);
  }
  const auto& liste = *x->liste();
  auto n = static_cast<std::int64_t>(*i->sayi());
  const auto boy = static_cast<std::int64_t>(liste.size());
  // Negative indexes count from the end: with 3 elements, -1 becomes 2. -4 becomes -1, still out
  // of range, and gives missing and not null.
  if (n < 0) n += boy;
  if (n < 0 || n >= boy) return eksik();
  return deger(liste[static_cast<std::size_t>(n)]);
}

DegerSonuc icinde(Argumanlar& a, Baglam&) {
  const Deger& dizi = a[1];
  if (!dizi || dizi->liste() == nullptr) {
    return gecersizHata("$in requires an array as a second argument, found: " + tur(dizi), 40081);
  }
  // The searched value may itself be missing; nullVarsay supplies something to compare, so a null
  // or missing value is searched for and does not turn the result into null.
  const NorvelDeger& aranan = nullVarsay(a[0]);
  for (const auto& e : *dizi->liste()) {
    if (karsilastir(aranan, e) == 0) return deger(true);
  }
  return deger(false);
}

template <bool Ilk>
DegerSonuc ucOge(Argumanlar& a, Baglam&) {
  const Deger& x = a[0];
  if (yokMu(x)) return bos();
  if (x->liste() == nullptr) {
    return gecersizHata(std::string(Ilk ? "$first" : "$last") + "'s argument must be an array, but is " + tur(x),
                        28689);
  }
  const auto& l = *x->liste();
  // front() and back() are undefined on an empty array, so it gives missing, as an out-of-range
  // $arrayElemAt does.
  if (l.empty()) return eksik();
  return deger(Ilk ? l.front() : l.back());
}

DegerSonuc diziMi(Argumanlar& a, Baglam&) { return deger(a[0] && a[0]->liste() != nullptr); }

DegerSonuc dizileriBirlestir(Argumanlar& a, Baglam& b) {
  NorvelListe sonuc;
  for (auto& v : a) {
    if (yokMu(v)) return bos();
    auto* l = v->liste();
    if (l == nullptr) return gecersizHata("$concatArrays only supports arrays, not " + tur(v), 28664);
    // The whole array is charged before its elements are added, so a result over budget stops
    // before this array is appended.
    if (!b.harca(kDonguAdimMaliyeti * static_cast<std::int64_t>(l->size()))) return butceHatasi();
    for (auto& e : *l) sonuc.push_back(std::move(e));
  }
  return deger(std::move(sonuc));
}

DegerSonuc nesneleriBirlestir(Argumanlar& a, Baglam&) {
  NorvelMap sonuc;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto& v = a[i];
    // Null and missing inputs are skipped instead of making the result null, so with nothing else
    // the result is an empty document.
    if (yokMu(v)) continue;
    auto* m = v->map();
    if (m == nullptr) {
      return gecersizHata("$mergeObjects requires object inputs, but input " + degerYazi(v) + " is of type " + tur(v),
                          40400);
    }
    // Arguments are applied from left to right, so for a key that several of them share the last
    // one's value is set last.
    for (auto& [k, e] : *m) sonuc.ayarla(k, std::move(e));
  }
  return deger(std::move(sonuc));
}

// ---------------------------------------------------------------- $sum $avg $min $max

// One array argument: its elements; several arguments: the arguments
// themselves (an array among them is then a non-number).
const NorvelListe* ogeler(Argumanlar& a, NorvelListe& yedek) {
  // The returned pointer refers either into a[0] or to the caller's yedek, so both must outlive
  // its use. Missing arguments are left out of yedek, while nulls go in.
  if (a.size() == 1 && a[0] && a[0]->liste() != nullptr) return a[0]->liste();
  for (auto& v : a) {
    if (v) yedek.push_back(std::move(*v));
  }
  return &yedek;
}

DegerSonuc toplamIfadesi(Argumanlar& a, Baglam&) {
  NorvelListe yedek;
  SayiToplayici t;
  for (const auto& e : *ogeler(a, yedek)) t.ekle(e);
  return deger(t.sonuc());
}

DegerSonuc ortalamaIfadesi(Argumanlar& a, Baglam&) {
  NorvelListe yedek;
  SayiToplayici t;
  for (const auto& e : *ogeler(a, yedek)) t.ekle(e);
  // With nothing counted there is no average to take, so an empty array gives null, while $sum
  // still returns its collector's result.
  if (t.adet() == 0) return bos();
  return deger(t.ortalama());
}

template <bool EnKucuk>
DegerSonuc ucDegerIfadesi(Argumanlar& a, Baglam&) {
  NorvelListe yedek;
  // Points into the list that ogeler returned, which lives until the function ends; the chosen
  // element is handed to deger before that.
  const NorvelDeger* secilen = nullptr;
  for (const auto& e : *ogeler(a, yedek)) {
    if (e.bosMu()) continue;
    if (secilen == nullptr) {
      secilen = &e;
      continue;
    }
    const int r = karsilastir(e, *secilen);
    // The comparison is strict, so among elements that compare equal the first one is kept, with
    // its own numeric type.
    if (EnKucuk ? r < 0 : r > 0) secilen = &e;
  }
  if (secilen == nullptr) return bos();
  return deger(*secilen);
}

// The target type is a template argument, so each $to operator gets a plain function pointer of
// the signature the table stores.
template <const char* Hedef>
DegerSonuc donusturIslem(Argumanlar& a, Baglam&) {
  return donustur(a[0], Hedef);
}

// Named arrays are needed because a string literal cannot be a template argument, while an array
// with static storage can.
constexpr char kHedefString[] = "string";
constexpr char kHedefInt[] = "int";
constexpr char kHedefLong[] = "long";
constexpr char kHedefDouble[] = "double";
constexpr char kHedefDecimal[] = "decimal";
constexpr char kHedefDate[] = "date";
constexpr char kHedefBool[] = "bool";
constexpr char kHedefObjectId[] = "objectId";

}  // namespace

// Each entry holds the function, its least and its greatest argument count, with -1 for no upper
// limit. The functions index a[0], a[1] and so on without checking the size, so the minimum must
// cover each index read unconditionally.
void genelIslemleriEkle(IslemTablosu& t) {
  t["$add"] = {&topla, 0, -1};
  t["$subtract"] = {&cikar, 2, 2};
  t["$multiply"] = {&carp, 0, -1};
  t["$divide"] = {&bol, 2, 2};
  t["$mod"] = {&kalan, 2, 2};
  t["$abs"] = {&mutlak, 1, 1};
  t["$floor"] = {&tabanTavan<true>, 1, 1};
  t["$ceil"] = {&tabanTavan<false>, 1, 1};
  t["$round"] = {&yuvarla<false>, 1, 2};
  t["$trunc"] = {&yuvarla<true>, 1, 2};

  // The comparisons take the optional values as they are, so null and missing take part in the
  // ordering and the result is a bool, not null.
  t["$eq"] = {[](Argumanlar& a, Baglam&) { return deger(degerKarsilastir(a[0], a[1]) == 0); }, 2, 2};
  t["$ne"] = {[](Argumanlar& a, Baglam&) { return deger(degerKarsilastir(a[0], a[1]) != 0); }, 2, 2};
  t["$gt"] = {[](Argumanlar& a, Baglam&) { return deger(degerKarsilastir(a[0], a[1]) > 0); }, 2, 2};
  t["$gte"] = {[](Argumanlar& a, Baglam&) { return deger(degerKarsilastir(a[0], a[1]) >= 0); }, 2, 2};
  t["$lt"] = {[](Argumanlar& a, Baglam&) { return deger(degerKarsilastir(a[0], a[1]) < 0); }, 2, 2};
  t["$lte"] = {[](Argumanlar& a, Baglam&) { return deger(degerKarsilastir(a[0], a[1]) <= 0); }, 2, 2};
  t["$cmp"] = {[](Argumanlar& a, Baglam&) {
                 const int r = degerKarsilastir(a[0], a[1]);
                 // Only the sign of the comparison is relied on, so it is reduced to exactly -1, 0
                 // or 1.
                 return deger(static_cast<std::int32_t>(r < 0 ? -1 : (r > 0 ? 1 : 0)));
               },
               2, 2};
  // Follows dogruMu, so null, missing and 0 give true, while an empty string or an empty array
  // gives false.
  t["$not"] = {[](Argumanlar& a, Baglam&) { return deger(!dogruMu(a[0])); }, 1, 1};

  t["$concat"] = {&birlestir, 0, -1};
  t["$toLower"] = {&harfDegistir<true>, 1, 1};
  t["$toUpper"] = {&harfDegistir<false>, 1, 1};
  t["$substrCP"] = {&altMetin, 3, 3};
  t["$strLenCP"] = {&metinUzunlugu, 1, 1};
  t["$split"] = {&bolumle, 2, 2};

  t["$size"] = {&boyut, 1, 1};
  t["$range"] = {&aralik, 2, 3};
  t["$arrayElemAt"] = {&dizidekiOge, 2, 2};
  t["$in"] = {&icinde, 2, 2};
  t["$first"] = {&ucOge<true>, 1, 1};
  t["$last"] = {&ucOge<false>, 1, 1};
  t["$isArray"] = {&diziMi, 1, 1};
  t["$concatArrays"] = {&dizileriBirlestir, 0, -1};
  t["$mergeObjects"] = {&nesneleriBirlestir, 0, -1};

  t["$sum"] = {&toplamIfadesi, 0, -1};
  t["$avg"] = {&ortalamaIfadesi, 0, -1};
  t["$min"] = {&ucDegerIfadesi<true>, 0, -1};
  t["$max"] = {&ucDegerIfadesi<false>, 0, -1};

  t["$toString"] = {&donusturIslem<kHedefString>, 1, 1};
  t["$toInt"] = {&donusturIslem<kHedefInt>, 1, 1};
  t["$toLong"] = {&donusturIslem<kHedefLong>, 1, 1};
  t["$toDouble"] = {&donusturIslem<kHedefDouble>, 1, 1};
  t["$toDecimal"] = {&donusturIslem<kHedefDecimal>, 1, 1};
  t["$toDate"] = {&donusturIslem<kHedefDate>, 1, 1};
  t["$toBool"] = {&donusturIslem<kHedefBool>, 1, 1};
  t["$toObjectId"] = {&donusturIslem<kHedefObjectId>, 1, 1};
  // The argument is passed on as an optional, so a missing value also gets a type name and is not
  // an error.
  t["$type"] = {[](Argumanlar& a, Baglam&) { return deger(NorvelDeger(mongoTurAdi(a[0]))); }, 1, 1};
}

}  // namespace depo::toplama
