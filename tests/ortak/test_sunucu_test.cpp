// The integration-test support against the real executable: it starts, it
// answers over HTTPS on one kept connection, its start-up output is captured,
// and a start that fails reports its exit status and log lines.

#include "tests/ortak/test_sunucu.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace norvel_test {
namespace {

TEST(TestSunucusu, BaslarVeCevaplar) {
  TestSunucusu sunucu;
  Istemci istemci = sunucu.istemci();

  Yanit saglik = istemci.istek("GET", "/health");
  EXPECT_EQ(saglik.durum, 200);
  EXPECT_EQ(saglik.govde, R"({"durum":"calisiyor","servis":"norvel-finans"})");
  EXPECT_TRUE(std::regex_match(saglik.baslik("X-Request-ID"),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(saglik.baslik("Server"), "");

  // Same connection: the framework's own answers.
  Yanit yok = istemci.istek("GET", "/yok/<b>");
  EXPECT_EQ(yok.durum, 404);
  EXPECT_EQ(yok.govde, "Cannot GET /yok/&lt;b&gt;");
  EXPECT_EQ(yok.baslik("Content-Type"), "text/plain; charset=utf-8");

  Yanit metod = istemci.istek("POST", "/health");
  EXPECT_EQ(metod.durum, 405);
  EXPECT_EQ(metod.govde, "Method Not Allowed");
  EXPECT_EQ(metod.baslik("Allow"), "GET, HEAD");

  EXPECT_EQ(istemci.istek("HEAD", "/health").govde, "");

  // The banner and route table went to standard output, the start line to
  // standard error.
  EXPECT_NE(sunucu.stdoutMetni().find("/health"), std::string::npos);
  EXPECT_NE(sunucu.stderrMetni().find("Norvel Finans Sunucu baslatiliyor - https://localhost:" +
                                      std::to_string(sunucu.port())),
            std::string::npos);
}

TEST(TestSunucusu, YenidenBaglanir) {
  TestSunucusu sunucu;
  Istemci istemci = sunucu.istemci();
  EXPECT_EQ(istemci.istek("GET", "/health").durum, 200);
  // The server closes after a "Connection: close" request; the next request
  // goes over a new connection.
  EXPECT_EQ(istemci.istek("GET", "/health", "", {{"Connection", "close"}}).durum, 200);
  EXPECT_EQ(istemci.istek("GET", "/health").durum, 200);
}

std::string ayarDosyasi(int port, const std::string& sertifika) {
  return "{\"port_as_string\":\"" + std::to_string(port) + "\",\"cert_file\":\"" + sertifika +
         "\",\"cert_key_file\":\"server.key\",\"mongo_uri\":\"gomulu:veri\",\"mongo_db\":\"t\","
         "\"sifreleme_kiliti\":\"k\",\"uyg_adi\":\"t\"}";
}

class GeciciDizin {
 public:
  GeciciDizin() {
    std::string k = (std::filesystem::temp_directory_path() / "norvel-ortak-XXXXXX").string();
    yol_ = mkdtemp(k.data()) ? k : throw std::runtime_error("mkdtemp");
  }
  ~GeciciDizin() {
    std::error_code ec;
    std::filesystem::remove_all(yol_, ec);
  }
  const std::string& yol() const { return yol_; }

 private:
  std::string yol_;
};

TEST(SunucuyuCalistir, BaslangicHatalari) {
  GeciciDizin dizin;
  sertifikaYaz(dizin.yol());

  // A port held by another socket.
  int tutucu = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = 0;
  ASSERT_EQ(::bind(tutucu, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(tutucu, 1), 0);
  socklen_t boy = sizeof a;
  ::getsockname(tutucu, reinterpret_cast<sockaddr*>(&a), &boy);
  const int doluPort = ntohs(a.sin_port);

  struct Durum {
    const char* ad;
    std::string sertifika;
    int port;
    std::string beklenenSatir;
  };
  const int port = bosPort();
  const Durum durumlar[] = {
      {"sertifika yok", "yok.crt", port,
       "tls: cannot load TLS key pair from certFile=\"yok.crt\" and keyFile=\"server.key\": open yok.crt: no "
       "such file or directory"},
      {"port dolu", "server.crt", doluPort,
       "failed to listen: listen tcp4 :" + std::to_string(doluPort) + ": bind: address already in use"},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    std::ofstream(dizin.yol() + "/norvel.env.json", std::ios::trunc) << ayarDosyasi(d.port, d.sertifika);
    CalismaSonucu sonuc = sunucuyuCalistir(dizin.yol());
    EXPECT_EQ(sonuc.cikisKodu, 1);
    // The start line comes first, then the failure as the whole log line.
    auto bas = sonuc.stderrMetni.find("Norvel Finans Sunucu baslatiliyor - https://localhost:" +
                                      std::to_string(d.port) + "\n");
    auto hata = sonuc.stderrMetni.find(" " + d.beklenenSatir + "\n");
    EXPECT_NE(bas, std::string::npos) << sonuc.stderrMetni;
    EXPECT_NE(hata, std::string::npos) << sonuc.stderrMetni;
    EXPECT_LT(bas, hata);
  }
  ::close(tutucu);
}

}  // namespace
}  // namespace norvel_test
