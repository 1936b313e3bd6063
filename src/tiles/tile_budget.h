// The browsing cache's byte budget: walking the store, the running total
// (measured once per run, then kept by additions) and the trim thread that
// deletes the oldest files. Nothing here reports errors; skipped files are
// simply not counted.
#pragma once
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tiles/tile_store.h"

namespace bz {

// Calls `visit` for every non-directory below `dir` (symbolic links not
// followed), in listing order; with skip_saved, every "_saved" directory is
// left out.
using TileFileVisitor = std::function<void(const std::string& path, const struct stat& st)>;
void walk_tile_files(const std::filesystem::path& dir, bool skip_saved, const TileFileVisitor& visit);

// A write's temporary file ("<y>.<unique>.part", or an older "<y>.part"):
// never a tile, whoever counts.
bool is_temporary_tile_file(std::string_view path);

// A temporary file this much older than now belongs to a writer that is gone
// (killed mid-write); measuring the store or releasing an area removes it.
inline constexpr std::chrono::seconds kStaleTemporaryAge{60};

// walk_tile_files for tiles only: temporary files are passed over, and stale
// ones removed on the way.
void walk_store_tiles(const std::filesystem::path& dir, bool skip_saved, const TileFileVisitor& visit);

// Removes the stale temporary files directly inside `dir` (not below it).
void remove_stale_temporaries(const std::filesystem::path& dir);

// Size of the browsing cache's tiles (everything below the root but "_saved").
std::int64_t measure_cache_bytes(const std::filesystem::path& root);

// Counts freshly written browsing-cache bytes and starts a trim above the high
// water. The first call of a run measures the cache instead; concurrent first
// calls do not measure again (their files are in that walk or the next trim's).
void add_cache_bytes(const std::shared_ptr<TileCache>& store, std::int64_t n);

// Deletes the oldest browsing-cache tiles until at most the low water remains.
void trim_cache(const std::shared_ptr<TileCache>& store);

// True while a trim thread runs.
bool trim_running(TileCache& store);

}  // namespace bz
