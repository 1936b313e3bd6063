// The answer to one qxtile URL: the tile in browse mode, else the enlarged
// part of an ancestor on disk up to eight levels up, else 404. Every answer
// allows any origin; nothing is logged.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "lib/services.h"
#include "tiles/tile_store.h"

namespace bz {

SchemeResponse not_found_response();
// 200 with the tile; Content-Type from the first bytes; "no-store" when made
// from a parent or ancestor.
SchemeResponse tile_response(ByteBuffer body, bool synthesised);

// What can be said of a tile URL without the network: 404 for an address no
// tile has, the tile when it is on disk, or nothing (go on to fetch it). With
// `nowait` only what the kernel's caches hold is used (fit for a thread that
// must not block), and `would_block` says when that was not enough.
struct QuickAnswer {
  std::optional<SchemeResponse> response;
  bool would_block = false;
};
QuickAnswer quick_answer(TileCache& store, std::string_view path, bool nowait);

asio::awaitable<SchemeResponse> serve_tile_request(std::shared_ptr<TileCache> store, std::string path);

}  // namespace bz
