#include "sistem/web/internal/is_havuzu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace web::internal {
namespace {

// Tasks sent from several threads at once, in bursts and one by one with
// pauses (so that threads fall asleep in between), each run exactly once.
TEST(IsHavuzu, HerGorevBirKezCalisir) {
  constexpr int kGonderen = 4;
  constexpr int kGorev = 20000;
  std::vector<std::atomic<int>> sayac(kGonderen * kGorev);
  std::atomic<int> biten{0};
  {
    IsHavuzu havuz(3);
    std::vector<std::thread> gonderenler;
    for (int g = 0; g < kGonderen; ++g) {
      gonderenler.emplace_back([&, g] {
        for (int i = 0; i < kGorev; ++i) {
          havuz.gonder([&, n = g * kGorev + i] {
            sayac[n].fetch_add(1);
            biten.fetch_add(1);
          });
          if (i % 5000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      });
    }
    for (auto& t : gonderenler) t.join();
    while (biten.load() < kGonderen * kGorev) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (const auto& s : sayac) ASSERT_EQ(s.load(), 1);
}

// A task sent after every thread has gone to sleep still runs.
TEST(IsHavuzu, UyuyanParcacikUyandirilir) {
  IsHavuzu havuz(2);
  for (int tur = 0; tur < 20; ++tur) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // well past the watch
    std::mutex m;
    std::condition_variable cv;
    bool calisti = false;
    havuz.gonder([&] {
      std::lock_guard k(m);
      calisti = true;
      cv.notify_one();
    });
    std::unique_lock k(m);
    ASSERT_TRUE(cv.wait_for(k, std::chrono::seconds(5), [&] { return calisti; })) << "tur " << tur;
  }
}

// Move-only tasks; after a stop, running tasks finish and queued ones are
// dropped (destroyed, never run).
TEST(IsHavuzu, DurdurunceKuyruktakilerCalismaz) {
  auto sahip = std::make_shared<int>(0);
  std::atomic<int> calisan{0};
  std::atomic<bool> birak{false};
  {
    IsHavuzu havuz(1);
    havuz.gonder([p = std::make_unique<int>(7), &calisan, &birak] {
      calisan.fetch_add(*p == 7 ? 1 : 100);
      while (!birak.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (calisan.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < 10; ++i) havuz.gonder([s = sahip, &calisan] { calisan.fetch_add(1); });
    havuz.durdur();
    birak.store(true);
    havuz.bekle();
    havuz.gonder([&calisan] { calisan.fetch_add(1); });
  }
  EXPECT_EQ(calisan.load(), 1);
  EXPECT_EQ(sahip.use_count(), 1);  // the dropped tasks were destroyed
}

}  // namespace
}  // namespace web::internal
