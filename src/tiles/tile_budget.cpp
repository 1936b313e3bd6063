/*
 * Walks the store's folders and keeps the browsing cache's size in cache_bytes, where a negative
 * value means not measured. add_cache_bytes replaces such a value with a measured total or adds to
 * the one there, and above the high water starts a detached thread for trim_cache. That thread
 * walks the files anew, unlinks them by age and writes back what remains. The measuring flag
 * admits one measurer at a time; trimming, guarded by trimming_mu, admits one trim.
 */
#include "tiles/tile_budget.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <system_error>
#include <thread>
#include <vector>

namespace bz {
namespace {

// The recursion shares one path buffer: each name is appended for its visit and cut off again, so
// a visitor must copy the path to keep it.
void walk_dir(std::string& path, bool skip_saved, const TileFileVisitor& visit) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return;
  const int fd = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    struct stat st;
    // A link is reported as itself, so one that points to a parent folder cannot make the walk
    // loop.
    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const size_t len = path.size();
    path += '/';
    path += name;
    if (S_ISDIR(st.st_mode)) {
      if (!(skip_saved && std::string_view(name) == "_saved")) walk_dir(path, skip_saved, visit);
    } else {
      visit(path, st);
    }
    path.resize(len);
  }
  ::closedir(d);
}

// Strictly older: at 60 seconds a file stays, at 61 it goes.
bool is_stale(const struct stat& st, time_t now) {
  return st.st_mtim.tv_sec + kStaleTemporaryAge.count() < now;
}

struct TrimEntry {
  std::string path;
  std::int64_t size;
  struct timespec mtime;
};

}  // namespace

void walk_tile_files(const std::filesystem::path& dir, bool skip_saved, const TileFileVisitor& visit) {
  std::string path = dir.string();
  walk_dir(path, skip_saved, visit);
}

bool is_temporary_tile_file(std::string_view path) { return path.ends_with(".part"); }

void walk_store_tiles(const std::filesystem::path& dir, bool skip_saved, const TileFileVisitor& visit) {
  const time_t now = ::time(nullptr);
  walk_tile_files(dir, skip_saved, [&](const std::string& path, const struct stat& st) {
    if (!is_temporary_tile_file(path)) {
      visit(path, st);
    } else if (is_stale(st, now)) {
      ::unlink(path.c_str());
    }
  });
}

void remove_stale_temporaries(const std::filesystem::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const int fd = ::dirfd(d);
  const time_t now = ::time(nullptr);
  while (dirent* e = ::readdir(d)) {
    struct stat st;
    if (!is_temporary_tile_file(e->d_name)) continue;
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (is_stale(st, now)) ::unlinkat(fd, e->d_name, 0);
  }
  ::closedir(d);
}

std::int64_t measure_cache_bytes(const std::filesystem::path& root) {
  std::int64_t total = 0;
  walk_store_tiles(root, true, [&](const std::string&, const struct stat& st) { total += st.st_size; });
  return total;
}

bool trim_running(TileCache& store) {
  std::lock_guard lock(store.trimming_mu);
  return store.trimming;
}

void add_cache_bytes(const std::shared_ptr<TileCache>& store, std::int64_t n) {
  std::int64_t total = 0;
  if (store->cache_bytes.load() < 0) {
    bool expected = false;
    if (!store->measuring.compare_exchange_strong(expected, true)) return;
    // Another caller may have finished measuring between the first load and the exchange; its
    // total then only needs n added.
    if (store->cache_bytes.load() < 0) {
      total = measure_cache_bytes(store->root);
      store->measurements.fetch_add(1);
      // The total goes in before the flag drops, so the next caller to win the flag finds it
      // measured.
      store->cache_bytes.store(total);
      store->measuring.store(false);
    } else {
      store->measuring.store(false);
      total = store->cache_bytes.fetch_add(n) + n;
    }
  } else {
    total = store->cache_bytes.fetch_add(n) + n;
  }
  if (total <= kCacheHighWater) return;

  std::lock_guard lock(store->trimming_mu);
  if (store->trimming) return;
  store->trimming = true;
  try {
    // The captured pointer keeps the store alive while the detached thread runs.
    std::thread([store] { trim_cache(store); }).detach();
  } catch (const std::system_error&) {
    store->trimming = false;  // a later write tries again
  }
}

void trim_cache(const std::shared_ptr<TileCache>& store) {
  std::vector<TrimEntry> entries;
  std::int64_t total = 0;
  walk_store_tiles(store->root, true, [&](const std::string& path, const struct stat& st) {
    struct timespec t = st.st_mtim;
    // Times before 1970 count as 0, level with released tiles; the stable sort keeps equals in
    // listing order.
    if (t.tv_sec < 0) t = {0, 0};
    entries.push_back({path, static_cast<std::int64_t>(st.st_size), t});
    total += st.st_size;
  });
  std::stable_sort(entries.begin(), entries.end(), [](const TrimEntry& a, const TrimEntry& b) {
    return a.mtime.tv_sec != b.mtime.tv_sec ? a.mtime.tv_sec < b.mtime.tv_sec
                                            : a.mtime.tv_nsec < b.mtime.tv_nsec;
  });
  for (const auto& e : entries) {
    if (total <= kCacheLowWater) break;
    // A file that cannot be unlinked stays in the total, so the loop goes on to the next oldest.
    if (::unlink(e.path.c_str()) == 0) total -= e.size;
  }
  store->cache_bytes.store(total);
  std::lock_guard lock(store->trimming_mu);
  store->trimming = false;
}

}  // namespace bz
