// Start-up failures of the real executable: what it logs and how it exits.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/entegrasyon/baslangic_yardimci.h"
#include "tests/ortak/test_sunucu.h"

namespace {

using baslangic_test::DizinliTest;
using baslangic_test::gunlukSatirlari;
namespace fs = std::filesystem;

// Fixture whose tests put norvel.env.json into their own directory, hand that directory to
// sunucuyuCalistir, and then compare the exit code and the stderr lines. The directory starts
// empty, so whatever a test does not write is absent during the run.
class Baslangic : public DizinliTest {
 protected:
  Baslangic() : DizinliTest("baslangic_test_") {}

  // The temporary stream is destroyed at the end of the statement, which closes the file before
  // the server is run. Opening it truncates, so a later call replaces the earlier settings.
  void ayarYaz(const std::string& icerik) { std::ofstream(dizin_ / "norvel.env.json") << icerik; }

  // A complete configuration that would start; the test breaks one part.
  void ayarlar(const std::map<std::string, std::string>& ayar) {
    // Names and values are pasted in unescaped, so they must not contain quotes, backslashes or
    // control characters. The size exceeds 1 once a pair has been added, so a comma goes before
    // each pair but the first: {a:1, b:2} gives {"a":"1","b":"2"}, and an empty map gives {}.
    std::string json = "{";
    for (const auto& [ad, deger] : ayar) {
      if (json.size() > 1) json += ",";
      json += "\"" + ad + "\":\"" + deger + "\"";
    }
    ayarYaz(json + "}");
  }
  // Only names the certificate files. A test must create them with sertifikaYaz or expect the TLS
  // step to fail.
  std::map<std::string, std::string> temelAyar(int port) {
    return {{"port_as_string", std::to_string(port)},
            {"cert_file", "server.crt"},
            {"cert_key_file", "server.key"},
            {"mongo_uri", "gomulu:veri"},
            {"sifreleme_kiliti", "test-anahtari"}};
  }
};

TEST_F(Baslangic, AyarDosyasiYoksaIkiIleBiter) {
  auto sonuc = norvel_test::sunucuyuCalistir(dizin_.string());
  EXPECT_EQ(sonuc.cikisKodu, 2);
  auto satirlar = gunlukSatirlari(sonuc.stderrMetni);
  ASSERT_FALSE(satirlar.empty()) << sonuc.stderrMetni;
  EXPECT_EQ(satirlar[0], "open norvel.env.json: no such file or directory");
  // The start line must be missing, which shows that the run ended before announcing itself.
  EXPECT_EQ(sonuc.stderrMetni.find("baslatiliyor"), std::string::npos);
}

TEST_F(Baslangic, GecersizAyarDosyasi) {
  struct Durum {
    const char* ad;
    const char* icerik;
    const char* hata;  // nullptr: any non-empty parse error
  };
  const Durum durumlar[] = {
      {"bozuk json", "{\"port_as_string\":", nullptr},
      {"nesneden sonra metin", "{\"a\":\"1\"} x", nullptr},
      {"bos dosya", "", nullptr},
      {"dizi", "[]", "json: cannot unmarshal list into the settings object"},
      {"bos nesne", "{}", "empty env file loaded"},
      {"null", "null", "empty env file loaded"},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    ayarYaz(d.icerik);
    auto sonuc = norvel_test::sunucuyuCalistir(dizin_.string());
    EXPECT_EQ(sonuc.cikisKodu, 1);
    auto satirlar = gunlukSatirlari(sonuc.stderrMetni);
    // One fatal line and nothing else.
    ASSERT_EQ(satirlar.size(), 1u) << sonuc.stderrMetni;
    const std::string onek = "Konfigurrasyon yuklenemedi:";
    ASSERT_EQ(satirlar[0].substr(0, onek.size()), onek);
    if (d.hata) {
      // The prefix ends in a colon without a space, so the full line reads "Konfigurrasyon
      // yuklenemedi:empty env file loaded".
      EXPECT_EQ(satirlar[0], onek + d.hata);
    } else {
      EXPECT_GT(satirlar[0].size(), onek.size());
    }
  }
}

TEST_F(Baslangic, SertifikaYoksaBaslangicSatiriVeTlsHatasi) {
  const int port = norvel_test::bosPort();
  auto ayar = temelAyar(port);
  ayar["cert_file"] = "yok/server.crt";
  ayar["cert_key_file"] = "yok/server.key";
  ayarlar(ayar);
  auto sonuc = norvel_test::sunucuyuCalistir(dizin_.string());
  EXPECT_EQ(sonuc.cikisKodu, 1);
  auto satirlar = gunlukSatirlari(sonuc.stderrMetni);
  // The lines are indexed from the end, so other log lines may come first, but fewer than two
  // would make n - 2 wrap around.
  ASSERT_GE(satirlar.size(), 2u) << sonuc.stderrMetni;
  const std::size_t n = satirlar.size();
  EXPECT_EQ(satirlar[n - 2], "Norvel Finans Sunucu baslatiliyor - https://localhost:" + std::to_string(port));
  const std::string tls = R"(tls: cannot load TLS key pair from certFile="yok/server.crt" and keyFile="yok/server.key": )";
  EXPECT_EQ(satirlar[n - 1].substr(0, tls.size()), tls) << satirlar[n - 1];
  EXPECT_GT(satirlar[n - 1].size(), tls.size());
}

TEST_F(Baslangic, PortAyariYoksa9010) {
  // Without a certificate the start fails before anything is bound, so the
  // default port is seen in the start line without touching it.
  auto ayar = temelAyar(0);
  // The 0 passed to temelAyar is discarded here; the key has to be absent, not merely zero.
  ayar.erase("port_as_string");
  ayar["cert_file"] = "yok.crt";
  ayar["cert_key_file"] = "yok.key";
  ayarlar(ayar);
  auto sonuc = norvel_test::sunucuyuCalistir(dizin_.string());
  EXPECT_EQ(sonuc.cikisKodu, 1);
  auto satirlar = gunlukSatirlari(sonuc.stderrMetni);
  ASSERT_GE(satirlar.size(), 2u) << sonuc.stderrMetni;
  EXPECT_EQ(satirlar[satirlar.size() - 2], "Norvel Finans Sunucu baslatiliyor - https://localhost:9010");
}

// Owns a listening IPv4 socket on every interface.
class DoluPort {
 public:
  // A constructor cannot return an error, so any failed step leaves port_ at 0 and the test
  // asserts on that. A descriptor that was opened is still closed by the destructor.
  DoluPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in adres{};
    adres.sin_family = AF_INET;
    adres.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 lets the kernel choose a free port; getsockname then reads back the choice, in
    // network byte order.
    adres.sin_port = 0;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&adres), sizeof adres) != 0 || ::listen(fd_, 1) != 0) {
      return;
    }
    socklen_t uzunluk = sizeof adres;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&adres), &uzunluk) == 0) port_ = ntohs(adres.sin_port);
  }
  ~DoluPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  DoluPort(const DoluPort&) = delete;
  DoluPort& operator=(const DoluPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

TEST_F(Baslangic, PortDoluysaDinlemeHatasi) {
  // Must outlive the server run, since its destructor frees the port.
  DoluPort dolu;
  ASSERT_GT(dolu.port(), 0);
  // The key pair has to load, otherwise the run would end with the TLS error before it tries to
  // listen.
  norvel_test::sertifikaYaz(dizin_.string());
  ayarlar(temelAyar(dolu.port()));
  auto sonuc = norvel_test::sunucuyuCalistir(dizin_.string());
  EXPECT_EQ(sonuc.cikisKodu, 1);
  auto satirlar = gunlukSatirlari(sonuc.stderrMetni);
  ASSERT_GE(satirlar.size(), 2u) << sonuc.stderrMetni;
  const std::size_t n = satirlar.size();
  EXPECT_EQ(satirlar[n - 2], "Norvel Finans Sunucu baslatiliyor - https://localhost:" + std::to_string(dolu.port()));
  const std::string onek = "failed to listen: ";
  EXPECT_EQ(satirlar[n - 1].substr(0, onek.size()), onek) << satirlar[n - 1];
  EXPECT_GT(satirlar[n - 1].size(), onek.size());
}

}  // namespace
