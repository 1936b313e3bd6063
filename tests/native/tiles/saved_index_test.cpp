// The index of "_saved" folders: lookups that consult it give exactly the
// answers of lookups that look everywhere, in every state the index passes
// through, and saves racing clears are never missed afterwards.
#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <thread>

#include "test_support.h"
#include "tiles/store_jobs.h"

namespace bz::test {
namespace {

struct Store {
  TempDir dir;
  asio::thread_pool pool{1};
  std::shared_ptr<TileCache> cache =
      std::make_shared<TileCache>(dir.path, nullptr, default_tile_urls(), pool);
  const fs::path& root() const { return dir.path; }
};

struct Coord {
  const char* base;
  const char* z;
  const char* x;
  const char* y;
};

// Folders shared by saved and cached tiles, the older northeast key and a
// region that must never look under it.
const std::vector<Coord> kCoords = {
    {"esat", "5", "1", "1"},
    {"esat", "5", "1", "2"},
    {"esat", "5", "2", "1"},
    {"esat", "5", "3", "1"},
    {"esat", "15", "1", "1"},
    {"naiptest", "5", "1", "2"},
    {"naiptestnortheast", "5", "1", "2"},
    {"naiptestsoutheast", "5", "1", "2"},
};

// Every coordinate: the indexed lookup, and the page-cache peek where it can
// answer, agree with a lookup that looks everywhere.
void expect_same_answers(const Store& s, const std::string& step) {
  for (const auto& c : kCoords) {
    const auto want = find_cached_tile(s.root(), c.base, c.z, c.x, c.y);
    const std::string where = step + ": " + tile_key(c.base, c.z, c.x, c.y);
    EXPECT_EQ(find_cached_tile(*s.cache, c.base, c.z, c.x, c.y), want) << where;
    const TilePeek peek = peek_cached_tile(*s.cache, c.base, c.z, c.x, c.y);
    if (peek.kind == TilePeek::kWouldBlock) continue;
    EXPECT_EQ(peek.kind == TilePeek::kFound ? std::optional(std::string(peek.bytes.view())) : std::nullopt,
              want)
        << where;
  }
}

TEST(SavedIndex, LookupsAgreeWithFullLookupsInEveryState) {
  Store s;
  auto& store = *s.cache;
  auto save = [&](Coord c, const std::string& b) { write_tile(s.cache, b, c.base, c.z, c.x, c.y, true); };
  auto cache = [&](Coord c, const std::string& b) { write_tile(s.cache, b, c.base, c.z, c.x, c.y, false); };
  auto found = [&](Coord c) { return find_cached_tile(store, c.base, c.z, c.x, c.y); };

  struct Step {
    const char* name;
    std::function<void()> act;
    std::function<void()> check;
  };
  const std::vector<Step> steps = {
      {"not built yet, tiles from an earlier run",
       [&] {
         put_file(tile_path(s.root(), "esat", "5", "1", "1", true), "S-511");
         put_file(tile_path(s.root(), "naiptest", "5", "1", "2", true), "S-OLD");
         for (const auto& c : kCoords) cache(c, std::string("C-") + c.base + c.z + c.x + c.y);
       },
       [&] {
         EXPECT_FALSE(store.saved_index.built());
         EXPECT_EQ(found({"esat", "5", "1", "1"}), "S-511");
       }},
      {"built at start", [&] { rebuild_saved_index(store); },
       [&] {
         EXPECT_TRUE(store.saved_index.built());
         EXPECT_TRUE(store.saved_index.may_hold("naiptest", "5", "1"));
         // Folders without saved tiles are not looked into.
         EXPECT_FALSE(store.saved_index.may_hold("esat", "5", "3"));
         EXPECT_FALSE(store.saved_index.may_hold("esat", "15", "1"));
         EXPECT_FALSE(store.saved_index.may_hold("esat", "51", "1")) << "parts do not run together";
         EXPECT_EQ(found({"naiptestnortheast", "5", "1", "2"}), "C-naiptestnortheast512");
       }},
      {"saved into a new folder",
       [&] {
         save({"esat", "5", "2", "1"}, "S-521");
       },
       [&] {
         EXPECT_EQ(found({"esat", "5", "2", "1"}), "S-521");
       }},
      {"saved under the older key only",
       [&] {
         std::filesystem::remove(tile_path(s.root(), "naiptestnortheast", "5", "1", "2", false));
         save({"naiptest", "15", "1", "1"}, "S-OLD15");
       },
       [&] {
         EXPECT_EQ(found({"naiptestnortheast", "5", "1", "2"}), "S-OLD");
       }},
      {"browsing writes",
       [&] {
         cache({"esat", "5", "3", "1"}, "C-again");
       },
       [&] { EXPECT_FALSE(store.saved_index.may_hold("esat", "5", "3")); }},
      {"released",
       [&] {
         EXPECT_EQ(release_tiles(s.cache, "esat", {"5/1/1", "5/2/1"}), 2u);
       },
       [&] {
         // The saved bytes are now the browsing copy; no saved copy is left.
         EXPECT_EQ(found({"esat", "5", "2", "1"}), "S-521");
         EXPECT_FALSE(fs::exists(tile_path(s.root(), "esat", "5", "2", "1", true)));
       }},
      {"saved again after the release",
       [&] {
         save({"esat", "5", "1", "1"}, "S-511-again");
       },
       [&] {
         EXPECT_EQ(found({"esat", "5", "1", "1"}), "S-511-again");
       }},
      {"cleared", [&] { EXPECT_TRUE(clear_tiles(store).ok); },
       [&] {
         EXPECT_TRUE(store.saved_index.built());
         EXPECT_FALSE(store.saved_index.may_hold("esat", "5", "1"));
         for (const auto& c : kCoords) EXPECT_EQ(found(c), std::nullopt) << c.base << c.z << c.x << c.y;
       }},
      {"saved after the clear",
       [&] {
         save({"naiptest", "5", "1", "2"}, "S-OLD-new");
         save({"esat", "5", "1", "2"}, "S-512");
       },
       [&] {
         EXPECT_EQ(found({"naiptestnortheast", "5", "1", "2"}), "S-OLD-new");
         EXPECT_EQ(found({"naiptestsoutheast", "5", "1", "2"}), std::nullopt);
       }},
      {"forgotten", [&] { store.saved_index.forget(); }, [&] { EXPECT_FALSE(store.saved_index.built()); }},
      {"built again", [&] { rebuild_saved_index(store); },
       [&] {
         EXPECT_EQ(found({"esat", "5", "1", "2"}), "S-512");
       }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    step.check();
    expect_same_answers(s, step.name);
  }
}

// Saves, clears and lookups at once. A save is found as soon as its write
// returns unless a clear ran meanwhile, and whatever saved tile is on disk
// when all stop is found through the index.
TEST(SavedIndex, SavesRacingClearsAreNeverMissed) {
  constexpr int kTiles = 3000;
  Store s;
  rebuild_saved_index(*s.cache);
  std::atomic<unsigned> clears{0};  // odd while a clear runs
  std::atomic<bool> stop{false};
  std::atomic<int> checked{0};
  std::atomic<int> saves{0};  // attempts so far
  std::thread saver([&] {
    for (int i = 0; i < kTiles; ++i) {
      const std::string x = std::to_string(i / 3);  // a new folder every third tile
      const std::string y = std::to_string(i);
      const std::string bytes = "S" + y;
      ++saves;
      const unsigned before = clears.load();
      if (!write_tile(s.cache, bytes, "esat", "16", x, y, true)) continue;
      const auto got = find_cached_tile(*s.cache, "esat", "16", x, y);
      if (before % 2 == 0 && clears.load() == before) {
        EXPECT_EQ(got, bytes) << x << "/" << y;
        ++checked;
      }
    }
    stop = true;
  });
  std::thread clearer([&] {
    while (!stop) {
      ++clears;
      clear_tiles(*s.cache);
      ++clears;
      // The next clear follows the next save's start, so saves keep landing
      // inside clears however slow a clear is (sanitizer builds).
      const int mark = saves.load();
      while (!stop && saves.load() < mark + 1) std::this_thread::yield();
    }
  });
  saver.join();
  clearer.join();
  // Saves checked in between clears are few on a slow machine, maybe none;
  // what is on disk at the end is always checked below.
  RecordProperty("checked_between_clears", checked.load());
  for (int i = 0; i < kTiles; ++i) {
    const std::string x = std::to_string(i / 3), y = std::to_string(i);
    EXPECT_EQ(find_cached_tile(*s.cache, "esat", "16", x, y), find_cached_tile(s.root(), "esat", "16", x, y))
        << x << "/" << y;
  }
}

}  // namespace
}  // namespace bz::test
