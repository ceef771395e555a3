// norvel-yonetim: backups, checks and moves of a ledger store.
//
//   norvel-yonetim yedekle --kaynak <dizin> --hedef <dizin>
//   norvel-yonetim dogrula --kaynak <dizin>
//   norvel-yonetim tasi --kaynak <uri> --hedef <uri> [--veritabani <ad>] [--ustune-yaz]
//
// Exit status: 0 success (a summary on standard output), 1 failure (one line
// on standard error), 2 bad arguments (the usage text; nothing is created).

#include <mongoc/mongoc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "depo/yedek.h"
#include "yonetim/tasi.h"

namespace {

constexpr const char* kKullanim =
    "kullanim:\n"
    "  norvel-yonetim yedekle --kaynak <dizin> --hedef <dizin>\n"
    "      calisan bir sunucunun gomulu deposunun tutarli bir yedegi; hedef yok ya da bos olmali\n"
    "  norvel-yonetim dogrula --kaynak <dizin>\n"
    "      bir depo dizinini denetler (SQLite butunlugu, katalog, her index girdisi)\n"
    "  norvel-yonetim tasi --kaynak <uri> --hedef <uri> [--veritabani <ad>] [--ustune-yaz]\n"
    "      bir veritabanini tasir; uri gomulu:<dizin> ya da mongodb://... (varsayilan veritabani norvel_finans)\n";

// Returns the status for bad arguments. An empty `neden`, as when the tool is run with no
// arguments, prints the usage text alone. main calls this before mongoc_init and before a store is
// opened.
int kullanim(const std::string& neden) {
  if (!neden.empty()) std::cerr << "norvel-yonetim: " << neden << "\n";
  std::cerr << kKullanim;
  return 2;
}

int basarisiz(const std::string& komut, const std::string& neden) {
  std::cerr << "norvel-yonetim " << komut << ": " << neden << "\n";
  return 1;
}

// Progress of a run that lasts: after two seconds, a line every second on
// standard error (a bar that redraws itself when it is a terminal).
class Ilerleme {
 public:
  // The progress goes to standard error, so that descriptor (2) decides between bar and plain
  // lines, whatever standard output is. The thread starts in the body, once the members it reads
  // are constructed.
  Ilerleme(std::string komut, bool bayt) : komut_(std::move(komut)), bayt_(bayt), terminal_(::isatty(2) == 1) {
    is_ = std::thread([this] { dongu(); });
  }
  ~Ilerleme() {
    {
      // Set under the mutex, so the thread cannot test `dur_`, find it false and then miss the
      // notification.
      std::lock_guard k(kilit_);
      dur_ = true;
    }
    uyan_.notify_all();
    // After the join nothing writes `yazdi_` any more, so it is read without the lock; the newline
    // then ends a bar drawn with "\r".
    is_.join();
    if (terminal_ && yazdi_) std::cerr << "\n";
  }
  // Takes no lock, so the work does not wait while the thread prints. The two stores are separate,
  // and the thread may read a new count with an old total.
  void guncelle(std::int64_t yapilan, std::int64_t toplam) {
    yapilan_.store(yapilan);
    toplam_.store(toplam);
  }

 private:
  std::string metin(std::int64_t n) const {
    if (!bayt_) return std::to_string(n);
    char s[32];
    std::snprintf(s, sizeof s, "%.1f MB", static_cast<double>(n) / 1e6);
    return s;
  }
  void dongu() {
    std::unique_lock k(kilit_);
    // Woken by the destructor within two seconds, the thread leaves without printing, and a short
    // run stays silent.
    if (uyan_.wait_for(k, std::chrono::seconds(2), [&] { return dur_; })) return;
    do {
      // The larger of the two keeps the share at 100 percent or below when the total lags: 120
      // done of 100 is shown as 120 of 120. A zero total gives 0 percent instead of a division by
      // zero.
      const std::int64_t y = yapilan_.load(), t = std::max(toplam_.load(), y);
      const int yuzde = t > 0 ? static_cast<int>(100 * y / t) : 0;
      if (terminal_) {
        // Twenty cells of 5 percent each: 47 percent draws 9 marks and 11 spaces.
        const int dolu = yuzde / 5;
        std::cerr << "\r" << komut_ << " [" << std::string(dolu, '#') << std::string(20 - dolu, ' ') << "] " << yuzde
                  << "% " << metin(y) << " / " << metin(t) << (bayt_ ? "" : " belge") << std::flush;
      } else {
        std::cerr << komut_ << ": " << metin(y) << " / " << metin(t) << (bayt_ ? "" : " belge") << " (" << yuzde
                  << "%)\n";
      }
      yazdi_ = true;
    } while (!uyan_.wait_for(k, std::chrono::seconds(1), [&] { return dur_; }));
  }

  std::string komut_;
  bool bayt_;
  bool terminal_;
  std::atomic<std::int64_t> yapilan_{0}, toplam_{0};
  std::mutex kilit_;
  std::condition_variable uyan_;
  bool dur_ = false;
  bool yazdi_ = false;
  std::thread is_;
};

void ozetYaz(std::int64_t koleksiyon, std::int64_t belge, std::int64_t bayt, double saniye) {
  std::printf("koleksiyon %lld, belge %lld, bayt %lld, saniye %.2f\n", static_cast<long long>(koleksiyon),
              static_cast<long long>(belge), static_cast<long long>(bayt), saniye);
}

double gecen(std::chrono::steady_clock::time_point bas) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - bas).count();
}

// Database names become file names of the embedded store: MongoDB's rules,
// which keep them inside the directory.
bool gecerliVeritabaniAdi(const std::string& ad) {
  if (ad.empty() || ad.size() >= 64) return false;
  for (char c : ad)
    if (c == '\0' || std::string_view("/\\. \"$*<>:|?").find(c) != std::string_view::npos) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return kullanim("");
  const std::string komut = argv[1];
  if (komut == "-h" || komut == "--yardim" || komut == "yardim") {
    std::cout << kKullanim;
    return 0;
  }
  // The options each subcommand takes; true: it has a value.
  static const std::map<std::string, std::map<std::string, bool>> kSecenekler{
      {"yedekle", {{"--kaynak", true}, {"--hedef", true}}},
      {"dogrula", {{"--kaynak", true}}},
      {"tasi", {{"--kaynak", true}, {"--hedef", true}, {"--veritabani", true}, {"--ustune-yaz", false}}},
  };
  auto sk = kSecenekler.find(komut);
  if (sk == kSecenekler.end()) return kullanim("bilinmeyen komut: " + komut);
  std::map<std::string, std::string> degerler;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto s = sk->second.find(a);
    // Options are looked up per subcommand, so --ustune-yaz is refused for yedekle.
    if (s == sk->second.end()) return kullanim(komut + ": bilinmeyen secenek: " + a);
    if (degerler.count(a)) return kullanim(komut + ": " + a + " iki kez verildi");
    if (!s->second) {
      // A flag is kept with an empty value; later just its presence is asked for.
      degerler[a] = "";
      continue;
    }
    if (i + 1 >= argc || std::string(argv[i + 1]).empty()) return kullanim(komut + ": " + a + " bir deger bekliyor");
    degerler[a] = argv[++i];
  }
  for (const auto& [ad, degerli] : sk->second) {
    // A missing --veritabani leaves the default in TasimaSecenek as it is.
    if (degerli && ad != "--veritabani" && !degerler.count(ad)) return kullanim(komut + ": " + ad + " gerekli");
  }

  const auto bas = std::chrono::steady_clock::now();
  if (komut == "yedekle") {
    depo::Expected<depo::YedekOzeti> ozet = depo::YedekOzeti{};
    {
      // The block ends the progress thread before the result is printed, so no progress line lands
      // in or after the summary.
      Ilerleme ilerleme(komut, true);
      ozet = depo::yedekAl(degerler["--kaynak"], degerler["--hedef"],
                           [&](std::int64_t y, std::int64_t t) { ilerleme.guncelle(y, t); });
    }
    if (!ozet) return basarisiz(komut, ozet.error().mesaj);
    ozetYaz(ozet->koleksiyon, ozet->belge, ozet->bayt, gecen(bas));
    return 0;
  }
  if (komut == "dogrula") {
    depo::Expected<depo::DogrulamaSonucu> sonuc = depo::DogrulamaSonucu{};
    {
      Ilerleme ilerleme(komut, true);
      sonuc = depo::dogrula(degerler["--kaynak"], [&](std::int64_t y, std::int64_t t) { ilerleme.guncelle(y, t); });
    }
    if (!sonuc) return basarisiz(komut, sonuc.error().mesaj);
    for (const auto& s : sonuc->sorunlar) std::printf("sorun: %s\n", s.c_str());
    // `sorunlar` may be cut short; `atlananSorun` counts the problems left out, and the failure
    // line below adds both, as 20 listed and 5 left out make 25.
    if (sonuc->atlananSorun > 0) std::printf("sorun: ve %lld sorun daha\n", static_cast<long long>(sonuc->atlananSorun));
    std::printf("index girdisi %lld\n", static_cast<long long>(sonuc->indexGirdisi));
    ozetYaz(sonuc->koleksiyon, sonuc->belge, sonuc->bayt, gecen(bas));
    if (!sonuc->saglam()) {
      // Standard output may be buffered, standard error is not, so the flush keeps the findings
      // ahead of the failure line.
      std::fflush(stdout);
      return basarisiz(komut, std::to_string(sonuc->sorunlar.size() + sonuc->atlananSorun) +
                                  " sorun bulundu: depo saglam degil");
    }
    return 0;
  }
  // tasi
  yonetim::TasimaSecenek secenek;
  secenek.kaynak = degerler["--kaynak"];
  secenek.hedef = degerler["--hedef"];
  if (degerler.count("--veritabani")) secenek.veritabani = degerler["--veritabani"];
  secenek.ustuneYaz = degerler.count("--ustune-yaz") > 0;
  // Checked here so that a bad end gives the usage text and status 2; tasi() would report the same
  // as a failure with status 1.
  if (!yonetim::gecerliUc(secenek.kaynak)) return kullanim("tasi: --kaynak gomulu:<dizin> ya da mongodb://... olmali");
  if (!yonetim::gecerliUc(secenek.hedef)) return kullanim("tasi: --hedef gomulu:<dizin> ya da mongodb://... olmali");
  if (!gecerliVeritabaniAdi(secenek.veritabani)) return kullanim("tasi: gecersiz veritabani adi: " + secenek.veritabani);
  // Must come before the first libmongoc call. The ends that hold driver handles live inside
  // tasi() and are gone when it returns, before mongoc_cleanup.
  mongoc_init();
  depo::Expected<yonetim::TasimaOzeti> ozet = yonetim::TasimaOzeti{};
  {
    Ilerleme ilerleme(komut, false);
    ozet = yonetim::tasi(secenek, [&](std::int64_t y, std::int64_t t) { ilerleme.guncelle(y, t); });
  }
  mongoc_cleanup();
  if (!ozet) return basarisiz(komut, ozet.error().mesaj);
  // Documents inserted by this run, while `belge` counts the source's: with 400 of 1000 already in
  // the target, this prints 600 and the summary 1000.
  std::printf("yazilan belge %lld\n", static_cast<long long>(ozet->yazilan));
  ozetYaz(ozet->koleksiyon, ozet->belge, ozet->bayt, gecen(bas));
  return 0;
}
