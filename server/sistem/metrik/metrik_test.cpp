#include "sistem/metrik/metrik.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Metrik, AileninOrnekleriEtiketleriyleVeKacislariylaYazilir) {
  auto& aile = metrik::SayacAilesiKaydet("test_aile_total", "Bir \\ deneme\nailesi.", {"rota", "durum"});
  aile.al({"/a", "200"}).ekle(3);
  aile.al({"/a", "404"}).ekle();
  aile.al({"/\"b\"\\\n", "200"}).ekle(2);
  // The same name registered again is the same family.
  EXPECT_EQ(&metrik::SayacAilesiKaydet("test_aile_total", "x", {"rota", "durum"}), &aile);
  const std::string m = metrik::Metin();
  EXPECT_NE(m.find("# HELP test_aile_total Bir \\\\ deneme\\nailesi.\n# TYPE test_aile_total counter\n"),
            std::string::npos)
      << m;
  EXPECT_NE(m.find("test_aile_total{rota=\"/a\",durum=\"200\"} 3\n"), std::string::npos) << m;
  EXPECT_NE(m.find("test_aile_total{rota=\"/a\",durum=\"404\"} 1\n"), std::string::npos) << m;
  EXPECT_NE(m.find("test_aile_total{rota=\"/\\\"b\\\"\\\\\\n\",durum=\"200\"} 2\n"), std::string::npos) << m;
}

TEST(Metrik, HistogramKovalariBirikimliVeEsZamanliGozlemlerKaybolmaz) {
  auto& h = metrik::HistogramKaydet("test_sure_seconds", "Sure.", {1000, 2000, 5000}, 1e-6);
  constexpr int kParcacik = 4, kAdet = 10000;
  std::vector<std::thread> t;
  for (int i = 0; i < kParcacik; ++i) {
    t.emplace_back([&h] {
      for (int j = 0; j < kAdet; ++j) h.gozle(static_cast<std::uint64_t>(j % 4) * 1500);  // 0, 1500, 3000, 4500
    });
  }
  for (auto& x : t) x.join();
  const auto g = h.goruntu();
  const std::uint64_t ceyrek = kParcacik * kAdet / 4;
  ASSERT_EQ(g.kovalar.size(), 4u);
  EXPECT_EQ(g.kovalar[0], ceyrek);      // <= 1000: the zeros
  EXPECT_EQ(g.kovalar[1], 2 * ceyrek);  // <= 2000: and 1500
  EXPECT_EQ(g.kovalar[2], 4 * ceyrek);  // <= 5000: all
  EXPECT_EQ(g.kovalar[3], 4 * ceyrek);  // +Inf
  EXPECT_EQ(g.sayi, 4 * ceyrek);
  EXPECT_DOUBLE_EQ(g.toplam, static_cast<double>(ceyrek) * (1500 + 3000 + 4500) * 1e-6);
  const std::string m = metrik::Metin();
  EXPECT_NE(m.find("test_sure_seconds_bucket{le=\"0.002\"} " + std::to_string(2 * ceyrek) + "\n"), std::string::npos)
      << m;
  EXPECT_NE(m.find("test_sure_seconds_bucket{le=\"+Inf\"} " + std::to_string(4 * ceyrek) + "\n"), std::string::npos);
  EXPECT_NE(m.find("test_sure_seconds_count " + std::to_string(4 * ceyrek) + "\n"), std::string::npos);
}

TEST(Metrik, AdresDenetimi) {
  struct Durum {
    const char* adres;
    bool herkeseAcik;
    bool kabul;
  };
  const Durum durumlar[] = {
      {"127.0.0.1:9464", false, true},   {"localhost:9464", false, true},  {"10.1.2.3:9464", false, true},
      {"172.16.0.1:9464", false, true},  {"172.31.255.1:1", false, true},  {"192.168.1.5:9464", false, true},
      {"172.32.0.1:9464", false, false}, {"8.8.8.8:9464", false, false},   {"0.0.0.0:9464", false, false},
      {"8.8.8.8:9464", true, true},      {"0.0.0.0:9464", true, true},     {"127.0.0.1", false, false},
      {":9464", false, false},           {"127.0.0.1:70000", false, false}, {"ornek.com:9464", true, false},
      {"127.0.0.1:94a", false, false},
  };
  for (const auto& d : durumlar) {
    EXPECT_EQ(metrik::AdresDenetle(d.adres, d.herkeseAcik).empty(), d.kabul) << d.adres << " " << d.herkeseAcik;
  }
}

}  // namespace
