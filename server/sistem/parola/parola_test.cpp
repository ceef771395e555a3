// Password hashes: the encoded Argon2id form, the older keyed form and its
// upgrade, the key as a pepper, stored costs out of bounds, and the slots.

#include "sistem/parola/parola.h"

#include <argon2.h>
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

namespace parola {
namespace {

// Small costs: the cost itself is not under test here.
constexpr Maliyet kKucuk{64, 1, 1};

void kur(const std::string& anahtar, Maliyet m = kKucuk) {
  Ayar a;
  a.anahtar = anahtar;
  a.maliyet = m;
  a.esZamanli = 2;
  a.bekleyebilen = 4;
  ASSERT_EQ(Kur(a), std::nullopt);
}

std::string ozet(std::string_view p) {
  auto o = Ozetle(p);
  EXPECT_TRUE(o) << o.error().mesaj;
  return o ? *o : std::string();
}

Dogrulama dogrula(std::string_view saklanan, std::string_view p) {
  auto d = Dogrula(saklanan, p);
  EXPECT_TRUE(d) << d.error().mesaj;
  return d ? *d : Dogrulama{};
}

TEST(Parola, TuzluKodluBicim) {
  kur("anahtar-1");
  const std::string a = ozet("ayni parola");
  const std::string b = ozet("ayni parola");
  EXPECT_NE(a, b) << "a random salt per hash";
  const std::regex kBicim(R"(\$argon2id\$v=19\$m=64,t=1,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})");
  EXPECT_TRUE(std::regex_match(a, kBicim)) << a;
  for (const auto& h : {a, b}) {
    EXPECT_TRUE(dogrula(h, "ayni parola").eslesti);
    EXPECT_FALSE(dogrula(h, "ayni parola").yenilenmeli);
    EXPECT_FALSE(dogrula(h, "ayni parolA").eslesti);
    EXPECT_FALSE(dogrula(h, "").eslesti);
  }
  auto m = MaliyetOku(a);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, kKucuk);
}

// The encoded form is the standard one: the reference library reads ours,
// and ours reads its (over the same keyed MAC).
TEST(Parola, BaskaUygulamalarlaUyumlu) {
  kur("anahtar-1");
  std::string mac;
  const std::string hex = HmacHex("anahtar-1", "ortak");
  for (std::size_t i = 0; i < hex.size(); i += 2) mac.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  const std::string bizim = ozet("ortak");
  EXPECT_EQ(argon2id_verify(bizim.c_str(), mac.data(), mac.size()), ARGON2_OK);
  EXPECT_NE(argon2id_verify(bizim.c_str(), "x", 1), ARGON2_OK);

  const unsigned char tuz[] = "tuz-tuz-tuz-tuz!";
  char onlarin[256] = {};
  ASSERT_EQ(argon2id_hash_encoded(1, 64, 1, mac.data(), mac.size(), tuz, 16, 32, onlarin, sizeof onlarin), ARGON2_OK);
  EXPECT_TRUE(dogrula(onlarin, "ortak").eslesti) << onlarin;
  EXPECT_FALSE(dogrula(onlarin, "ortaK").eslesti);
}

TEST(Parola, AnahtarBiberdir) {
  kur("anahtar-1");
  const std::string yeni = ozet("gizli-parola");
  const std::string eski = HmacHex("anahtar-1", "gizli-parola");
  ASSERT_EQ(eski.size(), 64u);
  Dogrulama d = dogrula(eski, "gizli-parola");
  EXPECT_TRUE(d.eslesti);
  EXPECT_TRUE(d.yenilenmeli) << "the older form is replaced at the next login";
  EXPECT_FALSE(dogrula(eski, "gizli-parolA").eslesti);

  kur("anahtar-2");
  EXPECT_FALSE(dogrula(yeni, "gizli-parola").eslesti) << "another key: no password matches";
  EXPECT_FALSE(dogrula(eski, "gizli-parola").eslesti);
}

TEST(Parola, BaskaMaliyetYenilenir) {
  kur("k");
  const std::string h = ozet("p");
  kur("k", Maliyet{128, 1, 1});
  Dogrulama d = dogrula(h, "p");
  EXPECT_TRUE(d.eslesti);
  EXPECT_TRUE(d.yenilenmeli);
  EXPECT_FALSE(dogrula(h, "q").yenilenmeli) << "only a matching password is upgraded";
}

TEST(Parola, SaklananBicimDisi) {
  kur("k");
  const std::string h = ozet("p");
  const std::string tuzVeOzet = h.substr(h.find("$", std::string("$argon2id$v=19$").size()));
  const std::string kDurumlar[] = {
      "",
      "duz-parola",
      std::string(64, 'A'),  // upper-case hex is not the older form
      std::string(63, 'a'),
      "$argon2i$v=19$m=64,t=1,p=1" + tuzVeOzet,
      "$argon2id$v=16$m=64,t=1,p=1" + tuzVeOzet,
      "$argon2id$v=19$m=8388608,t=1,p=1" + tuzVeOzet,  // 8 GiB: beyond the bound
      "$argon2id$v=19$m=64,t=1000,p=1" + tuzVeOzet,
      "$argon2id$v=19$m=64,t=1,p=64" + tuzVeOzet,
      "$argon2id$v=19$m=64,t=1,p=1$bozuk$bozuk",
      h.substr(0, h.size() - 4),
  };
  for (const auto& s : kDurumlar) {
    SCOPED_TRACE(s);
    EXPECT_FALSE(dogrula(s, "p").eslesti);
  }
}

TEST(Parola, KurulumSinirlari) {
  struct Durum {
    Maliyet m;
    bool gecerli;
  };
  const Durum kDurumlar[] = {
      {{19456, 2, 1}, true},      {{8, 1, 1}, true},         {{7, 1, 1}, false},
      {{16, 1, 4}, false},        {{64, 0, 1}, false},       {{64, 101, 1}, false},
      {{64, 1, 0}, false},        {{64, 1, 17}, false},      {{4u * 1024 * 1024 + 1, 1, 1}, false},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(std::to_string(d.m.bellekKib) + "," + std::to_string(d.m.gecis) + "," +
                 std::to_string(d.m.paralellik));
    Ayar a;
    a.anahtar = "k";
    a.maliyet = d.m;
    if (!d.gecerli) {
      EXPECT_NE(Kur(a), std::nullopt);
    } else {
      EXPECT_EQ(Kur(a), std::nullopt);
    }
  }
  Ayar bos;
  EXPECT_NE(Kur(bos), std::nullopt) << "no key, no hashes";
}

TEST(SlotKapisi, SinirliSiraVeBekleme) {
  SlotKapisi kapi(1, 1, std::chrono::minutes(5));
  ASSERT_TRUE(kapi.gir());
  std::atomic<bool> ikinci{false};
  std::thread bekleyen([&] {
    ikinci = kapi.gir();
    kapi.cik();
  });
  while (kapi.bekleyenSayisi() == 0) std::this_thread::yield();
  EXPECT_FALSE(kapi.gir()) << "the line is full: busy at once, no waiting";
  kapi.cik();
  bekleyen.join();
  EXPECT_TRUE(ikinci);

  SlotKapisi kisa(1, 4, std::chrono::milliseconds(1));
  ASSERT_TRUE(kisa.gir());
  EXPECT_FALSE(kisa.gir()) << "a wait that runs out is busy";
  kisa.cik();
  EXPECT_TRUE(kisa.gir());
}

}  // namespace
}  // namespace parola
