// The tiles channel against a loopback HTTPS tile server: "cache" with its
// progress and limits, "release", "clear", "info" and unknown operations.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <asio/detached.hpp>

#include "test_support.h"
#include "tiles/cache_job.h"
#include "tiles/store_jobs.h"
#include "tiles/tiles_job.h"

namespace bz::test {
namespace {

struct Event {
  std::int64_t id;
  std::string type;
  Json data;
};

// A window that records the __tileEvent calls it is asked to evaluate.
struct EventWindow : ScriptTarget {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Event> events;
  std::vector<std::string> scripts;

  void eval(std::string s) override {
    static const std::string head = "window.__tileEvent && window.__tileEvent(";
    // A script that is not a tile event is still recorded, with id 0 and an empty type, so scripts
    // and events keep matching indexes.
    Event e{};
    if (s.rfind(head, 0) == 0 && s.back() == ')') {
      std::string args = s.substr(head.size(), s.size() - head.size() - 1);
      // For 7,"done",{"a":3} c1 is 1; the search from 3, past the opening quote, finds the closing
      // quote at 7, and so c2 is 8. The type is then the 6 characters from 2, quotes included, and
      // the data starts at 9. Commas inside the data are never looked at.
      auto c1 = args.find(',');
      auto c2 = args.find(',', args.find('"', c1 + 2) + 1);
      e.id = std::stoll(args.substr(0, c1));
      e.type = Json::parse(args.substr(c1 + 1, c2 - c1 - 1)).get<std::string>();
      e.data = Json::parse(args.substr(c2 + 1));
    }
    std::lock_guard lock(mu);
    scripts.push_back(std::move(s));
    events.push_back(std::move(e));
    cv.notify_all();
  }
  // Waits for the request's final event ("done" or "error").
  Event final_event(std::int64_t id, std::chrono::seconds limit = std::chrono::seconds(20)) {
    // On a time-out the Event returned is still empty, so a test comparing its type fails instead
    // of hanging. The match is copied while the lock is held, since a later push_back may move the
    // vector's elements.
    std::unique_lock lock(mu);
    Event out{};
    cv.wait_for(lock, limit, [&] {
      for (auto& e : events)
        if (e.id == id && e.type != "progress") return out = e, true;
      return false;
    });
    return out;
  }
  std::vector<Event> of(std::int64_t id) {
    std::lock_guard lock(mu);
    std::vector<Event> v;
    for (auto& e : events)
      if (e.id == id) v.push_back(e);
    return v;
  }
};

class TilesJob : public ServedStore {
 protected:
  // Serves esat tiles of zoom `z` for the given columns and rows, with `delay`
  // per answer, and records the most answers ever in progress at once.
  void serve_tiles(const std::string& z, int x0, int x1, int y0, int y1,
                   std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    for (int x = x0; x <= x1; ++x)
      for (int y = y0; y <= y1; ++y) {
        std::string body = png_tile(8, 8, 3, 8, static_cast<unsigned>(x * 31 + y));
        route(esat(z, std::to_string(x), std::to_string(y)),
              [this, body, delay](const httplib::Request&, httplib::Response& res) {
                int now = ++in_flight;
                // Raises peak to the largest count seen. A failed exchange reloads m: with now = 4
                // and m = 3, if another handler stores 5 first, m becomes 5 and the loop ends
                // without lowering it.
                for (int m = peak.load(); now > m && !peak.compare_exchange_weak(m, now);) {
                }
                std::this_thread::sleep_for(delay);
                // Counted down before the handler returns, and so before the answer is sent: the
                // client cannot free a permit and start its next download while this one still
                // counts, which would push peak over the limit.
                --in_flight;
                res.set_content(body, "image/png");
              });
      }
  }
  std::shared_ptr<EventWindow> run(TilesRequest req) {
    auto w = std::make_shared<EventWindow>();
    run_sync(env->rt, handle_tiles_message(env->store, w, std::move(req)));
    return w;
  }
  Event run_to_end(TilesRequest req) {
    auto id = req.req_id;
    last = run(std::move(req));
    return last->final_event(id);
  }
  std::shared_ptr<EventWindow> last;
  std::atomic<int> in_flight{0}, peak{0};
};

// Rows run fastest: grid("10", 0, 1, 0, 1) gives 10/0/0, 10/0/1, 10/1/0, 10/1/1.
std::vector<std::string> grid(const std::string& z, int x0, int x1, int y0, int y1) {
  std::vector<std::string> v;
  for (int x = x0; x <= x1; ++x)
    for (int y = y0; y <= y1; ++y) v.push_back(z + "/" + std::to_string(x) + "/" + std::to_string(y));
  return v;
}

TEST_F(TilesJob, CacheSendsProgressEveryTwelfthTileAndLastThenDone) {
  serve_tiles("10", 0, 10, 0, 1, std::chrono::milliseconds(30));
  auto coords = grid("10", 0, 10, 0, 1);  // 22 tiles
  // Three malformed entries, with too few parts, an empty part and letters, join the 22 tiles.
  // They count as failed and as done, which makes the total 25.
  coords.insert(coords.begin() + 3, "5/9");
  coords.insert(coords.begin() + 9, "5//9/1");
  coords.push_back("a/b/c");
  ASSERT_EQ(coords.size(), 25u);
  auto done = run_to_end({"cache", 7, "esat", coords});
  ASSERT_EQ(done.type, "done");
  EXPECT_EQ(done.data, (Json{{"saved", 22}, {"failed", 3}, {"noImagery", 0}}));

  auto evs = last->of(7);
  ASSERT_EQ(evs.size(), 4u);
  const std::uint64_t want[] = {12, 24, 25};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(evs[i].type, "progress");
    EXPECT_EQ(evs[i].data["done"], want[i]);
    EXPECT_EQ(evs[i].data["total"], 25);
  }
  EXPECT_EQ(evs[2].data["failed"], 3);
  EXPECT_EQ(evs[3].type, "done");
  // Comparing Json ignores key order, so the exact text is checked too; its keys are in
  // alphabetical order.
  EXPECT_EQ(
      last->scripts.back(),
      "window.__tileEvent && window.__tileEvent(7,\"done\",{\"failed\":3,\"noImagery\":0,\"saved\":22})");

  EXPECT_LE(peak.load(), kDownloadPermits);
  EXPECT_GE(peak.load(), 2) << "downloads ran one at a time";
  EXPECT_EQ(server->total_hits(), 22);
  for (auto& c : grid("10", 0, 10, 0, 1)) {
    auto p = c.find('/'), q = c.rfind('/');
    EXPECT_TRUE(
        fs::exists(tile_path(env->root, "esat", "10", c.substr(p + 1, q - p - 1), c.substr(q + 1), true)))
        << c;
  }
}

TEST_F(TilesJob, SixInFlightAtMostOverALongList) {
  // Slow enough that all six permits overlap even on a loaded machine.
  serve_tiles("12", 0, 19, 0, 4, std::chrono::milliseconds(60));
  auto done = run_to_end({"cache", 3, "esat", grid("12", 0, 19, 0, 4)});
  EXPECT_EQ(done.data["saved"], 100);
  EXPECT_EQ(peak.load(), kDownloadPermits);
  // Progress leaves in the order it was counted.
  std::uint64_t prev = 0;
  // The done count must rise strictly, so neither a repeated nor an overtaken progress event
  // passes. 100 is no multiple of 12, so the closing 100 shows that the last tile reports by
  // itself.
  for (auto& e : last->of(3)) {
    if (e.type != "progress") continue;
    EXPECT_GT(e.data["done"].get<std::uint64_t>(), prev);
    prev = e.data["done"];
  }
  EXPECT_EQ(prev, 100u);
}

TEST_F(TilesJob, CacheEndings) {
  struct Case {
    const char* name;
    TilesRequest req;
    Json want;
  };
  serve(esat("6", "1", "1"), placeholder_bytes());
  // 5/0/0 is the parent of 6/1/1, with column and row halved and rounded down. The placeholder
  // stands for no imagery, so that tile is counted under noImagery while a real picture exists one
  // zoom up.
  serve(esat("5", "0", "0"), png_tile(8, 8));
  // Results are compared whole, so the empty list's answer must lack noImagery. Zoom 1 has columns
  // 0 and 1 only, which puts 1/2/0 outside; the id -4 shows that negative ids come back unchanged.
  const std::vector<Case> cases = {
      {"empty list answers at once", {"cache", 1, "esat", {}}, Json{{"saved", 0}, {"failed", 0}}},
      {"no URL template: every tile fails",
       {"cache", 2, "nope", {"1/0/0", "2/1/1"}},
       Json{{"saved", 0}, {"failed", 2}, {"noImagery", 0}}},
      {"no imagery counts apart",
       {"cache", 3, "esat", {"6/1/1"}},
       Json{{"saved", 0}, {"failed", 0}, {"noImagery", 1}}},
      {"a tile beyond the grid fails",
       {"cache", -4, "esat", {"1/2/0"}},
       Json{{"saved", 0}, {"failed", 1}, {"noImagery", 0}}},
  };
  for (auto& c : cases) {
    auto id = c.req.req_id;
    auto e = run_to_end(c.req);
    EXPECT_EQ(e.type, "done") << c.name;
    EXPECT_EQ(e.data, c.want) << c.name;
    if (c.req.coords.empty()) {
      EXPECT_EQ(last->of(id).size(), 1u) << c.name;
    }
  }
  // The fixed head is 41 characters and the id, comma and quote add 4, hence 45.
  EXPECT_EQ(last->scripts.back().substr(0, 45), "window.__tileEvent && window.__tileEvent(-4,\"");
}

TEST(CacheJob, ATileWhoseWorkThrowsCountsAsFailed) {
  Runtime rt{2, 2};
  std::promise<CacheCounts> finished;
  CacheJobEvents ev;
  ev.finished = [&](const CacheCounts& c) { finished.set_value(c); };
  // The two tiles of column 1 throw, zoom 2 answers "N" for no imagery, and the other two succeed.
  // All five must still be counted, since a lost one could leave get() below waiting for ever.
  TileSaver save = [](std::string z, std::string x, std::string) -> asio::awaitable<TileAnswer> {
    if (x == "1") throw std::runtime_error("broken");
    co_return z == "2" ? std::string("N") : std::string("tile");
  };
  start_cache_job(rt.executor(), {"1/0/0", "1/1/0", "2/0/0", "1/1/1", "1/0/1"}, save, ev);
  auto c = finished.get_future().get();
  EXPECT_EQ(c.done, 5u);
  EXPECT_EQ(c.failed, 2u);
  EXPECT_EQ(c.no_imagery, 1u);
}

TEST_F(TilesJob, UnknownOperationsGetNoAnswer) {
  for (const char* op : {"Cache", "purge", "", "info "}) {
    auto w = run({op, 9, "esat", {"1/0/0"}});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(w->scripts.empty()) << op;
  }
  EXPECT_EQ(server->total_hits(), 0);
}

TEST_F(TilesJob, ReleaseMovesSavedTilesBackAsOldest) {
  const fs::path root = env->root;
  put_file(tile_path(root, "esat", "9", "1", "2", true), "AAAA");
  put_file(tile_path(root, "esat", "9", "1", "3", true), "BBBBBB");
  put_file(tile_path(root, "esat", "9", "1", "3", false), "old cached copy");
  put_file(tile_path(root, "esat", "9", "1", "4", false), "cached only");
  // Only the first two entries can be released: 9/1/4 is merely cached, 9/1/5 does not exist, and
  // the rest are malformed. A lenient parser could read "9/1/2/" or "9/+1/2" as 9/1/2, but the
  // count must stay 2.
  auto e = run_to_end({"release",
                       5,
                       "esat",
                       {"9/1/2", "9/1/3", "9/1/4", "9/1/5", "9/1", "9/1/2/", "9/+1/2", "9/1/12345678901"}});
  EXPECT_EQ(e.data, (Json{{"released", 2}}));
  EXPECT_EQ(list_files(root),
            (std::vector<std::string>{"esat/9/1/2.tile", "esat/9/1/3.tile", "esat/9/1/4.tile"}));
  EXPECT_EQ(*read_file(tile_path(root, "esat", "9", "1", "3", false)), "BBBBBB");
  struct stat st;
  ASSERT_EQ(::stat(tile_path(root, "esat", "9", "1", "2", false).c_str(), &st), 0);
  // Time zero makes the file older than any normal cached tile, so a trim that goes by age takes
  // it first.
  EXPECT_EQ(st.st_mtim.tv_sec, 0);

  // Unknown cache key: nothing is touched.
  put_file(tile_path(root, "esat", "9", "1", "9", true), "C");
  EXPECT_EQ(run_to_end({"release", 6, "nope", {"9/1/9"}}).data, (Json{{"released", 0}}));
  EXPECT_EQ(run_to_end({"release", 6, "ESAT", {"9/1/9"}}).data, (Json{{"released", 0}}));
  EXPECT_TRUE(fs::exists(tile_path(root, "esat", "9", "1", "9", true)));
}

TEST_F(TilesJob, AReleasedTileIsTheFirstToGoAtTheNextTrim) {
  const fs::path root = env->root;
  // A sparse file of exactly the low water keeps the test's disk use small.
  const fs::path big = tile_path(root, "esat", "3", "0", "0", false);
  put_file(big, "");
  ASSERT_EQ(::truncate(big.c_str(), kCacheLowWater), 0);
  put_file(tile_path(root, "esat", "9", "1", "2", true), std::string(4096, 'r'));
  const fs::path older = tile_path(root, "esat", "9", "1", "7", false);
  put_file(older, std::string(4096, 'n'));
  // By age the released tile at time zero comes first, then this one, then big. The total is the
  // low water plus 8192 bytes: dropping the first leaves 4096 too many, dropping the second lands
  // exactly on the low water, and big stays.
  fs::last_write_time(older, fs::last_write_time(big) - std::chrono::hours(1));
  env->store->cache_bytes = measure_cache_bytes(root);
  EXPECT_EQ(run_to_end({"release", 1, "esat", {"9/1/2"}}).data["released"], 1);
  trim_cache(env->store);
  EXPECT_FALSE(fs::exists(tile_path(root, "esat", "9", "1", "2", false)));
  EXPECT_FALSE(fs::exists(tile_path(root, "esat", "9", "1", "7", false))) << "next oldest";
  EXPECT_TRUE(fs::exists(big));
}

TEST_F(TilesJob, InfoCountsEverythingAndIsZeroAfterClear) {
  serve_tiles("8", 0, 4, 0, 1);
  EXPECT_EQ(run_to_end({"cache", 1, "esat", grid("8", 0, 4, 0, 1)}).data["saved"], 10);
  put_file(tile_path(env->root, "etopo", "2", "1", "1", false), "12345");
  auto info = run_to_end({"info", 2, "", {}});
  EXPECT_EQ(info.data["count"], 11);
  EXPECT_GT(info.data["bytes"].get<std::uint64_t>(), 5u);

  // A non-zero total makes the reset by clear visible below.
  env->store->cache_bytes = 1234;
  EXPECT_EQ(run_to_end({"clear", 3, "", {}}).data, (Json{{"ok", true}}));
  EXPECT_EQ(last->scripts.back(), "window.__tileEvent && window.__tileEvent(3,\"done\",{\"ok\":true})");
  EXPECT_EQ(env->store->cache_bytes.load(), 0);
  EXPECT_TRUE(fs::is_directory(env->root));
  EXPECT_EQ(run_to_end({"info", 4, "", {}}).data, (Json{{"count", 0}, {"bytes", 0}}));
}

// A connection error, a time-out or a 5xx is tried twice more before the
// tile counts as failed; a 4xx, an empty answer or the placeholder is final.
TEST_F(TilesJob, OnlyPassingFailuresAreTriedAgain) {
  std::map<std::string, std::atomic<int>> calls;
  // The keys are made before requests arrive, so handlers on several server threads only look
  // entries up and the map itself does not change.
  for (int x = 0; x <= 6; ++x) calls[std::to_string(x)] = 0;
  const std::string tile = png_tile(8, 8);
  auto answer = [&](int code, std::string body) {
    return [code, body](const httplib::Request&, httplib::Response& res) {
      res.status = code;
      res.set_content(body, "image/png");
    };
  };
  route(esat("13", "0", "0"), answer(404, tile));
  route(esat("13", "1", "0"), answer(429, tile));
  route(esat("13", "2", "0"), answer(500, tile));
  route(esat("13", "3", "0"), [&](const httplib::Request&, httplib::Response& res) {
    // Two 503 answers, then a picture: the third and last try saves the tile.
    res.status = ++calls["3"] <= 2 ? 503 : 200;
    res.set_content(tile, "image/png");
  });
  // The body decides here, not the 503: the placeholder means no imagery and is not tried again.
  // 12/2/0 below is the parent of 13/4/0.
  route(esat("13", "4", "0"), answer(503, placeholder_bytes()));
  serve(esat("12", "2", "0"), tile);
  route(esat("13", "5", "0"), answer(200, ""));
  route(esat("13", "6", "0"), [&](const httplib::Request&, httplib::Response& res) {
    // Stalls for 3000 ms, twice the client's 1500 ms limit, so the first try times out; stall()
    // also lets a stopping server end it early.
    if (++calls["6"] == 1) server->stall(std::chrono::milliseconds(timeout_ms + 1500));
    res.set_content(tile, "image/png");
  });
  auto e = run_to_end({"cache", 31, "esat", grid("13", 0, 6, 0, 0)});
  EXPECT_EQ(e.data, (Json{{"saved", 2}, {"failed", 4}, {"noImagery", 1}}));
  // By column: 404 and 429 are final, 500 uses all three tries, column 3 succeeds on its third,
  // the placeholder and the empty answer are final, and the stalled tile succeeds on its second.
  // That gives 2 saved, 4 failed and 1 without imagery.
  const int want_hits[] = {1, 1, 3, 3, 1, 1, 2};
  for (int x = 0; x <= 6; ++x) EXPECT_EQ(server->hits(esat("13", std::to_string(x), "0")), want_hits[x]) << x;
}

// The tile server restarts for half a second in the middle of a save.
TEST(CacheJobRetry, ASaveRidesOverAHalfSecondServerRestart) {
  const std::string tile = png_tile(8, 8);
  TileServer::Handler slow = [tile](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    res.set_content(tile, "image/png");
  };
  auto server = std::make_unique<TileServer>(nullptr, slow);
  const int port = server->port();
  TileEnv env(server->origin(), 5000);
  auto w = std::make_shared<EventWindow>();
  const auto area = grid("12", 0, 29, 0, 19);  // 600 tiles, about a second of work
  // Spawned without waiting, so that this thread can stop and restart the server while the save
  // runs.
  asio::co_spawn(env.rt.executor(), handle_tiles_message(env.store, w, {"cache", 1, "esat", area}),
                 asio::detached);
  auto done_so_far = [&] {
    std::lock_guard lock(w->mu);
    std::uint64_t n = 0;
    for (auto& e : w->events)
      if (e.type == "progress") n = std::max(n, e.data["done"].get<std::uint64_t>());
    return n;
  };
  while (done_so_far() < 120) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  server.reset();
  // Read after the server is gone, so the check below proves that tiles were still left when it
  // went down.
  const auto down_at = done_so_far();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The same port, because the store's URLs were fixed when env was built.
  server = std::make_unique<TileServer>(nullptr, slow, port);
  auto e = w->final_event(1, std::chrono::seconds(60));
  EXPECT_LT(down_at, area.size()) << "the restart came after the save";
  EXPECT_EQ(e.type, "done");
  EXPECT_EQ(e.data, (Json{{"saved", 600}, {"failed", 0}, {"noImagery", 0}}));
}

// Saves that do not reach the disk: each such tile counts as failed, never
// as saved, whether it was downloaded, copied from the browsing cache or is a
// parent saved for a tile without imagery. Browsing still shows the bytes.
class TilesJobOnBadDisk : public TilesJob {
 protected:
  static void SetUpTestSuite() { DiskTrouble::enter_private_mounts(); }
};

TEST_F(TilesJobOnBadDisk, ASaveThatDoesNotReachTheDiskCountsAsFailed) {
  serve_tiles("10", 0, 3, 0, 0);
  serve(esat("10", "6", "0"), placeholder_bytes());
  serve(esat("9", "3", "0"), png_tile(8, 8, 3, 8, 93));
  // Four tiles to download, 10/5/0 that exists only in the browsing cache because the server has
  // no route for it, and 10/6/0, a placeholder whose parent 9/3/0 has a picture.
  const std::vector<std::string> area = {"10/0/0", "10/1/0", "10/2/0", "10/3/0", "10/5/0", "10/6/0"};
  const std::string cached_tile = png_tile(8, 8, 3, 8, 5);
  int rounds = 0;
  for (auto kind : {DiskTrouble::full, DiskTrouble::read_only}) {
    DiskTrouble trouble(kind, env->root,
                        [&] { put_file(tile_path(env->root, "esat", "10", "5", "0", false), cached_tile); });
    if (!trouble.ready()) continue;
    ++rounds;
    SCOPED_TRACE(trouble.how());
    EXPECT_FALSE(write_tile(env->store, "bytes", "esat", "3", "1", "1", true));
    EXPECT_FALSE(write_tile(env->store, "bytes", "esat", "3", "1", "1", false));

    auto e = run_to_end({"cache", 21, "esat", area});
    EXPECT_EQ(e.type, "done");
    // 10/6/0 fails too: without its parent on disk it may not count as noImagery.
    EXPECT_EQ(e.data, (Json{{"saved", 0}, {"failed", 6}, {"noImagery", 0}}));
    // Neither a saved tile nor a leftover .part file may remain after the failed writes.
    for (const auto& f : list_files(env->root)) {
      EXPECT_NE(f.rfind("_saved/", 0), 0u) << f;
      EXPECT_EQ(f.find(".part"), std::string::npos) << f;
    }
    // Browsing shows what it downloaded even where it cannot keep it.
    EXPECT_TRUE(env->fetch("esat", "10", "1", "0", false));

    // Once the disk takes writes again, saving the area again saves it.
    trouble.mend();
    e = run_to_end({"cache", 22, "esat", area});
    EXPECT_EQ(e.data, (Json{{"saved", 5}, {"failed", 0}, {"noImagery", 1}}));
    EXPECT_TRUE(fs::exists(tile_path(env->root, "esat", "9", "3", "0", true)));
    // The server answers 404 for this tile, so these bytes can only come from the cached copy.
    EXPECT_EQ(read_file(tile_path(env->root, "esat", "10", "5", "0", true)), cached_tile);
  }
  if (rounds == 0) GTEST_SKIP() << "no way to make a full or read-only disk here";
}

// Makes `file` impossible to remove: immutable for root, a read-only folder
// otherwise. False when the file system offers neither.
bool pin_file(const fs::path& file, bool on) {
  // Removing a file needs write permission on its folder, not on the file. Root passes over that
  // check, hence the immutable flag further down.
  if (::geteuid() != 0) {
    auto perms = on ? fs::perms::owner_read | fs::perms::owner_exec : fs::perms::owner_all;
    std::error_code ec;
    fs::permissions(file.parent_path(), perms, ec);
    return !ec;
  }
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

TEST_F(TilesJob, AClearThatCannotRemoveEverythingSaysSo) {
  const fs::path stuck = tile_path(env->root, "_saved/esat", "9", "1", "2", false);
  put_file(stuck, "pinned");
  put_file(tile_path(env->root, "esat", "9", "1", "3", false), "cached");
  if (!pin_file(stuck, true)) GTEST_SKIP() << "cannot make an unremovable file here";
  env->store->cache_bytes = 999;
  auto e = run_to_end({"clear", 11, "", {}});
  // Unpinned before the checks, so the temporary folder can be removed even if one of them throws.
  pin_file(stuck, false);
  EXPECT_EQ(e.type, "error");
  EXPECT_EQ(e.data["ok"], false);
  EXPECT_NE(e.data["message"].get<std::string>().find("could not be removed"), std::string::npos)
      << e.data.dump();
  // The value is -1 rather than 0 or the old 999: files remain, so the total has to be measured
  // anew.
  EXPECT_EQ(env->store->cache_bytes.load(), -1) << "total unmeasured";
  EXPECT_TRUE(fs::exists(stuck));
}

}  // namespace
}  // namespace bz::test
