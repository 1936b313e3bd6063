/*
 * Hands one answer to many coroutines: wait() queues a callback under the mutex until fill() has
 * set the value, and resolves at once after that.
 */
#include "tiles/tile_cell.h"

#include "lib/async_util.h"

namespace bz {

bool TileCell::claim() {
  std::lock_guard lock(mu_);
  if (claimed_) return false;
  claimed_ = true;
  return true;
}

void TileCell::fill(TileAnswer answer) {
  std::vector<std::function<void(TileAnswer)>> waiters;
  {
    std::lock_guard lock(mu_);
    value_ = std::move(answer);
    ready_ = true;
    waiters.swap(waiters_);
  }
  // Run without the lock, so a callback may use the cell again without deadlock.
  for (auto& w : waiters) w(value_);
}

asio::awaitable<TileAnswer> TileCell::wait() {
  return await_callback<TileAnswer>([this](auto resolve) {
    std::unique_lock lock(mu_);
    if (!ready_) {
      waiters_.emplace_back(std::move(resolve));
      return;
    }
    lock.unlock();
    resolve(value_);
  });
}

}  // namespace bz
