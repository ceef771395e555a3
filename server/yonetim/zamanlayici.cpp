/*
 * Takes periodic backups of the embedded store on a background thread and prunes the old ones.
 * ZamanliYedekBaslat reads and checks the settings, prepares the target directory, then hands a
 * copy of them to dongu, which sleeps, runs birYedek and computes the next due time. No schedule
 * is stored: the directory names are the only record, written by YedekAdi and read back by
 * YedekZamani, both for resuming after a restart and for choosing what to delete. The two
 * functions must therefore keep to the same format.
 */
#include "yonetim/zamanlayici.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>
#include <vector>

#include "depo/yedek.h"
#include "sistem/gunluk/gunluk.h"

namespace yonetim {

namespace {

namespace fs = std::filesystem;
using Saat = std::chrono::system_clock;

// A year: beyond it an interval is a mistake, and the arithmetic of clocks
// stays far from overflowing.
constexpr double kAzamiAralikSaat = 24.0 * 366;
// 0.001 hours is 3.6 seconds, so a accepted interval never rounds to zero milliseconds.
constexpr double kAsgariAralikSaat = 0.001;
constexpr long long kAzamiYedekSayisi = 100000;

// An unset variable and an empty one give the same result, so callers test only for empty.
std::string ortam(const char* ad) {
  const char* d = std::getenv(ad);
  return d ? std::string(d) : std::string();
}

// Callers go on as if the value were valid after this call, so it must not return.
[[noreturn]] void ayarHatasi(const char* ad, const std::string& neden, const std::string& deger) {
  gunluk::Olumcul(std::string("Konfigurrasyon yuklenemedi:") + ad + " " + neden + ": \"" + deger + "\"");
}

struct Ayarlar {
  std::string kaynak;  // the store directory
  std::string dizin;   // where the backups go
  std::chrono::milliseconds aralik{0};
  long long sayi = 7;
};

// Keeps the newest a.sayi backups. Only directories whose names parse as backup times are
// candidates, so other content in the directory is left alone.
void yedekleriBudat(const Ayarlar& a) {
  std::vector<std::string> adlar;
  std::error_code ec;
  for (const auto& g : fs::directory_iterator(a.dizin, ec)) {
    const std::string ad = g.path().filename().string();
    if (YedekZamani(ad) && g.is_directory(ec)) adlar.push_back(ad);
  }
  // The names sort as their times do.
  std::sort(adlar.begin(), adlar.end(), std::greater<>());
  // Newest come first, so deletion starts at index sayi: with 9 backups and sayi = 7, indexes 7
  // and 8, the two oldest, go. A failed removal is logged and the loop goes on; the next
  // successful backup tries it again.
  for (std::size_t i = static_cast<std::size_t>(a.sayi); i < adlar.size(); ++i) {
    fs::remove_all(fs::path(a.dizin) / adlar[i], ec);
    if (ec) gunluk::Yaz("Eski yedek silinemedi: " + (fs::path(a.dizin) / adlar[i]).string() + ": " + ec.message());
  }
}

// The newest backup's time, so that a restart keeps the interval instead of
// starting it over (a server restarted daily would otherwise never reach a
// daily backup).
std::optional<Saat::time_point> sonYedek(const std::string& dizin) {
  std::optional<Saat::time_point> son;
  std::error_code ec;
  // If the directory can't be opened, the error_code form yields an empty range, and the result is
  // nullopt as for no backups.
  for (const auto& g : fs::directory_iterator(dizin, ec)) {
    if (auto t = YedekZamani(g.path().filename().string()); t && (!son || *t > *son)) son = t;
  }
  return son;
}

void birYedek(const Ayarlar& a) {
  const auto simdi = Saat::now();
  const fs::path hedef = fs::path(a.dizin) / YedekAdi(simdi);
  // The steady clock measures the duration, since the system clock may be adjusted during a
  // backup.
  const auto bas = std::chrono::steady_clock::now();
  auto ozet = depo::yedekAl(a.kaynak, hedef.string());
  const double saniye = std::chrono::duration<double>(std::chrono::steady_clock::now() - bas).count();
  if (!ozet) {
    gunluk::Yaz("Yedek alinamadi: " + hedef.string() + ": " + ozet.error().mesaj);
    return;
  }
  char sure[32];
  std::snprintf(sure, sizeof sure, "%.2f", saniye);
  gunluk::Yaz("Yedek alindi: " + hedef.string() + " (" + std::to_string(ozet->koleksiyon) + " koleksiyon, " +
              std::to_string(ozet->belge) + " belge, " + std::to_string(ozet->bayt) + " bayt, " + sure + " s)");
  // Reached only after a successful backup, so repeated failures don't eat up the older good ones.
  yedekleriBudat(a);
}

// Takes the settings by value because the thread outlives the call that started it.
void dongu(Ayarlar a) {
  auto sonraki = Saat::now();
  // With a 24 hour interval and the last backup 5 hours old, the first one runs in 19 hours; if it
  // is 30 hours old, or there is none, it runs at once.
  if (auto son = sonYedek(a.dizin)) sonraki = std::max(sonraki, *son + a.aralik);
  for (;;) {
    const auto simdi = Saat::now();
    if (sonraki > simdi) std::this_thread::sleep_for(sonraki - simdi);
    // An exception leaving the thread function would terminate the whole process.
    try {
      birYedek(a);
    } catch (const std::exception& e) {
      gunluk::Yaz(std::string("Yedek alinamadi: ") + e.what());
    }
    // Two backups never share a name (they start a second apart at least),
    // and one that took longer than the interval is followed at once.
    sonraki = std::max(sonraki + a.aralik, Saat::now() + std::chrono::seconds(1));
  }
}

}  // namespace

// Fixed-width, zero-padded fields from year down to second make text order equal time order, which
// yedekleriBudat's sort relies on.
std::string YedekAdi(Saat::time_point t) {
  const std::time_t s = Saat::to_time_t(t);
  std::tm u{};
  gmtime_r(&s, &u);
  char ad[32];
  std::strftime(ad, sizeof ad, "%Y%m%dT%H%M%SZ", &u);
  return ad;
}

std::optional<Saat::time_point> YedekZamani(const std::string& ad) {
  // The length is checked first, so the fixed indexes here and below stay within the string.
  if (ad.size() != 16 || ad[8] != 'T' || ad[15] != 'Z') return std::nullopt;
  for (std::size_t i = 0; i < 15; ++i)
    if (i != 8 && (ad[i] < '0' || ad[i] > '9')) return std::nullopt;
  std::tm u{};
  auto sayi = [&](std::size_t bas, std::size_t n) { return std::atoi(ad.substr(bas, n).c_str()); };
  // std::tm counts years from 1900 and months from 0, so 20240305T... gives tm_year 124 and tm_mon
  // 2.
  u.tm_year = sayi(0, 4) - 1900;
  u.tm_mon = sayi(4, 2) - 1;
  u.tm_mday = sayi(6, 2);
  u.tm_hour = sayi(9, 2);
  u.tm_min = sayi(11, 2);
  u.tm_sec = sayi(13, 2);
  if (u.tm_mon > 11 || u.tm_mday < 1 || u.tm_mday > 31 || u.tm_hour > 23 || u.tm_min > 59 || u.tm_sec > 60) {
    return std::nullopt;
  }
  const std::time_t s = timegm(&u);
  // timegm reports failure as -1, which is also the second before the epoch, so 19691231T235959Z
  // is refused too.
  if (s == static_cast<std::time_t>(-1)) return std::nullopt;
  return Saat::from_time_t(s);
}

void ZamanliYedekBaslat() {
  Ayarlar a;
  a.dizin = ortam("yedek_dizini");
  if (a.dizin.empty()) return;
  const std::string uri = ortam("mongo_uri");
  // rfind with position 0 matches only at the start, making it a prefix test.
  if (uri.rfind("gomulu:", 0) != 0) {
    ayarHatasi("yedek_dizini",
               "yalnizca gomulu depoda gecerli (MongoDB kendi araclariyla yedeklenir); mongo_uri gomulu:<dizin> degil",
               a.dizin);
  }
  a.kaynak = uri.substr(7);

  double saat = 24;
  if (const std::string d = ortam("yedek_araligi"); !d.empty()) {
    char* son = nullptr;
    errno = 0;
    saat = std::strtod(d.c_str(), &son);
    // Refuses text with no number, trailing characters such as "12h", and the "inf" and "nan" that
    // strtod accepts. NaN has to stop here, because both range comparisons below would be false
    // for it.
    if (son == d.c_str() || *son != '\0' || errno == ERANGE || !std::isfinite(saat)) {
      ayarHatasi("yedek_araligi", "saat olarak bir sayi olmali", d);
    }
    if (saat < kAsgariAralikSaat || saat > kAzamiAralikSaat) {
      ayarHatasi("yedek_araligi", "0.001 ile 8784 saat arasinda olmali", d);
    }
  }
  // Milliseconds keep fractional hours: 0.5 becomes 1800000.
  a.aralik = std::chrono::milliseconds(static_cast<long long>(std::llround(saat * 3600.0 * 1000.0)));
  if (const std::string d = ortam("yedek_sayisi"); !d.empty()) {
    char* son = nullptr;
    errno = 0;
    a.sayi = std::strtoll(d.c_str(), &son, 10);
    if (son == d.c_str() || *son != '\0' || errno == ERANGE || a.sayi < 1 || a.sayi > kAzamiYedekSayisi) {
      ayarHatasi("yedek_sayisi", "1 ile 100000 arasinda bir tam sayi olmali", d);
    }
  }
  std::error_code ec;
  if (!fs::exists(a.dizin, ec)) {
    // mkdir creates only the last path component, so the parent must exist; mode 0700 limits the
    // backups to the server's own user.
    if (::mkdir(a.dizin.c_str(), 0700) != 0) {
      ayarHatasi("yedek_dizini", std::string("olusturulamadi (") + std::strerror(errno) + ")", a.dizin);
    }
  } else if (!fs::is_directory(a.dizin, ec)) {
    ayarHatasi("yedek_dizini", "bir dizin degil", a.dizin);
  }
  // Runs before the thread starts, so it can't collide with a backup this process is writing.
  depo::yarimYedekleriTemizle(a.dizin);
  char aralikMetni[32];
  std::snprintf(aralikMetni, sizeof aralikMetni, "%g", saat);
  gunluk::Yaz("Zamanli yedek: " + a.dizin + " dizinine her " + aralikMetni + " saatte bir, son " +
              std::to_string(a.sayi) + " yedek saklanir");
  // The server has no orderly end; the thread runs as long as it does.
  std::thread(dongu, std::move(a)).detach();
}

}  // namespace yonetim
