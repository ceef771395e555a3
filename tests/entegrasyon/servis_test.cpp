// Running as a service: the orderly stop on SIGTERM/SIGINT, the metrics
// listener (its answers read with a real Prometheus text parser, Debian's
// python3-prometheus-client) and the access log.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/entegrasyon/finans_yardimci.h"
#include "tests/ortak/test_sunucu.h"

namespace {

using finans_test::gonder;
using finans_test::J;
using finans_test::Zarf;
using norvel::NorvelDeger;
using norvel::NorvelListe;
using norvel::NorvelMap;
using Saat = std::chrono::steady_clock;

// Opens a blocking TCP connection to the loopback address and hands the descriptor to the caller,
// who must close it. Failure throws, so callers never see a negative descriptor.
int baglan(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    throw std::runtime_error("connect " + std::to_string(port));
  }
  timeval tv{30, 0};  // a read that never ends fails the test instead of hanging it
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// One plain-HTTP exchange: the whole answer up to the server's close.
std::string duzHttp(int port, const std::string& istek) {
  // The read loop takes no notice of Content-Length, so it relies on the server closing the
  // connection after its answer.
  int fd = baglan(port);
  ::send(fd, istek.data(), istek.size(), MSG_NOSIGNAL);
  std::string cevap;
  char b[65536];
  for (;;) {
    ssize_t n = ::recv(fd, b, sizeof b, 0);
    // Zero is the server's close and a negative value is an error or the 30 second receive
    // timeout. Both end the loop, and what arrived so far is returned, possibly an empty string.
    if (n <= 0) break;
    cevap.append(b, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return cevap;
}

// The status code starts right after the nine characters of "HTTP/1.1 ", so "HTTP/1.1 404 Not
// Found" gives 404. Anything that does not begin this way, an empty answer included, gives 0,
// which the tests use to mean "no HTTP answer".
int durumKodu(const std::string& cevap) {
  return cevap.size() > 12 && cevap.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(cevap.c_str() + 9) : 0;
}

// A TLS connection on which the test writes raw bytes when it wants to:
// part of a request now, the rest later.
class HamTls {
 public:
  // The members are initialised in the order they are declared, so the TCP connection is made
  // before the context. No certificate checking is switched on, so the client takes whatever
  // certificate the test server presents.
  explicit HamTls(int port) : fd_(baglan(port)), ctx_(SSL_CTX_new(TLS_client_method())) {
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) throw std::runtime_error("TLS el sikismasi basarisiz");
  }
  // SSL_set_fd does not hand the descriptor over to OpenSSL, so it is closed here separately,
  // after the SSL object that uses it is freed. No TLS close message is sent first.
  ~HamTls() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    ::close(fd_);
  }
  void yaz(const std::string& s) {
    if (SSL_write(ssl_, s.data(), static_cast<int>(s.size())) != static_cast<int>(s.size())) {
      throw std::runtime_error("TLS yazilamadi");
    }
  }
  // One answer with a Content-Length, or what came before the end of the
  // stream ("" when the server closed without answering).
  std::string yanitOku() {
    std::string c;
    char b[16384];
    for (;;) {
      // The search runs again over the whole buffer after each read, because the blank line that
      // ends the headers may be split between two reads.
      const std::size_t son = c.find("\r\n\r\n");
      if (son != std::string::npos) {
        std::smatch m;
        // The match results point into this string, so it has to be a named variable that lives as
        // long as they are read, not a temporary.
        std::string basliklar = c.substr(0, son);
        // The leading line break ties the match to the start of a header line, so a longer name
        // that merely ends in Content-Length is not taken for it.
        static const std::regex kUzunluk("\r\n[Cc]ontent-[Ll]ength: *([0-9]+)");
        // Without a Content-Length the body counts as empty and the answer is complete at the
        // blank line.
        std::size_t uzunluk = std::regex_search(basliklar, m, kUzunluk) ? std::stoul(m[1]) : 0;
        // The 4 is the blank line itself: with the headers ending at offset 100 and a length of
        // 15, the answer is complete at 119 bytes.
        if (c.size() >= son + 4 + uzunluk) return c;
      }
      int n = SSL_read(ssl_, b, sizeof b);
      if (n <= 0) return c;
      c.append(b, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  SSL_CTX* ctx_;
  SSL* ssl_ = nullptr;
};

// A scrape parsed by prometheus_client (Debian's, hence /usr/bin/python3): every sample under
// name{label=value,...} (labels sorted), and each family's name, type and
// help text.
struct Kazima {
  // Keys are built by the Python script, for example
  // "norvel_http_requests_total{method=GET,route=/health,status=200}". A sample without labels
  // keeps its empty braces, as in "process_open_fds{}".
  std::map<std::string, double> ornekler;
  // Each row holds name, type and help text, in that order, and the tests index it as 0, 1 and 2.
  std::vector<std::vector<std::string>> aileler;
  double deger(const std::string& anahtar) const {
    // A series made by a later request is absent before it: zero then.
    auto it = ornekler.find(anahtar);
    return it == ornekler.end() ? 0 : it->second;
  }
};

// Labels are sorted by name, so in a histogram bucket "le" comes before "route", and keys written
// in the tests must follow that order. A text the parser rejects raises an exception, which ends
// the script with a non-zero status that kazi turns into a test failure.
constexpr const char* kAyristirici = R"PY(
import json, sys
from prometheus_client.parser import text_string_to_metric_families
ornekler, aileler = {}, []
for f in text_string_to_metric_families(open(sys.argv[1]).read()):
    aileler.append([f.name, f.type, f.documentation])
    for s in f.samples:
        ornekler[s.name + "{" + ",".join(k + "=" + v for k, v in sorted(s.labels.items())) + "}"] = s.value
print(json.dumps({"ornekler": ornekler, "aileler": aileler}))
)PY";

// Fetches the metrics page, checks status and content type, then passes the body through the
// Python parser and reads back its JSON. When `ham` is given it receives the unparsed text, useful
// in failure messages.
Kazima kazi(int port, std::string* ham = nullptr) {
  const std::string cevap = duzHttp(port, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(durumKodu(cevap), 200) << cevap;
  EXPECT_NE(cevap.find("\r\nContent-Type: text/plain; version=0.0.4"), std::string::npos) << cevap.substr(0, 300);
  const std::size_t bas = cevap.find("\r\n\r\n");
  const std::string metin = bas == std::string::npos ? "" : cevap.substr(bas + 4);
  if (ham) *ham = metin;
  // The process id keeps test processes running at the same time from overwriting each other's
  // files. Within one process the names repeat, so two threads must not call this at once.
  const std::string dosya = std::filesystem::temp_directory_path() / ("kazima_" + std::to_string(::getpid()) + ".txt");
  const std::string betik = std::filesystem::temp_directory_path() / ("kazima_" + std::to_string(::getpid()) + ".py");
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before Python opens it. The script on the next line depends on the same thing.
  std::ofstream(dosya) << metin;
  std::ofstream(betik) << kAyristirici;
  FILE* p = ::popen(("/usr/bin/python3 " + betik + " " + dosya).c_str(), "r");
  std::string json;
  char b[65536];
  while (std::size_t n = std::fread(b, 1, sizeof b, p)) json.append(b, n);
  // pclose waits for the script and returns its exit status. Zero means that it ran to the end, so
  // the JSON is complete.
  const int durum = ::pclose(p);
  std::filesystem::remove(dosya);
  std::filesystem::remove(betik);
  if (durum != 0) throw std::runtime_error("prometheus_client metni okuyamadi:\n" + metin);
  Kazima k;
  NorvelDeger d = J(json);
  for (const auto& [ad, v] : *d.map()->bul("ornekler")->map()) k.ornekler[ad] = *v.sayi();
  for (const auto& a : *d.map()->bul("aileler")->liste()) {
    std::vector<std::string> satir;
    for (const auto& x : *a.liste()) satir.push_back(*x.metin());
    k.aileler.push_back(satir);
  }
  return k;
}

// One unlabelled sample of a scrape, read from the text directly (cheap
// enough to poll); -1 when absent.
double gosterge(int port, const std::string& ad) {
  const std::string c = duzHttp(port, "GET /metrics HTTP/1.1\r\n\r\n");
  // The newline before and the space after pin the whole name at the start of a line. Help and
  // type lines start with "#" and longer names go on past the space, so neither matches.
  const std::size_t i = c.find("\n" + ad + " ");
  // The 2 skips the newline and the space: for "\nab 3" the match is at i, the name is 2 long, and
  // the number starts at i + 4.
  return i == std::string::npos ? -1 : std::strtod(c.c_str() + i + ad.size() + 2, nullptr);
}

// Waits (a behaviour limit, generous for a loaded machine) until `kosul`
// holds; false when it never did.
template <class F>
bool bekle(F kosul, std::chrono::seconds sure = std::chrono::seconds(60)) {
  // The steady clock keeps the deadline right even if the system time is changed during the wait.
  const auto son = Saat::now() + sure;
  while (Saat::now() < son) {
    if (kosul()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last check after the deadline, so a condition that came true during the final sleep still
  // counts.
  return kosul();
}

// The extra settings are taken by value and extended, so the caller's map is untouched. A
// metrik_adresi among them is overwritten.
std::map<std::string, std::string> metrikliAyarlar(int metrikPortu, std::map<std::string, std::string> ek = {}) {
  ek["metrik_adresi"] = "127.0.0.1:" + std::to_string(metrikPortu);
  return ek;
}

// Gives a second client the cookies of `kaynak`, so its requests belong to the same login while
// each thread can use a client object of its own.
norvel_test::Istemci ayniOturumla(const norvel_test::TestSunucusu& s, norvel_test::Istemci& kaynak) {
  norvel_test::Istemci i = s.istemci();
  i.cerezler() = kaynak.cerezler();
  return i;
}

Zarf kayitEkle(norvel_test::Istemci& i, const std::string& sistemId, int n) {
  return gonder(i, "/finans/kayit/ekle",
                NorvelMap{{"tur", "hesap"}, {"sistemId", sistemId}, {"veri", NorvelMap{{"n", n}}}});
}

// ---------------------------------------------------------------- metrics

TEST(Metrikler, IkiRotaninSayaclariVeSureleriTamOlarakArtar) {
  const int mp = norvel_test::bosPort();
  norvel_test::SunucuSecenek secenek;
  // Unusual values are chosen here so that the gauges checked below can be recognised as coming
  // from these settings.
  secenek.ayarlar = metrikliAyarlar(
      mp, {{"is_parcacigi_sayisi", "3"}, {"govde_bellek_butcesi", "123456789"}, {"giris_deneme_siniri", "2"}});
  norvel_test::TestSunucusu s(secenek);
  norvel_test::Istemci i = s.istemci();
  const finans_test::Kullanici ben = finans_test::uyeOl(i);
  const Zarf eklenen = kayitEkle(i, ben.sistemId, 1);
  ASSERT_EQ(eklenen.durum, 201);
  const std::string id = *eklenen.sonucMap().bul("_id")->metin();

  std::string ham;
  // Signing up and the first record have already moved some counters, so this scrape is the
  // baseline and the exact checks below compare differences only.
  const Kazima once = kazi(mp, &ham);
  constexpr int kSaglik = 5, kGetir = 3;
  for (int n = 0; n < kSaglik; ++n) ASSERT_EQ(i.istek("GET", "/health").durum, 200);
  for (int n = 0; n < kGetir; ++n) {
    ASSERT_EQ(gonder(i, "/finans/kayit/getir", NorvelMap{{"_id", id}, {"sistemId", ben.sistemId}}).durum, 200);
  }
  // Wrong passwords until the pair is throttled: each refusal is counted
  // as what it was answered.
  norvel_test::Istemci yabanci = s.istemci();
  // The number of 401 answers before the first 429 is not assumed, only counted, and later
  // compared with the server's own counters. The loop stops at the first 429, so kisilan ends at
  // 1, or at 0 if six tries were not enough.
  int reddedilen = 0, kisilan = 0;
  for (int n = 0; n < 6 && kisilan == 0; ++n) {
    const int d =
        gonder(yabanci, "/finans/giris-yap", NorvelMap{{"kullaniciAdi", ben.ad}, {"parola", "yanlis-parola"}}).durum;
    ASSERT_TRUE(d == 401 || d == 429) << d;
    (d == 401 ? reddedilen : kisilan)++;
  }
  ASSERT_EQ(kisilan, 1);
  // A write between the two scrapes, so that the store's commit counter must move by at least one.
  ASSERT_EQ(kayitEkle(i, ben.sistemId, 2).durum, 201);
  const Kazima sonra = kazi(mp);

  auto fark = [&](const std::string& a) { return sonra.deger(a) - once.deger(a); };
  // These fragments lack the opening brace so that another label can be put in front, as the
  // "le=+Inf," bucket check does.
  const std::string saglik = "route=/health}", getir = "route=/finans/kayit/getir}";
  EXPECT_EQ(fark("norvel_http_requests_total{method=GET,route=/health,status=200}"), kSaglik);
  EXPECT_EQ(fark("norvel_http_requests_total{method=POST,route=/finans/kayit/getir,status=200}"), kGetir);
  EXPECT_EQ(fark("norvel_http_request_duration_seconds_count{" + saglik), kSaglik);
  EXPECT_EQ(fark("norvel_http_request_duration_seconds_count{" + getir), kGetir);
  // The +Inf bucket takes in every observation, so it must grow exactly as much as the histogram's
  // count.
  EXPECT_EQ(fark("norvel_http_request_duration_seconds_bucket{le=+Inf," + getir), kGetir);
  EXPECT_EQ(fark("norvel_logins_failed_total{}"), reddedilen);
  EXPECT_EQ(fark("norvel_logins_throttled_total{}"), kisilan);
  EXPECT_EQ(fark("norvel_http_requests_total{method=POST,route=/finans/giris-yap,status=429}"), kisilan);
  EXPECT_GE(sonra.deger("norvel_sessions_saved_total{}"), 1);
  EXPECT_EQ(sonra.deger("norvel_handler_threads{}"), 3);
  EXPECT_EQ(sonra.deger("norvel_body_memory_budget_bytes{}"), 123456789);
  // Only presence is checked here, since the values depend on the moment of the scrape. deger()
  // would not do, because it answers 0 for a missing sample too.
  for (const char* gosterge : {"norvel_http_requests_in_flight{}", "norvel_http_connections{}",
                               "norvel_handler_threads_busy{}", "norvel_handler_queued_requests{}",
                               "norvel_body_memory_bytes{}"}) {
    EXPECT_EQ(sonra.ornekler.count(gosterge), 1u) << gosterge;
  }
  EXPECT_GE(sonra.deger("norvel_http_connections{}"), 1);  // the client's
  EXPECT_GT(sonra.deger("process_resident_memory_bytes{}"), 0);
  EXPECT_GT(sonra.deger("process_open_fds{}"), 0);
  const double simdi = static_cast<double>(std::time(nullptr));
  // The value must be an absolute time in seconds: within the past hour, and at most one second
  // ahead to allow for rounding.
  EXPECT_GT(sonra.deger("process_start_time_seconds{}"), simdi - 3600);
  EXPECT_LE(sonra.deger("process_start_time_seconds{}"), simdi + 1);
  if (std::filesystem::exists(s.calismaDizini() + "/veri")) {
    // The embedded store: the record added between the scrapes is one
    // commit at least, and every commit is in the histogram.
    std::string vt;
    for (const auto& [ad, d] : sonra.ornekler) {
      // Takes the label part of the key, from the brace on, so the same database can be looked up
      // under the other metric names.
      if (ad.rfind("norvel_depo_commits_total{database=", 0) == 0) vt = ad.substr(ad.find('{'));
    }
    ASSERT_FALSE(vt.empty()) << ham;
    EXPECT_GE(fark("norvel_depo_commits_total" + vt), 1);
    EXPECT_EQ(fark("norvel_depo_writes_per_commit_count" + vt), fark("norvel_depo_commits_total" + vt));
    EXPECT_GT(sonra.deger("norvel_depo_file_bytes" + vt), 0);
    EXPECT_EQ(sonra.ornekler.count("norvel_depo_wal_bytes" + vt), 1u);
    EXPECT_EQ(sonra.ornekler.count("norvel_depo_checkpoint_seconds_total" + vt), 1u);
    EXPECT_EQ(sonra.ornekler.count("norvel_depo_checkpoints_total" + vt), 1u);
  }
  // Every family carries its help text and a type.
  for (const auto& a : sonra.aileler) {
    EXPECT_FALSE(a[2].empty()) << a[0];
    EXPECT_NE(a[1], "unknown") << a[0];
  }
  // Names follow the conventions: a counter's samples end in _total, every
  // name starts with norvel_ or process_.
  for (const auto& [ad, d] : sonra.ornekler) {
    EXPECT_TRUE(ad.rfind("norvel_", 0) == 0 || ad.rfind("process_", 0) == 0) << ad;
  }
}

TEST(Metrikler, YalnizGetMetricsYanitlanir) {
  const int mp = norvel_test::bosPort();
  norvel_test::SunucuSecenek secenek;
  secenek.ayarlar = metrikliAyarlar(mp);
  norvel_test::TestSunucusu s(secenek);
  struct Durum {
    const char* istek;
    int durum;
  };
  // A query string does not change the route, but a longer path does. For a known path the wrong
  // method gives 405, while an unknown path gives 404. The malformed request expects 0, meaning no
  // HTTP/1.1 status line came back.
  const Durum durumlar[] = {
      {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"HEAD /metrics HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"GET /metrics?x=1 HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405},
      {"GET /health HTTP/1.1\r\nHost: x\r\n\r\n", 404},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 404},
      {"GET /metrics/x HTTP/1.1\r\nHost: x\r\n\r\n", 404},
      {"GET /metrics HTTP/1.1\r\nHost: x\r\nX: " "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
       "\r\n\r\n", 200},
      {"bozuk\r\n\r\n", 0},
  };
  for (const auto& d : durumlar) EXPECT_EQ(durumKodu(duzHttp(mp, d.istek)), d.durum) << d.istek;
  // Headers beyond the listener's small bound are refused.
  EXPECT_EQ(durumKodu(duzHttp(mp, "GET /metrics HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n")), 413);
  // The HTTPS port still serves the application only.
  norvel_test::Istemci i = s.istemci();
  EXPECT_EQ(i.istek("GET", "/metrics").durum, 404);
}

TEST(Metrikler, GenelAdresAyarsizReddedilir) {
  struct Durum {
    std::string adres;
    std::string herkeseAcik;
    bool baslar;
  };
  const int mp = norvel_test::bosPort();
  // A public or wildcard address needs metrik_herkese_acik set to "true", while localhost needs no
  // permission. The yok.ornek row shows that the permission alone does not make every address
  // acceptable.
  const std::vector<Durum> durumlar = {
      {"8.8.8.8:" + std::to_string(mp), "", false},
      {"0.0.0.0:" + std::to_string(mp), "false", false},
      {"yok.ornek:" + std::to_string(mp), "true", false},
      {"0.0.0.0:" + std::to_string(mp), "true", true},
      {"localhost:" + std::to_string(mp), "", true},
  };
  for (const auto& d : durumlar) {
    norvel_test::SunucuSecenek secenek;
    secenek.ayarlar["metrik_adresi"] = d.adres;
    // An empty entry leaves the setting out altogether, so those rows test the default.
    if (!d.herkeseAcik.empty()) secenek.ayarlar["metrik_herkese_acik"] = d.herkeseAcik;
    std::string hata;
    // All rows use the same port, so a server started in one round must be gone before the next.
    // It is held by a variable local to the loop body for that reason.
    auto s = norvel_test::SuitIcinBaslat(secenek, hata);
    if (d.baslar) {
      ASSERT_NE(s, nullptr) << d.adres << ": " << hata;
      EXPECT_EQ(durumKodu(duzHttp(mp, "GET /metrics HTTP/1.1\r\n\r\n")), 200) << d.adres;
    } else {
      EXPECT_EQ(s, nullptr) << d.adres;
      // The message has to name the setting at fault, so that a start that failed for some other
      // reason does not pass.
      EXPECT_NE(hata.find("metrik_adresi"), std::string::npos) << hata;
      EXPECT_NE(hata.find("durum 1"), std::string::npos) << hata;
    }
  }
}

// ---------------------------------------------------------------- access log

TEST(ErisimGunlugu, IstekRedVeHataSatirlari) {
  norvel_test::SunucuSecenek secenek;
  secenek.ayarlar["erisim_gunlugu"] = "true";
  norvel_test::TestSunucusu s(secenek);
  norvel_test::Istemci i = s.istemci();
  const finans_test::Kullanici ben = finans_test::uyeOl(i);
  const Zarf eklenen = kayitEkle(i, ben.sistemId, 1);
  ASSERT_EQ(eklenen.durum, 201);
  const std::string id = *eklenen.sonucMap().bul("_id")->metin();
  norvel_test::Istemci yabanci = s.istemci();

  struct Durum {
    // Sent as X-Request-ID and expected back in the log as istekId. It must be unique per row,
    // because it is how the row's log line is found.
    const char* kimlik;
    norvel_test::Istemci* istemci;
    const char* method;
    std::string hedef;
    std::string govde;
    int durum;
    bool girisli;
  };
  const std::string getir = norvel::JsonYaz(NorvelMap{{"_id", id}, {"sistemId", ben.sistemId}});
  // The rows also cover corner cases: a query string that must not reach the log, a path with
  // quotes that must be escaped in the JSON, an unknown path logged without a user although the
  // client is logged in, and a broken body whose line still names the user.
  const std::vector<Durum> durumlar = {
      {"g-saglik", &yabanci, "GET", "/health?x=1", "", 200, false},
      {"g-getir", &i, "POST", "/finans/kayit/getir", getir, 200, true},
      {"g-red", &yabanci, "POST", "/finans/kayit/getir", getir, 401, false},
      {"g-yok", &i, "GET", "/yok/\"yol\"", "", 404, false},
      {"g-bozuk", &i, "POST", "/finans/kayit/getir", "{bozuk", 400, true},
  };
  for (const auto& d : durumlar) {
    auto y = d.istemci->istek(d.method, d.hedef, d.govde,
                              {{"X-Request-ID", d.kimlik}, {"Content-Type", "application/json"}});
    ASSERT_EQ(y.durum, d.durum) << d.kimlik << " " << y.govde;
  }
  static const std::regex kZaman("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}Z");
  for (const auto& d : durumlar) {
    std::string satir;
    // The line is written after the answer: wait for it.
    ASSERT_TRUE(bekle([&] {
      // The whole error output is read again on each try, as the line may appear at any time and
      // in between other output.
      std::istringstream akis(s.stderrMetni());
      for (std::string l; std::getline(akis, l);) {
        // The closing quote is part of the search, so an id that is only the beginning of another
        // one cannot match.
        if (l.find(std::string("\"istekId\":\"") + d.kimlik + "\"") != std::string::npos) {
          satir = l;
          return true;
        }
      }
      return false;
    })) << d.kimlik;
    NorvelDeger j = J(satir);  // the whole line is one JSON object
    const NorvelMap& m = *j.map();
    EXPECT_TRUE(std::regex_match(*m.bul("zaman")->metin(), kZaman)) << satir;
    EXPECT_EQ(*m.bul("istemci")->metin(), "127.0.0.1") << satir;
    EXPECT_EQ(*m.bul("metod")->metin(), d.method) << satir;
    // For "/health?x=1" the question mark is at 7, leaving "/health". Without one, find returns
    // npos and substr keeps the whole path.
    EXPECT_EQ(*m.bul("yol")->metin(), d.hedef.substr(0, d.hedef.find('?'))) << satir;
    EXPECT_EQ(*m.bul("durum")->sayi(), d.durum) << satir;
    EXPECT_GT(*m.bul("bayt")->sayi(), 20) << satir;
    EXPECT_GE(*m.bul("sureUs")->sayi(), 0) << satir;
    if (d.girisli) {
      // This has to be an ASSERT, because the next line dereferences the pointer.
      ASSERT_NE(m.bul("kullanici"), nullptr) << satir;
      EXPECT_EQ(*m.bul("kullanici")->metin(), ben.id) << satir;
    } else {
      EXPECT_EQ(m.bul("kullanici"), nullptr) << satir;
    }
  }
  // Never a body, a cookie or a password.
  const std::string gunluk = s.stderrMetni();
  EXPECT_EQ(gunluk.find("gizli-parola"), std::string::npos);
  EXPECT_EQ(gunluk.find("{bozuk"), std::string::npos);
  // This client made the logged-in requests, so its cookie values did reach the server and would
  // show up here if headers were logged.
  for (const auto& [ad, deger] : i.cerezler()) EXPECT_EQ(gunluk.find(deger), std::string::npos) << ad;
}

// ---------------------------------------------------------------- the stop

// Whole-system aggregate that takes a while: each record multiplied many
// times over before it is counted.
NorvelDeger yavasToplama(const std::string& sistemId) {
  // Each $range yields 1000 numbers and each $unwind makes one document per number, so every
  // record becomes 1000 * 1000 = 1,000,000 documents. The 20 records the stop test adds first make
  // at least 20 million to count.
  return NorvelMap{
      {"sistemId", sistemId},
      {"aggregate", J(R"([{"$project": {"a": {"$range": [0, 1000]}}}, {"$unwind": "$a"},
                          {"$project": {"b": {"$range": [0, 1000]}}}, {"$unwind": "$b"},
                          {"$count": "n"}])")}};
}

// Returns the given group of the first match, or an empty string when there is none, which the
// caller must check before converting to a number.
std::string ilkSayi(const std::string& metin, const std::regex& r, int grup) {
  std::smatch m;
  return std::regex_search(metin, m, r) ? m[grup].str() : "";
}

// Runs a stop under load: slow requests being handled, a busy writer, an idle connection and a
// half-sent request. It then restarts on the same directory to see that the acknowledged writes
// survived.
TEST(Kapanis, SurenIsteklerYanitlanirYenileri503AlirYazilanlarKalir) {
  const int mp = norvel_test::bosPort();
  norvel_test::SunucuSecenek secenek;
  // The aggregates take seconds (tens under the sanitizers): the query time
  // limit must not cut them.
  secenek.ayarlar = metrikliAyarlar(mp, {{"kapanis_suresi", "120"},
                                         {"sorgu_zaman_asimi", "3600"},
                                         {"sifreleme_kiliti", "kapanis-testi-anahtari"}});
  auto s = std::make_unique<norvel_test::TestSunucusu>(secenek);
  norvel_test::Istemci i = s->istemci();
  const finans_test::Kullanici ben = finans_test::uyeOl(i);
  for (int n = 0; n < 20; ++n) ASSERT_EQ(kayitEkle(i, ben.sistemId, n).durum, 201);

  // Two slow aggregates, and a writer that adds records until it is refused.
  constexpr int kToplayan = 2;
  // Sized before the threads start and never resized, so each thread can write its own element
  // without a lock. The values are read only after the join.
  std::vector<int> toplamaDurumu(kToplayan, 0);
  std::vector<std::thread> isler;
  for (int t = 0; t < kToplayan; ++t) {
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    isler.emplace_back([&, t] {
      norvel_test::Istemci c = ayniOturumla(*s, i);
      try {
        toplamaDurumu[t] = gonder(c, "/finans/kayit/aggregate", yavasToplama(ben.sistemId)).durum;
      } catch (const std::exception&) {
        toplamaDurumu[t] = -1;
      }
    });
  }
  std::vector<std::string> onaylanan;
  int sonYazmaDurumu = 0;
  // Atomic because the main thread polls it while the writer runs. The writer's other results are
  // read only after the join and need no such care.
  std::atomic<bool> yaziyor{false};
  isler.emplace_back([&] {
    norvel_test::Istemci c = ayniOturumla(*s, i);
    // The loop has no limit of its own and ends only when a write is refused or the connection
    // fails, so the join below depends on the server stopping.
    for (int n = 0;; ++n) {
      norvel_test::Yanit y;
      try {
        y = c.post("/finans/kayit/ekle", norvel::JsonYaz(NorvelMap{{"tur", "hesap"}, {"sistemId", ben.sistemId},
                                                                   {"veri", NorvelMap{{"n", 1000 + n}}}}));
      } catch (const std::exception&) {
        sonYazmaDurumu = -1;  // the connection closed between two requests
        return;
      }
      yaziyor = true;
      if (y.durum != 201) {
        sonYazmaDurumu = y.durum;
        if (y.durum == 503) {
          EXPECT_EQ(y.baslik("Connection"), "close");
        }
        return;
      }
      // Only ids answered with 201 are kept. A write whose answer was lost may or may not have
      // been stored, so the check after the restart leaves it out.
      onaylanan.push_back(*y.json().map()->bul("sonuc")->map()->bul("_id")->metin());
    }
  });
  // An idle keep-alive connection, and one whose request has its headers
  // sent but not its body.
  HamTls bosta(s->port());
  bosta.yaz("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  // The answer must be read in full here, so that the connection is truly idle and later bytes
  // cannot be left over from this exchange.
  ASSERT_EQ(durumKodu(bosta.yanitOku()), 200);
  HamTls yarim(s->port());
  const std::string govde = norvel::JsonYaz(NorvelMap{{"tur", "hesap"}, {"sistemId", ben.sistemId}});
  // The full body length is announced but no body is sent, so the request stays open until the
  // test supplies the rest.
  yarim.yaz("POST /finans/kayit/ekle HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nCookie: nfsid=" +
            i.cerezler()["nfsid"] + "\r\nContent-Length: " + std::to_string(govde.size()) + "\r\n\r\n");

  // Both aggregates are being handled and the half request is in: stop.
  ASSERT_TRUE(bekle([&] {
    // At least 2 busy handlers and 2 + 1 = 3 requests in flight. The comparisons use >= because
    // the writer's requests come and go and may be counted as well.
    return yaziyor.load() && gosterge(mp, "norvel_handler_threads_busy") >= kToplayan &&
           gosterge(mp, "norvel_http_requests_in_flight") >= kToplayan + 1;
  })) << "toplamalar baslamadi";
  s->sinyalGonder(SIGTERM);
  // The body of the half request may only be sent once the stop has begun. Sent earlier, it could
  // be handled as an ordinary request.
  ASSERT_TRUE(bekle([&] { return s->stderrMetni().find("Kapanis basladi (SIGTERM)") != std::string::npos; }));

  // A request arriving meanwhile on an open connection is refused and its
  // connection closed; the idle one is closed without a word.
  yarim.yaz(govde);
  const std::string red = yarim.yanitOku();
  EXPECT_EQ(durumKodu(red), 503) << red;
  EXPECT_NE(red.find("\r\nConnection: close\r\n"), std::string::npos) << red;
  EXPECT_EQ(bosta.yanitOku(), "");

  for (auto& t : isler) t.join();
  for (int d : toplamaDurumu) EXPECT_EQ(d, 200);
  // Both outcomes are valid: the stop may catch the writer with a request sent, giving 503, or
  // between two requests, when it just finds the connection closed.
  EXPECT_TRUE(sonYazmaDurumu == 503 || sonYazmaDurumu == -1) << sonYazmaDurumu;
  EXPECT_FALSE(onaylanan.empty());

  ASSERT_EQ(s->cikisiBekle(180000), 0) << s->stderrMetni();
  const std::string gunluk = s->stderrMetni();
  // The newline right after "yanitlandi" matters: when the time runs out the line goes on with ";
  // sure doldu" and does not match, so this also proves that the stop finished within its time.
  static const std::regex kBitti("Kapanis tamamlandi: suren ([0-9]+) istegin ([0-9]+) tanesi yanitlandi\n");
  const std::string suren = ilkSayi(gunluk, kBitti, 1), biten = ilkSayi(gunluk, kBitti, 2);
  ASSERT_FALSE(suren.empty()) << gunluk;
  EXPECT_GE(std::stoi(suren), kToplayan);
  // Equal counts mean that every request running at the stop was answered.
  EXPECT_EQ(suren, biten);
  const std::string dizin = s->calismaDizini();
  const bool gomulu = std::filesystem::exists(dizin + "/veri");
  if (gomulu) {
    // The database file alone holds the writes: the log is empty.
    for (const auto& g : std::filesystem::directory_iterator(dizin + "/veri")) {
      // A log file that is gone altogether is fine too. Only one that is still there has to be
      // empty.
      if (g.path().string().ends_with("-wal")) {
        EXPECT_EQ(std::filesystem::file_size(g.path()), 0u) << g.path();
      }
    }
  }

  // Every acknowledged write is there after a restart.
  norvel_test::SunucuSecenek yeniden;
  // The other settings carry over, so the second server opens the data with the same
  // sifreleme_kiliti as the first.
  yeniden.ayarlar = secenek.ayarlar;
  yeniden.ayarlar["metrik_adresi"] = "";
  yeniden.calismaDizini = dizin;
  norvel_test::TestSunucusu s2(yeniden);
  norvel_test::Istemci i2 = s2.istemci();
  ASSERT_EQ(gonder(i2, "/finans/giris-yap", NorvelMap{{"kullaniciAdi", ben.ad}, {"parola", "gizli-parola"}}).durum,
            200);
  NorvelListe idler;
  for (const auto& id : onaylanan) idler.push_back(id);
  Zarf z = gonder(i2, "/finans/kayit/aggregate",
                  NorvelMap{{"sistemId", ben.sistemId},
                            {"aggregate", NorvelListe{NorvelMap{{"$match", NorvelMap{{"_id", NorvelMap{{"$in", idler}}}}}},
                                                      NorvelMap{{"$count", "n"}}}}});
  ASSERT_EQ(z.durum, 200) << norvel::JsonYaz(z.govde);
  // The ids are distinct, so the count equals the number asked for only if every one was found:
  // with 37 acknowledged writes, n must be 37.
  EXPECT_EQ(*(*z.sonuc().liste())[0].map()->bul("n")->sayi(), static_cast<double>(onaylanan.size()));
}

TEST(Kapanis, IkinciSinyalHemenBitirirSureDolunca0IleCikar) {
  struct Durum {
    const char* ad;
    const char* sure;
    bool ikinciSinyal;
    int cikis;
    const char* satir;
  };
  // The long limit in the first row makes sure that the second signal, not the time limit, ends
  // the process. The second row runs out after one second and still exits with 0. It reports 0
  // requests, so one with unfinished headers is not among those counted as running.
  const Durum durumlar[] = {
      {"ikinci sinyal", "120", true, 1, "ikinci sinyal (SIGINT): hemen cikiliyor"},
      {"sure doldu", "1", false, 0, "suren 0 istegin 0 tanesi yanitlandi; sure doldu"},
  };
  for (const auto& d : durumlar) {
    const int mp = norvel_test::bosPort();
    norvel_test::SunucuSecenek secenek;
    secenek.ayarlar = metrikliAyarlar(mp, {{"kapanis_suresi", d.sure}});
    norvel_test::TestSunucusu s(secenek);
    // A request whose headers never end keeps the stop waiting.
    HamTls yarim(s.port());
    // Only one line break follows the Host line. The blank line that would end the headers never
    // comes.
    yarim.yaz("GET /health HTTP/1.1\r\nHost: x\r\n");
    // The signal must wait until the server has seen the partial request, or the stop would find
    // nothing to wait for.
    ASSERT_TRUE(bekle([&] { return gosterge(mp, "norvel_http_requests_in_flight") >= 1; })) << d.ad;
    s.sinyalGonder(SIGTERM);
    ASSERT_TRUE(bekle([&] { return s.stderrMetni().find("Kapanis basladi") != std::string::npos; })) << d.ad;
    // Sent only after the log shows that the first signal was handled, so it is certain to count
    // as the second. It is a different signal from the first, which shows that the two need not
    // match.
    if (d.ikinciSinyal) s.sinyalGonder(SIGINT);
    EXPECT_EQ(s.cikisiBekle(60000), d.cikis) << d.ad << "\n" << s.stderrMetni();
    EXPECT_NE(s.stderrMetni().find(d.satir), std::string::npos) << d.ad << "\n" << s.stderrMetni();
  }
}

}  // namespace
