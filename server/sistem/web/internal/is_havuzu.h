#pragma once
// The threads that run middleware and handlers.
//
// Every request is handed from a network thread to this pool. With a plain
// condition variable each hand-off wakes a sleeping thread: a futex call on
// the sending side and a context switch on the receiving one, about a third
// of the CPU of a small request under load. Here a thread that has finished
// its task may first watch the queue for a few microseconds (a few threads
// at a time) before it sleeps, so that under heavy load most hand-offs find
// a thread awake and wake nobody. Watching goes on only while it mostly
// finds work; otherwise, when idle, and on a machine of few cores the pool
// behaves as a plain one.

#include <cstddef>
#include <memory>
#include <utility>

namespace web::internal {

class IsHavuzu {
 public:
  explicit IsHavuzu(std::size_t parcacik);
  // Stops and joins; tasks still queued are dropped.
  ~IsHavuzu();
  IsHavuzu(const IsHavuzu&) = delete;
  IsHavuzu& operator=(const IsHavuzu&) = delete;

  // Runs `f` on one of the pool's threads. `f` may be move-only.
  template <class F>
  void gonder(F&& f) {
    gonderGorev(std::make_unique<Gorev<std::decay_t<F>>>(std::forward<F>(f)));
  }

  // Tasks still running finish; no queued task starts afterwards.
  void durdur();
  void bekle();

  struct GorevTaban {
    virtual ~GorevTaban() = default;
    virtual void calistir() = 0;
  };

 private:
  template <class F>
  struct Gorev final : GorevTaban {
    explicit Gorev(F f) : f_(std::move(f)) {}
    void calistir() override { f_(); }
    F f_;
  };
  void gonderGorev(std::unique_ptr<GorevTaban> g);

  struct Ic;
  std::unique_ptr<Ic> ic_;
};

}  // namespace web::internal
