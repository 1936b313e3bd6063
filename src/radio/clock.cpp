/*
 * Implements Clock on the steady clock, with one asio timer for each wake_at call. The handle and
 * the pending wait share the timer, and destroying the handle cancels it.
 */
#include "radio/clock.h"

#include <asio/steady_timer.hpp>

namespace bz {
namespace {

struct SteadyTimer final : TimerHandle {
  std::shared_ptr<asio::steady_timer> timer;
  ~SteadyTimer() override { timer->cancel(); }
};

class SteadyClock final : public Clock {
 public:
  explicit SteadyClock(asio::any_io_executor ex) : ex_(std::move(ex)) {}
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  std::unique_ptr<TimerHandle> wake_at(TimePoint at, std::weak_ptr<Wakeup> w) override {
    auto h = std::make_unique<SteadyTimer>();
    h->timer = std::make_shared<asio::steady_timer>(ex_, at);
    h->timer->async_wait([t = h->timer, w = std::move(w)](const asio::error_code& ec) {
      // A cancelled wait completes with an error and must not count as the time having come. The
      // weak pointer keeps a pending timer from prolonging the Wakeup's life.
      if (ec) return;
      if (auto s = w.lock()) s->notify();
    });
    return h;
  }

 private:
  asio::any_io_executor ex_;
};

}  // namespace

std::shared_ptr<Clock> make_steady_clock(asio::any_io_executor ex) {
  return std::make_shared<SteadyClock>(std::move(ex));
}

}  // namespace bz
