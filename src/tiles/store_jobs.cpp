#include "tiles/store_jobs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <system_error>

#include "tiles/tile_budget.h"
#include "tiles/tile_numbers.h"
#include "tiles/tile_urls.h"

namespace bz {
namespace fs = std::filesystem;

namespace {

struct Zxy {
  std::string z, x, y;
};

// Exactly three pieces that make a tile address.
std::optional<Zxy> split_strict(const std::string& coord) {
  auto a = coord.find('/');
  if (a == std::string::npos) return std::nullopt;
  auto b = coord.find('/', a + 1);
  if (b == std::string::npos || coord.find('/', b + 1) != std::string::npos) return std::nullopt;
  Zxy t{coord.substr(0, a), coord.substr(a + 1, b - a - 1), coord.substr(b + 1)};
  if (!parse_tile_address(t.z, t.x, t.y)) return std::nullopt;
  return t;
}

}  // namespace

std::uint64_t release_tiles(const std::shared_ptr<TileCache>& store, const std::string& base,
                            const std::vector<std::string>& coords) {
  if (!is_known_base(base)) return 0;
  std::uint64_t moved = 0;
  std::int64_t bytes = 0;
  std::set<fs::path> saved_dirs;
  for (const auto& coord : coords) {
    auto t = split_strict(coord);
    if (!t) continue;
    const fs::path saved = tile_path(store->root, base, t->z, t->x, t->y, true);
    saved_dirs.insert(saved.parent_path());
    struct stat st;
    if (::stat(saved.c_str(), &st) != 0) continue;
    const fs::path cached = tile_path(store->root, base, t->z, t->x, t->y, false);
    std::error_code ec;
    fs::create_directories(cached.parent_path(), ec);
    ::unlink(cached.c_str());
    if (::rename(saved.c_str(), cached.c_str()) != 0) continue;
    // Oldest of all: the trim, which goes by modification time, takes it first.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {0, 0}};
    ::utimensat(AT_FDCWD, cached.c_str(), times, 0);
    ++moved;
    bytes += st.st_size;
  }
  // Writes cut short in the area's folders leave temporary files nobody else would take.
  for (const auto& dir : saved_dirs) remove_stale_temporaries(dir);
  if (moved > 0) add_cache_bytes(store, bytes);
  return moved;
}

ClearResult clear_tiles(TileCache& store) {
  ClearResult r;
  // Lookups look everywhere while the tree goes; the scan afterwards finds
  // whatever could not be removed, and saves racing the removal add their
  // folders after their renames.
  store.saved_index.forget();
  std::error_code ec;
  fs::remove_all(store.root, ec);
  if (ec) {
    r.ok = false;
    r.error = ec.message();
  }
  rebuild_saved_index(store);
  std::error_code ec2;
  fs::create_directories(store.root, ec2);  // the next write makes what it needs anyway
  store.cache_bytes.store(r.ok ? 0 : -1);
  return r;
}

StoreInfo tile_cache_info(const TileCache& store) {
  StoreInfo info;
  walk_store_tiles(store.root, false, [&](const std::string&, const struct stat& st) {
    ++info.count;
    info.bytes += static_cast<std::uint64_t>(st.st_size);
  });
  return info;
}

}  // namespace bz
