// Runs the real norvel-sunucu executable for integration tests: a fresh
// working directory with its own settings file, certificate and embedded
// store, output captured to files, SIGKILL at the end.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/ortak/test_sunucu.h"

#ifndef NORVEL_SUNUCU_YOLU
#error "NORVEL_SUNUCU_YOLU must name the built norvel-sunucu executable"
#endif

namespace norvel_test {

namespace {

constexpr auto kBaslamaSuresi = std::chrono::seconds(20);

std::string dosyaMetni(const std::string& yol) {
  std::ifstream f(yol, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string geciciDizin() {
  std::string kalip = (std::filesystem::temp_directory_path() / "norvel-test-XXXXXX").string();
  if (!mkdtemp(kalip.data())) throw std::runtime_error("gecici dizin olusturulamadi");
  return kalip;
}

std::string jsonMetin(const std::string& s) {
  std::string c = "\"";
  for (unsigned char ch : s) {
    switch (ch) {
      case '"': c += "\\\""; break;
      case '\\': c += "\\\\"; break;
      case '\n': c += "\\n"; break;
      case '\r': c += "\\r"; break;
      case '\t': c += "\\t"; break;
      default:
        if (ch < 0x20) {
          char b[8];
          std::snprintf(b, sizeof b, "\\u%04x", ch);
          c += b;
        } else {
          c.push_back(static_cast<char>(ch));
        }
    }
  }
  return c + "\"";
}

std::string rastgeleAnahtar() {
  std::random_device rd;
  static constexpr char kHarf[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 32; ++i) s.push_back(kHarf[rd() % 16]);
  return s;
}

// Starts the executable with `dizin` as working directory and its standard
// output and error in the two files. Everything is prepared before fork: the
// child only calls async-signal-safe functions.
pid_t baslat(const std::string& dizin, const std::string& cikti, const std::string& hata) {
  const std::string yol = sunucuYolu();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork basarisiz");
  if (pid == 0) {
    int o = ::open(cikti.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(hata.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int g = ::open("/dev/null", O_RDONLY);
    if (o < 0 || e < 0 || g < 0 || chdir(dizin.c_str()) != 0) _exit(126);
    dup2(g, STDIN_FILENO);
    dup2(o, STDOUT_FILENO);
    dup2(e, STDERR_FILENO);
    // libmongoc sets up shared-memory counters in a library constructor,
    // before main, and warns on standard error without the server's log
    // prefix when /dev/shm refuses; the tests read standard error line by line.
    setenv("MONGOC_DISABLE_SHM", "1", 1);
    execl(yol.c_str(), yol.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

bool portAcik(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  bool acik = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return acik;
}

int cikisKodu(int durum) {
  if (WIFEXITED(durum)) return WEXITSTATUS(durum);
  if (WIFSIGNALED(durum)) return 128 + WTERMSIG(durum);
  return -1;
}

}  // namespace

std::string sunucuYolu() { return NORVEL_SUNUCU_YOLU; }

namespace {

// NORVEL_TEST_MONGO_URI runs every server of the tests through the MongoDB
// driver (CI points it at norvel-depo); otherwise the embedded store is used.
std::string varsayilanMongoUri() {
  const char* uri = std::getenv("NORVEL_TEST_MONGO_URI");
  return uri && *uri ? std::string(uri) : std::string("gomulu:veri");
}

// One database per working directory: servers of different tests never see
// each other's data on a shared MongoDB server, and a restart in the same
// directory finds its data again.
std::string veritabaniAdi(const std::string& dizin) {
  std::string ad = "norvel_test_" + std::filesystem::path(dizin).filename().string();
  for (char& c : ad) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return ad.substr(0, 60);
}

}  // namespace

struct TestSunucusu::Ic {
  std::string dizin;
  bool dizinBizim = false;
  int port = 0;
  pid_t pid = -1;
  std::string ciktiDosyasi;
  std::string hataDosyasi;
  std::string mongoUri;
  std::string mongoDb;
};

std::unique_ptr<TestSunucusu> SuitIcinBaslat(SunucuSecenek secenek, std::string& hata) {
  try {
    return std::make_unique<TestSunucusu>(std::move(secenek));
  } catch (const std::exception& e) {
    hata = std::string("sunucu baslamadi: ") + e.what();
    return nullptr;
  }
}

TestSunucusu::TestSunucusu(SunucuSecenek secenek) : ic_(std::make_unique<Ic>()) {
  if (secenek.calismaDizini.empty()) {
    ic_->dizin = geciciDizin();
    ic_->dizinBizim = true;
  } else {
    ic_->dizin = secenek.calismaDizini;
    std::filesystem::create_directories(ic_->dizin);
  }
  try {
    if (secenek.sertifikaOlustur && !std::filesystem::exists(ic_->dizin + "/server.crt")) {
      sertifikaYaz(ic_->dizin);
    }
    std::map<std::string, std::string> ayarlar = {
        {"port_as_string", std::to_string(bosPort())},
        {"cert_file", "server.crt"},
        {"cert_key_file", "server.key"},
        {"mongo_uri", varsayilanMongoUri()},
        {"mongo_db", veritabaniAdi(ic_->dizin)},
        {"sifreleme_kiliti", rastgeleAnahtar()},
        {"uyg_adi", "test"},
        // Small password-hashing costs: a test that looks at the cost sets
        // its own (an empty value is the default).
        {"parola_bellek_kib", "64"},
        {"parola_gecis", "1"},
        // Every test speaks from 127.0.0.1: the limits on guesses and
        // sign-ups are set by the tests that look at them.
        {"giris_deneme_siniri", "1000"},
        {"uye_olma_siniri", "100000"},
    };
    for (const auto& [ad, deger] : secenek.ayarlar) ayarlar[ad] = deger;
    ic_->port = std::atoi(ayarlar["port_as_string"].c_str());
    ic_->mongoUri = ayarlar["mongo_uri"];
    ic_->mongoDb = ayarlar["mongo_db"];

    std::string json = "{";
    for (const auto& [ad, deger] : ayarlar) {
      if (json.size() > 1) json += ",";
      json += "\n  " + jsonMetin(ad) + ": " + jsonMetin(deger);
    }
    json += "\n}\n";
    std::ofstream(ic_->dizin + "/norvel.env.json", std::ios::binary | std::ios::trunc) << json;

    ic_->ciktiDosyasi = ic_->dizin + "/stdout.txt";
    ic_->hataDosyasi = ic_->dizin + "/stderr.txt";
    ic_->pid = baslat(ic_->dizin, ic_->ciktiDosyasi, ic_->hataDosyasi);

    auto son = std::chrono::steady_clock::now() + kBaslamaSuresi;
    for (;;) {
      int durum = 0;
      if (waitpid(ic_->pid, &durum, WNOHANG) == ic_->pid) {
        ic_->pid = -1;
        throw std::runtime_error("norvel-sunucu basladiktan sonra cikti (durum " +
                                 std::to_string(cikisKodu(durum)) + "): " + dosyaMetni(ic_->hataDosyasi));
      }
      if (portAcik(ic_->port)) break;
      if (std::chrono::steady_clock::now() > son) {
        throw std::runtime_error("norvel-sunucu 20 saniyede baglanti kabul etmedi: " +
                                 dosyaMetni(ic_->hataDosyasi));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  } catch (...) {
    durdur();
    if (ic_->dizinBizim) {
      std::error_code ec;
      std::filesystem::remove_all(ic_->dizin, ec);
    }
    throw;
  }
}

TestSunucusu::~TestSunucusu() {
  durdur();
  if (ic_->dizinBizim) {
    std::error_code ec;
    std::filesystem::remove_all(ic_->dizin, ec);
  }
}

void TestSunucusu::durdur() {
  if (ic_->pid <= 0) return;
  ::kill(ic_->pid, SIGKILL);
  int durum = 0;
  while (waitpid(ic_->pid, &durum, 0) < 0 && errno == EINTR) {
  }
  ic_->pid = -1;
}

void TestSunucusu::sinyalGonder(int sinyal) {
  if (ic_->pid > 0) ::kill(ic_->pid, sinyal);
}

int TestSunucusu::cikisiBekle(int zamanAsimiMs) {
  if (ic_->pid <= 0) return -1;
  auto son = std::chrono::steady_clock::now() + std::chrono::milliseconds(zamanAsimiMs);
  for (;;) {
    int durum = 0;
    if (waitpid(ic_->pid, &durum, WNOHANG) == ic_->pid) {
      ic_->pid = -1;
      return cikisKodu(durum);
    }
    if (std::chrono::steady_clock::now() > son) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int TestSunucusu::port() const noexcept { return ic_->port; }
const std::string& TestSunucusu::calismaDizini() const noexcept { return ic_->dizin; }
std::string TestSunucusu::veritabaniUri() const {
  constexpr std::string_view kGomulu = "gomulu:";
  if (!ic_->mongoUri.starts_with(kGomulu)) return ic_->mongoUri;
  std::filesystem::path yol = ic_->mongoUri.substr(kGomulu.size());
  if (yol.is_relative()) yol = std::filesystem::path(ic_->dizin) / yol;
  return std::string(kGomulu) + yol.string();
}
std::string TestSunucusu::veritabani() const { return ic_->mongoDb; }
Istemci TestSunucusu::istemci() const { return Istemci("127.0.0.1", ic_->port); }
std::string TestSunucusu::stderrMetni() const { return dosyaMetni(ic_->hataDosyasi); }
std::string TestSunucusu::stdoutMetni() const { return dosyaMetni(ic_->ciktiDosyasi); }

CalismaSonucu sunucuyuCalistir(const std::string& calismaDizini, int zamanAsimiMs) {
  // The output goes to a directory of its own, so the working directory holds
  // only what the test put there and what the server wrote.
  const std::string ciktiDizini = geciciDizin();
  const std::string cikti = ciktiDizini + "/stdout.txt";
  const std::string hata = ciktiDizini + "/stderr.txt";
  CalismaSonucu sonuc;
  pid_t pid = baslat(calismaDizini, cikti, hata);
  auto son = std::chrono::steady_clock::now() + std::chrono::milliseconds(zamanAsimiMs);
  int durum = 0;
  for (;;) {
    pid_t r = waitpid(pid, &durum, WNOHANG);
    if (r == pid) {
      sonuc.cikisKodu = cikisKodu(durum);
      break;
    }
    if (std::chrono::steady_clock::now() > son) {
      ::kill(pid, SIGKILL);
      while (waitpid(pid, &durum, 0) < 0 && errno == EINTR) {
      }
      sonuc.cikisKodu = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  sonuc.stdoutMetni = dosyaMetni(cikti);
  sonuc.stderrMetni = dosyaMetni(hata);
  std::error_code ec;
  std::filesystem::remove_all(ciktiDizini, ec);
  return sonuc;
}

}  // namespace norvel_test
