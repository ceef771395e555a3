#include <cstdint>

#include "apps/finans/api_v1/senkron/senkron.h"

namespace senkron {

namespace {

bool rakamlar(std::string_view s, std::size_t bas, std::size_t n, int& deger) noexcept {
  if (bas + n > s.size()) return false;
  deger = 0;
  for (std::size_t i = bas; i < bas + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    deger = deger * 10 + (s[i] - '0');
  }
  return true;
}

bool artikYil(int y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int ayinGunleri(int yil, int ay) noexcept {
  static constexpr int kGunler[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return ay == 2 && artikYil(yil) ? 29 : kGunler[ay - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's
// days_from_civil).
std::int64_t gunSayisi(std::int64_t y, unsigned m, unsigned d) noexcept {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::optional<norvel::NorvelTarih> rfc3339Oku(std::string_view s) noexcept {
  int yil, ay, gun, saat, dakika, saniye;
  if (!rakamlar(s, 0, 4, yil) || s.size() < 19 || s[4] != '-' || !rakamlar(s, 5, 2, ay) || s[7] != '-' ||
      !rakamlar(s, 8, 2, gun) || s[10] != 'T' || !rakamlar(s, 11, 2, saat) || s[13] != ':' ||
      !rakamlar(s, 14, 2, dakika) || s[16] != ':' || !rakamlar(s, 17, 2, saniye)) {
    return std::nullopt;
  }
  if (ay < 1 || ay > 12 || gun < 1 || gun > ayinGunleri(yil, ay) || saat > 23 || dakika > 59 ||
      saniye > 59) {
    return std::nullopt;
  }
  std::size_t i = 19;
  std::int64_t nanosaniye = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t bas = i;
    std::int64_t carpan = 100'000'000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      nanosaniye += (s[i] - '0') * carpan;
      carpan /= 10;
      ++i;
    }
    if (i == bas) return std::nullopt;
  }
  std::int64_t ofsetSaniye = 0;
  if (i < s.size() && s[i] == 'Z') {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int os, od;
    if (!rakamlar(s, i + 1, 2, os) || i + 3 >= s.size() || s[i + 3] != ':' || !rakamlar(s, i + 4, 2, od) ||
        os > 23 || od > 59) {
      return std::nullopt;
    }
    ofsetSaniye = (os * 3600 + od * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;

  std::int64_t saniyeler = gunSayisi(yil, static_cast<unsigned>(ay), static_cast<unsigned>(gun)) * 86400 +
                           saat * 3600 + dakika * 60 + saniye - ofsetSaniye;
  return norvel::NorvelTarih{saniyeler * 1000 + nanosaniye / 1'000'000};
}

}  // namespace senkron
