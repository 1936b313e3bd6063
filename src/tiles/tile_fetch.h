// fetch_tile: the one way the native side obtains a tile. Disk first, then a
// download shared by every concurrent request for the same tile and mode,
// written through to the store; the no-imagery placeholder is answered from
// the parent tile. Failures answer nothing and report nothing.
#pragma once
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "lib/async_util.h"
#include "tiles/tile_store.h"

namespace bz {

// The one-byte save-mode answer "the server had no imagery; the parent was saved".
inline constexpr std::string_view kNoImageryMark = "N";

// Browse mode (save false): tile bytes, possibly made from the parent, or
// nothing. Save mode: empty bytes when already under "_saved", "N" when the
// parent was saved instead, the tile bytes, or nothing.
asio::awaitable<TileAnswer> fetch_tile(std::shared_ptr<TileCache> store, std::string base, std::string z,
                                       std::string x, std::string y, bool save);

// True when the download of this tile answered the no-imagery placeholder.
bool has_no_imagery(TileCache& store, const std::string& key);

}  // namespace bz
