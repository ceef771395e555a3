// Bounds on what one request may cost, against the real server: the process
// memory budget for bodies and their parsed form (503 and 413 answers, in
// the envelope on enveloped routes and as plain text elsewhere), and objects
// and arrays of 200,000 members, which must be stored and read back exactly.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/entegrasyon/finans_yardimci.h"
#include "tests/ortak/suit_sunucusu.h"

namespace {

using namespace finans_test;

// A raw TLS connection that sends a request's head and part of its body,
// then stalls: the server has reserved the whole declared body for it. It
// can go on sending, and read until the server closes.
class YarimIstek {
 public:
  YarimIstek(int port, const std::string& bayt) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    timeval sure{30, 0};  // a hang guard, not a measurement
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &sure, sizeof sure);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
    ctx_ = SSL_CTX_new(TLS_client_method());
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) throw std::runtime_error("TLS el sikismasi basarisiz");
    if (SSL_write(ssl_, bayt.data(), static_cast<int>(bayt.size())) != static_cast<int>(bayt.size())) {
      throw std::runtime_error("yazilamadi");
    }
  }
  bool yaz(const std::string& bayt) {
    return SSL_write(ssl_, bayt.data(), static_cast<int>(bayt.size())) == static_cast<int>(bayt.size());
  }
  // Reads until the server closes the connection (true) or the hang guard
  // passes (false); what was read goes to `okunan`.
  bool kapananaKadarOku(std::string* okunan = nullptr) {
    char tampon[4096];
    for (;;) {
      errno = 0;
      const int n = SSL_read(ssl_, tampon, sizeof tampon);
      if (n > 0) {
        if (okunan) okunan->append(tampon, static_cast<std::size_t>(n));
        continue;
      }
      const int e = SSL_get_error(ssl_, n);
      const bool sureDoldu =
          e == SSL_ERROR_WANT_READ || (e == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK));
      return !sureDoldu;
    }
  }
  ~YarimIstek() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    ::close(fd_);
  }
  YarimIstek(const YarimIstek&) = delete;
  YarimIstek& operator=(const YarimIstek&) = delete;

 private:
  int fd_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

constexpr std::size_t kButce = 4 * 1024 * 1024;

class KucukButce : public norvel_test::SuitSunucusu<KucukButce> {
 public:
  static void ayarla(norvel_test::SunucuSecenek& secenek) {
    secenek.ayarlar["govde_bellek_butcesi"] = std::to_string(kButce);
  }

 protected:
  // The answer to a refused body: the envelope on enveloped routes (with its
  // own error record), the framework's plain text elsewhere.
  static void redKontrol(const norvel_test::Yanit& y, bool zarf, int durum) {
    const std::string metin = durum == 413 ? "Request Entity Too Large" : "Service Unavailable";
    EXPECT_EQ(y.durum, durum);
    if (durum == 503) {
      EXPECT_EQ(y.baslik("Retry-After"), "1");
    }
    if (!zarf) {
      EXPECT_EQ(y.baslik("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(y.govde, metin);
      return;
    }
    EXPECT_EQ(y.baslik("Content-Type"), "application/json");
    const NorvelDeger j = y.json();
    ASSERT_NE(j.map(), nullptr) << y.govde;
    const NorvelMap& d = *j.map()->bul("durum")->map();
    EXPECT_EQ(*d.bul("kodu"), NorvelDeger(static_cast<double>(durum)));
    EXPECT_EQ(*d.bul("tamamlandi"), NorvelDeger(false));
    EXPECT_EQ(*d.bul("hata"), NorvelDeger(true));
    EXPECT_EQ(*d.bul("mesaj"), NorvelDeger(metin));
    const NorvelListe& hatalar = *d.bul("hatalar")->liste();
    ASSERT_EQ(hatalar.size(), 1u);
    EXPECT_EQ(*hatalar[0].map()->bul("kod"), NorvelDeger(durum == 413 ? 10010013.0 : 50010003.0));
    EXPECT_TRUE(j.map()->bul("sonuc")->bosMu());
  }
};

std::string sifirDizisi(std::size_t bayt) {
  std::string s = "[0";
  while (s.size() + 3 < bayt) s += ",0";
  return s + "]";
}

TEST_F(KucukButce, TekBasinaButcedenBuyukOlan413) {
  const std::string buyukMetin = R"({"tur":"hesap","veri":")" + std::string(kButce + 1024, 'x') + "\"}";
  struct Durum {
    const char* ad;
    const char* yol;
    std::string govde;
    bool zarf;
  };
  const Durum kDurumlar[] = {
      // The body alone is larger than the whole budget: refused unread.
      {"govde, zarfli", "/finans/kayit/ekle", buyukMetin, true},
      {"govde, napi", "/napi/x", buyukMetin, true},
      {"govde, zarfsiz", "/baska", buyukMetin, false},
      // The body fits, but not with its parsed form (a million values).
      {"ayristirilmis hali", "/finans/kayit/listele", sifirDizisi(2 * 1024 * 1024), true},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    auto istemci = sunucu_->istemci();
    redKontrol(istemci.post(d.yol, d.govde), d.zarf, 413);
    saglikliMi();
  }
  // Ordinary requests are served on the same small budget.
  auto istemci = sunucu_->istemci();
  const Kullanici ben = uyeOl(istemci);
  Zarf z = gonder(istemci, "/finans/kayit/ekle",
                  NorvelMap{{"tur", "hesap"}, {"sistemId", ben.sistemId}, {"veri", NorvelMap{{"ad", "kasa"}}}});
  EXPECT_EQ(z.durum, 201) << norvel::JsonYaz(z.govde);
}

TEST_F(KucukButce, ButcedeYerYoksa503SonraKabul) {
  // A request that declared 3.5 MiB and sent a little holds that much.
  auto tutan = std::make_unique<YarimIstek>(
      sunucu_->port(), "POST /finans/kayit/ekle HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                       "Content-Length: 3670016\r\n\r\n{\"veri\":\"" + std::string(1000, 'y'));
  // 1 MiB: with its parsed form well within the budget alone, not beside it.
  const std::string govde = R"({"tur":"hesap","veri":")" + std::string(1024 * 1024, 'x') + "\"}";
  // A request reaches the body parser only after the stalled one was read
  // that far; the first answers may still find room, so wait for the 503.
  norvel_test::Yanit y;
  for (int i = 0; i < 600; ++i) {
    auto istemci = sunucu_->istemci();
    y = istemci.post("/finans/kayit/ekle", govde);
    if (y.durum == 503) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  redKontrol(y, true, 503);
  auto baska = sunucu_->istemci();
  redKontrol(baska.post("/baska", govde), false, 503);
  saglikliMi();

  // A body that does not fit waits for room instead of being refused at
  // once: when the stalled request goes while it waits, it is taken (and
  // answered by the handler: no session).
  norvel_test::Yanit bekleyen;
  std::thread t([&] {
    auto istemci = sunucu_->istemci();
    bekleyen = istemci.post("/finans/kayit/ekle", govde);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  tutan.reset();
  t.join();
  EXPECT_EQ(bekleyen.durum, 401) << bekleyen.govde;
  auto istemci = sunucu_->istemci();
  EXPECT_EQ(istemci.post("/finans/kayit/ekle", govde).durum, 401);
}

// --- the read deadline, on a small configured value ---

class OkumaSuresi : public norvel_test::SuitSunucusu<OkumaSuresi> {
 public:
  static void ayarla(norvel_test::SunucuSecenek& secenek) {
    secenek.ayarlar["govde_bellek_butcesi"] = std::to_string(kButce);
    secenek.ayarlar["istek_okuma_zaman_asimi"] = "2";
  }
};

const std::string kEkleBasi = "POST /finans/kayit/ekle HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";

TEST_F(OkumaSuresi, DurmusYuklemeKapanirVeButceyiBirakir) {
  // Holds 3.5 MiB of the 4 MiB budget, then sends nothing more.
  YarimIstek tutan(sunucu_->port(), kEkleBasi + "Content-Length: 3670016\r\n\r\n{\"veri\":\"" + std::string(1000, 'y'));
  EXPECT_TRUE(tutan.kapananaKadarOku()) << "the stalled upload was not closed";
  // Its share is back: a body that needs it is taken at once.
  const std::string govde = R"({"tur":"hesap","veri":")" + std::string(1024 * 1024, 'x') + "\"}";
  auto istemci = sunucu_->istemci();
  EXPECT_EQ(istemci.post("/finans/kayit/ekle", govde).durum, 401);
}

TEST_F(OkumaSuresi, YavasBasliklarKapanir) {
  // Headers trickling in: each pause is short, the whole is never done.
  YarimIstek yavas(sunucu_->port(), "POST /finans/kayit/ekle HTTP/1.1\r\n");
  bool kapandi = false;
  for (int i = 0; i < 100 && !kapandi; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kapandi = !yavas.yaz("X-" + std::to_string(i) + ": a\r\n");
  }
  EXPECT_TRUE(kapandi || yavas.kapananaKadarOku()) << "a header section sent for 20 s was still being read";
}

TEST_F(OkumaSuresi, DuzenliGonderenKesilmez) {
  // A body sent for longer than the deadline, but never pausing that long.
  constexpr int kParca = 15;
  constexpr std::size_t kBoyu = 100;
  YarimIstek gonderen(sunucu_->port(), kEkleBasi + "Content-Length: " + std::to_string(kParca * kBoyu) + "\r\n\r\n");
  for (int i = 0; i < kParca; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    // Blanks, then an empty object: a valid JSON body.
    const std::string parca = i + 1 < kParca ? std::string(kBoyu, ' ') : std::string(kBoyu - 2, ' ') + "{}";
    ASSERT_TRUE(gonderen.yaz(parca)) << i;
  }
  std::string cevap;
  gonderen.kapananaKadarOku(&cevap);
  EXPECT_EQ(cevap.rfind("HTTP/1.1 401", 0), 0u) << cevap.substr(0, 200);
}

// --- 200,000 members, on the default settings ---

using BuyukGirdi = SistemliTest;

constexpr int kUye = 200'000;

NorvelMap cokAnahtarli(int n, const std::string& onek) {
  NorvelMap m;
  m.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) m.ekleSona(onek + std::to_string(i), static_cast<double>(i));
  return m;
}

TEST_F(BuyukGirdi, IkiYuzBinUyeliDegerlerSaklanirVeGeriOkunur) {
  NorvelListe dizi;
  dizi.reserve(kUye);
  for (int i = 0; i < kUye; ++i) dizi.emplace_back(static_cast<double>(i));
  NorvelMap ic;  // 1,000 objects of 200 keys each
  for (int o = 0; o < 1000; ++o) ic.ekleSona("o" + std::to_string(o), cokAnahtarli(200, "k"));
  struct Durum {
    const char* ad;
    NorvelMap ek;
    const char* alan;  // where the route stores it
  };
  const Durum kDurumlar[] = {
      {"veri nesnesi", NorvelMap{{"veri", cokAnahtarli(kUye, "k")}}, "veri"},
      // An array of scalars under the indexed path veri.id gives the index one key, not 200,000.
      {"veri dizisi", NorvelMap{{"veri", dizi}}, "veri"},
      {"veri.id dizisi", NorvelMap{{"veri", NorvelMap{{"id", dizi}}}}, "veri"},
      {"ic ice nesneler", NorvelMap{{"veri", ic}}, "veri"},
      {"parametreler", NorvelMap{{"parametreler", cokAnahtarli(kUye, "p")}}, "parametreler"},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    Zarf z = ekle("hesap", d.ek);
    ASSERT_EQ(z.durum, 201) << z.mesaj() << " " << norvel::JsonYaz(z.durumBlogu());
    const std::string id = *z.sonucMap().bul("_id")->metin();
    NorvelMap okunan = getir(id);
    ASSERT_NE(okunan.bul(d.alan), nullptr);
    EXPECT_TRUE(norvel::JsonYaz(*okunan.bul(d.alan)) == norvel::JsonYaz(*d.ek.bul(d.alan)));

    // The same through an update.
    NorvelMap guncelle{{"_id", id}, {"sistemId", ben_.sistemId}};
    guncelle.ayarla(d.alan, *d.ek.bul(d.alan));
    Zarf g = gonder(*istemci_, "/finans/kayit/guncelle", guncelle);
    ASSERT_EQ(g.durum, 200) << norvel::JsonYaz(g.durumBlogu());
    okunan = getir(id);
    EXPECT_TRUE(norvel::JsonYaz(*okunan.bul(d.alan)) == norvel::JsonYaz(*d.ek.bul(d.alan)));
  }
}

TEST_F(BuyukGirdi, IkiYuzBinAnahtarliFiltreVeSiralama) {
  const std::string id = ekleId("hesap", NorvelMap{{"veri", NorvelMap{{"a", 1.0}}}});
  // A record whose veri is an array of 200,000 numbers: every condition on
  // veri.x crosses it.
  NorvelListe dizi;
  dizi.reserve(kUye);
  for (int i = 0; i < kUye; ++i) dizi.emplace_back(static_cast<double>(i));
  const std::string diziId = ekleId("hesap", NorvelMap{{"veri", std::move(dizi)}});
  const auto listele = [&](NorvelMap ek) {
    NorvelMap govde{{"sistemId", ben_.sistemId}, {"tur", "hesap"}};
    for (auto& [k, v] : ek) govde.ayarla(k, std::move(v));
    return gonder(*istemci_, "/finans/kayit/listele", govde);
  };
  const auto kimlikler = [](const Zarf& z) {
    std::vector<std::string> v;
    for (const auto& k : *z.sonucMap().bul("kayitlar")->liste()) v.push_back(*k.map()->bul("_id")->metin());
    std::sort(v.begin(), v.end());
    return v;
  };
  struct Durum {
    const char* ad;
    NorvelDeger kosul;
    std::vector<std::string> beklenen;
  };
  // 200,000 conditions that the first record meets (absent fields equal
  // null; under an array of numbers the path reaches nothing, so null is not
  // met there), and 200,000 that both meet.
  std::vector<std::string> ikisi{id, diziId};
  std::sort(ikisi.begin(), ikisi.end());
  const Durum kDurumlar[] = {
      {"null", NorvelDeger(nullptr), {id}},
      {"$exists false", NorvelMap{{"$exists", false}}, ikisi},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    NorvelMap filtre;
    filtre.reserve(kUye);
    for (int i = 0; i < kUye; ++i) filtre.ekleSona("veri.yok" + std::to_string(i), d.kosul);
    Zarf z = listele(NorvelMap{{"filtre", std::move(filtre)}});
    ASSERT_EQ(z.durum, 200) << norvel::JsonYaz(z.durumBlogu());
    EXPECT_EQ(kimlikler(z), d.beklenen);
  }

  // A sort takes as many keys as a compound index (32), as MongoDB does; a
  // longer one is the database's refusal, answered before any document is
  // read.
  Zarf s = listele(NorvelMap{{"sirala", cokAnahtarli(32, "veri.s")}});
  ASSERT_EQ(s.durum, 200) << norvel::JsonYaz(s.durumBlogu());
  EXPECT_EQ(kimlikler(s), ikisi);
  for (int n : {33, kUye}) {
    SCOPED_TRACE(n);
    Zarf r = listele(NorvelMap{{"sirala", cokAnahtarli(n, "veri.s")}});
    EXPECT_EQ(r.durum, 500) << norvel::JsonYaz(r.durumBlogu());
    EXPECT_EQ(r.hataKodu(), 50010000);
    const NorvelListe& hatalar = *r.durumBlogu().bul("hatalar")->liste();
    EXPECT_NE(hatalar[0].map()->bul("sistemMesaji")->metin()->find("too many compound keys"), std::string::npos)
        << norvel::JsonYaz(r.durumBlogu());
  }
}

TEST_F(BuyukGirdi, SistemVerisiIkiYuzBinAnahtar) {
  const NorvelMap veri = cokAnahtarli(kUye, "s");
  Zarf z = gonder(*istemci_, "/finans/sistem/guncelle", NorvelMap{{"sistemId", ben_.sistemId}, {"veri", veri}});
  ASSERT_EQ(z.durum, 200) << norvel::JsonYaz(z.durumBlogu());
  Zarf l = gonder(*istemci_, "/finans/sistem/listele", NorvelMap{});
  ASSERT_EQ(l.durum, 200) << norvel::JsonYaz(l.durumBlogu());
  const NorvelMap* sistem = nullptr;
  for (const auto& s : *l.sonuc().liste()) {
    if (*s.map()->bul("_id") == NorvelDeger(ben_.sistemId)) sistem = s.map();
  }
  ASSERT_NE(sistem, nullptr);
  NorvelMap okunan = *sistem->bul("veri")->map();
  // Every member written, beside the members the system had before.
  for (const auto& [k, v] : veri) {
    const NorvelDeger* d = okunan.bul(k);
    ASSERT_NE(d, nullptr) << k;
    ASSERT_EQ(*d, v) << k;
  }
}

// A pipeline that multiplies one document into 16 million ends with the
// store's bound on results, on either driver, instead of holding them all.
TEST_F(BuyukGirdi, CogalanAggregateSinirdaDurur) {
  ekleId("hesap");
  const NorvelDeger boru = J(R"([{"$project": {"r": {"$range": [0, 4000]}}}, {"$unwind": "$r"},
                                 {"$project": {"r": 1, "s": {"$range": [0, 4000]}}}, {"$unwind": "$s"}])");
  Zarf z = gonder(*istemci_, "/finans/kayit/aggregate", NorvelMap{{"sistemId", ben_.sistemId}, {"aggregate", boru}});
  EXPECT_EQ(z.durum, 500) << norvel::JsonYaz(z.durumBlogu());
  EXPECT_EQ(z.hataKodu(), 50010000);
  const NorvelListe& hatalar = *z.durumBlogu().bul("hatalar")->liste();
  EXPECT_EQ(*hatalar[0].map()->bul("sistemMesaji"),
            NorvelDeger("aggregation result exceeds maximum size (104857600 bytes)"));
  // A range that stays small is answered in full.
  Zarf k = gonder(*istemci_, "/finans/kayit/aggregate",
                  NorvelMap{{"sistemId", ben_.sistemId},
                            {"aggregate", J(R"([{"$match": {"tur": "hesap"}}, {"$project": {"_id": 0, "r": {"$range": [0, 6, 2]}}}])")}});
  ASSERT_EQ(k.durum, 200) << norvel::JsonYaz(k.durumBlogu());
  EXPECT_JSON_ESIT(k.sonuc(), J(R"([{"r": [0, 2, 4]}])"));
}

}  // namespace
