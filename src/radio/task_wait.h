// Blocking work awaited from a radio task: the job runs on the device pool
// while the task waits for its result, a deadline or an abort. A job left
// behind runs to its end and its result is destroyed unseen.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "lib/async_util.h"
#include "radio/clock.h"
#include "radio/wakeup.h"

namespace bz {

// What a task waits with: its wake-up signal, clock and the pool for jobs.
struct TaskContext {
  std::shared_ptr<Wakeup> wake;
  std::shared_ptr<Clock> clock;
  asio::thread_pool::executor_type pool;
  // Raised by whoever aborts the task; checked at every wait.
  std::shared_ptr<std::atomic<bool>> aborted = std::make_shared<std::atomic<bool>>(false);

  bool is_aborted() const { return aborted->load(); }
  void abort() {
    aborted->store(true);
    wake->notify();
  }
};

// Nothing when the job threw, the deadline passed or the task was aborted first.
// The job is taken from a named variable: GCC 12 destroys temporaries inside a
// co_await expression twice, so callers keep every operand a plain name.
template <class T>
asio::awaitable<std::optional<T>> await_job(const TaskContext& tc, std::function<T()>& job,
                                            std::optional<TimePoint> deadline = std::nullopt) {
  struct Slot {
    std::mutex mu;
    std::optional<T> value;
    bool done = false;  // also when the job threw: then there is no value
  };
  auto slot = std::make_shared<Slot>();
  post_job(tc.pool, std::move(job), [slot, w = std::weak_ptr<Wakeup>(tc.wake)](std::optional<T> v) {
    {
      std::lock_guard l(slot->mu);
      slot->value = std::move(v);
      slot->done = true;
    }
    if (auto s = w.lock()) s->notify();
  });
  std::unique_ptr<TimerHandle> timer;
  if (deadline) timer = tc.clock->wake_at(*deadline, tc.wake);
  for (;;) {
    {
      std::lock_guard l(slot->mu);
      if (slot->done) co_return std::move(slot->value);
    }
    if (tc.is_aborted()) co_return std::nullopt;
    if (deadline && tc.clock->now() >= *deadline) co_return std::nullopt;
    co_await tc.wake->wait();
  }
}

// Waits until `until`; false when aborted first.
inline asio::awaitable<bool> sleep_until(const TaskContext& tc, TimePoint until) {
  auto timer = tc.clock->wake_at(until, tc.wake);
  for (;;) {
    if (tc.is_aborted()) co_return false;
    if (tc.clock->now() >= until) co_return true;
    co_await tc.wake->wait();
  }
}

}  // namespace bz
