// The tiles channel's file work, run on the blocking pool: handing saved tiles
// back to the browsing cache, emptying the store, and measuring it. Each
// gives its result as a value; nothing throws.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tiles/tile_store.h"

namespace bz {

// Moves each saved tile of `coords` (strict "z/x/y") back into the browsing
// cache with modification time 0, so the next trim removes it first. Tiles
// that are malformed, not saved or cannot be moved are skipped. Gives the
// number moved; their bytes are added to the browsing-cache total. Stale
// temporary files in the area's saved folders go too.
std::uint64_t release_tiles(const std::shared_ptr<TileCache>& store, const std::string& base,
                            const std::vector<std::string>& coords);

struct ClearResult {
  bool ok = true;
  std::string error;  // the system's words for what failed, when !ok
};

// Removes every tile, saved or not, and makes the root again. When something
// could not be removed the browsing-cache total is marked unmeasured (-1),
// since nobody knows what is left.
ClearResult clear_tiles(TileCache& store);

struct StoreInfo {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
};

// Tiles below the root (saved ones included) and their total size; temporary
// files are not tiles, and stale ones are removed on the way.
StoreInfo tile_cache_info(const TileCache& store);

}  // namespace bz
