// A wake-up signal for one waiting coroutine, raised from any thread. Raises
// are never lost (one raised before the wait ends the next wait at once) and
// may be spurious, so waiters always re-check what they wait for.
#pragma once
#include <atomic>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

namespace bz {

class Wakeup : public std::enable_shared_from_this<Wakeup> {
 public:
  // `strand` must be the executor the waiting coroutine runs on.
  explicit Wakeup(asio::strand<asio::any_io_executor> strand);
  void notify();
  asio::awaitable<void> wait();

 private:
  asio::strand<asio::any_io_executor> strand_;
  asio::steady_timer timer_;
  std::atomic<bool> pending_{false};
};

}  // namespace bz
