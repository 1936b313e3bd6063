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
SchemeResponse tile_response(std::string body, bool synthesised);

// The answer when the tile is already on disk, found the way fetch_tile's
// browse mode looks first; nothing otherwise. Blocking: run it on the pool.
std::optional<SchemeResponse> answer_from_disk(TileCache& store, std::string_view path);

asio::awaitable<SchemeResponse> serve_tile_request(std::shared_ptr<TileCache> store, std::string path);

}  // namespace bz
