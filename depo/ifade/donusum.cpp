// Type conversions of $convert and its short forms.

#include <charconv>
#include <cmath>
#include <limits>

#include "depo/deger/ondalik.h"
#include "depo/ifade/internal/ifade_ic.h"

namespace depo::toplama {

namespace {

// ConvertDugumu in ifade.cpp runs onError only for an error that carries this number, and it
// compares against its own literal 241, so the two must change together.
constexpr int kDonusumKodu = 241;  // MongoDB's ConversionFailure

// Builds the error for a value that cannot be converted. Errors made with gecersizHata directly,
// such as an unknown type name, carry another code and therefore pass by onError.
DepoHata donusumHatasi(std::string mesaj) {
  return gecersizHata(std::move(mesaj) + " in $convert with no onError value", kDonusumKodu);
}

DepoHata desteklenmez(const NorvelDeger& girdi, std::string_view hedef) {
  return donusumHatasi("Unsupported conversion from " + std::string(mongoTurAdi(girdi)) + " to " +
                       std::string(hedef));
}

DepoHata sayiOkunamadi(const std::string& metin) {
  return donusumHatasi("Failed to parse number '" + metin + "'");
}

// 2^63 as a double: the first double above every int64.
constexpr double kIki63 = 9223372036854775808.0;

// Drops the fraction toward zero and then checks the result against the target's bounds, so
// 2147483647.9 still fits an int as 2147483647, and -0.5 becomes 0.
Expected<std::int64_t> ondaliktanTamsayi(double d, std::int64_t enKucuk, std::int64_t enBuyuk) {
  if (std::isnan(d)) return donusumHatasi("Attempt to convert NaN value to integer type");
  if (std::isinf(d)) return donusumHatasi("Attempt to convert infinity value to integer type");
  const double t = std::trunc(d);
  // This test must come before the cast, because casting a double outside the int64 range is
  // undefined behaviour. -2^63 itself is representable and passes, while 2^63 does not.
  if (t >= kIki63 || t < -kIki63) return donusumHatasi("Conversion would overflow target type");
  const auto v = static_cast<std::int64_t>(t);
  // The caller's bounds are compared as integers, after the cast, so they are not rounded to a
  // double.
  if (v < enKucuk || v > enBuyuk) return donusumHatasi("Conversion would overflow target type");
  return v;
}

// Toward zero, as MongoDB converts a decimal to an integer.
Expected<std::int64_t> decimaldenTamsayi(const norvel::NorvelDecimal128& d, std::int64_t enKucuk,
                                         std::int64_t enBuyuk) {
  if (d.NaNMi()) return donusumHatasi("Attempt to convert NaN value to integer type");
  if (d.SonsuzMu()) return donusumHatasi("Attempt to convert infinity value to integer type");
  const auto v = depo::ondaliktanTamsayi(d);
  // An empty result from the decimal helper and a value outside the bounds end in the same
  // overflow error.
  if (!v || *v < enKucuk || *v > enBuyuk) return donusumHatasi("Conversion would overflow target type");
  return *v;
}

// Reads a whole text as a base 10 integer. A number outside the bounds is reported as a parse
// failure, not as an overflow.
Expected<std::int64_t> metindenTamsayi(const std::string& s, std::int64_t enKucuk, std::int64_t enBuyuk) {
  std::int64_t v = 0;
  const char* son = s.data() + s.size();
  // from_chars skips no white space and takes no leading '+', so " 5" and "+5" fail. It also stops
  // quietly at the first foreign character, which is why p must have reached the end: "12abc"
  // would otherwise read as 12.
  auto [p, hata] = std::from_chars(s.data(), son, v, 10);
  if (s.empty() || hata != std::errc{} || p != son || v < enKucuk || v > enBuyuk) return sayiOkunamadi(s);
  return v;
}

Expected<double> metindenOndalik(const std::string& s) {
  double v = 0;
  const char* son = s.data() + s.size();
  // The general format takes both "2.5" and "1e3", whatever the locale. A magnitude beyond the
  // doubles' range, such as "1e999", sets the error code and is refused.
  auto [p, hata] = std::from_chars(s.data(), son, v, std::chars_format::general);
  if (s.empty() || hata != std::errc{} || p != son) return sayiOkunamadi(s);
  return v;
}

// Shared by the "int" and "long" targets, which differ only in their bounds; hedef is used only to
// word the error for an unsupported type.
Expected<std::int64_t> tamsayiHedefi(const NorvelDeger& d, std::string_view hedef, std::int64_t enKucuk,
                                     std::int64_t enBuyuk) {
  switch (d.tur()) {
    // Booleans and int32 values skip the range check because they fit the bounds of both targets.
    case DegerTuru::mantiksal: return std::int64_t{*d.mantiksal() ? 1 : 0};
    case DegerTuru::int32: return std::int64_t{*d.al<std::int32_t>()};
    case DegerTuru::int64: {
      const std::int64_t v = *d.al<std::int64_t>();
      if (v < enKucuk || v > enBuyuk) return donusumHatasi("Conversion would overflow target type");
      return v;
    }
    case DegerTuru::ondalik: return ondaliktanTamsayi(*d.al<double>(), enKucuk, enBuyuk);
    case DegerTuru::decimal128: return decimaldenTamsayi(*d.al<norvel::NorvelDecimal128>(), enKucuk, enBuyuk);
    case DegerTuru::metin: return metindenTamsayi(*d.metin(), enKucuk, enBuyuk);
    default: return desteklenmez(d, hedef);
  }
}

// Reads exactly adet decimal digits at i. The position advances only on success; after a failure
// deger may hold a partial number and must not be used.
bool rakamlar(std::string_view s, std::size_t& i, int adet, int& deger) {
  if (i + static_cast<std::size_t>(adet) > s.size()) return false;
  deger = 0;
  for (int k = 0; k < adet; ++k) {
    const char c = s[i + static_cast<std::size_t>(k)];
    if (c < '0' || c > '9') return false;
    deger = deger * 10 + (c - '0');
  }
  i += static_cast<std::size_t>(adet);
  return true;
}

// ISO-8601 dates: "2024-03-01", "2024-03-01T10:20", ":30", ".123",
// followed by "Z" or an offset (+05:30, +0530, +05). No zone means UTC.
std::optional<std::int64_t> isoTarihOku(std::string_view s) {
  std::size_t i = 0;
  int yil, ay, gun, saat = 0, dakika = 0, saniye = 0;
  std::int64_t ms = 0;
  // Each s[i++] is guarded by the length test before it, and the short-circuit order keeps the
  // index inside the text.
  if (!rakamlar(s, i, 4, yil) || i >= s.size() || s[i++] != '-' || !rakamlar(s, i, 2, ay) || i >= s.size() ||
      s[i++] != '-' || !rakamlar(s, i, 2, gun)) {
    return std::nullopt;
  }
  if (ay < 1 || ay > 12 || gun < 1) return std::nullopt;
  static constexpr int kAyGunleri[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool artik = (yil % 4 == 0 && yil % 100 != 0) || yil % 400 == 0;
  // The leap day is added for February only: 2024-02-29 passes, 2023-02-29 fails, and 1900-02-29
  // fails because 1900 divides by 100 but not by 400.
  if (gun > kAyGunleri[ay - 1] + (ay == 2 && artik ? 1 : 0)) return std::nullopt;
  std::int64_t ofsetDakika = 0;
  if (i < s.size()) {
    if (s[i] != 'T' && s[i] != ' ') return std::nullopt;
    ++i;
    // Once a separator is present, hours and minutes are both required, so "2024-03-01T10" is
    // refused.
    if (!rakamlar(s, i, 2, saat) || i >= s.size() || s[i++] != ':' || !rakamlar(s, i, 2, dakika)) {
      return std::nullopt;
    }
    if (i < s.size() && s[i] == ':') {
      ++i;
      if (!rakamlar(s, i, 2, saniye)) return std::nullopt;
      if (i < s.size() && s[i] == '.') {
        ++i;
        int basamak = 0;
        std::int64_t kesir = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
          // Digits past the millisecond are dropped, as a BSON date keeps none.
          if (basamak < 3) kesir = kesir * 10 + (s[i] - '0');
          ++basamak;
          ++i;
        }
        if (basamak == 0) return std::nullopt;
        // Pads a short fraction to milliseconds: ".5" gives 5 after one digit and is multiplied by
        // ten twice to reach 500.
        for (int k = basamak; k < 3; ++k) kesir *= 10;
        ms = kesir;
      }
    }
    // A time of 24:00 or a second of 60 is refused.
    if (saat > 23 || dakika > 59 || saniye > 59) return std::nullopt;
    if (i < s.size()) {
      if (s[i] == 'Z' || s[i] == 'z') {
        ++i;
      } else if (s[i] == '+' || s[i] == '-') {
        const int isaret = s[i] == '-' ? -1 : 1;
        ++i;
        int oh = 0, om = 0;
        if (!rakamlar(s, i, 2, oh)) return std::nullopt;
        // A bare hour offset may end the text here. Anything after it must be an optional colon
        // and two minute digits, so "+05:" fails.
        if (i < s.size()) {
          if (s[i] == ':') ++i;
          if (!rakamlar(s, i, 2, om)) return std::nullopt;
        }
        if (oh > 23 || om > 59) return std::nullopt;
        ofsetDakika = isaret * (oh * 60 + om);
      } else {
        return std::nullopt;
      }
    }
  }
  // Text left after a complete date makes the whole value invalid.
  if (i != s.size()) return std::nullopt;
  const std::int64_t gunler = gunSayisi(yil, ay, gun);
  // The offset is subtracted to reach UTC: 10:20+05:30 is 620 minutes less 330, which is 290
  // minutes, or 04:50. The 1000LL factor keeps the product in 64 bits.
  return gunler * 86'400'000 + ((saat * 60 + dakika) * 60 + saniye) * 1000LL + ms - ofsetDakika * 60'000;
}

}  // namespace

// Converts one value to the type named by hedef. A missing or null input gives null before the
// target is looked at, so even an unknown name yields null there.
DegerSonuc donustur(const Deger& girdi, std::string_view hedef) {
  if (!girdi || girdi->bosMu()) return bos();
  const NorvelDeger& d = *girdi;
  if (hedef == "double") {
    switch (d.tur()) {
      case DegerTuru::mantiksal: return deger(*d.mantiksal() ? 1.0 : 0.0);
      case DegerTuru::int32:
      case DegerTuru::int64:
      case DegerTuru::ondalik: return deger(*d.sayi());
      case DegerTuru::metin: {
        auto v = metindenOndalik(*d.metin());
        if (!v) return v.error();
        return deger(*v);
      }
      case DegerTuru::decimal128: {
        // The nearest double; a finite decimal beyond the doubles' range is
        // refused rather than turned into an infinity.
        const auto& o = *d.al<norvel::NorvelDecimal128>();
        const double v = o.Double();
        // Only an infinity that the decimal did not hold itself counts as overflow; an infinite
        // decimal converts to an infinite double.
        if (std::isinf(v) && !o.SonsuzMu()) return donusumHatasi("Conversion would overflow target type");
        return deger(v);
      }
      case DegerTuru::tarih:
      case DegerTuru::saat: return deger(static_cast<double>(*tarihMilisaniye(d)));
      default: return desteklenmez(d, hedef);
    }
  }
  if (hedef == "decimal") {
    switch (d.tur()) {
      case DegerTuru::mantiksal: return deger(norvel::NorvelDecimal128::IntDen(*d.mantiksal() ? 1 : 0));
      case DegerTuru::int32:
      case DegerTuru::int64:
      case DegerTuru::ondalik:
      case DegerTuru::decimal128: return deger(depo::ondalikSayidan(d));
      case DegerTuru::metin: {
        auto v = norvel::NorvelDecimal128::MetinOku(*d.metin());
        if (!v) return sayiOkunamadi(*d.metin());
        return deger(*v);
      }
      case DegerTuru::tarih:
      case DegerTuru::saat: return deger(norvel::NorvelDecimal128::IntDen(*tarihMilisaniye(d)));
      default: return desteklenmez(d, hedef);
    }
  }
  if (hedef == "int") {
    auto v = tamsayiHedefi(d, hedef, std::numeric_limits<std::int32_t>::min(),
                           std::numeric_limits<std::int32_t>::max());
    if (!v) return v.error();
    // The bounds passed above guarantee that this narrowing loses nothing.
    return deger(static_cast<std::int32_t>(*v));
  }
  if (hedef == "long") {
    // Dates are accepted for "long" but not for "int", where tamsayiHedefi reports them as
    // unsupported.
    if (d.tur() == DegerTuru::tarih || d.tur() == DegerTuru::saat) return deger(*tarihMilisaniye(d));
    auto v = tamsayiHedefi(d, hedef, std::numeric_limits<std::int64_t>::min(),
                           std::numeric_limits<std::int64_t>::max());
    if (!v) return v.error();
    return deger(*v);
  }
  if (hedef == "string") {
    switch (d.tur()) {
      case DegerTuru::metin: return deger(d);
      case DegerTuru::mantiksal: return deger(*d.mantiksal() ? "true" : "false");
      case DegerTuru::int32: return deger(std::to_string(*d.al<std::int32_t>()));
      case DegerTuru::int64: return deger(std::to_string(*d.al<std::int64_t>()));
      case DegerTuru::ondalik: return deger(ondalikYazi(*d.al<double>()));
      case DegerTuru::decimal128: return deger(d.al<norvel::NorvelDecimal128>()->Metin());
      case DegerTuru::oid: return deger(d.oid()->Hex());
      case DegerTuru::tarih:
      case DegerTuru::saat: return deger(isoTarihYazi(*tarihMilisaniye(d)));
      default: return desteklenmez(d, hedef);
    }
  }
  if (hedef == "bool") {
    switch (d.tur()) {
      case DegerTuru::mantiksal: return deger(d);
      case DegerTuru::int32:
      case DegerTuru::int64:
      // NaN compares unequal to zero, so it converts to true.
      case DegerTuru::ondalik: return deger(*d.sayi() != 0);
      case DegerTuru::decimal128: return deger(!depo::ondalikSifirMi(*d.al<norvel::NorvelDecimal128>()));
      // The remaining types are true whatever they hold, so the empty string and the text "false"
      // both give true.
      default: return deger(true);
    }
  }
  if (hedef == "date") {
    switch (d.tur()) {
      case DegerTuru::tarih:
      case DegerTuru::saat:
      case DegerTuru::oid: return deger(norvel::NorvelTarih{*tarihMilisaniye(d)});
      // Only the 64-bit integer is read as milliseconds; an int32 falls to the default case and is
      // refused.
      case DegerTuru::int64: return deger(norvel::NorvelTarih{*d.al<std::int64_t>()});
      case DegerTuru::ondalik: {
        auto v = ondaliktanTamsayi(*d.al<double>(), std::numeric_limits<std::int64_t>::min(),
                                   std::numeric_limits<std::int64_t>::max());
        if (!v) return v.error();
        return deger(norvel::NorvelTarih{*v});
      }
      case DegerTuru::decimal128: {
        auto v = decimaldenTamsayi(*d.al<norvel::NorvelDecimal128>(), std::numeric_limits<std::int64_t>::min(),
                                   std::numeric_limits<std::int64_t>::max());
        if (!v) return v.error();
        return deger(norvel::NorvelTarih{*v});
      }
      case DegerTuru::metin: {
        auto ms = isoTarihOku(*d.metin());
        if (!ms) return donusumHatasi("Error parsing date string '" + *d.metin() + "'");
        return deger(norvel::NorvelTarih{*ms});
      }
      default: return desteklenmez(d, hedef);
    }
  }
  if (hedef == "objectId") {
    if (d.oid() != nullptr) return deger(d);
    if (const auto* s = d.metin()) {
      if (auto oid = norvel::ObjectId::HexOku(*s)) return deger(*oid);
      return donusumHatasi("Failed to parse objectId '" + *s + "'");
    }
    return desteklenmez(d, hedef);
  }
  // This error does not use the conversion code, so onError does not catch it.
  return gecersizHata("Unknown type name: " + std::string(hedef), 2);
}

}  // namespace depo::toplama
