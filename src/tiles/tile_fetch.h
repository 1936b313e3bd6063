// fetch_tile: the one way the native side obtains a tile. Disk first, then a
// download shared by every concurrent request for the same tile and mode,
// written through to the store; the no-imagery placeholder is answered from
// the parent tile. Failures answer nothing and report nothing; a save's
// download is tried again after a passing failure.
#pragma once
#include <array>
#include <chrono>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "lib/async_util.h"
#include "tiles/tile_store.h"

namespace bz {

// A save's download that fails in a way that may pass (no connection, a
// time-out, a 5xx) is tried again after each of these pauses, before the tile
// counts as failed. The tile keeps its place among the job's six downloads.
inline constexpr std::array<std::chrono::milliseconds, 2> kSaveRetryPauses = {
    std::chrono::milliseconds(500), std::chrono::milliseconds(1500)};

// The one-byte save-mode answer "the server had no imagery; the parent was saved".
inline constexpr std::string_view kNoImageryMark = "N";

// Browse mode (save false): tile bytes, possibly made from the parent, or
// nothing. Save mode: empty bytes when already under "_saved", "N" when the
// parent was saved instead, the tile bytes, or nothing: also when the tile
// (or the parent) could not be written, so a save is never claimed that is not
// on disk.
asio::awaitable<TileAnswer> fetch_tile(std::shared_ptr<TileCache> store, std::string base, std::string z,
                                       std::string x, std::string y, bool save);

// True when the download of this tile answered the no-imagery placeholder.
bool has_no_imagery(TileCache& store, const std::string& key);

}  // namespace bz
