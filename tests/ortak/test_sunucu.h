#pragma once
// Integration-test support: runs the real norvel-sunucu executable in a
// temporary working directory with its own settings file, a certificate made
// with openssl and an embedded store, and speaks HTTPS to it.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "norvel_map/norvel_map.h"

namespace norvel_test {

struct Yanit {
  int durum = 0;
  std::multimap<std::string, std::string> basliklar;  // names in lower case
  std::string govde;
  // The first value of a header ("" when absent); name in any case.
  std::string baslik(const std::string& ad) const;
  std::vector<std::string> basliklarHepsi(const std::string& ad) const;
  // The body parsed as JSON (throws std::runtime_error when it is not).
  norvel::NorvelDeger json() const;
};

// One keep-alive HTTPS connection with a cookie jar. Not thread-safe: use one
// client per thread.
class Istemci {
 public:
  Istemci(std::string host, int port);
  ~Istemci();
  Istemci(Istemci&&) noexcept;
  Istemci& operator=(Istemci&&) noexcept;

  Yanit istek(const std::string& method, const std::string& hedef, const std::string& govde = "",
              const std::map<std::string, std::string>& basliklar = {});
  Yanit post(const std::string& hedef, const std::string& govde = "") {
    return istek("POST", hedef, govde, {{"Content-Type", "application/json"}});
  }
  // POST with a JSON body, returning the parsed envelope.
  norvel::NorvelMap postJson(const std::string& hedef, const norvel::NorvelMap& govde);

  // Cookies received through Set-Cookie are sent back automatically.
  std::map<std::string, std::string>& cerezler();

  struct Ic;

 private:
  std::unique_ptr<Ic> ic_;
};

struct SunucuSecenek {
  // Extra or overriding settings (flat keys) written into norvel.env.json.
  std::map<std::string, std::string> ayarlar;
  // Reuse this working directory (for restart tests); empty: a fresh one.
  std::string calismaDizini;
  bool sertifikaOlustur = true;
};

class TestSunucusu;

// For a suite's SetUpTestSuite: the started server, or nullptr with the
// reason in `hata`. A throw out of SetUpTestSuite makes GoogleTest mark the
// suite's tests skipped, and CTest reports them as skipped, not failed: the
// suite's SetUp fails each test with `hata` instead.
std::unique_ptr<TestSunucusu> SuitIcinBaslat(SunucuSecenek secenek, std::string& hata);

// Starts the server and waits until it accepts connections (or throws with
// its captured output). The destructor kills it with SIGKILL.
class TestSunucusu {
 public:
  explicit TestSunucusu(SunucuSecenek secenek = {});
  ~TestSunucusu();
  TestSunucusu(const TestSunucusu&) = delete;
  TestSunucusu& operator=(const TestSunucusu&) = delete;

  int port() const noexcept;
  const std::string& calismaDizini() const noexcept;
  // The database the server uses: its mongo_uri (an embedded store's
  // directory made absolute, so the test can open it once the server is
  // stopped) and mongo_db.
  std::string veritabaniUri() const;
  std::string veritabani() const;
  Istemci istemci() const;
  // Standard error and output captured so far.
  std::string stderrMetni() const;
  std::string stdoutMetni() const;
  void durdur();  // SIGKILL and wait
  // Sends a signal to the running server.
  void sinyalGonder(int sinyal);
  // Waits up to `zamanAsimiMs` for the server to exit: its exit status
  // (128 + n after signal n), or -1 while it still runs.
  int cikisiBekle(int zamanAsimiMs);

 private:
  struct Ic;
  std::unique_ptr<Ic> ic_;
};

// Runs the executable once in `calismaDizini` (must exist) until it exits or
// `zamanAsimiMs` passes (then it is killed). For start-up failure tests.
struct CalismaSonucu {
  int cikisKodu = -1;  // -1 when killed by the time-out
  std::string stdoutMetni;
  std::string stderrMetni;
};
CalismaSonucu sunucuyuCalistir(const std::string& calismaDizini, int zamanAsimiMs = 15000);

// Path of the built norvel-sunucu executable (from the build, via a compile
// definition), and a self-signed certificate + key pair written to `dizin`
// as server.crt / server.key.
std::string sunucuYolu();
void sertifikaYaz(const std::string& dizin);
// A free loopback TCP port.
int bosPort();

}  // namespace norvel_test
