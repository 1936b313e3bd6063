// An unbounded first-in-first-out queue between threads, with a wake-up
// callback for the receiving task. The sender ends it with `close` (the
// receiver sees `ended` once drained); a push after the receiver let go with
// `abandon` fails and is meant to be ignored: nothing is queued then.
#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace bz {

template <class T>
class AsyncQueue {
 public:
  bool push(T item) {
    std::function<void()> wake;
    {
      std::lock_guard l(mu_);
      if (abandoned_ || closed_) return false;
      items_.push_back(std::move(item));
      wake = wake_;
    }
    if (wake) wake();
    return true;
  }
  std::optional<T> try_pop() {
    std::lock_guard l(mu_);
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }
  // Ready to be handled: an item waits, or the sender has ended it.
  bool ready() const {
    std::lock_guard l(mu_);
    return !items_.empty() || closed_;
  }
  bool ended() const {
    std::lock_guard l(mu_);
    return items_.empty() && closed_;
  }
  void close() {
    std::function<void()> wake;
    {
      std::lock_guard l(mu_);
      closed_ = true;
      wake = wake_;
    }
    if (wake) wake();
  }
  void abandon() {
    std::lock_guard l(mu_);
    abandoned_ = true;
    items_.clear();
    wake_ = nullptr;
  }
  bool abandoned() const {
    std::lock_guard l(mu_);
    return abandoned_;
  }
  // Called (on the pushing thread) after each push and on close; set it before the first push.
  void on_ready(std::function<void()> wake) {
    std::lock_guard l(mu_);
    wake_ = std::move(wake);
  }

 private:
  mutable std::mutex mu_;
  std::deque<T> items_;
  std::function<void()> wake_;
  bool closed_ = false;
  bool abandoned_ = false;
};

}  // namespace bz
