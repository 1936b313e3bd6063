// The tiles channel ("cache", "release", "clear", "info"): carries out one
// page message on the runtime and answers the window that sent it through
// __tileEvent. Never throws; an unrecognised operation gets no answer.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "lib/json_read.h"
#include "lib/runtime.h"
#include "lib/services.h"
#include "tiles/cache_job.h"
#include "tiles/tile_store.h"

namespace bz {

// Evaluates one __tileEvent call in `caller`; a missing window is ignored.
void emit_tile_event(const WindowRef& caller, std::int64_t req_id, std::string_view type,
                     const Json& payload);

// Carries out one message; finishes after its last answer.
asio::awaitable<void> handle_tiles_message(std::shared_ptr<TileCache> store, WindowRef caller,
                                           TilesRequest req);

// Starts handle_tiles_message on the runtime and returns at once.
void start_tiles_job(Runtime& rt, std::shared_ptr<TileCache> store, WindowRef caller, TilesRequest req);

}  // namespace bz
