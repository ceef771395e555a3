#include "envfile/envfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "sistem/gunluk/gunluk.h"
#include "norvel_map/json.h"

namespace envfile {
namespace {

// A settings file is a few hundred bytes; the cap only keeps a wrong path
// (a device, a huge log) from eating the memory of the starting process.
constexpr std::size_t kAzamiDosyaBoyutu = 16 * 1024 * 1024;

constexpr const char* kBosDosya = "empty env file loaded";

// Owns the descriptor of the settings file, so every path out closes it.
class Dosya {
 public:
  explicit Dosya(int fd) noexcept : fd_(fd) {}
  ~Dosya() {
    if (fd_ >= 0) ::close(fd_);
  }
  Dosya(const Dosya&) = delete;
  Dosya& operator=(const Dosya&) = delete;
  int fd() const noexcept { return fd_; }

 private:
  int fd_;
};

// The operating system's reason in the lower-case form that error texts of
// this kind carry ("no such file or directory", "permission denied").
std::string sistemHatasi(int kod) {
  std::string metin = std::error_code(kod, std::generic_category()).message();
  if (!metin.empty() && metin[0] >= 'A' && metin[0] <= 'Z') metin[0] = static_cast<char>(metin[0] - 'A' + 'a');
  return metin;
}

// strconv-style 'g' with the shortest round-trip digits: the exponent form
// when the decimal exponent is below -4 or at least 6, the exponent always
// signed and at least two digits long.
std::string sayiMetni(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  char tampon[64];
  auto [son, hata] = std::to_chars(tampon, tampon + sizeof tampon, f, std::chars_format::scientific);
  if (hata != std::errc()) return {};
  std::string_view bilimsel(tampon, static_cast<std::size_t>(son - tampon));  // "-1.25e+08"

  std::string sonuc;
  if (bilimsel.front() == '-') {
    sonuc.push_back('-');
    bilimsel.remove_prefix(1);
  }
  const std::size_t e = bilimsel.find('e');
  std::string rakamlar;
  for (char r : bilimsel.substr(0, e)) {
    if (r != '.') rakamlar.push_back(r);
  }
  std::string_view us = bilimsel.substr(e + 1);
  const bool usNegatif = us.front() == '-';
  if (us.front() == '-' || us.front() == '+') us.remove_prefix(1);
  int usDegeri = 0;
  std::from_chars(us.data(), us.data() + us.size(), usDegeri);
  if (usNegatif) usDegeri = -usDegeri;

  if (usDegeri < -4 || usDegeri >= 6) {
    sonuc.push_back(rakamlar[0]);
    if (rakamlar.size() > 1) {
      sonuc.push_back('.');
      sonuc.append(rakamlar, 1);
    }
    sonuc.push_back('e');
    sonuc.push_back(usNegatif ? '-' : '+');
    if (us.size() < 2) sonuc.push_back('0');
    sonuc.append(us);
    return sonuc;
  }
  if (usDegeri < 0) {
    sonuc.append("0.");
    sonuc.append(static_cast<std::size_t>(-usDegeri - 1), '0');
    sonuc.append(rakamlar);
    return sonuc;
  }
  const std::size_t tamKisim = static_cast<std::size_t>(usDegeri) + 1;
  if (rakamlar.size() <= tamKisim) {
    sonuc.append(rakamlar);
    sonuc.append(tamKisim - rakamlar.size(), '0');
  } else {
    sonuc.append(rakamlar, 0, tamKisim);
    sonuc.push_back('.');
    sonuc.append(rakamlar, tamKisim);
  }
  return sonuc;
}

// Names are joined with "."; for a name that several entries produce (a
// dotted key and a nested object spelling the same path) the later entry of
// the document wins.
void flattenMap(const norvel::NorvelMap& girdi, const std::string& onek,
                std::map<std::string, std::string>& sonuc) {
  for (const auto& [anahtar, deger] : girdi) {
    std::string ad = onek.empty() ? anahtar : onek + "." + anahtar;
    if (const norvel::NorvelMap* ic = deger.map()) {
      flattenMap(*ic, ad, sonuc);
    } else {
      sonuc.insert_or_assign(std::move(ad), ConvertAnyToString(deger));
    }
  }
}

// A variable the environment cannot hold is skipped; the others are still set.
void ortamaYaz(const std::map<std::string, std::string>& ciftler) {
  for (const auto& [ad, deger] : ciftler) {
    if (ad.empty() || ad.find('=') != std::string::npos || ad.find('\0') != std::string::npos ||
        deger.find('\0') != std::string::npos) {
      continue;
    }
    ::setenv(ad.c_str(), deger.c_str(), 1);
  }
}

std::optional<std::string> loadFile(const std::string& ad) {
  Dosya dosya(::open(ad.c_str(), O_RDONLY | O_CLOEXEC));
  if (dosya.fd() < 0) {
    // Without its settings the server must not come up half-configured; this
    // is an abnormal end rather than an ordinary start-up failure.
    const std::string acmaHatasi = "open " + ad + ": " + sistemHatasi(errno);
    gunluk::Yaz(acmaHatasi);
    gunluk::Olumcul("olagandisi sonlanma: ayar dosyasi acilamadi: " + acmaHatasi, 2);
  }

  std::string icerik;
  char parca[64 * 1024];
  for (;;) {
    ssize_t n = ::read(dosya.fd(), parca, sizeof parca);
    if (n < 0) {
      if (errno == EINTR) continue;
      return "read " + ad + ": " + sistemHatasi(errno);
    }
    if (n == 0) break;
    if (icerik.size() + static_cast<std::size_t>(n) > kAzamiDosyaBoyutu) {
      return "read " + ad + ": file larger than " + std::to_string(kAzamiDosyaBoyutu) + " bytes";
    }
    icerik.append(parca, static_cast<std::size_t>(n));
  }

  auto ciftler = Unmarshal(icerik);
  if (!ciftler) return std::move(ciftler).error();
  ortamaYaz(*ciftler);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Load(const std::vector<std::string>& filenames) {
  const std::vector<std::string> varsayilan{"env.json"};
  const std::vector<std::string>& adlar = filenames.empty() ? varsayilan : filenames;
  std::optional<std::string> sonHata;
  for (const std::string& ad : adlar) {
    sonHata = loadFile(ad);
    if (!sonHata) return std::nullopt;
  }
  return sonHata;
}

Expected<std::map<std::string, std::string>, std::string> Unmarshal(std::string_view bytes) {
  auto okunan = norvel::JsonOku(bytes);
  if (!okunan) return norvel::Beklenmeyen{std::move(okunan).error().mesaj};
  const norvel::NorvelDeger& kok = *okunan;
  if (kok.bosMu()) return norvel::Beklenmeyen{std::string(kBosDosya)};
  const norvel::NorvelMap* nesne = kok.map();
  if (!nesne) {
    return norvel::Beklenmeyen{"json: cannot unmarshal " + std::string(norvel::TurAdi(kok)) +
                               " into the settings object"};
  }
  if (nesne->empty()) return norvel::Beklenmeyen{std::string(kBosDosya)};

  std::map<std::string, std::string> sonuc;
  flattenMap(*nesne, "", sonuc);
  // Only a key that itself begins with "." can give such a name: joining never
  // does. One dot is removed and the result is not examined again.
  std::vector<std::string> noktali;
  for (const auto& [ad, deger] : sonuc) {
    if (!ad.empty() && ad.front() == '.') noktali.push_back(ad);
  }
  for (const std::string& ad : noktali) {
    auto dugum = sonuc.extract(ad);
    sonuc.insert_or_assign(ad.substr(1), std::move(dugum.mapped()));
  }
  return sonuc;
}

std::string ConvertAnyToString(const norvel::NorvelDeger& value) {
  if (const std::string* metin = value.metin()) return *metin;
  if (const bool* b = value.mantiksal()) return *b ? "true" : "false";
  // Settings numbers are doubles (JSON has no other kind), whatever the
  // value's storage type: 1000000 is "1e+06" either way.
  if (std::optional<double> sayi = value.sayi()) return sayiMetni(*sayi);
  return {};
}

}  // namespace envfile
