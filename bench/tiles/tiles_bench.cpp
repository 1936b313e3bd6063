// Tile service benchmarks, each against a baseline measured in the same run:
//  - warm-cache qxtile answers vs a plain open-and-read of the same files;
//  - over-zoom synthesis (256 px JPEG, levels 1-8) vs the bare pipeline
//    turbojpeg decode + stb Catmull-Rom + turbojpeg encode;
//  - first measurement of a 150 000-file store vs `du -sb` on the same tree;
//  - N merged requests for one new tile vs one request, on a loopback server.
// Paired benchmarks alternate the two sides in one loop and report the ratio
// as a counter; fan-out ratios are printed after the table (medians with
// --benchmark_repetitions).
// Run: build/test/bench/tiles/tiles_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <fcntl.h>
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb_image_resize.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <httplib.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "tiles/cache_job.h"
#include "tiles/image_codec.h"
#include "tiles/overzoom.h"
#include "tiles/tile_budget.h"
#include "tiles/tile_fetch.h"
#include "tiles/tile_service.h"

namespace fs = std::filesystem;
using namespace bz;

namespace {

using Dir = bench::TempDir;

std::string test_jpeg(unsigned seed) {
  Image img;
  img.width = img.height = 256;
  img.channels = 3;
  img.px8.resize(256 * 256 * 3);
  for (size_t i = 0; i < img.px8.size(); ++i)
    img.px8[i] = static_cast<std::uint8_t>((i * 7 + seed * 31 + (i / 768) * 3) & 0xFF);
  return *encode_jpeg(img, 85);
}

void write(const fs::path& p, const std::string& b) {
  fs::create_directories(p.parent_path());
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::write(fd, b.data(), b.size()) != static_cast<ssize_t>(b.size())) std::abort();
  ::close(fd);
}

// ---- warm-cache answers ----
constexpr int kCached = 256;
// A loopback tile server the load's saves download from: 16 kB tiles.
struct LoadServer {
  std::string body = std::string(16 * 1024, 'w');
  bench::LoopbackServer server{
      [this](const httplib::Request&, httplib::Response& res) { res.set_content(body, "image/jpeg"); }, 8};
};
struct CachedStore {
  LoadServer load_server;
  Dir dir;
  Runtime rt{4, 8};
  std::shared_ptr<NativeTileService> svc;
  std::vector<std::string> paths, files;
  CachedStore() {
    auto made = make_tile_service(rt, dir.path, default_http_options(),
                                  tile_urls_at(default_tile_urls(), load_server.server.origin()));
    svc = made.service;
    for (int i = 0; i < kCached; ++i) {
      auto y = std::to_string(i);
      write(tile_path(dir.path, "esat", "14", "4000", y, false), test_jpeg(i));
      paths.push_back("/esat/14/4000/" + y);
      files.push_back(tile_path(dir.path, "esat", "14", "4000", y, false));
    }
  }
};
CachedStore& cached() {
  static CachedStore s;
  return s;
}

// One "cache" job after another on the same service (six downloads and
// writes in flight), for as long as it lives. Every tile is new, also across
// loads: a tile already saved would be answered from disk and load nothing.
class SaveLoad {
 public:
  explicit SaveLoad(CachedStore& s) : s_(s) { next(); }
  ~SaveLoad() {
    std::unique_lock lock(mu_);
    stop_ = true;
    cv_.wait(lock, [this] { return !running_; });
  }
  // False when the load has not saved n tiles within 20 s.
  bool wait_for_saves(std::uint64_t n) {
    for (int i = 0; i < 4000 && saved() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return saved() >= n;
  }
  // Tiles saved so far, counted as the jobs report progress.
  std::uint64_t saved() const { return finished_ + current_; }

 private:
  void next() {
    std::vector<std::string> coords;
    for (int i = 0; i < 600; ++i) {
      const std::uint64_t t = tile_++;
      coords.push_back("20/" + std::to_string(t / 1000) + "/" + std::to_string(t % 1000));
    }
    current_ = 0;
    CacheJobEvents ev;
    ev.progress = [this](const CacheCounts& c) { current_ = c.done - c.failed - c.no_imagery; };
    ev.finished = [this](const CacheCounts& c) {
      current_ = 0;
      finished_ += c.total - c.failed - c.no_imagery;
      std::lock_guard lock(mu_);
      if (stop_) {
        running_ = false;
        cv_.notify_all();
        return;
      }
      next();
    };
    start_cache_job(s_.rt.work().get_executor(), std::move(coords), fetch_saver(s_.svc->store(), "esat"),
                    std::move(ev));
  }
  CachedStore& s_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false, running_ = true;
  static inline std::atomic<std::uint64_t> tile_{0};
  std::atomic<std::uint64_t> finished_{0}, current_{0};
};

// The plainest read: open, size, one read into a buffer that is not
// zero-filled first, close.
std::pair<std::unique_ptr<char[]>, size_t> plain_read(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  ::fstat(fd, &st);
  const auto size = static_cast<size_t>(st.st_size);
  std::unique_ptr<char[]> b(new char[size]);
  ssize_t n = ::read(fd, b.get(), size);
  ::close(fd);
  return {std::move(b), n < 0 ? 0 : static_cast<size_t>(n)};
}

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }
double thread_cpu() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Alternates a batch of plain reads (one file at a time, on this thread) with
// a batch of `range(0)` qxtile answers in flight at once, so both see the same
// machine load; with range(1) = 1 a save of new tiles (six downloads and
// writes at a time) runs on the same service all along, with range(1) = 2
// tiles were saved before (idle, but the store has saved tiles). rate_ratio:
// qxtile answers per second / plain reads per second.
void BM_QxtileVsPlainRead(benchmark::State& state) {
  auto& s = cached();
  const int batch = static_cast<int>(state.range(0));
  std::unique_ptr<SaveLoad> load;
  if (state.range(1) == 1) load = std::make_unique<SaveLoad>(s);
  // Measured only once saves are really being made.
  if ((load && !load->wait_for_saves(12)) || (state.range(1) == 2 && !SaveLoad(s).wait_for_saves(12))) {
    state.SkipWithError("the save load saved nothing");
    return;
  }
  const auto started = Clock::now();
  const std::uint64_t saved_before = load ? load->saved() : 0;
  size_t i = 0;
  double plain = 0, qx = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    {
      // Kept until the batch ends, as the answers are: both sides churn the same memory.
      std::vector<std::pair<std::unique_ptr<char[]>, size_t>> kept;
      for (int k = 0; k < batch; ++k) kept.push_back(plain_read(s.files[(i + k) % kCached]));
      benchmark::DoNotOptimize(kept);
    }
    plain += since(t0);
    t0 = Clock::now();
    std::vector<std::future<SchemeResponse>> fs;
    for (int k = 0; k < batch; ++k) {
      auto p = std::make_shared<std::promise<SchemeResponse>>();
      fs.push_back(p->get_future());
      s.svc->answer_scheme(s.paths[(i + k) % kCached], [p](SchemeResponse r) { p->set_value(std::move(r)); });
    }
    for (auto& f : fs)
      if (f.get().status != 200) state.SkipWithError("not served");
    qx += since(t0);
    i += batch;
  }
  const double n = static_cast<double>(state.iterations()) * batch;
  state.counters["plain_us"] = plain / n * 1e6;
  state.counters["qxtile_us"] = qx / n * 1e6;
  state.counters["rate_ratio"] = plain / qx;
  if (load)
    state.counters["saved_per_s"] = static_cast<double>(load->saved() - saved_before) / since(started);
}
BENCHMARK(BM_QxtileVsPlainRead)
    ->ArgNames({"inflight", "saving"})
    ->ArgsProduct({{1, 16, 64}, {0, 1, 2}})
    ->UseRealTime();

// ---- over-zoom ----
const std::string& ancestor() {
  static const std::string a = test_jpeg(3);
  return a;
}

// Alternates over-zoom synthesis with the bare pipeline (turbojpeg decode,
// stb Catmull-Rom, turbojpeg encode) on the same ancestor; ratios by wall and
// by this thread's CPU time (the latter is steadier on a busy machine).
void BM_OverzoomVsBarePipeline(benchmark::State& state) {
  const auto levels = static_cast<std::uint32_t>(state.range(0));
  const auto& a = ancestor();
  tjhandle d = tjInitDecompress(), c = tjInitCompress();
  std::vector<unsigned char> px(256 * 256 * 3), big(256 * 256 * 3);
  double oz_wall = 0, oz_cpu = 0, bare_wall = 0, bare_cpu = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    double c0 = thread_cpu();
    auto out = overzoom_tile(a, levels, 1, 0);
    if (!out) state.SkipWithError("no tile");
    benchmark::DoNotOptimize(out);
    oz_cpu += thread_cpu() - c0;
    oz_wall += since(t0);

    t0 = Clock::now();
    c0 = thread_cpu();
    tjDecompress2(d, reinterpret_cast<const unsigned char*>(a.data()), a.size(), px.data(), 256, 0, 256,
                  TJPF_RGB, 0);
    const int sub = 256 >> levels;
    stbir_resize(px.data() + sub * 3, sub, sub, 256 * 3, big.data(), 256, 256, 256 * 3, STBIR_TYPE_UINT8, 3,
                 STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP, STBIR_FILTER_CATMULLROM,
                 STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR, nullptr);
    unsigned char* jpg = nullptr;
    unsigned long size = 0;
    tjCompress2(c, big.data(), 256, 0, 256, TJPF_RGB, &jpg, &size, TJSAMP_420, 85, 0);
    benchmark::DoNotOptimize(jpg);
    tjFree(jpg);
    bare_cpu += thread_cpu() - c0;
    bare_wall += since(t0);
  }
  tjDestroy(d);
  tjDestroy(c);
  const double n = static_cast<double>(state.iterations());
  state.counters["overzoom_us"] = oz_wall / n * 1e6;
  state.counters["bare_us"] = bare_wall / n * 1e6;
  state.counters["wall_ratio"] = oz_wall / bare_wall;
  state.counters["cpu_ratio"] = oz_cpu / bare_cpu;
}
BENCHMARK(BM_OverzoomVsBarePipeline)->DenseRange(1, 8)->UseRealTime();

// ---- first measurement of a large store ----
struct BigStore {
  Dir dir;
  BigStore() {
    // 150 000 files of 1-20 kB in the store's own layout, plus saved tiles.
    std::string body(20'000, 'x');
    for (int i = 0; i < 150'000; ++i) {
      fs::path p = tile_path(dir.path, i % 10 ? "esat" : "usat", std::to_string(10 + i % 8),
                             std::to_string(i / 400), std::to_string(i % 400), (i % 50) == 0);
      if (i % 400 == 0 || (i % 50) == 0) fs::create_directories(p.parent_path());
      int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) {
        fs::create_directories(p.parent_path());
        fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      }
      if (::write(fd, body.data(), 1000 + (i % 20) * 1000) < 0) std::abort();
      ::close(fd);
    }
  }
};
BigStore& big() {
  static BigStore s;
  return s;
}

// Alternates the store's first measurement with `du -sb` on the same tree.
void BM_MeasureVsDu150k(benchmark::State& state) {
  auto& s = big();
  const std::string cmd = "du -sb '" + s.dir.path.string() + "' >/dev/null";
  double measure = 0, du = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(measure_cache_bytes(s.dir.path));
    measure += since(t0);
    t0 = Clock::now();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("du failed");
    du += since(t0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["measure_ms"] = measure / n * 1e3;
  state.counters["du_ms"] = du / n * 1e3;
  state.counters["time_ratio"] = measure / du;
}
BENCHMARK(BM_MeasureVsDu150k)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// ---- merged downloads ----
struct Served {
  std::atomic<int> hits{0};
  std::string tile = test_jpeg(9);
  Dir dir;
  Runtime rt{4, 8};
  bench::LoopbackServer server{[this](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content(tile, "image/jpeg");
  }};
  std::shared_ptr<NativeTileService> svc =
      make_tile_service(rt, dir.path, default_http_options(),
                        tile_urls_at(default_tile_urls(), server.origin()))
          .service;
};
Served& served() {
  static Served s;
  return s;
}

// range(0) requests for one new tile at once; one download serves them all.
void BM_MergedFanout(benchmark::State& state) {
  auto& s = served();
  const int n = static_cast<int>(state.range(0));
  static std::atomic<int> next_y{0};
  int before = s.hits;
  for (auto _ : state) {
    const std::string y = std::to_string(next_y++);
    std::vector<std::future<TileAnswer>> fs;
    for (int k = 0; k < n; ++k)
      fs.push_back(asio::co_spawn(s.rt.executor(), fetch_tile(s.svc->store(), "esat", "20", "7", y, false),
                                  asio::use_future));
    for (auto& f : fs)
      if (!f.get()) state.SkipWithError("no tile");
  }
  state.counters["gets_per_fanout"] =
      static_cast<double>(s.hits - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MergedFanout)->Arg(1)->Arg(10)->Arg(64)->UseRealTime();

// Collects real times so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;
  std::map<std::string, double> rate_ratio;
  std::set<std::string> medians;
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions the median is kept, else the single run.
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type == Run::RT_Aggregate && !median) continue;
      if (!median && medians.count(r.run_name.str())) continue;
      if (median) medians.insert(r.run_name.str());
      ns[r.run_name.str()] = r.GetAdjustedRealTime() * (r.time_unit == benchmark::kMillisecond ? 1e6 : 1.0);
      if (auto it = r.counters.find("rate_ratio"); it != r.counters.end())
        rate_ratio[r.run_name.str()] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  auto get = [&](const std::string& k) { return rep.ns.count(k) ? rep.ns[k] : 0.0; };
  std::printf("\nRatios (same run):\n");
  double one = get("BM_MergedFanout/1/real_time");
  for (int n : {10, 64}) {
    double f = get("BM_MergedFanout/" + std::to_string(n) + "/real_time");
    if (one > 0 && f > 0) std::printf("  %d merged requests vs 1 request: %.2fx the time\n", n, f / one);
  }
  for (int n : {1, 16, 64}) {
    auto key = [&](int saving) {
      return "BM_QxtileVsPlainRead/inflight:" + std::to_string(n) + "/saving:" + std::to_string(saving) +
             "/real_time";
    };
    if (rep.rate_ratio.count(key(0)) && rep.rate_ratio.count(key(1)) && rep.rate_ratio.count(key(2)))
      std::printf(
          "  cached qxtile answers vs a raw read, %d in flight: %.2fx idle, %.2fx with a save running, "
          "%.2fx idle after saves\n",
          n, rep.rate_ratio[key(0)], rep.rate_ratio[key(1)], rep.rate_ratio[key(2)]);
  }
  benchmark::Shutdown();
}
