// The asynchronous runtime: an asio io_context run by a few worker threads for
// tasks (C++20 coroutines), and three pools for blocking work, kept apart so
// that one kind never queues behind another: short reads that answer requests
// (map tiles), writes and bulk jobs, and device I/O (a radio that stops reading
// can hold a call for seconds).
#pragma once
#include <memory>
#include <thread>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

namespace bz {

struct RuntimeSizes {
  unsigned workers = 4;
  unsigned reads = 4;
  unsigned work = 4;
  unsigned devices = 2;
};

class Runtime {
 public:
  explicit Runtime(RuntimeSizes sizes = {});
  // `blocking` threads each for reads and for work; two for devices.
  Runtime(unsigned workers, unsigned blocking) : Runtime(RuntimeSizes{workers, blocking, blocking, 2}) {}
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  // Short reads that answer a request while someone waits (a tile on screen).
  asio::thread_pool& reads() { return reads_; }
  // Writes, bulk downloads and store jobs.
  asio::thread_pool& work() { return work_; }
  // Serial and Bluetooth calls.
  asio::thread_pool& devices() { return devices_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::thread_pool reads_;
  asio::thread_pool work_;
  asio::thread_pool devices_;
  std::vector<std::thread> threads_;
};

}  // namespace bz
