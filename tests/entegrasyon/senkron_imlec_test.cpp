// Cursor-mode sync pulls, idempotent push and update times that never go
// back, over HTTPS against the real server: one server on the suite's store,
// and two server processes sharing one database through the MongoDB driver.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "depo/tel/test_destek/depo_sureci.h"
#include "tests/entegrasyon/finans_yardimci.h"

namespace {

using namespace finans_test;

// What a client following the cursor protocol holds: the documents by _id,
// each replaced by the later page, and the ids marked deleted.
struct Kopya {
  std::map<std::string, NorvelMap> belgeler;
  std::set<std::string> silinenler;
  std::string imlec;  // "" until the first pull

  // Applies one page; returns dahaFazlaVar.
  bool uygula(const Zarf& z) {
    if (z.durum != 200) throw std::runtime_error("pull basarisiz: " + norvel::JsonYaz(z.govde));
    const NorvelMap& s = z.sonucMap();
    for (const auto& k : *s.bul("kayitlar")->liste()) {
      const std::string id = *k.map()->bul("_id")->metin();
      belgeler[id] = *k.map();
      silinenler.erase(id);
    }
    if (const NorvelListe* sl = s.bul("silinenler")->liste()) {
      for (const auto& r : *sl) {
        const std::string id = *r.map()->bul("_id")->metin();
        silinenler.insert(id);
        belgeler.erase(id);
      }
    }
    imlec = *s.bul("imlec")->metin();
    if (imlec.empty()) throw std::runtime_error("bos imlec dondu");
    return *s.bul("dahaFazlaVar")->mantiksal();
  }
};

NorvelMap pullGovdesi(const std::string& sistemId, const std::string& imlec, double limit) {
  return NorvelMap{{"sistemId", sistemId}, {"imlec", imlec}, {"limit", limit}};
}

// Pulls until a page says the client has caught up. The page count is
// bounded so that a cursor that never settles fails instead of hanging.
int yakala(norvel_test::Istemci& istemci, const std::string& sistemId, Kopya& kopya, double limit) {
  for (int sayfa = 1; sayfa <= 10000; ++sayfa) {
    if (!kopya.uygula(gonder(istemci, "/finans/senkron/pull", pullGovdesi(sistemId, kopya.imlec, limit)))) {
      return sayfa;
    }
  }
  throw std::runtime_error("imlec 10000 sayfada yetismedi");
}

// The system as stored: every document, deleted ones included (the plain
// pull without a since-point and with a limit above the document count).
std::map<std::string, NorvelMap> sistemHali(norvel_test::Istemci& istemci, const std::string& sistemId) {
  Zarf z = gonder(istemci, "/finans/senkron/pull", NorvelMap{{"sistemId", sistemId}, {"limit", 1e9}});
  if (z.durum != 200) throw std::runtime_error("tam pull basarisiz: " + norvel::JsonYaz(z.govde));
  std::map<std::string, NorvelMap> hal;
  for (const auto& k : *z.sonucMap().bul("kayitlar")->liste()) hal[*k.map()->bul("_id")->metin()] = *k.map();
  if (const NorvelListe* sl = z.sonucMap().bul("silinenler")->liste()) {
    for (const auto& r : *sl) hal[*r.map()->bul("_id")->metin()] = NorvelMap{{"_silindi", true}};
  }
  return hal;
}

// The client's copy must equal the system: every active document in the
// version stored (bookkeeping of the change numbers aside), every deleted
// one marked deleted, nothing else.
void kopyaSistemeEsit(const Kopya& kopya, const std::map<std::string, NorvelMap>& hal) {
  std::size_t aktif = 0;
  for (const auto& [id, belge] : hal) {
    SCOPED_TRACE(id);
    if (belge.bul("_silindi") && *belge.bul("_silindi") == NorvelDeger(true) && belge.size() == 1) {
      EXPECT_TRUE(kopya.silinenler.count(id)) << "silinen kayit istemcide silinmis degil";
      continue;
    }
    ++aktif;
    auto it = kopya.belgeler.find(id);
    if (it == kopya.belgeler.end()) {
      ADD_FAILURE() << "istemcide yok: " << norvel::JsonYaz(NorvelDeger(belge));
      continue;
    }
    NorvelMap beklenen = belge;
    NorvelMap olan = it->second;
    for (const char* alan : {"_degisim", "_degisimBekliyor"}) {
      beklenen.sil(alan);
      olan.sil(alan);
    }
    EXPECT_JSON_ESIT(olan, beklenen);
  }
  EXPECT_EQ(kopya.belgeler.size(), aktif) << "istemcide sistemde olmayan belge var";
}

// A client of the same user on another connection (the session cookie is
// shared; sessions live in the database, so this works across processes).
norvel_test::Istemci ayniKullanici(const norvel_test::TestSunucusu& sunucu, norvel_test::Istemci& kaynak) {
  norvel_test::Istemci ist = sunucu.istemci();
  ist.cerezler() = kaynak.cerezler();
  return ist;
}

// Runs `is` on a test thread: an exception becomes its text (an exception
// leaving a std::thread would end the test program).
std::string hatasizCalis(const std::function<void()>& is) {
  try {
    is();
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// One writer's mix of every route that writes records: add, update, delete,
// push batches with adds, updates and deletes, on its own records and on
// the shared ones.
void yazici(norvel_test::Istemci& ist, const std::string& sistemId, int no, int adim,
            const std::vector<std::string>& ortak) {
  std::vector<std::string> benim;
  for (int i = 0; i < adim; ++i) {
    const std::string sid = "y" + std::to_string(no) + "-" + std::to_string(i);
    switch (i % 5) {
      case 0: {
        Zarf z = gonder(ist, "/finans/kayit/ekle",
                        NorvelMap{{"tur", "kayit"}, {"sistemId", sistemId}, {"veri", NorvelMap{{"i", double(i)}}}});
        if (z.durum == 201) benim.push_back(*z.sonucMap().bul("_id")->metin());
        if (i % 10 == 0) {
          // A bulk add beside: its records go in together, one item refused.
          NorvelListe kayitlar;
          for (int k = 0; k < 3; ++k) {
            if (k == 1) {
              kayitlar.emplace_back(double(k));
              continue;
            }
            kayitlar.emplace_back(
                NorvelMap{{"tur", "kayit"}, {"sistemId", sistemId}, {"veri", NorvelMap{{"toplu", double(k)}}}});
          }
          Zarf t = gonder(ist, "/finans/kayit/toplu-ekle", NorvelMap{{"kayitlar", std::move(kayitlar)}});
          if (t.durum == 201) {
            EXPECT_EQ(*t.sonucMap().bul("eklenen"), NorvelDeger(2.0)) << norvel::JsonYaz(t.govde);
          }
        }
        break;
      }
      case 1: {
        const std::string& hedef = ortak[static_cast<std::size_t>(i) % ortak.size()];
        gonder(ist, "/finans/kayit/guncelle",
               NorvelMap{{"_id", hedef}, {"sistemId", sistemId}, {"veri", NorvelMap{{"yazan", double(no)}}}});
        break;
      }
      case 2: {
        // A batch longer than the puller's limit, all stamped with one time.
        NorvelListe d;
        for (int k = 0; k < 7; ++k) {
          d.emplace_back(NorvelMap{{"islem", "ekle"},
                                   {"_senkronId", sid + "-" + std::to_string(k)},
                                   {"tur", "hesap"},
                                   {"veri", double(k)}});
        }
        d.emplace_back(NorvelMap{{"islem", "guncelle"}, {"_senkronId", sid + "-0"}, {"veri", "degisti"}});
        d.emplace_back(NorvelMap{{"islem", "sil"}, {"_senkronId", sid + "-1"}});
        gonder(ist, "/finans/senkron/push", NorvelMap{{"sistemId", sistemId}, {"degisiklikler", std::move(d)}});
        break;
      }
      case 3:
        if (!benim.empty()) {
          gonder(ist, "/finans/kayit/sil", NorvelMap{{"_id", benim.back()}, {"sistemId", sistemId}});
          benim.pop_back();
        }
        break;
      case 4: {
        const std::string& hedef = ortak[static_cast<std::size_t>(i / 5) % ortak.size()];
        NorvelListe d{NorvelMap{{"islem", "guncelle"}, {"_id", hedef}, {"veri", NorvelMap{{"push", double(i)}}}}};
        gonder(ist, "/finans/senkron/push", NorvelMap{{"sistemId", sistemId}, {"degisiklikler", std::move(d)}});
        break;
      }
    }
  }
}

class SenkronImlec : public SistemliTest {
 protected:
  Zarf pull(NorvelMap govde) {
    govde.ayarla("sistemId", ben_.sistemId);
    return gonder(*istemci_, "/finans/senkron/pull", govde);
  }
};

TEST_F(SenkronImlec, EskiIstemciBesAnahtarImlecliAlti) {
  ekleId("hesap");
  struct Durum {
    const char* ad;
    NorvelMap govde;
    std::set<std::string> anahtarlar;
  };
  const std::set<std::string> bes{"dahaFazlaVar", "kayitlar", "silinenler", "sunucuZamani", "toplam"};
  std::set<std::string> alti = bes;
  alti.insert("imlec");
  const Durum durumlar[] = {
      {"imlec yok", NorvelMap{}, bes},
      {"imlec yok, sonSenkronZamani var", NorvelMap{{"sonSenkronZamani", "2020-01-01T00:00:00Z"}}, bes},
      {"bos imlec", NorvelMap{{"imlec", ""}}, alti},
      {"imlec ve yok sayilan sonSenkronZamani", NorvelMap{{"imlec", ""}, {"sonSenkronZamani", "2999-01-01T00:00:00Z"}},
       alti},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    Zarf z = pull(d.govde);
    ASSERT_EQ(z.durum, 200) << norvel::JsonYaz(z.govde);
    std::set<std::string> anahtarlar;
    for (const auto& [k, v] : z.sonucMap()) anahtarlar.insert(k);
    EXPECT_EQ(anahtarlar, d.anahtarlar);
    if (d.anahtarlar == bes) {
      EXPECT_EQ(*z.sonucMap().bul("toplam"), NorvelDeger(2.0));
    } else {
      const std::string* imlec = z.sonucMap().bul("imlec")->metin();
      ASSERT_NE(imlec, nullptr);
      EXPECT_FALSE(imlec->empty());
      // A cursor pays no heed to a since-point, even one in the far future.
      EXPECT_GE(*z.sonucMap().bul("toplam")->sayi(), 1.0);
    }
  }
}

TEST_F(SenkronImlec, GecersizImlec400VeOncekiKontrollerOnce) {
  // A cursor of another system, well formed.
  auto baskasi = sunucu_->istemci();
  Kullanici o = uyeOl(baskasi);
  Zarf oz = gonder(baskasi, "/finans/senkron/pull", NorvelMap{{"sistemId", o.sistemId}, {"imlec", ""}});
  ASSERT_EQ(oz.durum, 200);
  const std::string yabanci = *oz.sonucMap().bul("imlec")->metin();
  Zarf bz = pull(NorvelMap{{"imlec", ""}});
  ASSERT_EQ(bz.durum, 200);
  const std::string benim = *bz.sonucMap().bul("imlec")->metin();
  std::string buyukHarf = benim;
  for (char& c : buyukHarf) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Durum {
    const char* ad;
    NorvelDeger imlec;
  };
  const Durum durumlar[] = {
      {"sayi", 5.0},
      {"null", NorvelDeger()},
      {"nesne", NorvelMap{{"a", 1.0}}},
      {"dizi", NorvelListe{benim}},
      {"anlamsiz metin", "abc"},
      {"baska sistemin imleci", yabanci},
      {"buyuk harfli", buyukHarf},
      {"sonu eksik", benim.substr(0, benim.size() - 1) + "."},
      {"eksi numara", "1." + ben_.sistemId + ".-1"},
      {"basta sifir", "1." + ben_.sistemId + ".01"},
      {"tasan numara", "1." + ben_.sistemId + ".99999999999999999999"},
      {"fazla parca", benim + "." + ben_.id + ".1"},
      {"baska surum", "2" + benim.substr(1)},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    Zarf z = pull(NorvelMap{{"imlec", d.imlec}});
    EXPECT_EQ(z.durum, 400) << norvel::JsonYaz(z.govde);
    EXPECT_EQ(*z.durumBlogu().bul("kodu"), NorvelDeger(400.0));
    EXPECT_EQ(z.basliklar(), std::vector<std::string>{"imlec"});
    EXPECT_EQ(z.hataKodu(), 10010002);
  }

  // The session, system and access checks answer first, as without a cursor.
  auto oturumsuz = sunucu_->istemci();
  EXPECT_EQ(gonder(oturumsuz, "/finans/senkron/pull", NorvelMap{{"sistemId", ben_.sistemId}, {"imlec", 5.0}}).durum,
            401);
  EXPECT_EQ(gonder(*istemci_, "/finans/senkron/pull", NorvelMap{{"imlec", 5.0}}).durum, 400);
  Zarf erisimsiz = gonder(*istemci_, "/finans/senkron/pull", NorvelMap{{"sistemId", o.sistemId}, {"imlec", 5.0}});
  EXPECT_EQ(erisimsiz.durum, 403);
  EXPECT_EQ(erisimsiz.hataKodu(), 10010009);
}

// One push of more changes than the limit: all carry one update time, and
// the plain since-point pull cuts through them. The cursor never does.
TEST_F(SenkronImlec, LimitiAsanTekPushHicKayipsizSayfalanir) {
  NorvelListe d;
  for (int i = 0; i < 25; ++i) {
    d.emplace_back(NorvelMap{{"islem", "ekle"}, {"_senkronId", "p" + std::to_string(i)}, {"tur", "hesap"},
                             {"veri", double(i)}});
  }
  Zarf p = gonder(*istemci_, "/finans/senkron/push",
                  NorvelMap{{"sistemId", ben_.sistemId}, {"degisiklikler", std::move(d)}});
  ASSERT_EQ(p.durum, 200);
  ASSERT_EQ(*p.sonucMap().bul("basarili"), NorvelDeger(25.0));

  Kopya kopya;
  const int sayfalar = yakala(*istemci_, ben_.sistemId, kopya, 4);
  EXPECT_GE(sayfalar, 7) << "26 documents at 4 a page";
  kopyaSistemeEsit(kopya, sistemHali(*istemci_, ben_.sistemId));
  EXPECT_EQ(kopya.belgeler.size(), 26u);

  // Caught up and nothing written since: the next pull brings nothing.
  Zarf bos = pull(NorvelMap{{"imlec", kopya.imlec}, {"limit", 4.0}});
  ASSERT_EQ(bos.durum, 200);
  EXPECT_EQ(*bos.sonucMap().bul("toplam"), NorvelDeger(0.0));
  EXPECT_EQ(*bos.sonucMap().bul("dahaFazlaVar"), NorvelDeger(false));
}

TEST_F(SenkronImlec, EszamanliYazicilarVeKucukLimitliCekiciKayipsiz) {
  std::vector<std::string> ortak;
  for (int i = 0; i < 3; ++i) ortak.push_back(ekleId("hesap", NorvelMap{{"veri", double(i)}}));

  std::atomic<bool> bitti{false};
  std::atomic<int> cekilenSayfa{0};
  Kopya kopya;
  std::string cekiciHatasi;
  std::thread cekici([&] {
    try {
      auto ist = ayniKullanici(*sunucu_, *istemci_);
      // Pull all along while the writers write, with a limit far below
      // the batches they push.
      while (!bitti.load()) {
        kopya.uygula(gonder(ist, "/finans/senkron/pull", pullGovdesi(ben_.sistemId, kopya.imlec, 3)));
        ++cekilenSayfa;
      }
    } catch (const std::exception& e) {
      cekiciHatasi = e.what();
    }
  });
  std::vector<std::thread> yazicilar;
  std::vector<std::string> yaziciHatalari(3);
  for (int no = 0; no < 3; ++no) {
    yazicilar.emplace_back([&, no] {
      yaziciHatalari[no] = hatasizCalis([&] {
        auto ist = ayniKullanici(*sunucu_, *istemci_);
        yazici(ist, ben_.sistemId, no, 40, ortak);
      });
    });
  }
  for (auto& t : yazicilar) t.join();
  bitti = true;
  cekici.join();
  ASSERT_EQ(cekiciHatasi, "");
  for (const auto& h : yaziciHatalari) ASSERT_EQ(h, "");
  EXPECT_GT(cekilenSayfa.load(), 0);

  // Every write above was acknowledged before this pull started.
  yakala(*istemci_, ben_.sistemId, kopya, 3);
  kopyaSistemeEsit(kopya, sistemHali(*istemci_, ben_.sistemId));
  Zarf bos = pull(NorvelMap{{"imlec", kopya.imlec}});
  EXPECT_EQ(*bos.sonucMap().bul("toplam"), NorvelDeger(0.0));
  EXPECT_EQ(*bos.sonucMap().bul("dahaFazlaVar"), NorvelDeger(false));
}

// Sends one push "ekle" of `senkronId` from every client at once and checks
// that exactly one record holds it: one "eklendi", the rest "guncellendi"
// naming the same record, one version per change.
void ayniSenkronIdEszamanli(std::vector<norvel_test::Istemci>& istemciler, norvel_test::Istemci& okuyucu,
                            const std::string& sistemId, const std::string& senkronId) {
  std::vector<Zarf> yanitlar(istemciler.size());
  std::vector<std::string> hatalar(istemciler.size());
  std::atomic<int> hazir{0};
  std::vector<std::thread> t;
  for (std::size_t i = 0; i < istemciler.size(); ++i) {
    t.emplace_back([&, i] {
      ++hazir;
      while (hazir.load() < static_cast<int>(istemciler.size())) std::this_thread::yield();
      hatalar[i] = hatasizCalis([&] {
        NorvelListe d{NorvelMap{{"islem", "ekle"}, {"_senkronId", senkronId}, {"tur", "hesap"}, {"veri", double(i)}}};
        yanitlar[i] = gonder(istemciler[i], "/finans/senkron/push",
                             NorvelMap{{"sistemId", sistemId}, {"degisiklikler", std::move(d)}});
      });
    });
  }
  for (auto& x : t) x.join();
  for (const auto& h : hatalar) ASSERT_EQ(h, "");
  int eklendi = 0;
  std::set<std::string> idler;
  for (const auto& y : yanitlar) {
    ASSERT_EQ(y.durum, 200);
    ASSERT_EQ(*y.sonucMap().bul("basarili"), NorvelDeger(1.0)) << norvel::JsonYaz(y.govde);
    const NorvelMap& girdi = *y.sonucMap().bul("sonuclar")->liste()->front().map();
    if (*girdi.bul("islem") == NorvelDeger("eklendi")) ++eklendi;
    idler.insert(*girdi.bul("_id")->metin());
  }
  EXPECT_EQ(eklendi, 1);
  EXPECT_EQ(idler.size(), 1u);
  Zarf liste = gonder(okuyucu, "/finans/kayit/listele",
                      NorvelMap{{"sistemId", sistemId}, {"filtre", NorvelMap{{"_senkronId", senkronId}}}});
  ASSERT_EQ(liste.durum, 200);
  const NorvelListe& kayitlar = *liste.sonucMap().bul("kayitlar")->liste();
  ASSERT_EQ(kayitlar.size(), 1u) << norvel::JsonYaz(liste.govde);
  EXPECT_EQ(*kayitlar[0].map()->bul("_versiyon"), NorvelDeger(double(istemciler.size())));
}

TEST_F(SenkronImlec, AyniYeniSenkronIdEszamanliPushTekKayitBirakir) {
  std::vector<norvel_test::Istemci> istemciler;
  for (int i = 0; i < 6; ++i) istemciler.push_back(ayniKullanici(*sunucu_, *istemci_));
  for (int tur = 0; tur < 5; ++tur) {
    SCOPED_TRACE(tur);
    ayniSenkronIdEszamanli(istemciler, *istemci_, ben_.sistemId, "ikiz-" + std::to_string(tur));
  }
  // An add through the record route cannot make a twin either.
  Zarf ikinci = ekle("hesap", NorvelMap{{"_senkronId", "ikiz-0"}});
  EXPECT_EQ(ikinci.durum, 409) << norvel::JsonYaz(ikinci.govde);
  // Other systems and records without a sync identifier are not affected.
  ekleId("hesap");
  ekleId("hesap");
  auto baskasi = sunucu_->istemci();
  Kullanici o = uyeOl(baskasi);
  EXPECT_EQ(gonder(baskasi, "/finans/kayit/ekle",
                   NorvelMap{{"tur", "hesap"}, {"sistemId", o.sistemId}, {"_senkronId", "ikiz-0"}})
                .durum,
            201);
}

// Milliseconds of a date the server wrote ("2024-05-06T07:08:09.12Z").
std::int64_t tarihMs(const NorvelDeger& d) {
  const std::string& m = *d.metin();
  std::tm t{};
  if (!strptime(m.c_str(), "%Y-%m-%dT%H:%M:%S", &t)) throw std::runtime_error("tarih okunamadi: " + m);
  std::int64_t ms = static_cast<std::int64_t>(timegm(&t)) * 1000;
  auto nokta = m.find('.');
  if (nokta != std::string::npos) {
    std::string kesir = m.substr(nokta + 1, m.size() - nokta - 2);
    kesir.resize(3, '0');
    ms += std::stoll(kesir);
  }
  return ms;
}

TEST_F(SenkronImlec, TekKaydaCokEszamanliGuncellemeGeriGitmez) {
  const std::string id = ekleId("hesap", NorvelMap{{"_senkronId", "sicak"}});
  Kopya kopya;
  yakala(*istemci_, ben_.sistemId, kopya, 2);

  constexpr int kYazici = 4, kAdim = 25;
  std::atomic<bool> bitti{false};
  std::string gozcuHatasi;
  std::thread gozcu([&] {
    std::string hata = hatasizCalis([&] {
      auto ist = ayniKullanici(*sunucu_, *istemci_);
      std::int64_t sonZaman = 0;
      double sonVersiyon = 0;
      while (!bitti.load() && gozcuHatasi.empty()) {
        Zarf z = gonder(ist, "/finans/kayit/getir", NorvelMap{{"_id", id}, {"sistemId", ben_.sistemId}});
        const std::int64_t zaman = tarihMs(*z.sonucMap().bul("guncellemeTarihi"));
        const double versiyon = *z.sonucMap().bul("_versiyon")->sayi();
        if (zaman < sonZaman || versiyon < sonVersiyon) {
          gozcuHatasi = "geri gitti: " + norvel::JsonYaz(z.sonuc());
        }
        sonZaman = zaman;
        sonVersiyon = versiyon;
      }
    });
    if (!hata.empty()) gozcuHatasi = hata;
  });
  std::vector<std::thread> yazicilar;
  std::vector<std::string> yaziciHatalari(kYazici);
  for (int no = 0; no < kYazici; ++no) {
    yazicilar.emplace_back([&, no] {
      yaziciHatalari[no] = hatasizCalis([&] {
        auto ist = ayniKullanici(*sunucu_, *istemci_);
        for (int i = 0; i < kAdim; ++i) {
          if (i % 2 == 0) {
            gonder(ist, "/finans/kayit/guncelle",
                   NorvelMap{{"_id", id}, {"sistemId", ben_.sistemId}, {"veri", NorvelMap{{"y", double(no)}}}});
          } else {
            NorvelListe d{NorvelMap{{"islem", "guncelle"}, {"_senkronId", "sicak"}, {"veri", double(i)}}};
            gonder(ist, "/finans/senkron/push",
                   NorvelMap{{"sistemId", ben_.sistemId}, {"degisiklikler", std::move(d)}});
          }
        }
      });
    });
  }
  for (auto& t : yazicilar) t.join();
  bitti = true;
  gozcu.join();
  for (const auto& h : yaziciHatalari) EXPECT_EQ(h, "");
  EXPECT_EQ(gozcuHatasi, "");

  yakala(*istemci_, ben_.sistemId, kopya, 2);
  const NorvelMap son = getir(id);
  EXPECT_EQ(*son.bul("_versiyon"), NorvelDeger(double(1 + kYazici * kAdim)));
  ASSERT_TRUE(kopya.belgeler.count(id));
  EXPECT_EQ(*kopya.belgeler[id].bul("_versiyon"), *son.bul("_versiyon"));
  EXPECT_JSON_ESIT(*kopya.belgeler[id].bul("veri"), *son.bul("veri"));
}

// A MongoDB endpoint for two server processes: NORVEL_TEST_MONGO_URI when
// set, else a norvel-depo started here (the embedded store behind the wire
// protocol; the embedded driver itself serves one process).
class OrtakVeritabani {
 public:
  OrtakVeritabani() {
    const char* uri = std::getenv("NORVEL_TEST_MONGO_URI");
    if (uri && *uri) {
      uri_ = uri;
      return;
    }
    depo_.emplace(NORVEL_DEPO_YOLU, "norvel_iki_");
    if (!depo_->hata().empty()) throw std::runtime_error(depo_->hata());
    uri_ = depo_->uri() + "?serverSelectionTimeoutMS=5000";
  }
  const std::string& uri() const noexcept { return uri_; }

 private:
  std::optional<depo_test::DepoSureci> depo_;
  std::string uri_;
};

// Two server processes behind one "load balancer" (the test picks a server
// per request) on one database.
class IkiSunucu : public ::testing::Test {
 protected:
  // A database or a server that does not start fails each test with the
  // reason instead of leaving the suite skipped.
  static void SetUpTestSuite() {
    try {
      vt_ = std::make_unique<OrtakVeritabani>();
    } catch (const std::exception& e) {
      kurulumHatasi_ = std::string("veritabani baslamadi: ") + e.what();
      return;
    }
    norvel_test::SunucuSecenek secenek;
    secenek.ayarlar = {{"mongo_uri", vt_->uri()},
                       {"mongo_db", benzersizAd("norvel_iki_")},
                       {"sifreleme_kiliti", "iki-surec-ortak-anahtar-0123456789abcdef"}};
    a_ = norvel_test::SuitIcinBaslat(secenek, kurulumHatasi_);
    if (a_) b_ = norvel_test::SuitIcinBaslat(secenek, kurulumHatasi_);
  }
  static void TearDownTestSuite() {
    a_.reset();
    b_.reset();
    vt_.reset();
  }
  void SetUp() override {
    ASSERT_TRUE(a_ && b_) << kurulumHatasi_;
    istemci_.emplace(a_->istemci());
    ben_ = uyeOl(*istemci_);
  }
  const norvel_test::TestSunucusu& sunucu(int i) const { return i % 2 == 0 ? *a_ : *b_; }

  inline static std::unique_ptr<OrtakVeritabani> vt_;
  inline static std::unique_ptr<norvel_test::TestSunucusu> a_;
  inline static std::unique_ptr<norvel_test::TestSunucusu> b_;
  inline static std::string kurulumHatasi_;
  std::optional<norvel_test::Istemci> istemci_;
  Kullanici ben_;
};

TEST_F(IkiSunucu, IkiSurecYazarkenImlecKayipsizVeSenkronIdTekil) {
  std::vector<std::string> ortak;
  for (int i = 0; i < 3; ++i) {
    Zarf z = gonder(*istemci_, "/finans/kayit/ekle",
                    NorvelMap{{"tur", "hesap"}, {"sistemId", ben_.sistemId}, {"veri", double(i)}});
    ASSERT_EQ(z.durum, 201);
    ortak.push_back(*z.sonucMap().bul("_id")->metin());
  }

  std::atomic<bool> bitti{false};
  Kopya kopya;
  std::string cekiciHatasi;
  std::thread cekici([&] {
    try {
      // Each page from the other server: the cursor carries no server state.
      auto ia = ayniKullanici(*a_, *istemci_);
      auto ib = ayniKullanici(*b_, *istemci_);
      for (int sayfa = 0; !bitti.load(); ++sayfa) {
        kopya.uygula(gonder(sayfa % 2 ? ib : ia, "/finans/senkron/pull", pullGovdesi(ben_.sistemId, kopya.imlec, 3)));
      }
    } catch (const std::exception& e) {
      cekiciHatasi = e.what();
    }
  });
  std::vector<std::thread> yazicilar;
  std::vector<std::string> yaziciHatalari(4);
  for (int no = 0; no < 4; ++no) {
    yazicilar.emplace_back([&, no] {
      yaziciHatalari[no] = hatasizCalis([&] {
        auto ist = ayniKullanici(sunucu(no), *istemci_);
        yazici(ist, ben_.sistemId, no, 30, ortak);
      });
    });
  }
  for (auto& t : yazicilar) t.join();
  bitti = true;
  cekici.join();
  ASSERT_EQ(cekiciHatasi, "");
  for (const auto& h : yaziciHatalari) ASSERT_EQ(h, "");

  auto ib = ayniKullanici(*b_, *istemci_);
  yakala(ib, ben_.sistemId, kopya, 3);
  kopyaSistemeEsit(kopya, sistemHali(*istemci_, ben_.sistemId));

  // The same new sync identifier pushed through both processes at once.
  std::vector<norvel_test::Istemci> istemciler;
  for (int i = 0; i < 6; ++i) istemciler.push_back(ayniKullanici(sunucu(i), *istemci_));
  for (int tur = 0; tur < 3; ++tur) {
    SCOPED_TRACE(tur);
    ayniSenkronIdEszamanli(istemciler, *istemci_, ben_.sistemId, "iki-ikiz-" + std::to_string(tur));
  }
}

}  // namespace
