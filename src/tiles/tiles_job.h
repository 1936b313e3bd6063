// The tiles channel ("cache", "release", "clear", "info"): the entry point the
// tile service hands every tiles-channel message to. Not built yet: messages
// are accepted and get no reply.
#pragma once
#include <memory>

#include "runtime.h"
#include "services.h"
#include "tile_store.h"

namespace bz {

void start_tiles_job(Runtime& rt, std::shared_ptr<TileCache> store, WindowRef caller,
                     TilesRequest req);

}  // namespace bz
