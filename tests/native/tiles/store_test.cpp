// Tile store: layout, lookup order, atomic writes, the byte budget and trim.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "test_support.h"
#include "tiles/placeholder.h"
#include "tiles/store_jobs.h"

namespace bz::test {
namespace {

// Origin for tests that work on the disk alone: they write, measure, trim and release tiles but
// ask for no download.
constexpr const char* kNowhere = "https://127.0.0.1:1";

TEST(TileStore, PathsFollowTheLayout) {
  fs::path root = "/r/qxtiles";
  EXPECT_EQ(tile_path(root, "esat", "5", "9", "12", false), "/r/qxtiles/esat/5/9/12.tile");
  EXPECT_EQ(tile_path(root, "esat", "5", "9", "12", true), "/r/qxtiles/_saved/esat/5/9/12.tile");
  // Spelled exactly so (paths compare equal across doubled separators).
  EXPECT_EQ(tile_path("/r/qxtiles/", "esat", "5", "9", "12", false).native(), "/r/qxtiles/esat/5/9/12.tile");
  EXPECT_EQ(tile_path("q", "esat", "5", "9", "12", true).native(), "q/_saved/esat/5/9/12.tile");
  EXPECT_EQ(tile_key("naiptestwest", "0", "0", "0"), "naiptestwest/0/0/0");
}

TEST(TileStore, KnownBasesAreExactlyTheTemplatedKeys) {
  for (auto k : {"usat", "uimtopo", "utopo", "esat", "etopo", "ehill", "naiptest", "naiptestnortheast",
                 "naiptestsoutheast", "naiptestmidwest", "naiptestsouthwest", "naiptestwest"}) {
    EXPECT_TRUE(is_known_base(k)) << k;
    EXPECT_TRUE(tile_url_template(default_tile_urls(), k)) << k;
  }
  // Near misses: wrong case, a trailing space, a region without a template, and words that mean
  // something else in a path, such as "_saved" and "..".
  for (auto k : {"", "nope", "ESAT", "esat ", "naiptesteast", "..", "_saved", "t"})
    EXPECT_FALSE(is_known_base(k)) << k;
}

TEST(TileStore, PlaceholderIsDecidedByLengthAndDigest) {
  const std::string ph = placeholder_bytes();
  EXPECT_TRUE(is_placeholder_tile(ph));
  std::string other = ph;
  // Flipping one bit keeps the length, so only the digest can tell this tile from the placeholder.
  // The appended "x" below changes the length instead.
  other[100] ^= 1;
  EXPECT_FALSE(is_placeholder_tile(other));
  EXPECT_FALSE(is_placeholder_tile(ph + "x"));
  EXPECT_FALSE(is_placeholder_tile(""));
}

TEST(TileStore, LookupOrderAndValidTiles) {
  TempDir d;
  const fs::path root = d.path;
  // Every case uses the one coordinate 3/1/2, so cases differ only in base key, in saved or cached
  // place, and in content.
  auto at = [&](const char* base, bool saved) { return tile_path(root, base, "3", "1", "2", saved); };
  struct Case {
    const char* name;
    std::vector<std::pair<fs::path, std::string>> files;
    const char* ask;
    std::optional<std::string> want;
  };
  const std::string ph = placeholder_bytes();
  std::string same_len(kPlaceholderTileLen, 'q');
  const std::vector<Case> cases = {
      {"saved wins over cached",
       {{at("esat", true), "SAVED"}, {at("esat", false), "CACHED"}},
       "esat",
       "SAVED"},
      {"cached alone", {{at("esat", false), "CACHED"}}, "esat", "CACHED"},
      {"empty saved is skipped", {{at("esat", true), ""}, {at("esat", false), "CACHED"}}, "esat", "CACHED"},
      {"placeholder saved is skipped",
       {{at("esat", true), ph}, {at("esat", false), "CACHED"}},
       "esat",
       "CACHED"},
      {"placeholder only", {{at("esat", false), ph}}, "esat", std::nullopt},
      {"same length, other digest", {{at("esat", false), same_len}}, "esat", same_len},
      {"northeast finds old saved key", {{at("naiptest", true), "OLD"}}, "naiptestnortheast", "OLD"},
      {"northeast finds old cached key", {{at("naiptest", false), "OLD"}}, "naiptestnortheast", "OLD"},
      {"northeast prefers its own key",
       {{at("naiptest", true), "OLD"}, {at("naiptestnortheast", false), "NEW"}},
       "naiptestnortheast",
       "NEW"},
      {"southeast never looks at old key",
       {{at("naiptest", true), "OLD"}},
       "naiptestsoutheast",
       std::nullopt},
      {"missing root", {}, "esat", std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case starts from nothing, or a file of the case before could answer the lookup. For
    // "missing root" the folder itself is then absent.
    fs::remove_all(root);
    for (auto& [p, b] : c.files) put_file(p, b);
    // This overload takes the root folder rather than a TileCache, so no saved index has a part in
    // the answer.
    EXPECT_EQ(find_cached_tile(root, c.ask, "3", "1", "2"), c.want) << c.name;
    // Lookups leave invalid files in place.
    for (auto& [p, b] : c.files) EXPECT_TRUE(fs::exists(p)) << c.name;
  }
}

// Reads take the whole file whatever fstat said of its size: a file that
// reports no size (as /proc files do) is read to its end across several
// growths of the buffer, which must keep what was read before.
TEST(TileStore, ReadsTakeTheWholeFile) {
  TempDir d;
  std::string big(300 * 1024, '\0');
  // The first term repeats every 256 bytes; i / 977 shifts it slowly so that blocks differ. Byte 0
  // is 0 and byte 1024 is 1, so a block read twice or put in the wrong place shows up.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string cmdline{std::istreambuf_iterator<char>(in), {}};
  // With an empty expectation, a reader that trusted the reported size of zero would pass the
  // "reports no size" case.
  ASSERT_GT(cmdline.size(), 4u);
  struct Case {
    const char* name;
    fs::path path;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"empty", d.path / "empty.tile", ""},
      {"one byte", d.path / "one.tile", "x"},
      {"300 KiB", d.path / "big.tile", big},
      {"reports no size", "/proc/self/cmdline", cmdline},
      {"missing", d.path / "missing.tile", std::nullopt},
      {"a folder", d.path, std::nullopt},
  };
  for (const auto& c : cases) {
    // Only files directly in the temporary folder are created. The /proc file exists already, and
    // the missing file and the folder have no wanted content.
    if (c.want && c.path.parent_path() == d.path) put_file(c.path, *c.want);
    EXPECT_EQ(read_tile_file(c.path), c.want) << c.name;
    // The second reader must agree with the first on both presence and content; an empty file
    // counts as present, not as missing.
    auto bytes = read_tile_bytes(c.path);
    EXPECT_EQ(bytes.has_value(), c.want.has_value()) << c.name;
    if (bytes && c.want) {
      EXPECT_TRUE(*bytes == *c.want) << c.name;
    }
  }
}

TEST(TileStore, WriteCreatesDirectoriesAndCountsOnlyBrowsingBytes) {
  TileEnv env(kNowhere);
  write_tile(env.store, "SAVED-BYTES", "esat", "4", "3", "2", true);
  // -1 stands for a cache that has not been measured yet. Writing a saved tile neither measures it
  // nor adds to it.
  EXPECT_EQ(env.store->cache_bytes.load(), -1);
  write_tile(env.store, "0123456789", "esat", "4", "3", "3", false);
  // The first browsing write sets the total from a measurement. Had the 11 saved bytes been
  // included it would be 21.
  EXPECT_EQ(env.store->cache_bytes.load(), 10);  // measured: the saved tile is not counted
  write_tile(env.store, "abc", "usat", "1", "0", "0", false);
  // Once a total exists, a write adds its own size: 10 + 3.
  EXPECT_EQ(env.store->cache_bytes.load(), 13);
  EXPECT_EQ(list_files(env.root),
            (std::vector<std::string>{"_saved/esat/4/3/2.tile", "esat/4/3/3.tile", "usat/1/0/0.tile"}));
}

TEST(TileStore, ConcurrentWritesOfOneTileNeverMixAndLeaveNoTemporaryFiles) {
  TileEnv env(kNowhere);
  const fs::path target = tile_path(env.root, "esat", "7", "1", "1", false);
  std::vector<std::string> versions;
  // Each version has its own length, from 200,000 to 207,000 bytes, and its own letter, A to H. A
  // cut or mixed file therefore equals none of them.
  for (int i = 0; i < 8; ++i) versions.push_back(std::string(200'000 + i * 1000, static_cast<char>('A' + i)));
  std::atomic<bool> stop{false};
  std::atomic<int> bad_reads{0};
  std::thread reader([&] {
    while (!stop) {
      auto b = read_file(target);
      // Until the first write is in place there is no file, which is not a bad read.
      if (!b) continue;
      bool whole = std::find(versions.begin(), versions.end(), *b) != versions.end();
      if (!whole) ++bad_reads;
    }
  });
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i)
    writers.emplace_back([&, i] {
      for (int n = 0; n < 40; ++n) write_tile(env.store, versions[i], "esat", "7", "1", "1", false);
    });
  for (auto& t : writers) t.join();
  // The reader is stopped only after the writers have been joined, so it keeps reading while any
  // of the 320 writes is under way.
  stop = true;
  reader.join();
  EXPECT_EQ(bad_reads.load(), 0);
  auto final_bytes = read_file(target);
  ASSERT_TRUE(final_bytes);
  EXPECT_NE(std::find(versions.begin(), versions.end(), *final_bytes), versions.end());
  // The list holds every file under the root, so a temporary file left by any writer would appear
  // here.
  EXPECT_EQ(list_files(env.root), std::vector<std::string>{"esat/7/1/1.tile"});
}

TEST(TileStore, FailedRenameRemovesItsTemporaryFile) {
  TileEnv env(kNowhere);
  // A directory where the tile should be: the rename cannot replace it.
  fs::create_directories(tile_path(env.root, "esat", "2", "1", "1", false));
  write_tile(env.store, "bytes", "esat", "2", "1", "1", false);
  EXPECT_TRUE(fs::is_directory(tile_path(env.root, "esat", "2", "1", "1", false)));
  // The folder named 1.tile is still there but is not listed as a file, so an empty list means
  // that the temporary file is gone.
  EXPECT_EQ(list_files(env.root / "esat"), std::vector<std::string>{});
  EXPECT_EQ(env.store->cache_bytes.load(), -1);  // nothing stored, nothing counted
}

TEST(TileStore, ConcurrentFirstWritesMeasureTheCacheOnce) {
  TileEnv env(kNowhere);
  // 3000 files of 4 bytes in 30 folders of 100 give the measurement enough work for the writers
  // below to arrive while it runs.
  for (int i = 0; i < 3000; ++i)
    put_file(tile_path(env.root, "etopo", "12", std::to_string(i / 100), std::to_string(i % 100), false),
             "xxxx");
  std::vector<std::thread> writers;
  for (int i = 0; i < 16; ++i)
    writers.emplace_back([&, i] { write_tile(env.store, "yy", "esat", "9", "9", std::to_string(i), false); });
  for (auto& t : writers) t.join();
  // All 16 writers may find the cache unmeasured, yet only one of them may walk it.
  EXPECT_EQ(env.store->measurements.load(), 1);
  // The total must lie between 12,000 and 12,032 bytes. The slack of 32 is the 16 new tiles of 2
  // bytes; adding the measured total twice would go far beyond it.
  EXPECT_GE(env.store->cache_bytes.load(), 3000 * 4);
  EXPECT_LE(env.store->cache_bytes.load(), 3000 * 4 + 16 * 2);
}

// Moves the modification time back, which is how the tests below make a temporary file count as
// stale without waiting.
void age(const fs::path& p, std::chrono::seconds by) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - by);
}

// Makes a file of the given length without writing its content, so that gigabytes of cache can be
// staged quickly. Both file times are set to mtime, in seconds since 1970, which makes such files
// older than anything written during the test.
void sparse(const fs::path& p, std::uintmax_t size, time_t mtime) {
  fs::create_directories(p.parent_path());
  { std::ofstream touch(p); }
  fs::resize_file(p, size);
  struct timespec ts[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
}

// Names in the raw order of readdir, deliberately unsorted, because the trim breaks ties by that
// order. The folder must not change between this call and the trim.
std::vector<std::string> listing_order(const fs::path& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  ::closedir(d);
  return names;
}

TEST(TileStore, BudgetTrimsOldestFirstDownToLowWater) {
  TileEnv env(kNowhere);
  constexpr std::int64_t MiB = 1 << 20;
  const fs::path oldest = env.root / "esat/1/0/0.tile";
  sparse(oldest, 256 * MiB + 1, 1000);
  // Two files of the same time: the one the listing yields first goes first.
  sparse(env.root / "esat/2/0/p.tile", 256 * MiB, 2000);
  sparse(env.root / "esat/2/0/q.tile", 256 * MiB, 2000);
  auto order = listing_order(env.root / "esat/2/0");
  ASSERT_EQ(order.size(), 2u);
  // The first three files hold 768 MiB + 1 byte together. The filler brings the browsing cache to
  // 100 bytes below the high water.
  std::int64_t filler = kCacheHighWater - 100 - (768 * MiB + 1);
  // Four newer files share the filler; the last one also takes the remainder of the division, so
  // the sum is exact to the byte.
  for (int i = 0; i < 4; ++i)
    sparse(env.root / ("usat/3/" + std::to_string(i) + "/0.tile"),
           i < 3 ? filler / 4 : filler - 3 * (filler / 4), 3000 + i);
  // This has the earliest time of all and is 1 GiB large, so a trim that looked at saved tiles
  // would remove it first.
  const fs::path pinned = env.root / "_saved/esat/1/0/0.tile";
  sparse(pinned, 1024 * MiB, 1);

  // These 100 bytes bring the total to exactly the high water.
  write_tile(env.store, std::string(100, 'n'), "ehill", "1", "1", "1", false);
  EXPECT_EQ(env.store->cache_bytes.load(), kCacheHighWater);
  EXPECT_FALSE(trim_running(*env.store));  // exactly the high water starts nothing

  // One byte more crosses the limit and starts the trim, which runs in the background; hence the
  // polling below.
  write_tile(env.store, "1", "ehill", "1", "1", "0", false);
  while (trim_running(*env.store)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(fs::exists(oldest));
  EXPECT_FALSE(fs::exists(env.root / "esat/2/0" / order[0]));
  EXPECT_TRUE(fs::exists(env.root / "esat/2/0" / order[1]));
  EXPECT_TRUE(fs::exists(pinned));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(fs::exists(env.root / ("usat/3/" + std::to_string(i) + "/0.tile")));
  // From high water + 1, the oldest file takes off 256 MiB + 1 and one of the pair another 256
  // MiB. That leaves high water less 512 MiB, which must equal the low water, so the trim stops
  // there and the second of the pair survives.
  EXPECT_EQ(env.store->cache_bytes.load(), kCacheLowWater);
  // A fresh walk of the disk must agree with the running total.
  EXPECT_EQ(measure_cache_bytes(env.root), kCacheLowWater);
}

TEST(TileStore, WalkSkipsSavedOnlyWhenAskedAndDoesNotFollowLinks) {
  TempDir d;
  put_file(d.path / "esat/1/0/0.tile", "12345");
  put_file(d.path / "_saved/esat/1/0/0.tile", "123");
  put_file(d.path / "esat/_saved/x.tile", "1");
  fs::create_directory_symlink(d.path / "_saved", d.path / "link");
  std::vector<std::string> seen;
  walk_tile_files(d.path, true, [&](const std::string& p, const struct stat&) {
    seen.push_back(fs::path(p).lexically_relative(d.path).string());
  });
  std::sort(seen.begin(), seen.end());
  // A folder named _saved is skipped at any depth, so esat/_saved/x.tile is missing too. The link
  // is reported as an entry of its own and not entered.
  EXPECT_EQ(seen, (std::vector<std::string>{"esat/1/0/0.tile", "link"}));
  int all = 0;
  walk_tile_files(d.path, false, [&](const std::string&, const struct stat&) { ++all; });
  // The four are the browsing tile, the saved tile, x.tile and the link itself.
  EXPECT_EQ(all, 4);
  // A missing root is no error: the walk ends without calling back.
  walk_tile_files(d.path / "missing", false, [&](const std::string&, const struct stat&) { ADD_FAILURE(); });
}

int count_tiles(const fs::path& root) {
  int n = 0;
  walk_tile_files(root, false, [&](const std::string& p, const struct stat&) {
    // The size test comes first because p.size() - 5 would wrap around on a shorter path and
    // compare would throw.
    if (p.size() >= 5 && p.compare(p.size() - 5, 5, ".tile") == 0) ++n;
  });
  return n;
}

// A writer killed mid-bulk leaves only whole tiles under their real names.
TEST(TileStore, KilledWriterLeavesNoHalfWrittenTile) {
  TempDir d;
  // The rounds share one folder, so each later writer works among the tiles and leftovers of the
  // killed ones.
  for (int round = 0; round < 4; ++round) {
    pid_t pid = 0;
    std::string root = d.path.string();
    // posix_spawn wants an argument list of writable strings that ends in a null pointer; root
    // must live until the call returns.
    char* argv[] = {const_cast<char*>(BZ_TILE_WRITER), root.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&pid, BZ_TILE_WRITER, nullptr, nullptr, argv, environ), 0);
    // Kill it mid-bulk: once it has written whole tiles (a busy machine may
    // take a while to start it), then at a different moment each round.
    for (int waited = 0; waited < 200 && count_tiles(d.path) == 0; ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The four rounds wait 20, 57, 94 and 131 milliseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 37 * round));
    ::kill(pid, SIGKILL);
    // Waiting for the process to end reaps it and makes sure that it no longer writes when the
    // next round or the checks begin.
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  int tiles = 0;
  walk_tile_files(d.path, false, [&](const std::string& p, const struct stat&) {
    if (p.size() < 5 || p.compare(p.size() - 5, 5, ".tile") != 0) return;  // leftovers are never served
    ++tiles;
    auto b = read_file(p);
    ASSERT_TRUE(b && b->size() > 11) << p;
    // A tile states its own full length in the 8 characters from offset 3. From offset 11 on it
    // repeats one byte, so a cut file fails the length check and a mixed one the fill check.
    size_t len = std::stoul(b->substr(3, 8));
    EXPECT_EQ(b->size(), len) << p;
    EXPECT_EQ(b->find_first_not_of(b->back(), 11), std::string::npos) << p;
  });
  // Without any tile the checks inside the walk would pass unrun.
  EXPECT_GT(tiles, 0);

  // What the killed writers left behind is never counted as a tile, and once
  // stale it goes when the store is measured.
  int tile_files = 0, parts = 0;
  walk_tile_files(d.path, false, [&](const std::string& p, const struct stat&) {
    (p.ends_with(".part") ? parts : tile_files)++;
  });
  // One leftover is needed for the removal below to be tested at all.
  if (parts == 0)
    put_file(d.path / "esat/3/0/1.00000000000000ff.part", "cut");  // the kills all fell between files
  walk_tile_files(d.path, false, [&](const std::string& p, const struct stat&) {
    if (p.ends_with(".part")) age(p, std::chrono::minutes(2));
  });
  asio::thread_pool pool(1);
  // Neither a client nor templates are given, as counting and cleaning work on the disk alone.
  TileCache store(d.path, nullptr, TileUrls{}, pool);
  // The call counts the tiles and also removes the stale leftovers, so it must come before the
  // walk that expects none.
  EXPECT_EQ(tile_cache_info(store).count, static_cast<std::uint64_t>(tile_files));
  walk_tile_files(d.path, false,
                  [&](const std::string& p, const struct stat&) { EXPECT_FALSE(p.ends_with(".part")) << p; });
}

// Temporary files of writes in progress are not tiles: neither the measured
// browsing cache, "info" nor a trim counts them; those older than a minute
// are writes that will never finish and are removed.
TEST(TileStore, StaleTemporaryFilesAreRemovedAndNeverCounted) {
  TileEnv env(kNowhere);
  const fs::path dir = env.root / "esat/9/1", saved_dir = env.root / "_saved/esat/9/1";
  put_file(dir / "2.tile", "12345");
  put_file(dir / "2.00000000000000aa.part", std::string(1000, 'p'));  // stale
  put_file(dir / "3.00000000000000bb.part", std::string(2000, 'p'));  // a write in progress
  put_file(dir / "4.part", std::string(3000, 'p'));                   // stale, older naming
  put_file(saved_dir / "2.tile", "1234567");
  put_file(saved_dir / "2.00000000000000cc.part", std::string(4000, 'p'));  // stale
  put_file(saved_dir / "5.00000000000000dd.part", std::string(5000, 'p'));  // stale, other tile
  // 61 seconds is just past the one-minute limit, while the 30 seconds given to the other file
  // below is well within it.
  for (auto p : {dir / "2.00000000000000aa.part", dir / "4.part", saved_dir / "2.00000000000000cc.part",
                 saved_dir / "5.00000000000000dd.part"})
    age(p, std::chrono::seconds(61));
  age(dir / "3.00000000000000bb.part", std::chrono::seconds(30));

  // Only the 5 bytes of the browsing tile count; the fresh temporary file stays on disk but adds
  // nothing.
  EXPECT_EQ(measure_cache_bytes(env.root), 5);
  EXPECT_FALSE(fs::exists(dir / "2.00000000000000aa.part"));
  EXPECT_FALSE(fs::exists(dir / "4.part"));
  EXPECT_TRUE(fs::exists(dir / "3.00000000000000bb.part")) << "a fresh write is left alone";
  EXPECT_TRUE(fs::exists(saved_dir / "2.00000000000000cc.part"))
      << "the browsing cache's walk skips saved tiles";

  auto info = tile_cache_info(*env.store);
  // Unlike the measurement above, this covers saved tiles too: two tiles of 5 + 7 = 12 bytes. Its
  // walk also clears the stale files in the saved folder.
  EXPECT_EQ(info.count, 2u);
  EXPECT_EQ(info.bytes, 12u);
  EXPECT_EQ(list_files(env.root), (std::vector<std::string>{"_saved/esat/9/1/2.tile", "esat/9/1/2.tile",
                                                            "esat/9/1/3.00000000000000bb.part"}));
}

// Releasing an area takes the stale leftovers of its saved folders with it.
TEST(TileStore, ReleaseRemovesStaleTemporaryFilesOfTheArea) {
  TileEnv env(kNowhere);
  const fs::path saved_dir = env.root / "_saved/esat/9/1";
  put_file(saved_dir / "2.tile", "1234567");
  put_file(saved_dir / "2.00000000000000cc.part", "pp");
  put_file(saved_dir / "7.00000000000000dd.part", "pp");
  // Its age is left alone, so it still counts as a write in progress and must survive.
  put_file(saved_dir / "8.00000000000000ee.part", "pp");
  age(saved_dir / "2.00000000000000cc.part", std::chrono::minutes(5));
  age(saved_dir / "7.00000000000000dd.part", std::chrono::minutes(5));
  // The result counts released tiles only, not the temporary files removed along the way.
  EXPECT_EQ(release_tiles(env.store, "esat", {"9/1/2"}), 1u);
  // The leftover of tile 7 goes although only tile 2 was released: the cleaning covers the folder,
  // not just the named tile.
  EXPECT_EQ(list_files(env.root / "_saved"), std::vector<std::string>{"esat/9/1/8.00000000000000ee.part"});
}

}  // namespace
}  // namespace bz::test
