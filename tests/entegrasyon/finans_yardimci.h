#pragma once
// Helpers shared by the HTTP tests of the finance routes: sending a JSON body
// and reading the envelope, signing a user up.

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "norvel_map/json.h"
#include "norvel_map/norvel_map.h"
#include "tests/ortak/test_sunucu.h"

namespace norvel {
// Failures print values as JSON rather than as bytes.
inline void PrintTo(const NorvelDeger& d, std::ostream* os) { *os << JsonYaz(d); }
inline void PrintTo(const NorvelMap& m, std::ostream* os) { *os << JsonYaz(NorvelDeger(m)); }
}  // namespace norvel

namespace finans_test {

using norvel::NorvelDeger;
using norvel::NorvelListe;
using norvel::NorvelMap;

struct Zarf {
  int durum = 0;     // HTTP status
  NorvelMap govde;   // the whole envelope

  const NorvelMap& durumBlogu() const { return *govde.bul("durum")->map(); }
  std::string mesaj() const { return *durumBlogu().bul("mesaj")->metin(); }
  const NorvelDeger& sonuc() const { return *govde.bul("sonuc"); }
  const NorvelMap& sonucMap() const {
    const NorvelMap* m = sonuc().map();
    if (!m) throw std::runtime_error("sonuc bir nesne degil: " + norvel::JsonYaz(sonuc()));
    return *m;
  }
  // The error records' titles, in order.
  std::vector<std::string> basliklar() const {
    std::vector<std::string> b;
    const NorvelListe* l = durumBlogu().bul("hatalar")->liste();
    if (l) {
      for (const auto& h : *l) b.push_back(*h.map()->bul("baslik")->metin());
    }
    return b;
  }
  std::int64_t hataKodu(std::size_t i = 0) const {
    const NorvelListe* l = durumBlogu().bul("hatalar")->liste();
    return static_cast<std::int64_t>(*(*l)[i].map()->bul("kod")->sayi());
  }
};

// POSTs `govde` as it is written and reads the envelope.
inline Zarf gonderMetin(norvel_test::Istemci& istemci, const std::string& yol, const std::string& govde) {
  norvel_test::Yanit y = istemci.post(yol, govde);
  Zarf z;
  z.durum = y.durum;
  NorvelDeger d = y.json();
  if (!d.map()) throw std::runtime_error("zarf bir nesne degil: " + y.govde);
  z.govde = std::move(*d.map());
  return z;
}

inline Zarf gonder(norvel_test::Istemci& istemci, const std::string& yol, const NorvelDeger& govde) {
  return gonderMetin(istemci, yol, norvel::JsonYaz(govde));
}

// Values compared as the server writes them: keys sorted, numbers as JSON.
#define EXPECT_JSON_ESIT(a, b) EXPECT_EQ(norvel::JsonYaz(norvel::NorvelDeger(a)), norvel::JsonYaz(norvel::NorvelDeger(b)))

// Parses a JSON literal of a test.
inline NorvelDeger J(const std::string& metin) {
  auto d = norvel::JsonOku(metin);
  if (!d) throw std::runtime_error("test JSON'u okunamadi: " + metin);
  return *d;
}

inline std::string benzersizAd(const std::string& onek) {
  static std::atomic<int> sayac{0};
  return onek + std::to_string(::getpid()) + "x" + std::to_string(sayac++);
}

struct Kullanici {
  std::string ad;
  std::string id;        // 24 hex digits
  std::string sistemId;  // the personal system
};

// Signs a new user up on this client (which is then signed in as that user).
inline Kullanici uyeOl(norvel_test::Istemci& istemci, const std::string& onek = "k") {
  Kullanici k;
  k.ad = benzersizAd(onek);
  NorvelMap govde{{"ad", "Deneme"},
                  {"soyad", "Kullanici"},
                  {"kullaniciAdi", k.ad},
                  {"eposta", k.ad + "@ornek.com"},
                  {"parola", "gizli-parola"},
                  {"parolaTekrar", "gizli-parola"}};
  Zarf z = gonder(istemci, "/finans/uye-ol", govde);
  if (z.durum != 201) throw std::runtime_error("uye olunamadi: " + norvel::JsonYaz(z.govde));
  k.id = *z.sonucMap().bul("kullanici")->map()->bul("_id")->metin();
  k.sistemId = *z.sonucMap().bul("sistemId")->metin();
  return k;
}

// A fixture with one server for the whole suite.
class SunuculuTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sunucu_ = new norvel_test::TestSunucusu(); }
  static void TearDownTestSuite() {
    delete sunucu_;
    sunucu_ = nullptr;
  }

  inline static norvel_test::TestSunucusu* sunucu_ = nullptr;
};

// The same, with a client per test signed in as a new user with a personal
// system.
class SistemliTest : public SunuculuTest {
 protected:
  void SetUp() override {
    istemci_.emplace(sunucu_->istemci());
    ben_ = uyeOl(*istemci_);
  }

  // POST /finans/kayit/ekle in the user's personal system.
  Zarf ekle(const std::string& tur, NorvelMap ek = {}) {
    NorvelMap govde{{"tur", tur}, {"sistemId", ben_.sistemId}};
    for (auto& [k, v] : ek) govde.ayarla(k, v);
    return gonder(*istemci_, "/finans/kayit/ekle", govde);
  }
  std::string ekleId(const std::string& tur, NorvelMap ek = {}) {
    Zarf z = ekle(tur, std::move(ek));
    EXPECT_EQ(z.durum, 201) << norvel::JsonYaz(z.govde);
    return *z.sonucMap().bul("_id")->metin();
  }
  NorvelMap getir(const std::string& id) {
    Zarf z = gonder(*istemci_, "/finans/kayit/getir", NorvelMap{{"_id", id}, {"sistemId", ben_.sistemId}});
    EXPECT_EQ(z.durum, 200) << norvel::JsonYaz(z.govde);
    return z.sonucMap();
  }

  std::optional<norvel_test::Istemci> istemci_;
  Kullanici ben_;
};

// Two users on clients of their own, each signed in with a personal system:
// the owner of what a test creates, and another user.
class IkiKullaniciliTest : public SunuculuTest {
 protected:
  void SetUp() override {
    sahip_.emplace(sunucu_->istemci());
    ben_ = uyeOl(*sahip_, "sahip");
    uye_.emplace(sunucu_->istemci());
    o_ = uyeOl(*uye_, "uye");
  }

  std::optional<norvel_test::Istemci> sahip_;
  std::optional<norvel_test::Istemci> uye_;
  Kullanici ben_;
  Kullanici o_;
};

}  // namespace finans_test
