#include "sistem/web/internal/is_havuzu.h"
#include "sistem/web/web.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace web::internal {

namespace {

// How long a thread that has just finished a task watches the queue before
// it sleeps. Under load the next request arrives well inside the watch.
constexpr auto kDonmeSuresi = std::chrono::microseconds(30);

// Whether watching pays is learnt as the pool runs: a watch that found a task
// earns a point, one that ran out costs four (it burnt a core for nothing,
// far more than the wake-up it could save), and threads watch only while the
// score is above zero, so watching goes on only while at least four watches
// in five find work. One finished task in 64 watches anyway, so that a pool
// that stopped watching notices when the load comes back.
constexpr int kAzamiPuan = 32;
constexpr unsigned kYoklamaAraligi = 64;

// How many threads may watch at once: one per four cores, at most two. On
// two cores a watcher would only take time from the network threads that
// produce the work, so there the pool sleeps at once, as a plain one does.
int azamiDonen() { return std::min(2, CekirdekSayisi() / 4); }

inline void bekleIpucu() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#else
  std::this_thread::yield();
#endif
}

}  // namespace

struct IsHavuzu::Ic {
  std::mutex kilit;
  std::condition_variable uyandir;
  std::deque<std::unique_ptr<GorevTaban>> kuyruk;  // guarded by kilit
  bool dur = false;                                // guarded by kilit
  int uyuyan = 0;                                  // guarded by kilit
  // Read without the lock by watching threads.
  std::atomic<std::size_t> bekleyen{0};
  std::atomic<bool> durAtomik{false};
  std::atomic<int> donen{0};
  std::atomic<int> puan{0};
  std::atomic<unsigned> bitenSayaci{0};
  const int azamiDonen_ = azamiDonen();
  std::vector<std::thread> parcaciklar;

  // The next task, or nullptr once the pool stops.
  std::unique_ptr<GorevTaban> al() {
    const bool izle = azamiDonen_ > 0 && (puan.load(std::memory_order_relaxed) > 0 ||
                                          bitenSayaci.fetch_add(1, std::memory_order_relaxed) % kYoklamaAraligi == 0);
    if (izle) {
      if (donen.fetch_add(1) < azamiDonen_) puanVer(izleVeBul());
      // From here on a sender that saw this thread watching relies on it to
      // look at the queue under the lock, which it does below.
      donen.fetch_sub(1);
    }
    std::unique_lock k(kilit);
    for (;;) {
      if (dur) return nullptr;
      if (!kuyruk.empty()) {
        auto g = std::move(kuyruk.front());
        kuyruk.pop_front();
        bekleyen.fetch_sub(1, std::memory_order_relaxed);
        // More waiting than threads awake to take them: wake one more.
        if (!kuyruk.empty() && uyuyan > 0) uyandir.notify_one();
        return g;
      }
      ++uyuyan;
      uyandir.wait(k);
      --uyuyan;
    }
  }

  // Watches the queue for kDonmeSuresi; true when a task (or the stop) came.
  bool izleVeBul() {
    const auto son = std::chrono::steady_clock::now() + kDonmeSuresi;
    for (int i = 0;; ++i) {
      if (bekleyen.load(std::memory_order_relaxed) > 0 || durAtomik.load(std::memory_order_relaxed)) return true;
      // The clock is read once in a while: a pause is a few dozen cycles.
      if ((i & 63) == 63 && std::chrono::steady_clock::now() >= son) return false;
      bekleIpucu();
    }
  }

  void puanVer(bool buldu) {
    int p = puan.load(std::memory_order_relaxed);
    int yeni;
    do {
      yeni = buldu ? std::min(kAzamiPuan, p + 1) : std::max(0, p - 4);
    } while (!puan.compare_exchange_weak(p, yeni, std::memory_order_relaxed));
  }

  void calis() {
    while (auto g = al()) g->calistir();
  }
};

IsHavuzu::IsHavuzu(std::size_t parcacik) : ic_(std::make_unique<Ic>()) {
  ic_->parcaciklar.reserve(parcacik);
  for (std::size_t i = 0; i < parcacik; ++i) ic_->parcaciklar.emplace_back([ic = ic_.get()] { ic->calis(); });
}

IsHavuzu::~IsHavuzu() {
  durdur();
  bekle();
}

void IsHavuzu::gonderGorev(std::unique_ptr<GorevTaban> g) {
  bool uyar;
  {
    std::lock_guard k(ic_->kilit);
    if (ic_->dur) return;  // dropped, as the tasks still queued at a stop
    ic_->kuyruk.push_back(std::move(g));
    ic_->bekleyen.fetch_add(1, std::memory_order_relaxed);
    // A watching thread takes the task without being woken; wake a sleeper
    // only for the tasks that no watcher will take.
    uyar = ic_->uyuyan > 0 && static_cast<int>(ic_->kuyruk.size()) > ic_->donen.load();
  }
  if (uyar) ic_->uyandir.notify_one();
}

void IsHavuzu::durdur() {
  {
    std::lock_guard k(ic_->kilit);
    ic_->dur = true;
  }
  ic_->durAtomik.store(true);
  ic_->uyandir.notify_all();
}

void IsHavuzu::bekle() {
  for (auto& t : ic_->parcaciklar) {
    if (t.joinable()) t.join();
  }
}

}  // namespace web::internal

namespace web {

int CekirdekSayisi() {
  cpu_set_t kume;
  CPU_ZERO(&kume);
  if (::sched_getaffinity(0, sizeof kume, &kume) == 0) return std::max(1, CPU_COUNT(&kume));
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace web
