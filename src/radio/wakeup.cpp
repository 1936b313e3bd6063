#include "radio/wakeup.h"

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace bz {

Wakeup::Wakeup(asio::strand<asio::any_io_executor> strand) : strand_(strand), timer_(strand) {}

void Wakeup::notify() {
  pending_.store(true);
  // The timer is touched only on the strand, where the waiter runs.
  asio::post(strand_, [self = shared_from_this()] { self->timer_.cancel(); });
}

asio::awaitable<void> Wakeup::wait() {
  while (!pending_.exchange(false)) {
    timer_.expires_at(asio::steady_timer::time_point::max());
    asio::error_code ec;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace bz
