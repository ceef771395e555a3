// Start-up: settings -> app -> middleware -> routes -> listen. The only file
// that wires the concrete parts together.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>

#include "apps/finans/api_v1/kullanici/kullanici.h"
#include "apps/finans/finans.h"
#include "envfile/envfile.h"
#include "izleme.h"
#include "sistem/gunluk/gunluk.h"
#include "sistem/metrik/metrik.h"
#include "sistem/norvel_ctx/norvel_ctx.h"
#include "sistem/norvel_mongo/zaman_siniri.h"
#include "sistem/parola/parola.h"
#include "sistem/web/web.h"
#include "yonetim/zamanlayici.h"

namespace {

std::string ortam(const char* ad) {
  const char* d = std::getenv(ad);
  return d ? std::string(d) : std::string();
}

std::string ortamVeya(const char* ad, std::string varsayilan) {
  std::string d = ortam(ad);
  return d.empty() ? varsayilan : d;
}

// A positive whole number from the environment, else the default; a value
// that is set but not a positive number ends the start with a clear line,
// and so does one outside [enAz, enCok].
long long sayiAyari(const char* ad, long long varsayilan, long long enAz = 1,
                    long long enCok = std::numeric_limits<long long>::max()) {
  std::string d = ortam(ad);
  if (d.empty()) return varsayilan;
  char* son = nullptr;
  errno = 0;
  long long n = std::strtoll(d.c_str(), &son, 10);
  if (son == d.c_str() || *son != '\0' || errno == ERANGE || n <= 0) {
    gunluk::Olumcul(std::string("Konfigurrasyon yuklenemedi:") + ad + " pozitif bir tam sayi olmali: \"" + d +
                    "\"");
  }
  if (n < enAz || n > enCok) {
    std::string aralik = enCok == std::numeric_limits<long long>::max()
                             ? "en az " + std::to_string(enAz)
                             : std::to_string(enAz) + " ile " + std::to_string(enCok) + " arasinda";
    gunluk::Olumcul(std::string("Konfigurrasyon yuklenemedi:") + ad + " " + aralik + " olmali: \"" + d + "\"");
  }
  return n;
}

// A secret file (the settings with the password key, the TLS key) that
// other users of the machine may read is worth a line at start; the server
// still starts, since the operator may have reasons (a group of operators).
void okunabilirseUyar(const std::string& yol) {
  struct stat st {};
  if (::stat(yol.c_str(), &st) != 0) return;
  if ((st.st_mode & (S_IRGRP | S_IROTH)) == 0) return;
  char izin[8];
  std::snprintf(izin, sizeof izin, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  gunluk::Yaz("uyari: " + yol + " baska kullanicilarca okunabilir (izin " + izin + "); chmod 600 " + yol);
}

// An on/off setting: 1/0, true/false or acik/kapali; anything else ends the
// start with a clear line.
bool acikKapaliAyari(const char* ad, bool varsayilan) {
  std::string d = ortam(ad);
  if (d.empty()) return varsayilan;
  if (d == "1" || d == "true" || d == "acik") return true;
  if (d == "0" || d == "false" || d == "kapali") return false;
  gunluk::Olumcul(std::string("Konfigurrasyon yuklenemedi:") + ad + " 1/0, true/false ya da acik/kapali olmali: \"" +
                  d + "\"");
}

// An hour: a stop that needs longer is not an orderly one.
constexpr long long kAzamiKapanisSuresi = 60 * 60;

// Every serving thread is started at once; far beyond what requests waiting
// on the database need, a value only exhausts the process's threads.
constexpr long long kAzamiIsParcacigi = 1024;
// Network threads do CPU work only (TLS, parsing): more than the cores of a
// large machine only adds switching.
constexpr long long kAzamiAgParcacigi = 256;

// One network thread per core, and at least eight: TLS and parsing grow
// with the traffic, so a fixed pair would leave a larger machine's cores
// idle; and a TLS handshake is a long piece of work that the reads of other
// connections should not queue behind on a small one (measured on two
// cores: eight or more threads answer more requests than two).
long long varsayilanAgParcacigi() { return std::clamp(static_cast<long long>(web::CekirdekSayisi()), 8LL, 64LL); }
// A day: beyond it a stalled client would hold its memory for good.
constexpr long long kAzamiZamanAsimi = 24 * 60 * 60;
// Bodies up to 10 MiB are always accepted, so the hard cap cannot be lower.
constexpr long long kAsgariGovdeSertSiniri = 10LL * 1024 * 1024;

// The public host name of the product: part of the default certificate path
// and of the allowed cross-origin origins.
constexpr const char* kVarsayilanAlanAdi = "finans.norvel.com.tr";

}  // namespace

int main() {
  // Before any thread exists: every thread inherits the mask, so the
  // signals reach only the thread that waits for them.
  izleme::SinyalleriEngelle();
  if (auto hata = envfile::Load({"norvel.env.json"})) {
    gunluk::Olumcul("Konfigurrasyon yuklenemedi:" + *hata);
  }
  // Passwords are hashed with this key; without it no password could ever be
  // checked, so the server refuses to start rather than fail every login.
  if (ortam("sifreleme_kiliti").empty()) {
    gunluk::Olumcul("sifreleme_kiliti ayari bos: parola anahtari olmadan sunucu baslatilamaz");
  }

  web::Ayarlar ayarlar;
  ayarlar.uygulamaAdi = ortam("uyg_adi");
  ayarlar.isParcacigi = static_cast<int>(sayiAyari("is_parcacigi_sayisi", 16, 1, kAzamiIsParcacigi));
  // One user's (or, without a signed-in user, one client address's) share of
  // the handler threads: by default a quarter of them, at least two.
  ayarlar.kullaniciBasinaIsParcacigi = static_cast<int>(
      sayiAyari("kullanici_basina_is_parcacigi", std::min(ayarlar.isParcacigi, std::max(2, ayarlar.isParcacigi / 4)), 1,
                ayarlar.isParcacigi));
  ayarlar.agParcacigi =
      static_cast<int>(sayiAyari("ag_parcacigi_sayisi", varsayilanAgParcacigi(), 1, kAzamiAgParcacigi));
  ayarlar.govdeSertSiniri =
      static_cast<std::size_t>(sayiAyari("govde_sert_siniri", 64LL * 1024 * 1024, kAsgariGovdeSertSiniri));
  // Bodies and their parsed form, of all requests in flight together.
  ayarlar.bellekButcesi = static_cast<std::size_t>(sayiAyari("govde_bellek_butcesi", 1LL << 30));
  // Seconds for a request's headers and for any pause inside its body.
  ayarlar.okumaZamanAsimi = std::chrono::seconds(sayiAyari("istek_okuma_zaman_asimi", 60, 1, kAzamiZamanAsimi));
  const auto kapanisSuresi = std::chrono::seconds(sayiAyari("kapanis_suresi", 20, 1, kAzamiKapanisSuresi));
  // Metrics name routes, users' counts and the store's sizes: only a
  // loopback or private address unless the operator says otherwise.
  ayarlar.metrikAdresi = ortam("metrik_adresi");
  const bool metrikHerkeseAcik = acikKapaliAyari("metrik_herkese_acik", false);
  if (!ayarlar.metrikAdresi.empty()) {
    if (std::string h = metrik::AdresDenetle(ayarlar.metrikAdresi, metrikHerkeseAcik); !h.empty()) {
      gunluk::Olumcul("Konfigurrasyon yuklenemedi:" + h);
    }
    metrik::SurecToplayicisiEkle();
    izleme::DepoToplayicisiEkle();
  }
  if (acikKapaliAyari("erisim_gunlugu", false)) {
    ayarlar.istekBitti = [](const web::IstekOzeti& o) { gunluk::SatirYaz(web::ErisimSatiri(o)); };
  }
  // Reverse proxies whose X-Forwarded-For is believed: addresses or networks.
  {
    std::string hatali;
    auto vekiller = web::IpAraliklariCoz(ortam("guvenilir_vekiller"), &hatali);
    if (!vekiller) {
      gunluk::Olumcul("Konfigurrasyon yuklenemedi:guvenilir_vekiller gecersiz adres ya da ag: \"" + hatali + "\"");
    }
    ayarlar.guvenilirVekiller = std::move(*vekiller);
  }
  ayarlar.herYanitBasliklari.emplace_back("X-Content-Type-Options", "nosniff");
  // The server only speaks HTTPS: browsers are told never to try it in clear.
  if (acikKapaliAyari("hsts", true)) {
    ayarlar.herYanitBasliklari.emplace_back("Strict-Transport-Security", "max-age=31536000");
  }
  // Password hashes: Argon2id's cost, and at most as many hashes at once as
  // the cores (counting each hash's lanes) and a quarter of the handler
  // threads allow, with as many logins
  // again waiting for one. Logins beyond that are told the server is busy,
  // so half of the handler threads at least stay free for everything else.
  {
    parola::Ayar p;
    p.anahtar = ortam("sifreleme_kiliti");
    p.maliyet.bellekKib =
        static_cast<std::uint32_t>(sayiAyari("parola_bellek_kib", 19456, parola::kEnAzBellekKib, parola::kEnCokBellekKib));
    p.maliyet.gecis = static_cast<std::uint32_t>(sayiAyari("parola_gecis", 2, 1, parola::kEnCokGecis));
    p.maliyet.paralellik = static_cast<std::uint32_t>(sayiAyari("parola_paralellik", 1, 1, parola::kEnCokParalellik));
    // Each hash runs on `paralellik` threads of its own.
    const int cekirdek = web::CekirdekSayisi() / static_cast<int>(p.maliyet.paralellik);
    p.esZamanli = std::max(1, std::min(cekirdek, ayarlar.isParcacigi / 4));
    p.bekleyebilen = p.esZamanli;
    if (auto hata = parola::Kur(std::move(p))) gunluk::Olumcul("Konfigurrasyon yuklenemedi:" + *hata);
  }
  {
    kullanici::HesapAyari h;
    h.girisDenemeSiniri = static_cast<int>(sayiAyari("giris_deneme_siniri", 5, 1, 1000));
    h.girisDenemePenceresi = std::chrono::seconds(sayiAyari("giris_deneme_penceresi", 900, 1, kAzamiZamanAsimi));
    h.uyeOlmaSiniri = static_cast<int>(sayiAyari("uye_olma_siniri", 20, 1, 100000));
    h.parolaEnAzUzunluk = static_cast<std::size_t>(sayiAyari("parola_en_az_uzunluk", 8, 1, 1024));
    kullanici::HesapAyarla(h);
  }
  web::App app(ayarlar);
  // Every database operation a client's input shapes ends after this many
  // seconds with MongoDB's time-limit error.
  norvel_mongo::SorguZamanAsimiAyarla(
      std::chrono::seconds(sayiAyari("sorgu_zaman_asimi", norvel_mongo::kVarsayilanSorguZamanAsimi.count(), 1, 3600)));

  app.Use(web::Kurtar());
  // Numbers with a fraction or an exponent read as exact decimals.
  norvel_ctx::Ayarla(app, acikKapaliAyari("tam_ondalik", false));
  const std::string alanAdi = ortamVeya("web_alan_adi", kVarsayilanAlanAdi);
  finans::Ayarla(app, alanAdi);
  yonetim::ZamanliYedekBaslat();

  const std::string port = ortamVeya("port_as_string", "9010");
  const std::string sertifika =
      ortamVeya("cert_file", "../../docker/norvel-sunucu/" + alanAdi + "/cert/server.crt");
  const std::string anahtar =
      ortamVeya("cert_key_file", "../../docker/norvel-sunucu/" + alanAdi + "/cert/server.key");

  okunabilirseUyar("norvel.env.json");
  okunabilirseUyar(anahtar);
  gunluk::Yaz("Norvel Finans Sunucu baslatiliyor - https://localhost:" + port);
  izleme::KapanisiBekle(app, kapanisSuresi);
  std::string hata = app.ListenTLS(":" + port, sertifika, anahtar);
  if (!hata.empty()) gunluk::Olumcul(hata);
  // Serving ended by the orderly stop, whose thread ends the process once
  // the store is checkpointed.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
