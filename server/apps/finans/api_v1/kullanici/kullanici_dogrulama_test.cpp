#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

#include "apps/finans/api_v1/kullanici/kullanici.h"

namespace {

// Sets sifreleme_kiliti for one test and restores the previous value.
class KilitAyari {
 public:
  explicit KilitAyari(const std::string& deger) {
    if (const char* eski = std::getenv("sifreleme_kiliti")) eski_ = eski;
    setenv("sifreleme_kiliti", deger.c_str(), 1);
  }
  ~KilitAyari() {
    if (eski_) {
      setenv("sifreleme_kiliti", eski_->c_str(), 1);
    } else {
      unsetenv("sifreleme_kiliti");
    }
  }

 private:
  std::optional<std::string> eski_;
};

// RFC 4231 vectors: the hash must be plain HMAC-SHA256 so that every
// installation (and any other tool holding the key) computes the same text.
TEST(ParolaSifrele, Rfc4231Vektorleri) {
  struct Vektor {
    const char* ad;
    std::string anahtar;
    std::string veri;
    const char* beklenen;
  };
  const Vektor kVektorler[] = {
      {"durum 1", std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"durum 2", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"blok boyundan uzun anahtar", std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& v : kVektorler) {
    SCOPED_TRACE(v.ad);
    KilitAyari kilit(v.anahtar);
    auto ozet = kullanici::parolaSifrele(v.veri);
    ASSERT_TRUE(ozet) << ozet.error().mesaj;
    EXPECT_EQ(*ozet, v.beklenen);
  }
}

TEST(ParolaSifrele, BaytlarOlduguGibiKullanilir) {
  KilitAyari kilit("gizli-anahtar");
  auto temel = kullanici::parolaSifrele("Parola1");
  ASSERT_TRUE(temel);
  EXPECT_EQ(temel->size(), 64u);
  EXPECT_EQ(temel->find_first_not_of("0123456789abcdef"), std::string::npos);
  // Deterministic under one key: login recomputes and compares.
  EXPECT_EQ(*kullanici::parolaSifrele("Parola1"), *temel);

  // No trimming, no case folding, embedded NUL bytes count.
  const std::string kFarkli[] = {" Parola1", "Parola1 ", "parola1", std::string("Parola1\0", 8), "Parola2"};
  for (const auto& p : kFarkli) {
    SCOPED_TRACE(p);
    auto ozet = kullanici::parolaSifrele(p);
    ASSERT_TRUE(ozet);
    EXPECT_NE(*ozet, *temel);
  }
}

TEST(ParolaSifrele, AnahtarDegisinceOzetDegisir) {
  std::string birinci, ikinci;
  {
    KilitAyari kilit("anahtar-1");
    birinci = *kullanici::parolaSifrele("ayni");
  }
  {
    KilitAyari kilit("anahtar-2");
    ikinci = *kullanici::parolaSifrele("ayni");
  }
  EXPECT_NE(birinci, ikinci);
}

TEST(ParolaSifrele, BosAnahtarReddedilir) {
  KilitAyari kilit("");
  auto ozet = kullanici::parolaSifrele("Parola1");
  ASSERT_FALSE(ozet);
  EXPECT_FALSE(ozet.error().mesaj.empty());
}

TEST(ParolaEsit, Tablo) {
  const std::string a(64, 'a');
  std::string sonuFarkli = a;
  sonuFarkli.back() = 'b';
  struct Durum {
    const char* ad;
    std::string saklanan;
    std::string hesaplanan;
    bool esit;
  };
  const Durum kDurumlar[] = {
      {"ayni", a, a, true},           {"son bayt farkli", sonuFarkli, a, false},
      {"saklanan bos", "", a, false}, {"saklanan kisa onek", a.substr(0, 63), a, false},
      {"ikisi de bos", "", "", true},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    EXPECT_EQ(kullanici::parolaEsit(d.saklanan, d.hesaplanan), d.esit);
  }
}

// Every row is also checked against the pattern itself through std::regex,
// so the table cannot drift from the rule it documents.
TEST(EpostaGecerli, DesenleAyniKarar) {
  struct Durum {
    std::string eposta;
    bool gecerli;
  };
  const Durum kDurumlar[] = {
      {"ali@ornek.com", true},
      {"ali.veli+etiket-1@alt-alan.ornek.com.tr", true},
      {"a_b%c@x.io", true},
      {"A@B.CD", true},
      {"a@b..cd", true},  // dots may repeat inside the domain class
      {"a@-.cd", true},
      {"a@b.c", false},    // one letter after the last dot
      {"a@b.c1", false},   // digits after the last dot
      {"a@bcd", false},    // no dot after the at sign
      {"a@.cd", false},    // nothing before the dot
      {"@b.cd", false},    // empty local part
      {"a@b.cd.", false},  // ends with a dot
      {"a@@b.cd", false},
      {"a@b@c.de", false},
      {"a b@c.de", false},
      {"a@b.cd ", false},  // no trimming
      {" a@b.cd", false},
      {"ali@örnek.com", false},  // non-ASCII letters
      {"ali@ornek.çom", false},
      {"alí@ornek.com", false},
      {"", false},
      {"a@b.cd\n", false},
      {std::string("a@b.cd\0", 7), false},
  };
  const std::regex desen(R"(^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}$)");
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.eposta);
    EXPECT_EQ(std::regex_match(d.eposta, desen), d.gecerli);
    EXPECT_EQ(kullanici::epostaGecerli(d.eposta), d.gecerli);
  }
}

// A pathological length must neither crash nor take long: the check is one
// pass (std::regex would recurse per character here and overflow the stack).
TEST(EpostaGecerli, CokUzunAdres) {
  std::string uzun(2'000'000, 'a');
  EXPECT_FALSE(kullanici::epostaGecerli(uzun));
  EXPECT_TRUE(kullanici::epostaGecerli(uzun + "@" + uzun + ".com"));
  EXPECT_FALSE(kullanici::epostaGecerli(uzun + "@" + uzun + ".c"));
}

}  // namespace
