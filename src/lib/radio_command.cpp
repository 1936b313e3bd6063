/*
 * A mutex-guarded queue that prompts its receiver through a wake callback. `close` discards what
 * is still queued, whereas `finish` refuses new commands but lets the queued ones be taken.
 */
#include "radio_command.h"

namespace bz {

bool RadioQueue::send(RadioCommand cmd) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    if (closed_ || finished_) return false;
    items_.push_back(std::move(cmd));
    wake = wake_;
  }
  // Runs on a copy after the lock is released, so a callback that calls `try_receive` does not
  // deadlock on `mu_`.
  if (wake) wake();
  return true;
}

std::optional<RadioCommand> RadioQueue::try_receive() {
  std::lock_guard lock(mu_);
  if (items_.empty()) return std::nullopt;
  RadioCommand c = std::move(items_.front());
  items_.pop_front();
  return c;
}

void RadioQueue::on_ready(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  wake_ = std::move(wake);
}

void RadioQueue::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  items_.clear();
}

void RadioQueue::finish() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    finished_ = true;
    wake = wake_;
  }
  if (wake) wake();
}

bool RadioQueue::finished() const {
  std::lock_guard lock(mu_);
  return finished_ && items_.empty();
}

bool RadioQueue::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

}  // namespace bz
