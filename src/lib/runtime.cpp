/*
 * Runs one io_context on several threads and stops it before the pools.
 */
#include "lib/runtime.h"

namespace bz {

Runtime::Runtime(RuntimeSizes sizes)
    : guard_(asio::make_work_guard(io_)), reads_(sizes.reads), work_(sizes.work), devices_(sizes.devices) {
  for (unsigned i = 0; i < sizes.workers; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  guard_.reset();
  // Handlers still queued are dropped, so the joins do not wait for them.
  io_.stop();
  for (auto& t : threads_) t.join();
  for (auto* pool : {&reads_, &work_, &devices_}) {
    pool->stop();
    pool->join();
  }
}

}  // namespace bz
