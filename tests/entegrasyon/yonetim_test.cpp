// norvel-yonetim against real servers: a backup taken while two clients
// write serves every acknowledged write, an interrupted backup leaves no
// target, the server's schedule keeps the right number, and a move to the
// MongoDB wire protocol and back keeps documents, indexes and sign-ins; a
// killed move finishes on a re-run, and a target with other documents is
// refused. The embedded store is what these tests back up and move, so they
// do not run when NORVEL_TEST_MONGO_URI switches the servers to MongoDB
// (the move to that MongoDB is tested here too, when it is set).

#include <gtest/gtest.h>
#include <fcntl.h>
#include <mongoc/mongoc.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "depo/depo.h"
#include "depo/tel/test_destek/depo_sureci.h"
#include "depo/yedek.h"
#include "norvel_map/bson.h"
#include "tests/entegrasyon/finans_yardimci.h"

namespace {

using namespace finans_test;
namespace fs = std::filesystem;

constexpr const char* kAnahtar = "0123456789abcdef0123456789abcdef";

bool mongoIleMi() {
  const char* u = std::getenv("NORVEL_TEST_MONGO_URI");
  return u && *u;
}

std::string geciciDizin(const std::string& onek) {
  std::string d = (fs::temp_directory_path() / ("norvel-yonetim-" + onek + "-XXXXXX")).string();
  if (!mkdtemp(d.data())) throw std::runtime_error("mkdtemp");
  return d;
}

struct Sonuc {
  int kod = -1;       // exit status, or 128 + signal
  std::string cikti;  // standard output
  std::string hata;   // standard error
};

std::string dosyaOku(const std::string& yol) {
  std::ifstream f(yol, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs norvel-yonetim; `bekle`, when given, is called with the child's pid
// while it runs and may kill it.
Sonuc yonetim(const std::vector<std::string>& argumanlar, const std::function<void(pid_t)>& bekle = {}) {
  const std::string dizin = geciciDizin("cikti");
  const std::string out = dizin + "/out", err = dizin + "/err";
  pid_t pid = ::fork();
  if (pid == 0) {
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(o, 1);
    ::dup2(e, 2);
    std::vector<char*> a{const_cast<char*>(NORVEL_YONETIM_YOLU)};
    for (const auto& s : argumanlar) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    ::execv(NORVEL_YONETIM_YOLU, a.data());
    ::_exit(127);
  }
  if (bekle) bekle(pid);
  int durum = 0;
  ::waitpid(pid, &durum, 0);
  Sonuc s;
  s.kod = WIFEXITED(durum) ? WEXITSTATUS(durum) : 128 + WTERMSIG(durum);
  s.cikti = dosyaOku(out);
  s.hata = dosyaOku(err);
  fs::remove_all(dizin);
  return s;
}

std::string metin(const Sonuc& s) { return "kod " + std::to_string(s.kod) + "\n" + s.cikti + s.hata; }

norvel_test::SunucuSecenek secenek(const std::string& calisma, const std::string& veri) {
  norvel_test::SunucuSecenek s;
  s.calismaDizini = calisma;
  s.ayarlar["sifreleme_kiliti"] = kAnahtar;
  s.ayarlar["mongo_uri"] = "gomulu:" + veri;
  s.ayarlar["mongo_db"] = "norvel_finans";
  return s;
}

struct Onaylanan {
  Kullanici kullanici;
  std::vector<std::pair<std::string, NorvelDeger>> kayitlar;  // _id, veri
};

// Writes records and sync pushes until told to stop, keeping what was
// acknowledged.
class Yazici {
 public:
  Yazici(const norvel_test::TestSunucusu& s, int no) : istemci_(s.istemci()), no_(no) {
    ben_.kullanici = uyeOl(istemci_, "yedek");
    is_ = std::thread([this] { calis(); });
  }
  ~Yazici() { durdur(); }
  void durdur() {
    dur_ = true;
    if (is_.joinable()) is_.join();
  }
  std::size_t adet() {
    std::lock_guard k(kilit_);
    return ben_.kayitlar.size();
  }
  Onaylanan anlik() {
    std::lock_guard k(kilit_);
    return ben_;
  }

 private:
  void calis() {
    for (int i = 0; !dur_; ++i) {
      NorvelMap veri{{"yazici", static_cast<double>(no_)}, {"sira", static_cast<double>(i)}};
      std::string id;
      if (i % 2 == 0) {
        Zarf z = gonder(istemci_, "/finans/kayit/ekle",
                        NorvelMap{{"tur", "hesap"}, {"sistemId", ben_.kullanici.sistemId}, {"veri", veri}});
        if (z.durum != 201) break;
        id = *z.sonucMap().bul("_id")->metin();
      } else {
        NorvelMap d{{"islem", "ekle"}, {"_senkronId", benzersizAd("s")}, {"tur", "fatura"}, {"veri", veri}};
        Zarf z = gonder(istemci_, "/finans/senkron/push",
                        NorvelMap{{"sistemId", ben_.kullanici.sistemId}, {"degisiklikler", NorvelListe{d}}});
        if (z.durum != 200) break;
        id = *(*z.sonucMap().bul("sonuclar")->liste())[0].map()->bul("_id")->metin();
      }
      std::lock_guard k(kilit_);
      ben_.kayitlar.emplace_back(id, veri);
    }
  }

  norvel_test::Istemci istemci_;
  int no_;
  Onaylanan ben_;
  std::mutex kilit_;
  std::atomic<bool> dur_{false};
  std::thread is_;
};

void onaylananlariDenetle(const norvel_test::TestSunucusu& s, const std::vector<Onaylanan>& hepsi) {
  for (const auto& o : hepsi) {
    auto istemci = s.istemci();
    Zarf giris =
        gonder(istemci, "/finans/giris-yap", NorvelMap{{"kullaniciAdi", o.kullanici.ad}, {"parola", "gizli-parola"}});
    ASSERT_EQ(giris.durum, 200) << norvel::JsonYaz(giris.govde);
    for (const auto& [id, veri] : o.kayitlar) {
      Zarf z = gonder(istemci, "/finans/kayit/getir", NorvelMap{{"_id", id}, {"sistemId", o.kullanici.sistemId}});
      ASSERT_EQ(z.durum, 200) << id << " " << norvel::JsonYaz(z.govde);
      EXPECT_JSON_ESIT(*z.sonucMap().bul("veri"), veri);
    }
  }
}

TEST(Yonetim, YazilirkenAlinanYedekOnaylananHerYazmayiSunar) {
  if (mongoIleMi()) GTEST_SKIP() << "yedek gomulu depoyu yedekler";
  const std::string kok = geciciDizin("yedek");
  std::vector<Onaylanan> once;
  {
    norvel_test::TestSunucusu sunucu(secenek(kok + "/a", "veri"));
    Yazici y1(sunucu, 1), y2(sunucu, 2);
    while (y1.adet() < 30 || y2.adet() < 30) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Everything acknowledged so far must be in the backup; the writers go
    // on while it is taken.
    once = {y1.anlik(), y2.anlik()};
    Sonuc s = yonetim({"yedekle", "--kaynak", kok + "/a/veri", "--hedef", kok + "/yedek"});
    y1.durdur();
    y2.durdur();
    ASSERT_EQ(s.kod, 0) << metin(s);
    EXPECT_TRUE(std::regex_search(s.cikti, std::regex("koleksiyon [1-9][0-9]*, belge [1-9][0-9]*, bayt [1-9][0-9]*, saniye ")))
        << s.cikti;
  }
  Sonuc d = yonetim({"dogrula", "--kaynak", kok + "/yedek"});
  EXPECT_EQ(d.kod, 0) << metin(d);
  norvel_test::TestSunucusu kopya(secenek(kok + "/b", kok + "/yedek"));
  onaylananlariDenetle(kopya, once);
  fs::remove_all(kok);
}

TEST(Yonetim, KesilenYedekHedefBirakmaz) {
  const std::string kok = geciciDizin("kesik");
  {
    auto vt = depo::Veritabani::Ac(kok + "/veri", "norvel_finans", depo::AcmaSecenek{0});
    ASSERT_TRUE(vt);
    auto k = (*vt)->koleksiyon("buyuk");
    for (int p = 0; p < 40; ++p) {
      std::vector<NorvelMap> grup;
      for (int i = 0; i < 500; ++i) grup.push_back(NorvelMap{{"p", p}, {"i", i}, {"dolgu", std::string(2000, 'x')}});
      ASSERT_TRUE(k->insertMany(std::move(grup)));
    }
  }
  // Killed as soon as its half-made copy appears.
  Sonuc s = yonetim({"yedekle", "--kaynak", kok + "/veri", "--hedef", kok + "/yedek"}, [&](pid_t pid) {
    for (int i = 0; i < 200000; ++i) {
      for (const auto& g : fs::directory_iterator(kok)) {
        if (g.path().filename().string().find(".yedek.yarim-") == 0) {
          ::kill(pid, SIGKILL);
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  ASSERT_EQ(s.kod, 128 + SIGKILL) << metin(s);
  EXPECT_FALSE(fs::exists(kok + "/yedek"));
  // The next backup clears the leftover of the dead one and succeeds.
  s = yonetim({"yedekle", "--kaynak", kok + "/veri", "--hedef", kok + "/yedek"});
  ASSERT_EQ(s.kod, 0) << metin(s);
  EXPECT_NE(s.cikti.find("belge 20000,"), std::string::npos) << s.cikti;
  std::vector<std::string> adlar;
  for (const auto& g : fs::directory_iterator(kok)) adlar.push_back(g.path().filename().string());
  std::sort(adlar.begin(), adlar.end());
  EXPECT_EQ(adlar, (std::vector<std::string>{"veri", "yedek"}));
  fs::remove_all(kok);
}

TEST(Yonetim, KullanimVeHataCikislari) {
  const std::string kok = geciciDizin("arguman");
  fs::create_directories(kok + "/dolu");
  std::ofstream(kok + "/dolu/x") << "x";
  struct Durum {
    std::vector<std::string> argumanlar;
    int kod;
    std::string hata;
  };
  const std::vector<Durum> durumlar{
      {{}, 2, "kullanim:"},
      {{"bilinmeyen"}, 2, "bilinmeyen komut"},
      {{"yedekle", "--kaynak", kok}, 2, "--hedef gerekli"},
      {{"yedekle", "--kaynak"}, 2, "bir deger bekliyor"},
      {{"yedekle", "--kaynak", kok, "--hedef", kok + "/h", "--fazla"}, 2, "bilinmeyen secenek"},
      {{"tasi", "--kaynak", "dosya", "--hedef", "gomulu:" + kok + "/h"}, 2, "--kaynak gomulu:<dizin>"},
      {{"tasi", "--kaynak", "gomulu:" + kok, "--hedef", "gomulu:" + kok + "/h", "--veritabani", "../x"}, 2,
       "gecersiz veritabani"},
      {{"yedekle", "--kaynak", kok + "/yok", "--hedef", kok + "/h"}, 1, "does not exist"},
      {{"yedekle", "--kaynak", kok, "--hedef", kok + "/dolu"}, 1, "no database files"},
      {{"dogrula", "--kaynak", kok + "/yok"}, 1, "does not exist"},
      {{"tasi", "--kaynak", "gomulu:" + kok, "--hedef", "gomulu:" + kok}, 1, "same store"},
      {{"tasi", "--kaynak", "gomulu:" + kok, "--hedef", "gomulu:" + kok + "/h"}, 1, "no database norvel_finans"},
      {{"tasi", "--kaynak", "mongodb://127.0.0.1:1/?serverSelectionTimeoutMS=200", "--hedef", "gomulu:" + kok + "/h"},
       1, "source:"},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(testing::PrintToString(d.argumanlar));
    Sonuc s = yonetim(d.argumanlar);
    EXPECT_EQ(s.kod, d.kod) << metin(s);
    EXPECT_NE(s.hata.find(d.hata), std::string::npos) << s.hata;
    if (d.kod == 1) {
      // One line of the tool's own (libmongoc may add a warning of its own
      // when it loads, such as its counters falling back to memory).
      std::size_t satirlar = 0;
      std::istringstream satir(s.hata);
      for (std::string l; std::getline(satir, l);) satirlar += l.rfind("norvel-yonetim", 0) == 0;
      EXPECT_EQ(satirlar, 1u) << s.hata;
    }
    EXPECT_TRUE(s.cikti.empty()) << s.cikti;
  }
  // Nothing was created by any of them.
  std::vector<std::string> adlar;
  for (const auto& g : fs::directory_iterator(kok)) adlar.push_back(g.path().filename().string());
  EXPECT_EQ(adlar, (std::vector<std::string>{"dolu"}));
  fs::remove_all(kok);
}

TEST(Yonetim, ZamanliYedekSonNTanesiniSaklar) {
  if (mongoIleMi()) GTEST_SKIP() << "zamanli yedek gomulu depoyu yedekler";
  const std::string kok = geciciDizin("zamanli");
  auto s = secenek(kok + "/a", "veri");
  s.ayarlar["yedek_dizini"] = kok + "/yedekler";
  s.ayarlar["yedek_araligi"] = "0.001";  // 3.6 seconds
  s.ayarlar["yedek_sayisi"] = "2";
  norvel_test::TestSunucusu sunucu(s);
  auto istemci = sunucu.istemci();
  uyeOl(istemci, "zaman");
  auto alinanlar = [&] {
    std::vector<std::string> adlar;
    const std::regex satir("Yedek alindi: [^ ]*/([0-9]{8}T[0-9]{6}Z) ");
    const std::string g = sunucu.stderrMetni();
    for (std::sregex_iterator it(g.begin(), g.end(), satir), son; it != son; ++it) adlar.push_back((*it)[1]);
    return adlar;
  };
  // Four backups: the first at the start, then one per interval.
  for (int i = 0; i < 600 && alinanlar().size() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto adlar = alinanlar();
  ASSERT_GE(adlar.size(), 4u) << sunucu.stderrMetni();
  EXPECT_EQ(sunucu.stderrMetni().find("Yedek alinamadi"), std::string::npos) << sunucu.stderrMetni();
  // The newest two stay, and they are sound stores. (A fifth may be under
  // way: only finished ones are compared.)
  std::vector<std::string> kalan;
  for (const auto& g : fs::directory_iterator(kok + "/yedekler")) {
    const std::string ad = g.path().filename().string();
    if (ad[0] != '.') kalan.push_back(ad);
  }
  std::sort(kalan.begin(), kalan.end());
  adlar = alinanlar();
  ASSERT_GE(kalan.size(), 2u);
  const std::vector<std::string> enYeni(adlar.end() - 2, adlar.end());
  std::vector<std::string> kalanSon(kalan.end() - 2, kalan.end());
  EXPECT_EQ(kalanSon, enYeni);
  EXPECT_LE(kalan.size(), 3u);
  Sonuc d = yonetim({"dogrula", "--kaynak", kok + "/yedekler/" + enYeni.back()});
  EXPECT_EQ(d.kod, 0) << metin(d);
  struct stat st {};
  ASSERT_EQ(::stat((kok + "/yedekler/" + enYeni.back()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  fs::remove_all(kok);
}

TEST(Yonetim, BasarisizZamanliYedekSunucuyuDurdurmaz) {
  if (mongoIleMi()) GTEST_SKIP() << "zamanli yedek gomulu depoyu yedekler";
  const std::string kok = geciciDizin("zamanli-hata");
  auto s = secenek(kok + "/a", "veri");
  s.ayarlar["yedek_dizini"] = kok + "/yedekler";
  s.ayarlar["yedek_araligi"] = "0.001";
  norvel_test::TestSunucusu sunucu(s);
  auto say = [&](const std::string& metin) {
    const std::string g = sunucu.stderrMetni();
    std::size_t n = 0;
    for (auto i = g.find(metin); i != std::string::npos; i = g.find(metin, i + 1)) ++n;
    return n;
  };
  auto bekle = [&](const std::string& metin, std::size_t adet) {
    for (int i = 0; i < 600 && say(metin) < adet; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return say(metin) >= adet;
  };
  ASSERT_TRUE(bekle("Yedek alindi", 1)) << sunucu.stderrMetni();
  // The backup directory replaced by a file: each backup fails with a line
  // of its own, and the server goes on serving.
  fs::remove_all(kok + "/yedekler");
  std::ofstream(kok + "/yedekler") << "dosya";
  ASSERT_TRUE(bekle("Yedek alinamadi", 1)) << sunucu.stderrMetni();
  auto istemci = sunucu.istemci();
  EXPECT_EQ(istemci.istek("GET", "/health").durum, 200);
  uyeOl(istemci, "hata");
  // Backups resume once the directory is back.
  const std::size_t alinan = say("Yedek alindi");
  fs::remove(kok + "/yedekler");
  fs::create_directories(kok + "/yedekler");
  ASSERT_TRUE(bekle("Yedek alindi", alinan + 1)) << sunucu.stderrMetni();
  fs::remove_all(kok);
}

TEST(Yonetim, GecersizYedekAyarlariBaslatmaz) {
  struct Durum {
    std::string ad, deger;
  };
  const std::vector<Durum> durumlar{{"yedek_araligi", "0"},      {"yedek_araligi", "0.0009"},
                                    {"yedek_araligi", "bir gun"}, {"yedek_sayisi", "0"},
                                    {"yedek_sayisi", "2.5"}};
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad + "=" + d.deger);
    const std::string kok = geciciDizin("ayar");
    {
      auto s = secenek(kok, "veri");
      s.ayarlar["yedek_dizini"] = kok + "/yedekler";
      s.ayarlar[d.ad] = d.deger;
      // Written by a server that is never started: only the settings file is wanted.
      std::string json = "{";
      for (const auto& [k, v] : s.ayarlar) json += (json.size() > 1 ? "," : "") + std::string("\"") + k + "\":\"" + v + "\"";
      json += ",\"cert_file\":\"server.crt\",\"cert_key_file\":\"server.key\",\"port_as_string\":\"" +
              std::to_string(norvel_test::bosPort()) + "\"}";
      std::ofstream(kok + "/norvel.env.json") << json;
      norvel_test::sertifikaYaz(kok);
    }
    auto r = norvel_test::sunucuyuCalistir(kok);
    EXPECT_EQ(r.cikisKodu, 1) << r.stderrMetni;
    EXPECT_NE(r.stderrMetni.find("Konfigurrasyon yuklenemedi:" + d.ad), std::string::npos) << r.stderrMetni;
    EXPECT_FALSE(fs::exists(kok + "/yedekler"));
    fs::remove_all(kok);
  }
}

// ------------------------------------------------------------------ moves

// Every document of every collection of a store as bytes, and its indexes.
struct DepoIcerigi {
  std::map<std::string, std::vector<std::string>> belgeler;  // sorted bytes
  std::map<std::string, std::vector<std::string>> indexler;  // one line per index
};

DepoIcerigi icerik(const std::string& dizin, const std::string& vt = "norvel_finans") {
  DepoIcerigi d;
  auto a = depo::AnlikGoruntu::Ac(dizin, vt);
  if (!a) throw std::runtime_error(a.error().mesaj);
  for (const auto& kol : (*a)->koleksiyonlar()) {
    auto& v = d.belgeler[kol];
    auto r = (*a)->tara(kol, 1000, [&](std::vector<std::string>& g) -> depo::Expected<depo::Bos> {
      v.insert(v.end(), g.begin(), g.end());
      return depo::Bos{};
    });
    if (!r) throw std::runtime_error(r.error().mesaj);
    std::sort(v.begin(), v.end());
    for (const auto& i : (*a)->indexler(kol)) {
      d.indexler[kol].push_back(i.ad + " " + norvel::JsonYaz(NorvelDeger(i.anahtarlar)) + " tekil=" +
                                std::to_string(i.tekil) + " ttl=" + (i.ttlSaniye ? std::to_string(*i.ttlSaniye) : "-") +
                                " kismi=" + (i.kismiFiltre ? norvel::JsonYaz(NorvelDeger(*i.kismiFiltre)) : "-"));
    }
    std::sort(d.indexler[kol].begin(), d.indexler[kol].end());
  }
  return d;
}

// Every BSON type the store keeps, and indexes with each option.
void ozelKoleksiyonEkle(const std::string& dizin) {
  auto vt = depo::Veritabani::Ac(dizin, "norvel_finans", depo::AcmaSecenek{0});
  ASSERT_TRUE(vt) << vt.error().mesaj;
  auto k = (*vt)->koleksiyon("turler");
  ASSERT_TRUE(k->createIndexes({depo::IndexTanim{NorvelMap{{"kod", 1}}, "kod_tekil", true, std::nullopt},
                                depo::IndexTanim{NorvelMap{{"zaman", 1}}, "", false, std::int64_t{3600 * 24 * 365 * 50}},
                                depo::IndexTanim{NorvelMap{{"tutar", -1}, {"kod", 1}}, "kismi", false, std::nullopt,
                                                 NorvelMap{{"tutar", NorvelMap{{"$gt", 5}}}}}}));
  std::vector<NorvelMap> belgeler;
  for (int i = 0; i < 50; ++i) {
    NorvelMap b;
    b.ekleSona("_id", i % 2 ? NorvelDeger(std::int64_t{i}) : NorvelDeger("metin-" + std::to_string(i)));
    b.ekleSona("kod", std::int32_t{i});
    b.ekleSona("tutar", static_cast<double>(i) / 3);
    b.ekleSona("buyuk", std::int64_t{1} << 40);
    b.ekleSona("ondalik", *norvel::NorvelDecimal128::MetinOku("12.30"));
    b.ekleSona("zaman", norvel::NorvelTarih{1700000000000LL + i});
    b.ekleSona("oid", norvel::ObjectId::Yeni());
    b.ekleSona("ikili", norvel::NorvelIkili{4, std::string("\x00\x01\xff", 3)});
    b.ekleSona("desen", norvel::NorvelRegex{"^a.*", "i"});
    b.ekleSona("bos", NorvelDeger());
    b.ekleSona("dogru", i % 3 == 0);
    b.ekleSona("ic", NorvelMap{{"liste", NorvelListe{1, "iki", NorvelMap{{"uc", 3}}}}, {"-0", -0.0}});
    belgeler.push_back(std::move(b));
  }
  ASSERT_TRUE(k->insertMany(std::move(belgeler)));
  ASSERT_TRUE((*vt)->koleksiyon("bos_koleksiyon")->olustur());
}

// The MongoDB of the move: NORVEL_TEST_MONGO_URI when set, else a
// norvel-depo of our own.
class MongoHedefi {
 public:
  MongoHedefi() {
    if (mongoIleMi()) {
      uri_ = std::getenv("NORVEL_TEST_MONGO_URI");
    } else {
      depo_ = std::make_unique<depo_test::DepoSureci>(NORVEL_DEPO_YOLU, "norvel-yonetim-depo-");
      hata_ = depo_->hata();
      uri_ = depo_->uri();
    }
  }
  const std::string& uri() const { return uri_; }
  const std::string& hata() const { return hata_; }

 private:
  std::unique_ptr<depo_test::DepoSureci> depo_;
  std::string uri_, hata_;
};

// Counts documents through libmongoc, for watching a move from outside.
class MongoSayaci {
 public:
  explicit MongoSayaci(const std::string& uri) {
    mongoc_init();
    istemci_ = mongoc_client_new(uri.c_str());
  }
  ~MongoSayaci() {
    if (istemci_) mongoc_client_destroy(istemci_);
  }
  MongoSayaci(const MongoSayaci&) = delete;
  MongoSayaci& operator=(const MongoSayaci&) = delete;
  std::int64_t say(const std::string& vt, const std::string& kol) {
    if (!istemci_) return -1;
    mongoc_collection_t* k = mongoc_client_get_collection(istemci_, vt.c_str(), kol.c_str());
    bson_t bos = BSON_INITIALIZER;
    bson_error_t e;
    const std::int64_t n = mongoc_collection_count_documents(k, &bos, nullptr, nullptr, nullptr, &e);
    bson_destroy(&bos);
    mongoc_collection_destroy(k);
    return n;
  }
  void vtSil(const std::string& vt) {
    if (!istemci_) return;
    mongoc_database_t* d = mongoc_client_get_database(istemci_, vt.c_str());
    (void)mongoc_database_drop(d, nullptr);
    mongoc_database_destroy(d);
  }

 private:
  mongoc_client_t* istemci_ = nullptr;
};

// Records of one user as a cursor pull gives them, by _id.
std::map<std::string, std::string> cek(norvel_test::Istemci& istemci, const std::string& sistemId) {
  std::map<std::string, std::string> kayitlar;
  std::string imlec;
  for (int i = 0; i < 1000; ++i) {
    Zarf z = gonder(istemci, "/finans/senkron/pull", NorvelMap{{"sistemId", sistemId}, {"imlec", imlec}});
    if (z.durum != 200) throw std::runtime_error("pull: " + norvel::JsonYaz(z.govde));
    for (const auto& k : *z.sonucMap().bul("kayitlar")->liste()) {
      kayitlar[*k.map()->bul("_id")->metin()] = norvel::JsonYaz(k);
    }
    imlec = *z.sonucMap().bul("imlec")->metin();
    if (!*z.sonucMap().bul("dahaFazlaVar")->mantiksal()) return kayitlar;
  }
  throw std::runtime_error("pull bitmedi");
}

TEST(Yonetim, GomuluDepodanMongoyaVeGeriTasimaHerSeyiKorur) {
  MongoHedefi mongo;
  ASSERT_TRUE(mongo.hata().empty()) << mongo.hata();
  const std::string kok = geciciDizin("tasi");
  // norvel_finans on a shared MongoDB would meet other runs: a database of
  // this run's own there, and the same name for the store it comes back to.
  const std::string vt = mongoIleMi() ? "norvel_yonetim_" + std::to_string(::getpid()) : "norvel_finans";
  // A ledger written through the server, then a collection of every type.
  std::vector<std::pair<Kullanici, std::map<std::string, std::string>>> kullanicilar;
  {
    norvel_test::TestSunucusu a(secenek(kok + "/a", "veri"));
    for (int u = 0; u < 2; ++u) {
      auto istemci = a.istemci();
      Kullanici k = uyeOl(istemci, "tasi");
      for (int i = 0; i < 15; ++i) {
        Zarf z = gonder(istemci, "/finans/kayit/ekle",
                        NorvelMap{{"tur", "hesap"}, {"sistemId", k.sistemId}, {"veri", NorvelMap{{"no", i}}}});
        ASSERT_EQ(z.durum, 201) << norvel::JsonYaz(z.govde);
      }
      kullanicilar.emplace_back(k, cek(istemci, k.sistemId));
    }
  }
  ozelKoleksiyonEkle(kok + "/a/veri");
  const DepoIcerigi kaynak = icerik(kok + "/a/veri");
  std::size_t toplam = 0;
  for (const auto& [k, v] : kaynak.belgeler) toplam += v.size();
  ASSERT_GE(kaynak.belgeler.size(), 4u);

  const std::string mongoUri = mongo.uri();
  if (vt != "norvel_finans") fs::rename(kok + "/a/veri/norvel_finans.sqlite", kok + "/a/veri/" + vt + ".sqlite");
  Sonuc git = yonetim({"tasi", "--kaynak", "gomulu:" + kok + "/a/veri", "--hedef", mongoUri, "--veritabani", vt});
  ASSERT_EQ(git.kod, 0) << metin(git);
  EXPECT_NE(git.cikti.find("yazilan belge " + std::to_string(toplam) + "\n"), std::string::npos) << git.cikti;
  Sonuc don = yonetim({"tasi", "--kaynak", mongoUri, "--hedef", "gomulu:" + kok + "/b/veri", "--veritabani", vt});
  ASSERT_EQ(don.kod, 0) << metin(don);
  const DepoIcerigi geri = icerik(kok + "/b/veri", vt);
  EXPECT_EQ(geri.belgeler, kaynak.belgeler);
  EXPECT_EQ(geri.indexler, kaynak.indexler);
  EXPECT_EQ(yonetim({"dogrula", "--kaynak", kok + "/b/veri"}).kod, 0);

  // A second run finds everything there and writes nothing.
  Sonuc tekrar = yonetim({"tasi", "--kaynak", mongoUri, "--hedef", "gomulu:" + kok + "/b/veri", "--veritabani", vt});
  ASSERT_EQ(tekrar.kod, 0) << metin(tekrar);
  EXPECT_NE(tekrar.cikti.find("yazilan belge 0\n"), std::string::npos) << tekrar.cikti;

  // A server on the moved data signs the users in and pulls the same records.
  auto sb = secenek(kok + "/b", "veri");
  sb.ayarlar["mongo_db"] = vt;
  norvel_test::TestSunucusu b(sb);
  for (const auto& [k, kayitlar] : kullanicilar) {
    auto istemci = b.istemci();
    Zarf giris = gonder(istemci, "/finans/giris-yap", NorvelMap{{"kullaniciAdi", k.ad}, {"parola", "gizli-parola"}});
    ASSERT_EQ(giris.durum, 200) << norvel::JsonYaz(giris.govde);
    EXPECT_EQ(cek(istemci, k.sistemId), kayitlar);
    EXPECT_GE(kayitlar.size(), 15u);
  }
  // A database of this run on a shared MongoDB goes with it.
  if (mongoIleMi()) MongoSayaci(mongoUri).vtSil(vt);
  fs::remove_all(kok);
}

TEST(Yonetim, KesilenTasimaTekrarindaTamamlanirVeYabanciBelgeliHedefReddedilir) {
  if (mongoIleMi()) GTEST_SKIP() << "norvel-depo'nun kendi deposu denetlenir";
  MongoHedefi mongo;
  ASSERT_TRUE(mongo.hata().empty()) << mongo.hata();
  const std::string kok = geciciDizin("kesik-tasi");
  {
    auto vt = depo::Veritabani::Ac(kok + "/a", "norvel_finans", depo::AcmaSecenek{0});
    ASSERT_TRUE(vt);
    auto k = (*vt)->koleksiyon("kayitlar");
    ASSERT_TRUE(k->createIndexes({depo::IndexTanim{NorvelMap{{"no", 1}}, "", true, std::nullopt}}));
    for (int p = 0; p < 30; ++p) {
      std::vector<NorvelMap> grup;
      for (int i = 0; i < 1000; ++i) grup.push_back(NorvelMap{{"no", p * 1000 + i}, {"dolgu", std::string(200, 'y')}});
      ASSERT_TRUE(k->insertMany(std::move(grup)));
    }
  }
  const std::vector<std::string> ileri{"tasi", "--kaynak", "gomulu:" + kok + "/a", "--hedef", mongo.uri()};
  // Killed as soon as the target holds part of the documents.
  MongoSayaci sayac(mongo.uri());
  std::int64_t kesikte = 0;
  Sonuc kesik = yonetim(ileri, [&](pid_t pid) {
    for (int i = 0; i < 100000 && kesikte == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      kesikte = sayac.say("norvel_finans", "kayitlar");
    }
    ::kill(pid, SIGKILL);
  });
  ASSERT_EQ(kesik.kod, 128 + SIGKILL) << metin(kesik);
  kesikte = sayac.say("norvel_finans", "kayitlar");
  ASSERT_GT(kesikte, 0);
  ASSERT_LT(kesikte, 30000) << "the move was not interrupted";
  // The re-run writes exactly the rest: the unique index would refuse a
  // second copy of a document, and the counts are checked.
  Sonuc tam = yonetim(ileri);
  ASSERT_EQ(tam.kod, 0) << metin(tam);
  EXPECT_NE(tam.cikti.find("belge 30000,"), std::string::npos) << tam.cikti;
  // norvel-depo may still finish the batch in flight after the kill, so
  // the re-run writes the rest of what the target then holds.
  std::smatch yazilan;
  ASSERT_TRUE(std::regex_search(tam.cikti, yazilan, std::regex("yazilan belge ([0-9]+)\n"))) << tam.cikti;
  EXPECT_GT(std::stoll(yazilan[1]), 0);
  EXPECT_LE(std::stoll(yazilan[1]), 30000 - kesikte);
  EXPECT_EQ(sayac.say("norvel_finans", "kayitlar"), 30000);
  // Back into an embedded store, so the result can be compared byte for byte.
  Sonuc geri = yonetim({"tasi", "--kaynak", mongo.uri(), "--hedef", "gomulu:" + kok + "/b"});
  ASSERT_EQ(geri.kod, 0) << metin(geri);
  EXPECT_EQ(icerik(kok + "/b").belgeler, icerik(kok + "/a").belgeler);

  // A target collection with a document the source holds otherwise.
  {
    auto vt = depo::Veritabani::Ac(kok + "/b", "norvel_finans", depo::AcmaSecenek{0});
    ASSERT_TRUE(vt);
    auto r = (*vt)->koleksiyon("kayitlar")->updateOne(NorvelMap{{"no", 777}}, NorvelMap{{"$set", NorvelMap{{"dolgu", "z"}}}}, false);
    ASSERT_TRUE(r && r->degisen == 1);
  }
  const DepoIcerigi once = icerik(kok + "/b");
  Sonuc red = yonetim({"tasi", "--kaynak", "gomulu:" + kok + "/a", "--hedef", "gomulu:" + kok + "/b"});
  EXPECT_EQ(red.kod, 1) << metin(red);
  EXPECT_NE(red.hata.find("holds a document the source does not"), std::string::npos) << red.hata;
  EXPECT_EQ(icerik(kok + "/b").belgeler, once.belgeler);
  Sonuc ustune =
      yonetim({"tasi", "--kaynak", "gomulu:" + kok + "/a", "--hedef", "gomulu:" + kok + "/b", "--ustune-yaz"});
  ASSERT_EQ(ustune.kod, 0) << metin(ustune);
  EXPECT_EQ(icerik(kok + "/b").belgeler, icerik(kok + "/a").belgeler);
  EXPECT_EQ(icerik(kok + "/b").indexler, icerik(kok + "/a").indexler);

  // A store a running process serves is never written to: the target stays
  // as it was.
  {
    norvel_test::TestSunucusu calisan(secenek(kok + "/c", "veri"));
    const DepoIcerigi oncesi = icerik(kok + "/c/veri");
    Sonuc r = yonetim({"tasi", "--kaynak", "gomulu:" + kok + "/a", "--hedef", "gomulu:" + kok + "/c/veri"});
    EXPECT_EQ(r.kod, 1) << metin(r);
    EXPECT_NE(r.hata.find("is open in another process"), std::string::npos) << r.hata;
    EXPECT_EQ(icerik(kok + "/c/veri").belgeler, oncesi.belgeler);
    // Reading beside it is fine: a backup of the running store.
    Sonuc y = yonetim({"yedekle", "--kaynak", kok + "/c/veri", "--hedef", kok + "/c-yedek"});
    EXPECT_EQ(y.kod, 0) << metin(y);
  }

  // A corrupted index entry made by hand fails the check.
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((kok + "/b/norvel_finans.sqlite").c_str(), &db), SQLITE_OK);
    char* m = nullptr;
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT no FROM depo_index WHERE ad = 'no_1'", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    const std::string tablo = "i" + std::to_string(sqlite3_column_int64(s, 0));
    sqlite3_finalize(s);
    ASSERT_EQ(sqlite3_exec(db, ("UPDATE " + tablo + " SET rid = rid + 1 WHERE rid = 10").c_str(), nullptr, nullptr, &m),
              SQLITE_OK)
        << (m ? m : "");
    sqlite3_close(db);
  }
  Sonuc d = yonetim({"dogrula", "--kaynak", kok + "/b"});
  EXPECT_EQ(d.kod, 1) << metin(d);
  EXPECT_NE(d.cikti.find("index no_1 lacks its entry"), std::string::npos) << d.cikti;
  EXPECT_NE(d.hata.find("sorun bulundu"), std::string::npos) << d.hata;
  fs::remove_all(kok);
}

}  // namespace
