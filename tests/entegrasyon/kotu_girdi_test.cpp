// Hostile requests against the real server: broken HTTP framing sent as raw
// bytes over TLS, and JSON bodies, filters and pipelines that must be refused.
// After every request the server must still answer, and no refused request
// may leave a record behind.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/entegrasyon/finans_yardimci.h"
#include "tests/ortak/suit_sunucusu.h"

namespace {

using namespace finans_test;

// ---------------------------------------------------------------------------
// A raw TLS client: writes exactly the bytes it is given and reads until the
// server closes, so framing errors reach the server unchanged.

struct SslCtxSil {
  void operator()(SSL_CTX* c) const noexcept { SSL_CTX_free(c); }
};
struct SslSil {
  void operator()(SSL* s) const noexcept { SSL_free(s); }
};

class Soket {
 public:
  explicit Soket(int fd) noexcept : fd_(fd) {}
  ~Soket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Soket(const Soket&) = delete;
  Soket& operator=(const Soket&) = delete;
  int fd() const noexcept { return fd_; }

 private:
  int fd_;
};

class HamIstemci {
 public:
  // tls false: plain TCP to the TLS port.
  HamIstemci(int port, bool tls) : soket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (soket_.fd() < 0) throw std::runtime_error("socket");
    // A bound on every read so that a server that never answers fails the
    // test instead of blocking it.
    timeval sure{30, 0};
    ::setsockopt(soket_.fd(), SOL_SOCKET, SO_RCVTIMEO, &sure, sizeof sure);
    sockaddr_in adres{};
    adres.sin_family = AF_INET;
    adres.sin_port = htons(static_cast<std::uint16_t>(port));
    adres.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(soket_.fd(), reinterpret_cast<sockaddr*>(&adres), sizeof adres) != 0) {
      throw std::runtime_error("connect");
    }
    if (!tls) return;
    ctx_.reset(SSL_CTX_new(TLS_client_method()));
    if (!ctx_) throw std::runtime_error("SSL_CTX_new");
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_NONE, nullptr);  // self-signed test certificate
    ssl_.reset(SSL_new(ctx_.get()));
    if (!ssl_ || SSL_set_fd(ssl_.get(), soket_.fd()) != 1) throw std::runtime_error("SSL_new");
    if (SSL_connect(ssl_.get()) != 1) throw std::runtime_error("TLS el sikismasi basarisiz");
  }

  // Writes everything it can; a server that closes early (after refusing the
  // request) makes the rest fail, which is expected here.
  void yaz(const std::string& bayt) {
    std::size_t i = 0;
    while (i < bayt.size()) {
      int parca = static_cast<int>(std::min<std::size_t>(bayt.size() - i, 16 * 1024));
      int n = ssl_ ? SSL_write(ssl_.get(), bayt.data() + i, parca)
                   : static_cast<int>(::send(soket_.fd(), bayt.data() + i, parca, MSG_NOSIGNAL));
      if (n <= 0) return;
      i += static_cast<std::size_t>(n);
    }
  }

  // Ends the sending side (close_notify over TLS), leaving the reading open.
  void yazmayiKapat() {
    if (ssl_) SSL_shutdown(ssl_.get());
    ::shutdown(soket_.fd(), SHUT_WR);
  }

  // Everything until the server closes (or the read bound passes).
  std::string hepsiniOku() {
    std::string cikti;
    char tampon[16 * 1024];
    for (;;) {
      int n = ssl_ ? SSL_read(ssl_.get(), tampon, sizeof tampon)
                   : static_cast<int>(::recv(soket_.fd(), tampon, sizeof tampon, 0));
      if (n <= 0) break;
      cikti.append(tampon, static_cast<std::size_t>(n));
    }
    return cikti;
  }

 private:
  Soket soket_;
  std::unique_ptr<SSL_CTX, SslCtxSil> ctx_;
  std::unique_ptr<SSL, SslSil> ssl_;
};

// The status codes of the HTTP/1.1 answers in a byte stream, in order.
std::vector<int> durumKodlari(const std::string& akis) {
  std::vector<int> kodlar;
  std::size_t i = 0;
  while (i < akis.size()) {
    std::size_t son = akis.find("\r\n\r\n", i);
    if (son == std::string::npos || akis.compare(i, 9, "HTTP/1.1 ") != 0) {
      kodlar.push_back(-1);  // not an HTTP answer
      break;
    }
    kodlar.push_back(std::stoi(akis.substr(i + 9, 3)));
    std::string basliklar = akis.substr(i, son - i);
    std::smatch m;
    std::size_t govde = 0;
    if (std::regex_search(basliklar, m, std::regex("\r\ncontent-length: *([0-9]+)", std::regex::icase))) {
      govde = std::stoul(m[1].str());
    }
    i = son + 4 + govde;
  }
  return kodlar;
}

// The smallest hard body limit the server accepts.
constexpr std::size_t kSertSinir = 10 * 1024 * 1024;

class KotuGirdi : public norvel_test::SuitSunucusu<KotuGirdi> {
 public:
  static void ayarla(norvel_test::SunucuSecenek& secenek) {
    secenek.ayarlar["govde_sert_siniri"] = std::to_string(kSertSinir);
  }
};

std::string tekrar(const std::string& s, std::size_t n) {
  std::string cikti;
  cikti.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) cikti += s;
  return cikti;
}

TEST_F(KotuGirdi, BozukHttpCerceveleri) {
  const std::string saglik = "GET /health HTTP/1.1\r\nHost: x\r\n";
  // A header section well above the 64 KiB bound, in many lines or in one.
  const std::string cokBaslik = saglik + tekrar("X-Dolgu: " + std::string(1000, 'a') + "\r\n", 70) + "\r\n";
  const std::string devBaslik = saglik + "X-Dev: " + std::string(100 * 1024, 'b') + "\r\n\r\n";
  const std::string post = "POST /finans/kayit/ekle HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";

  struct Durum {
    const char* ad;
    std::string bayt;
    bool yazmayiKapat;       // end the sending side after the bytes
    std::vector<int> durum;  // the answers expected before the server closes
    bool tls = true;
  };
  const Durum kDurumlar[] = {
      {"ardisik iki istek", saglik + "\r\n" + saglik + "Connection: close\r\n\r\n", false, {200, 200}},
      {"istek satiri tek kelime", "BOZUK\r\n\r\n", false, {400}},
      {"surumsuz istek satiri", "GET /health\r\n\r\n", false, {400}},
      {"yontemde gecersiz karakter", "G{T /health HTTP/1.1\r\nHost: x\r\n\r\n", false, {400}},
      {"hedefte kontrol karakteri", "GET /he\x01lth HTTP/1.1\r\nHost: x\r\n\r\n", false, {400}},
      {"bilinmeyen surum", "GET /health HTTP/9\r\nHost: x\r\n\r\n", false, {400}},
      {"iki noktasiz baslik", saglik + "BozukBaslik\r\n\r\n", false, {400}},
      {"cok satirli dev baslik bolumu", cokBaslik, false, {431}},
      {"tek dev baslik", devBaslik, false, {431}},
      // The rest of the body after the declared length starts a request of
      // its own, which cannot be parsed.
      {"kisa Content-Length", post + "Content-Length: 5\r\n\r\n{\"a\":1}}}\r\n\r\n", false, {401, 400}},
      {"uzun Content-Length sonra kapanis", post + "Content-Length: 100\r\n\r\n{\"a\":1}", true, {}},
      {"iki farkli Content-Length", post + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", false, {400}},
      {"negatif Content-Length", post + "Content-Length: -1\r\n\r\n{}", false, {400}},
      {"sayi olmayan Content-Length", post + "Content-Length: 1x\r\n\r\n{}", false, {400}},
      {"tasan Content-Length", post + "Content-Length: 99999999999999999999999\r\n\r\n{}", false, {400}},
      {"sert sinir ustu Content-Length",
       post + "Content-Length: " + std::to_string(kSertSinir + 1) + "\r\n\r\n" + std::string(kSertSinir + 1, ' '),
       false, {413}},
      {"sert sinir ustu chunked",
       post + "Transfer-Encoding: chunked\r\n\r\n" +
           tekrar("10000\r\n" + std::string(0x10000, ' ') + "\r\n", kSertSinir / 0x10000 + 1) + "0\r\n\r\n",
       false, {413}},
      {"chunk boyu onaltilik degil", post + "Transfer-Encoding: chunked\r\n\r\nZZ\r\nabc\r\n0\r\n\r\n", false, {400}},
      {"tasan chunk boyu", post + "Transfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFFFF\r\nabc\r\n", false, {400}},
      {"chunk verisinden sonra CRLF yok", post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabcXY0\r\n\r\n", false, {400}},
      {"yarim chunk sonra kapanis", post + "Transfer-Encoding: chunked\r\n\r\n10\r\nabc", true, {}},
      {"chunked ve Content-Length birlikte",
       post + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false, {400}},
      {"hic bayt yok", "", true, {}},
      {"yarim istek satiri sonra kapanis", "GET /hea", true, {}},
      {"TLS olmadan duz HTTP", saglik + "\r\n", true, {}, false},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    HamIstemci istemci(sunucu_->port(), d.tls);
    istemci.yaz(d.bayt);
    if (d.yazmayiKapat) istemci.yazmayiKapat();
    std::string cevap = istemci.hepsiniOku();
    EXPECT_EQ(durumKodlari(cevap), d.durum) << cevap.substr(0, 400);
    saglikliMi();
  }
}

TEST_F(KotuGirdi, ReddedilenGovdelerHicbirSeyYazmaz) {
  auto istemci = sunucu_->istemci();
  const Kullanici ben = uyeOl(istemci);
  auto kayitSayisi = [&] {
    Zarf z = gonder(istemci, "/finans/kayit/listele",
                    NorvelMap{{"sistemId", ben.sistemId}, {"filtre", J(R"({"_silindi":{"$in":[true,false]}})")}});
    EXPECT_EQ(z.durum, 200);
    return *z.sonucMap().bul("toplam")->sayi();
  };
  // One record whose text makes a backtracking regex engine run for ages.
  ASSERT_EQ(gonder(istemci, "/finans/kayit/ekle",
                   NorvelMap{{"tur", "hesap"}, {"sistemId", ben.sistemId},
                             {"veri", NorvelMap{{"ad", std::string(5000, 'a') + "!"}}}})
                .durum,
            201);
  const double onceki = kayitSayisi();

  const std::string S = "\"" + ben.sistemId + "\"";
  const std::string ekleBasi = R"({"tur":"hesap","sistemId":)" + S;
  auto ic = [](const std::string& ac, const std::string& orta, const std::string& kapa, std::size_t n) {
    return tekrar(ac, n) + orta + tekrar(kapa, n);
  };
  auto filtre = [&](const std::string& f) { return "{\"sistemId\":" + S + ",\"filtre\":" + f + "}"; };
  auto boruHatti = [&](const std::string& b) { return "{\"sistemId\":" + S + ",\"aggregate\":" + b + "}"; };
  const std::string kFFFD = "\xEF\xBF\xBD";
  const char* kKomut = "Komut Calistirilirken Hata";
  const std::string lookup = R"({"$lookup":{"from":"kullanicilar","localField":"sahipId","foreignField":"_id","as":"u"}})";

  struct Durum {
    const char* ad;
    const char* yol;
    std::string govde;
    int durum;
    std::string baslik;  // the only error record's title
  };
  const std::vector<Durum> kDurumlar = {
      // Bodies that do not decode leave the request without an object.
      {"gecersiz UTF-8 dizgi disinda", "/finans/kayit/ekle", "{\xff}", 400, "Gecersiz tur: "},
      {"milyon derin dizi", "/finans/kayit/ekle", std::string(1'000'000, '['), 400, "Gecersiz tur: "},
      {"milyon derin dizi listede", "/finans/kayit/listele", std::string(1'000'000, '['), 400, "sistemId"},
      {"cok derin nesne", "/finans/kayit/ekle", tekrar("{\"a\":", 150'000), 400, "Gecersiz tur: "},
      {"1e400", "/finans/kayit/ekle", ekleBasi + R"(,"veri":1e400})", 400, "Gecersiz tur: "},
      {"-1e400", "/finans/kayit/ekle", ekleBasi + R"(,"veri":{"t":-1e400}})", 400, "Gecersiz tur: "},
      {"sondaki metin", "/finans/kayit/ekle", ekleBasi + "}x", 400, "Gecersiz tur: "},
      {"tirnaksiz anahtar", "/finans/kayit/ekle", "{tur:\"hesap\"}", 400, "Gecersiz tur: "},
      {"NaN", "/finans/kayit/ekle", ekleBasi + R"(,"veri":NaN})", 400, "Gecersiz tur: "},
      // Invalid UTF-8 inside strings is read as U+FFFD.
      {"gecersiz UTF-8 turde", "/finans/kayit/ekle", "{\"tur\":\"hes\xff" "ap\",\"sistemId\":" + S + "}", 400,
       "Gecersiz tur: hes" + kFFFD + "ap"},
      {"yalniz vekil kacisi", "/finans/kayit/ekle", "{\"tur\":\"\\ud800\",\"sistemId\":" + S + "}", 400,
       "Gecersiz tur: " + kFFFD},
      {"NUL iceren tur", "/finans/kayit/ekle", "{\"tur\":\"hesap\\u0000\",\"sistemId\":" + S + "}", 400,
       std::string("Gecersiz tur: hesap") + '\0'},
      // Decodes, but nests deeper than a stored document may.
      {"derin veri", "/finans/kayit/ekle", ekleBasi + ",\"veri\":" + ic("[", "1", "]", 150) + "}", 500, kKomut},
      {"okuma sinirina yakin veri", "/finans/kayit/ekle", ekleBasi + ",\"veri\":" + ic("[", "1", "]", 9'990) + "}",
       500, kKomut},
      // Filters the store refuses.
      {"bilinmeyen operator", "/finans/kayit/listele", filtre(R"({"tur":{"$yok":1}})"), 500, kKomut},
      {"where", "/finans/kayit/listele", filtre(R"j({"$where":"sleep(1000)"})j"), 400, "filtre"},
      {"derinde where", "/finans/kayit/listele", filtre(R"({"$and":[{"$or":[{"$where":"1"}]}]})"), 400, "filtre"},
      {"function", "/finans/kayit/listele",
       filtre(R"({"$expr":{"$function":{"body":"function(){return true}","args":[],"lang":"js"}}})"), 400, "filtre"},
      {"bozuk regex", "/finans/kayit/listele", filtre(R"({"tur":{"$regex":"("}})"), 500, kKomut},
      {"regex metin degil", "/finans/kayit/listele", filtre(R"({"tur":{"$regex":5}})"), 500, kKomut},
      {"bilinmeyen regex secenegi", "/finans/kayit/listele", filtre(R"({"tur":{"$regex":"a","$options":"q"}})"),
       500, kKomut},
      {"in dizi degil", "/finans/kayit/listele", filtre(R"({"tur":{"$in":5}})"), 500, kKomut},
      {"and nesne", "/finans/kayit/listele", filtre(R"({"$and":{}})"), 500, kKomut},
      {"or bos", "/finans/kayit/listele", filtre(R"({"$or":[]})"), 500, kKomut},
      {"sifira mod", "/finans/kayit/listele", filtre(R"({"tur":{"$mod":[0,0]}})"), 500, kKomut},
      {"bilinmeyen tip adi", "/finans/kayit/listele", filtre(R"({"tur":{"$type":"yok"}})"), 500, kKomut},
      {"size metin", "/finans/kayit/listele", filtre(R"({"tur":{"$size":"x"}})"), 500, kKomut},
      {"elemMatch sayi", "/finans/kayit/listele", filtre(R"({"tur":{"$elemMatch":5}})"), 500, kKomut},
      {"expr bilinmeyen", "/finans/kayit/listele", filtre(R"({"$expr":{"$yok":1}})"), 500, kKomut},
      {"ust duzeyde bilinmeyen", "/finans/kayit/listele", filtre(R"({"$yok":[]})"), 500, kKomut},
      {"cok derin and", "/finans/kayit/listele", filtre(ic("{\"$and\":[", "{}", "]}", 2'000)), 500, kKomut},
      // Pipelines refused before the store or by it.
      {"pipeline where", "/finans/kayit/aggregate", boruHatti(R"([{"$match":{"$where":"1"}}])"), 400,
       "aggregate pipeline"},
      {"pipeline accumulator", "/finans/kayit/aggregate",
       boruHatti(R"([{"$group":{"_id":1,"x":{"$accumulator":{"init":"function(){}","lang":"js"}}}}])"), 400,
       "aggregate pipeline"},
      {"lookup", "/finans/kayit/aggregate", boruHatti("[" + lookup + "]"), 400, "aggregate pipeline"},
      {"facet icinde lookup", "/finans/kayit/aggregate", boruHatti(R"([{"$facet":{"a":[)" + lookup + "]}}]"), 400,
       "aggregate pipeline"},
      {"ic ice facet icinde out", "/finans/kayit/aggregate",
       boruHatti(R"([{"$facet":{"a":[{"$facet":{"b":[{"$out":"kullanicilar"}]}}]}}])"), 400, "aggregate pipeline"},
      {"merge", "/finans/kayit/aggregate", boruHatti(R"([{"$merge":{"into":"kullanicilar"}}])"), 400,
       "aggregate pipeline"},
      {"unionWith ikinci asamada", "/finans/kayit/aggregate",
       boruHatti(R"([{"$match":{}},{"$unionWith":"kullanicilar"}])"), 400, "aggregate pipeline"},
      {"bilinmeyen asama", "/finans/kayit/aggregate", boruHatti(R"([{"$yok":{}}])"), 500, kKomut},
      {"iki anahtarli asama", "/finans/kayit/aggregate", boruHatti(R"([{"$match":{},"$limit":1}])"), 500, kKomut},
      {"bos asama", "/finans/kayit/aggregate", boruHatti(R"([{}])"), 500, kKomut},
      {"negatif limit", "/finans/kayit/aggregate", boruHatti(R"([{"$limit":-1}])"), 500, kKomut},
      {"metin limit", "/finans/kayit/aggregate", boruHatti(R"([{"$limit":"a"}])"), 500, kKomut},
      {"negatif skip", "/finans/kayit/aggregate", boruHatti(R"([{"$skip":-1}])"), 500, kKomut},
      {"idsiz group", "/finans/kayit/aggregate", boruHatti(R"([{"$group":{"n":{"$sum":1}}}])"), 500, kKomut},
      {"bilinmeyen biriktirici", "/finans/kayit/aggregate", boruHatti(R"([{"$group":{"_id":null,"n":{"$yok":1}}}])"),
       500, kKomut},
      {"bos sort", "/finans/kayit/aggregate", boruHatti(R"([{"$sort":{}}])"), 500, kKomut},
      {"sort yonu 2", "/finans/kayit/aggregate", boruHatti(R"([{"$sort":{"a":2}}])"), 500, kKomut},
      {"bos project", "/finans/kayit/aggregate", boruHatti(R"([{"$project":{}}])"), 500, kKomut},
      {"unwind sayi", "/finans/kayit/aggregate", boruHatti(R"([{"$unwind":5}])"), 500, kKomut},
      {"facet dizi degil", "/finans/kayit/aggregate", boruHatti(R"([{"$facet":{"a":5}}])"), 500, kKomut},
      {"match icinde bozuk regex", "/finans/kayit/aggregate", boruHatti(R"([{"$match":{"tur":{"$regex":"["}}}])"),
       500, kKomut},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    norvel_test::Yanit y = istemci.post(d.yol, d.govde);
    Zarf z;
    z.durum = y.durum;
    NorvelDeger zarf;
    try {
      zarf = y.json();
    } catch (const std::exception& e) {
      ADD_FAILURE() << y.durum << " " << e.what();
      continue;
    }
    if (!zarf.map()) {
      ADD_FAILURE() << "zarf nesne degil: " << y.govde.substr(0, 400);
      continue;
    }
    z.govde = *zarf.map();
    EXPECT_EQ(z.durum, d.durum) << y.govde.substr(0, 400);
    EXPECT_EQ(*z.durumBlogu().bul("hata"), NorvelDeger(true));
    EXPECT_EQ(z.basliklar(), std::vector<std::string>{d.baslik});
    if (!z.basliklar().empty()) {
      EXPECT_EQ(z.hataKodu(), d.durum == 500 ? 50010000 : 10010002);
    }
    saglikliMi();
  }

  // A pattern that backtracking engines take exponential time for is
  // answered: the stored text does not match.
  Zarf z = gonder(istemci, "/finans/kayit/listele",
                  NorvelMap{{"sistemId", ben.sistemId},
                            {"filtre", NorvelMap{{"veri.ad", NorvelMap{{"$regex", "^(a+)+$"}}}}}});
  EXPECT_EQ(z.durum, 200);
  EXPECT_EQ(*z.sonucMap().bul("toplam"), NorvelDeger(0.0));

  EXPECT_EQ(kayitSayisi(), onceki);
}

}  // namespace
