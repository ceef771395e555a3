#include "sistem/web/internal/adil_pay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace web::internal {
namespace {

// A gate the tasks wait at until the test opens it.
class Kapi {
 public:
  void bekle() {
    std::unique_lock k(m_);
    ++bekleyen_;
    cv_.notify_all();
    cv_.wait(k, [&] { return acik_; });
  }
  void ac() {
    std::lock_guard k(m_);
    acik_ = true;
    cv_.notify_all();
  }
  // Waits until `n` tasks stand at the gate (false after 10 s).
  bool bekleyenOlsun(int n) {
    std::unique_lock k(m_);
    return cv_.wait_for(k, std::chrono::seconds(10), [&] { return bekleyen_ >= n; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int bekleyen_ = 0;
  bool acik_ = false;
};

template <class F>
bool kosulBekle(F kosul) {
  const auto son = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!kosul()) {
    if (std::chrono::steady_clock::now() > son) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// One key never holds more than its share, however many it sends; another
// key's request runs while the first key's are all blocked; everything runs
// once; the counters follow.
TEST(AdilPay, PayiAsmazVeBaskasiBeklemez) {
  IsleyiciSayaclari sayac;
  IsHavuzu havuz(4);
  AdilPay pay(havuz, 2, 256, sayac);
  Kapi kapi;
  std::atomic<int> ayniAnda{0}, enCok{0}, biten{0};
  for (int i = 0; i < 10; ++i) {
    auto is = [&] {
      int n = ayniAnda.fetch_add(1) + 1;
      int e = enCok.load();
      while (n > e && !enCok.compare_exchange_weak(e, n)) {
      }
      kapi.bekle();
      ayniAnda.fetch_sub(1);
      biten.fetch_add(1);
    };
    ASSERT_TRUE(pay.gonder("a", is));
  }
  ASSERT_TRUE(kapi.bekleyenOlsun(2));
  EXPECT_TRUE(kosulBekle([&] { return sayac.mesgul.load() == 2 && sayac.bekleyen.load() == 8; }))
      << sayac.mesgul.load() << " " << sayac.bekleyen.load();

  std::atomic<bool> digerCalisti{false};
  auto diger = [&] { digerCalisti = true; };
  ASSERT_TRUE(pay.gonder("b", diger));
  EXPECT_TRUE(kosulBekle([&] { return digerCalisti.load(); }));

  kapi.ac();
  EXPECT_TRUE(kosulBekle([&] { return biten.load() == 10; }));
  EXPECT_EQ(enCok.load(), 2);
  EXPECT_TRUE(kosulBekle([&] { return sayac.mesgul.load() == 0 && sayac.bekleyen.load() == 0; }));
}

// A full line refuses the next request and leaves it with the caller; a
// place in the line frees up as the key's requests end.
TEST(AdilPay, DoluHatReddeder) {
  IsleyiciSayaclari sayac;
  IsHavuzu havuz(2);
  AdilPay pay(havuz, 1, 3, sayac);
  Kapi kapi;
  std::atomic<int> biten{0};
  auto bekleyen = [&] {
    kapi.bekle();
    biten.fetch_add(1);
  };
  for (int i = 0; i < 4; ++i) {
    auto is = bekleyen;
    ASSERT_TRUE(pay.gonder("a", is)) << i;
  }
  ASSERT_TRUE(kapi.bekleyenOlsun(1));
  std::string tasinan = "istek";
  auto fazla = [&, t = tasinan] { (void)t; };
  EXPECT_FALSE(pay.gonder("a", fazla));
  // Other keys are not held by the full line.
  std::atomic<bool> digerCalisti{false};
  auto diger = [&] { digerCalisti = true; };
  EXPECT_TRUE(pay.gonder("b", diger));
  EXPECT_TRUE(kosulBekle([&] { return digerCalisti.load(); }));
  kapi.ac();
  EXPECT_TRUE(kosulBekle([&] { return biten.load() == 4; }));
  auto sonra = [&] { biten.fetch_add(1); };
  EXPECT_TRUE(pay.gonder("a", sonra));
  EXPECT_TRUE(kosulBekle([&] { return biten.load() == 5; }));
}

// Requests of different keys run in arrival order; a key's waiting request
// goes to the back once its share frees up, never ahead of others.
TEST(AdilPay, GelisSirasi) {
  IsleyiciSayaclari sayac;
  IsHavuzu havuz(1);
  AdilPay pay(havuz, 1, 256, sayac);
  Kapi kapi;
  std::mutex m;
  std::vector<std::string> sira;
  auto kaydet = [&](std::string ad) {
    return [&, ad] {
      std::lock_guard k(m);
      sira.push_back(ad);
    };
  };
  auto ilk = [&] { kapi.bekle(); };
  ASSERT_TRUE(pay.gonder("a", ilk));
  ASSERT_TRUE(kapi.bekleyenOlsun(1));
  for (const auto& [anahtar, ad] : std::vector<std::pair<std::string, std::string>>{
           {"b", "b1"}, {"a", "a2"}, {"c", "c1"}, {"b", "b2"}}) {
    auto is = kaydet(ad);
    ASSERT_TRUE(pay.gonder(anahtar, is));
  }
  kapi.ac();
  ASSERT_TRUE(kosulBekle([&] {
    std::lock_guard k(m);
    return sira.size() == 4;
  }));
  EXPECT_EQ(sira, (std::vector<std::string>{"b1", "c1", "a2", "b2"}));
}

}  // namespace
}  // namespace web::internal
