// Text form and conversions of decimal128 values (IEEE 754-2008, binary
// integer decimal encoding, as BSON carries them).

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "norvel_map/norvel_map.h"

namespace norvel {

namespace {

using U128 = unsigned __int128;

constexpr int kSapma = 6176;  // exponent bias
constexpr std::uint64_t kNaNUst = 0x7C00000000000000ULL;
constexpr std::uint64_t kSonsuzUst = 0x7800000000000000ULL;
constexpr std::uint64_t kIsaret = 0x8000000000000000ULL;

constexpr U128 onUzeri(int n) {
  U128 v = 1;
  for (int i = 0; i < n; ++i) v *= 10;
  return v;
}
constexpr U128 kEnBuyukKatsayi = onUzeri(34) - 1;

int basamakSayisi(U128 v) {
  int n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

std::string katsayiMetni(U128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v > 0) {
    s.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return std::string(s.rbegin(), s.rend());
}

NorvelDecimal128 kodla(bool negatif, int us, U128 katsayi) {
  const U128 kombin = (static_cast<U128>(static_cast<std::uint64_t>(us + kSapma)) << 113) | katsayi;
  NorvelDecimal128 d;
  d.dusuk = static_cast<std::uint64_t>(kombin);
  d.yuksek = static_cast<std::uint64_t>(kombin >> 64) | (negatif ? kIsaret : 0);
  return d;
}

// Divides by 10^n rounding half to even; `kesin` turns false when a non-zero
// digit was dropped.
U128 bolYuvarla(U128 v, int n, bool& kesin) {
  if (n <= 0) return v;
  if (n > 38) {
    if (v != 0) kesin = false;
    return 0;
  }
  const U128 bolen = onUzeri(n);
  U128 bolum = v / bolen;
  const U128 kalan = v % bolen;
  if (kalan != 0) kesin = false;
  const U128 yarim = bolen / 2;
  if (kalan > yarim || (kalan == yarim && (bolum & 1) != 0)) ++bolum;
  return bolum;
}

bool esitHarf(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

}  // namespace

NorvelDecimal128 NorvelDecimal128::NaN() { return NorvelDecimal128{0, kNaNUst}; }

NorvelDecimal128 NorvelDecimal128::Sonsuz(bool negatif) {
  return NorvelDecimal128{0, kSonsuzUst | (negatif ? kIsaret : 0)};
}

bool NorvelDecimal128::NaNMi() const noexcept { return (yuksek & kNaNUst) == kNaNUst; }

bool NorvelDecimal128::SonsuzMu() const noexcept {
  return (yuksek & 0x7E00000000000000ULL) == kSonsuzUst;
}

std::optional<NorvelDecimal128::Parcalar> NorvelDecimal128::Ayristir() const noexcept {
  if (NaNMi() || SonsuzMu()) return std::nullopt;
  Parcalar p;
  p.negatif = NegatifMi();
  const U128 tum = (static_cast<U128>(yuksek & ~kIsaret) << 64) | dusuk;
  if (((yuksek >> 61) & 3) == 3) {
    // The long-exponent form: its coefficient would exceed 34 digits, so it
    // is non-canonical and reads as zero.
    p.us = static_cast<int>((yuksek >> 47) & 0x3FFF) - kSapma;
    p.katsayi = 0;
  } else {
    p.us = static_cast<int>((yuksek >> 49) & 0x3FFF) - kSapma;
    p.katsayi = tum & ((static_cast<U128>(1) << 113) - 1);
    if (p.katsayi > kEnBuyukKatsayi) p.katsayi = 0;
  }
  return p;
}

NorvelDecimal128 NorvelDecimal128::Kur(bool negatif, int us, U128 katsayi) {
  bool kesin = true;
  return kurIc(negatif, us, katsayi, kesin);
}

// Kur, telling through `kesin` whether the value was kept exactly (false when
// a non-zero digit was dropped or the value became an infinity).
NorvelDecimal128 NorvelDecimal128::kurIc(bool negatif, int us, U128 katsayi, bool& kesin) {
  // Too many digits: drop the extra ones with rounding.
  int fazla = basamakSayisi(katsayi) - kBasamak;
  if (fazla > 0) {
    katsayi = bolYuvarla(katsayi, fazla, kesin);
    us += fazla;
    if (katsayi > kEnBuyukKatsayi) {  // rounding carried into a 35th digit
      katsayi /= 10;
      us += 1;
    }
  }
  // Exponent below the range: drop digits (rounding) until it fits.
  if (us < kEnKucukUs) {
    katsayi = bolYuvarla(katsayi, kEnKucukUs - us, kesin);
    us = kEnKucukUs;
  }
  // Exponent above the range: pad the coefficient with zeros while it has room.
  while (us > kEnBuyukUs) {
    if (katsayi == 0) {
      us = kEnBuyukUs;
      break;
    }
    if (katsayi * 10 > kEnBuyukKatsayi) {
      kesin = false;
      return Sonsuz(negatif);
    }
    katsayi *= 10;
    --us;
  }
  return kodla(negatif, us, katsayi);
}

std::string NorvelDecimal128::Metin() const {
  if (NaNMi()) return "NaN";
  if (SonsuzMu()) return NegatifMi() ? "-Infinity" : "Infinity";
  const Parcalar p = *Ayristir();
  std::string s;
  if (p.negatif) s.push_back('-');
  const std::string rakam = katsayiMetni(p.katsayi);
  const int n = static_cast<int>(rakam.size());
  const int duzeltilmis = p.us + (n - 1);
  if (p.us <= 0 && duzeltilmis >= -6) {
    if (p.us == 0) {
      s += rakam;
    } else if (n + p.us > 0) {
      s.append(rakam, 0, static_cast<std::size_t>(n + p.us));
      s.push_back('.');
      s.append(rakam, static_cast<std::size_t>(n + p.us), std::string::npos);
    } else {
      s += "0.";
      s.append(static_cast<std::size_t>(-(n + p.us)), '0');
      s += rakam;
    }
  } else {
    s.push_back(rakam[0]);
    if (n > 1) {
      s.push_back('.');
      s.append(rakam, 1, std::string::npos);
    }
    s.push_back('E');
    if (duzeltilmis >= 0) s.push_back('+');
    s += std::to_string(duzeltilmis);
  }
  return s;
}

std::optional<NorvelDecimal128> NorvelDecimal128::MetinOku(std::string_view metin) {
  return oku(metin, false);
}

std::optional<NorvelDecimal128> NorvelDecimal128::KesinOku(std::string_view metin) {
  return oku(metin, true);
}

// The reader of both: `tamOlmali` refuses every text whose value would be
// rounded (a non-zero digit beyond the 34 kept, an exponent out of range that
// dropping or padding zeros cannot bring in, a finite value too large).
std::optional<NorvelDecimal128> NorvelDecimal128::oku(std::string_view metin, bool tamOlmali) {
  std::size_t i = 0;
  bool negatif = false;
  if (i < metin.size() && (metin[i] == '+' || metin[i] == '-')) {
    negatif = metin[i] == '-';
    ++i;
  }
  const std::string_view govde = metin.substr(i);
  if (esitHarf(govde, "inf") || esitHarf(govde, "infinity")) return Sonsuz(negatif);
  if (esitHarf(govde, "nan")) return NaN();

  U128 katsayi = 0;
  int anlamli = 0;        // significant digits kept in `katsayi`
  long long us = 0;       // exponent adjustment from dropped or fractional digits
  bool rakamVar = false;
  bool noktaGecti = false;
  bool kesin = true;      // digits beyond the kept ones were all zero
  int ilkAtilan = -1;     // the first digit dropped, for rounding
  for (; i < metin.size(); ++i) {
    const char c = metin[i];
    if (c == '.') {
      if (noktaGecti) return std::nullopt;
      noktaGecti = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    rakamVar = true;
    const int r = c - '0';
    if (anlamli == 0 && r == 0) {
      if (noktaGecti) --us;  // a leading zero after the point
      continue;
    }
    if (anlamli < kBasamak) {
      katsayi = katsayi * 10 + static_cast<unsigned>(r);
      ++anlamli;
      if (noktaGecti) --us;
    } else {
      if (ilkAtilan < 0) {
        ilkAtilan = r;
      } else if (r != 0) {
        kesin = false;
      }
      if (!noktaGecti) ++us;
    }
  }
  if (!rakamVar) return std::nullopt;
  if (i < metin.size()) {
    if (metin[i] != 'e' && metin[i] != 'E') return std::nullopt;
    ++i;
    bool usNegatif = false;
    if (i < metin.size() && (metin[i] == '+' || metin[i] == '-')) {
      usNegatif = metin[i] == '-';
      ++i;
    }
    if (i == metin.size()) return std::nullopt;
    long long yazili = 0;
    for (; i < metin.size(); ++i) {
      const char c = metin[i];
      if (c < '0' || c > '9') return std::nullopt;
      // Saturate: any exponent this large ends as zero or infinity anyway.
      if (yazili < 100'000'000) yazili = yazili * 10 + (c - '0');
    }
    us += usNegatif ? -yazili : yazili;
  }
  if (tamOlmali && ilkAtilan > 0) return std::nullopt;
  if (tamOlmali && !kesin) return std::nullopt;
  if (ilkAtilan >= 0) {
    // Round half to even on the digits that did not fit.
    const bool yukari = ilkAtilan > 5 || (ilkAtilan == 5 && (!kesin || (katsayi & 1) != 0));
    if (yukari) {
      ++katsayi;
      if (katsayi > kEnBuyukKatsayi) {
        katsayi /= 10;
        ++us;
      }
    }
  }
  if (katsayi == 0) {
    // Zero keeps its exponent, clamped to the range.
    if (us < kEnKucukUs) us = kEnKucukUs;
    if (us > kEnBuyukUs) us = kEnBuyukUs;
    return kodla(negatif, static_cast<int>(us), 0);
  }
  if (us > kEnBuyukUs + kBasamak) {
    if (tamOlmali) return std::nullopt;
    return Sonsuz(negatif);
  }
  if (us < kEnKucukUs - 2 * kBasamak) {
    if (tamOlmali) return std::nullopt;
    return kodla(negatif, kEnKucukUs, 0);
  }
  bool tam = true;
  const NorvelDecimal128 sonuc = kurIc(negatif, static_cast<int>(us), katsayi, tam);
  if (tamOlmali && !tam) return std::nullopt;
  return sonuc;
}

NorvelDecimal128 NorvelDecimal128::IntDen(std::int64_t sayi) {
  const bool negatif = sayi < 0;
  const U128 mutlak = negatif ? static_cast<U128>(-(sayi + 1)) + 1 : static_cast<U128>(sayi);
  return kodla(negatif, 0, mutlak);
}

NorvelDecimal128 NorvelDecimal128::DoubleDan(double sayi) {
  if (std::isnan(sayi)) return NaN();
  if (std::isinf(sayi)) return Sonsuz(sayi < 0);
  char buf[64];
  auto [son, ec] = std::to_chars(buf, buf + sizeof buf, sayi, std::chars_format::scientific, 14);
  return *MetinOku(std::string_view(buf, static_cast<std::size_t>(son - buf)));  // 15 digits
}

double NorvelDecimal128::Double() const {
  if (NaNMi()) return std::nan("");
  if (SonsuzMu()) return NegatifMi() ? -HUGE_VAL : HUGE_VAL;
  const std::string s = Metin();
  double sonuc = 0;
  // Correctly rounded and independent of the locale.
  auto [son, ec] = std::from_chars(s.data(), s.data() + s.size(), sonuc);
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: an infinity or a zero.
    const bool buyuk = s.find("E+") != std::string::npos;
    sonuc = buyuk ? HUGE_VAL : 0.0;
    if (NegatifMi()) sonuc = -sonuc;
  }
  return sonuc;
}

}  // namespace norvel
