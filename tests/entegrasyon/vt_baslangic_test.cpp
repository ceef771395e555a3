// The database part of start-up in the real executable: what it logs and how
// it ends when the database cannot be reached, and what a good start leaves.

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

// Index of the first line that begins with `onek`, or -1.
int satirBul(const std::vector<std::string>& s, const std::string& onek) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i].rfind(onek, 0) == 0) return static_cast<int>(i);
  }
  return -1;
}

std::string jsonMetin(const std::string& s) {
  std::string c = "\"";
  for (char ch : s) {
    if (ch == '"' || ch == '\\') c += '\\';
    c += ch;
  }
  return c + "\"";
}

class VtBaslangic : public DizinliTest {
 protected:
  VtBaslangic() : DizinliTest("vt_baslangic_") {}
  void SetUp() override {
    DizinliTest::SetUp();
    norvel_test::sertifikaYaz(dizin_.string());
  }

  void ayarYaz(const std::map<std::string, std::string>& ek) {
    std::map<std::string, std::string> ayar{{"port_as_string", std::to_string(norvel_test::bosPort())},
                                            {"cert_file", "server.crt"},
                                            {"cert_key_file", "server.key"},
                                            {"sifreleme_kiliti", "test-anahtari"},
                                            {"uyg_adi", "test"}};
    for (const auto& [a, d] : ek) ayar[a] = d;
    std::string json = "{";
    for (const auto& [a, d] : ayar) {
      if (json.size() > 1) json += ",";
      json += jsonMetin(a) + ":" + jsonMetin(d);
    }
    std::ofstream(dizin_ / "norvel.env.json") << json << "}";
  }
};

TEST_F(VtBaslangic, UlasilamayanVeritabaniBirIleBiter) {
  struct Durum {
    const char* ad;
    std::string uri;
    const char* satir;
  };
  const Durum durumlar[] = {
      {"bos", "", "MongoDB baglanti hatasi:"},
      {"sema yok", "xyz", "MongoDB baglanti hatasi:"},
      {"bozuk mongodb metni", "mongodb://", "MongoDB baglanti hatasi:"},
      {"bos gomulu dizini", "gomulu:", "MongoDB baglanti hatasi:"},
      {"kapali port", "mongodb://127.0.0.1:1/?serverSelectionTimeoutMS=1000", "MongoDB ping hatasi:"},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    ayarYaz({{"mongo_uri", d.uri}});
    norvel_test::CalismaSonucu r = norvel_test::sunucuyuCalistir(dizin_.string(), 20000);
    EXPECT_EQ(r.cikisKodu, 1) << r.stderrMetni;
    auto s = gunlukSatirlari(r.stderrMetni);
    int i = satirBul(s, d.satir);
    ASSERT_GE(i, 0) << r.stderrMetni;
    EXPECT_GT(s[i].size(), std::string(d.satir).size()) << "the driver's error text follows directly";
    EXPECT_EQ(i, static_cast<int>(s.size()) - 1) << "the failure is the last line";
    EXPECT_EQ(satirBul(s, "MongoDB baglanildi:"), -1);
    EXPECT_EQ(r.stdoutMetni.find("mongoc"), std::string::npos) << "driver messages stay off standard output";
  }
}

TEST_F(VtBaslangic, YanitVermeyenSunucuSureDolundaPingHatasiVerir) {
  // A socket that completes the TCP handshake (the kernel does that for a
  // listening socket) but never answers: only the 10-second deadline ends
  // the wait.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(s, 16), 0);
  socklen_t n = sizeof a;
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n), 0);
  const int port = ntohs(a.sin_port);

  ayarYaz({{"mongo_uri", "mongodb://127.0.0.1:" + std::to_string(port) + "/"}});
  // Generous limit: the start must end by itself, well before the driver's
  // own 30-second default would.
  norvel_test::CalismaSonucu r = norvel_test::sunucuyuCalistir(dizin_.string(), 25000);
  ::close(s);
  EXPECT_EQ(r.cikisKodu, 1) << r.stderrMetni;
  auto sat = gunlukSatirlari(r.stderrMetni);
  EXPECT_GE(satirBul(sat, "MongoDB ping hatasi:"), 0) << r.stderrMetni;
}

TEST_F(VtBaslangic, OturumDeposuKurulamazsaIkiIleBiter) {
  // The main check passes (the directory is usable), but no database of that
  // name can hold the sessions.
  ayarYaz({{"mongo_uri", "gomulu:veri"}, {"mongo_db", "a/b"}});
  norvel_test::CalismaSonucu r = norvel_test::sunucuyuCalistir(dizin_.string(), 20000);
  EXPECT_EQ(r.cikisKodu, 2) << r.stderrMetni;
  auto s = gunlukSatirlari(r.stderrMetni);
  EXPECT_GE(satirBul(s, "MongoDB baglanildi: a/b"), 0) << r.stderrMetni;
  EXPECT_GE(satirBul(s, "Oturum deposu kurulamadi: "), 0) << r.stderrMetni;
  EXPECT_EQ(satirBul(s, "MongoDB indexleri hazir"), -1);
}

TEST_F(VtBaslangic, GomuluDepoylaBaslarVeYenidenBaslatmadaIndexleriTekrarKurar) {
  struct Durum {
    const char* ad;
    std::string mongoDb;
    std::string dbAdi;
  };
  const Durum durumlar[] = {
      {"mongo_db bos", "", "norvel_finans"},
      {"mongo_db verilmis", "ozel_vt", "ozel_vt"},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    norvel_test::SunucuSecenek secenek;
    secenek.calismaDizini = dizin_.string();
    secenek.ayarlar = {{"mongo_uri", "gomulu:veri/depo"}, {"mongo_db", d.mongoDb}, {"sifreleme_kiliti", "k"}};
    for (int kez = 0; kez < 2; ++kez) {
      SCOPED_TRACE(kez == 0 ? "ilk baslangic" : "yeniden baslangic");
      norvel_test::TestSunucusu sunucu(secenek);
      auto s = gunlukSatirlari(sunucu.stderrMetni());
      int baglanti = satirBul(s, "MongoDB baglanildi: ");
      int indexler = satirBul(s, "MongoDB indexleri hazir");
      ASSERT_GE(baglanti, 0) << sunucu.stderrMetni();
      EXPECT_EQ(s[baglanti], "MongoDB baglanildi: " + d.dbAdi);
      EXPECT_GT(indexler, baglanti) << sunucu.stderrMetni();
      EXPECT_EQ(satirBul(s, "Index olusturma uyarisi"), -1) << sunucu.stderrMetni();
      // The relative directory is taken against the working directory and
      // created with the missing levels.
      EXPECT_TRUE(fs::is_directory(dizin_ / "veri" / "depo"));
      bool dosyaVar = false;
      for (const auto& g : fs::directory_iterator(dizin_ / "veri" / "depo")) {
        dosyaVar = dosyaVar || g.path().filename().string().rfind(d.dbAdi, 0) == 0;
      }
      EXPECT_TRUE(dosyaVar) << "a file for the database " << d.dbAdi;
      auto saglik = sunucu.istemci().istek("GET", "/health");
      EXPECT_EQ(saglik.durum, 200);
    }
  }
}

}  // namespace
