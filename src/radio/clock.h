// Time for the radio tasks, injectable so tests can run the long waits (30 s
// start limits, 3 s retries, airtime pauses) instantly. A timer only raises a
// Wakeup; destroying its handle stops it.
#pragma once
#include <chrono>
#include <memory>

#include <asio/any_io_executor.hpp>

#include "radio/wakeup.h"

namespace bz {

using TimePoint = std::chrono::steady_clock::time_point;

struct TimerHandle {
  virtual ~TimerHandle() = default;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  // Raises `w` once `at` has come (possibly later, never earlier).
  virtual std::unique_ptr<TimerHandle> wake_at(TimePoint at, std::weak_ptr<Wakeup> w) = 0;
};

// The monotonic clock, with timers on `ex`.
std::shared_ptr<Clock> make_steady_clock(asio::any_io_executor ex);

}  // namespace bz
