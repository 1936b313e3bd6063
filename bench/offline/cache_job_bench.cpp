// "cache" job throughput and memory against a loopback tile server:
//  - 120 000 tiles through the job's six workers on one queue, against the
//    same job as one task per tile waiting on a six-permit semaphore, and a
//    plain write-and-rename of the same bytes, all in this run;
//  - with 20 ms and 100 ms of server latency, tiles per second as a ratio to
//    the limit of six in flight (6 / latency).
// Run: build/test/bench/offline/cache_job_bench [tiles]
#include <fcntl.h>
#include <unistd.h>

#include <httplib.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <future>
#include <thread>

#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "tiles/cache_job.h"
#include "tiles/tile_fetch.h"
#include "tiles/tile_service.h"

namespace fs = std::filesystem;
using namespace bz;
using Clock = std::chrono::steady_clock;

namespace {

using Dir = bench::TempDir;

long rss_kib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  // The runtime and the HTTP client's thread wind down with the process.
  std::fflush(stdout);
  std::_Exit(0);
}

// Highest resident size while `fn` runs, above the size before it.
template <class F>
long peak_growth(F fn) {
  std::atomic<bool> stop{false};
  long base = rss_kib(), peak = base;
  std::thread t([&] {
    while (!stop) {
      peak = std::max(peak, rss_kib());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  fn();
  stop = true;
  t.join();
  return std::max(0L, std::max(peak, rss_kib()) - base);
}

std::vector<std::string> coords_for(int n, int zoom) {
  std::vector<std::string> v;
  const int side = 1 << zoom;
  for (int i = 0; i < n; ++i)
    v.push_back(std::to_string(zoom) + "/" + std::to_string(i % side) + "/" + std::to_string(i / side));
  return v;
}

// The task-per-tile form: one coroutine per tile, each holding one of six
// permits of a semaphore while it saves.
struct Semaphore {
  std::mutex mu;
  int free = kDownloadPermits;
  std::deque<std::function<void(bool)>> waiters;
  asio::awaitable<bool> acquire() {
    return await_callback<bool>([this](auto resolve) {
      std::unique_lock lock(mu);
      if (free > 0) {
        --free;
        lock.unlock();
        resolve(true);
      } else {
        waiters.push_back(resolve);
      }
    });
  }
  void release() {
    std::unique_lock lock(mu);
    if (waiters.empty()) {
      ++free;
      return;
    }
    auto next = std::move(waiters.front());
    waiters.pop_front();
    lock.unlock();
    next(true);
  }
};

struct PerTile {
  Semaphore sem;
  std::atomic<std::uint64_t> done{0}, failed{0};
  std::uint64_t total = 0;
  std::promise<void> finished;
};

asio::awaitable<void> tile_task(std::shared_ptr<PerTile> job, TileSaver save, std::string coord) {
  co_await job->sem.acquire();
  auto a = coord.find('/'), b = coord.rfind('/');
  auto r = co_await save(coord.substr(0, a), coord.substr(a + 1, b - a - 1), coord.substr(b + 1));
  if (!r) ++job->failed;
  job->sem.release();
  if (++job->done == job->total) job->finished.set_value();
}

struct Run {
  double seconds;
  std::uint64_t failed;
  long rss_kib;
};

Run run_queue(Runtime& rt, const std::shared_ptr<TileCache>& store, std::vector<std::string> coords) {
  Run out{};
  long grow = peak_growth([&] {
    std::promise<CacheCounts> done;
    CacheJobEvents ev;
    ev.progress = [](const CacheCounts&) {};
    ev.finished = [&](const CacheCounts& c) { done.set_value(c); };
    auto t0 = Clock::now();
    start_cache_job(rt.executor(), std::move(coords), fetch_saver(store, "esat"), ev);
    auto c = done.get_future().get();
    out.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    out.failed = c.failed;
  });
  out.rss_kib = grow;
  return out;
}

Run run_per_tile(Runtime& rt, const std::shared_ptr<TileCache>& store, std::vector<std::string> coords) {
  Run out{};
  long grow = peak_growth([&] {
    auto job = std::make_shared<PerTile>();
    job->total = coords.size();
    auto fut = job->finished.get_future();
    auto save = fetch_saver(store, "esat");
    auto t0 = Clock::now();
    for (auto& c : coords) asio::co_spawn(rt.executor(), tile_task(job, save, c), asio::detached);
    fut.get();
    out.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    out.failed = job->failed;
  });
  out.rss_kib = grow;
  return out;
}

// The same bytes written to the same layout with a temporary file and a rename.
double run_plain(const fs::path& root, const std::vector<std::string>& coords, const std::string& body) {
  auto t0 = Clock::now();
  for (auto& c : coords) {
    auto a = c.find('/'), b = c.rfind('/');
    fs::path dir = root / "esat" / c.substr(0, a) / c.substr(a + 1, b - a - 1);
    fs::create_directories(dir);
    fs::path target = dir / (c.substr(b + 1) + ".tile");
    fs::path temp = dir / (c.substr(b + 1) + ".part");
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, body.data(), body.size()) != static_cast<ssize_t>(body.size())) std::abort();
    ::close(fd);
    ::rename(temp.c_str(), target.c_str());
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Server {
  explicit Server(std::string body) : body(std::move(body)) {}
  std::string origin() const { return srv.origin(); }
  std::string body;
  std::atomic<int> latency_ms{0};
  bench::LoopbackServer srv{[this](const httplib::Request&, httplib::Response& res) {
    if (int ms = latency_ms.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    res.set_content(this->body, "image/png");
  }};
};

std::shared_ptr<TileCache> store_at(Runtime& rt, const fs::path& root, const Server& s) {
  auto made =
      make_tile_service(rt, root, default_http_options(), tile_urls_at(default_tile_urls(), s.origin()));
  if (!made.service) std::abort();
  return made.service->store();
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 120000;
  // A small PNG-like body: the disk, not the bytes, is what is measured.
  std::string body = "\x89PNG\r\n\x1a\n" + std::string(2040, 'b');
  Server server(body);
  Runtime rt;

  std::printf("cache job, %d tiles of %zu bytes, loopback server without latency\n", n, body.size());
  // Each side in a fresh store, so no tile is already on disk.
  auto measure = [&](const char* label,
                     Run (*run)(Runtime&, const std::shared_ptr<TileCache>&, std::vector<std::string>)) {
    Dir d;
    Run r = run(rt, store_at(rt, d.path, server), coords_for(n, 17));
    std::printf("  %-25s %8.0f tiles/s  (%.1f s, %llu failed, +%ld MiB resident at peak)\n", label,
                n / r.seconds, r.seconds, static_cast<unsigned long long>(r.failed), r.rss_kib / 1024);
    return r;
  };
  {
    Run q = measure("six workers on one queue:", run_queue);
    Run t = measure("one task per tile:", run_per_tile);
    Dir d3;
    double p = run_plain(d3.path, coords_for(n, 17), body);
    std::printf("  plain write-and-rename:   %8.0f tiles/s  (%.1f s)\n", n / p, p);
    std::printf(
        "  queue vs task per tile: %.2fx the rate, %.2fx the memory; queue vs plain write: %.2fx the rate\n",
        t.seconds / q.seconds, t.rss_kib ? double(q.rss_kib) / t.rss_kib : 0.0, p / q.seconds);
  }
  for (int ms : {20, 100}) {
    server.latency_ms = ms;
    const int tiles = ms == 20 ? 1200 : 300;
    Dir d;
    auto store = store_at(rt, d.path, server);
    Run q = run_queue(rt, store, coords_for(tiles, 16));
    const double limit = kDownloadPermits * 1000.0 / ms;
    std::printf("latency %3d ms, %d tiles: %6.1f tiles/s = %.3fx the limit of %.0f/s (%llu failed)\n", ms,
                tiles, tiles / q.seconds, tiles / q.seconds / limit, limit,
                static_cast<unsigned long long>(q.failed));
  }
  // The runtime and the HTTP client's thread wind down with the process.
  std::fflush(stdout);
  std::_Exit(0);
}
