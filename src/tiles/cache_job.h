// The "cache" job: saves a list of tiles with six downloads in flight. One
// shared queue feeds six workers, so a list of a hundred thousand tiles costs
// six coroutines, not one each. A tile that cannot be saved, for whatever
// reason, counts as failed; the job always ends with one "done".
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "lib/async_util.h"

#include "tiles/tile_store.h"

namespace bz {

// Downloads of one "cache" request in flight at once.
inline constexpr int kDownloadPermits = 6;
// A progress event after every this many finished tiles, and after the last.
inline constexpr std::uint64_t kProgressEvery = 12;

struct CacheCounts {
  std::uint64_t done = 0, failed = 0, no_imagery = 0, total = 0;
};

struct CacheJobEvents {
  // Called in the order the counts were reached (under the job's lock), so
  // `done` only grows from one call to the next.
  std::function<void(const CacheCounts&)> progress;
  // Called once, after the last progress.
  std::function<void(const CacheCounts&)> finished;
};

// Saves one tile given its z, x and y text: nothing = failed, the one byte
// "N" = no imagery (an ancestor was saved instead), anything else = saved.
using TileSaver = std::function<asio::awaitable<TileAnswer>(std::string z, std::string x, std::string y)>;

// fetch_tile in save mode under `base`.
TileSaver fetch_saver(std::shared_ptr<TileCache> store, std::string base);

// Starts the job on `ex` and returns at once; an empty list finishes at once.
// A coordinate that is not three pieces joined by "/" fails without a save.
void start_cache_job(asio::any_io_executor ex, std::vector<std::string> coords, TileSaver save,
                     CacheJobEvents events, int workers = kDownloadPermits);

}  // namespace bz
