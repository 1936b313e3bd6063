/*
 * Carries out the page's requests on the tile store and reports back to the window as events
 * tagged with the request's id. handle_tiles_message picks a coroutine by operation. Release,
 * clear and info each run one blocking job on the work pool, wait for it and send a single closing
 * event. Caching instead hands its coordinates to start_cache_job with callbacks that send
 * progress and the final counts. The blocking jobs turn exceptions into plain results, so the page
 * still gets its answer.
 */
#include "tiles/tiles_job.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "lib/async_util.h"
#include "lib/reply.h"
#include "tiles/store_jobs.h"

namespace bz {

void emit_tile_event(const WindowRef& caller, std::int64_t req_id, std::string_view type,
                     const Json& payload) {
  if (caller) caller->eval(tile_event(req_id, type, payload));
}

namespace {

asio::awaitable<void> cache(std::shared_ptr<TileCache> store, WindowRef caller, TilesRequest req) {
  // An empty list is answered at once, with no job started.
  if (req.coords.empty()) {
    emit_tile_event(caller, req.req_id, "done", Json{{"saved", 0}, {"failed", 0}});
    co_return;
  }
  const std::int64_t id = req.req_id;
  CacheJobEvents events;
  // Both callbacks hold their own copies of the window and the id, so they do not depend on this
  // coroutine's frame.
  events.progress = [caller, id](const CacheCounts& c) {
    emit_tile_event(caller, id, "progress", Json{{"done", c.done}, {"total", c.total}, {"failed", c.failed}});
  };
  events.finished = [caller, id](const CacheCounts& c) {
    // Tiles without imagery are neither saved nor failed: of 100 with 3 failed and 7 without
    // imagery, 90 are reported as saved.
    emit_tile_event(
        caller, id, "done",
        Json{
            {"saved", c.total - c.failed - c.no_imagery}, {"failed", c.failed}, {"noImagery", c.no_imagery}});
  };
  // On the work pool: a save's steps never queue ahead of a tile on screen.
  asio::any_io_executor work = store->work.get_executor();
  // The executor was taken beforehand because `store` is moved away in this call.
  start_cache_job(work, std::move(req.coords), fetch_saver(std::move(store), std::move(req.base)),
                  std::move(events));
}

asio::awaitable<void> release(std::shared_ptr<TileCache> store, WindowRef caller, TilesRequest req) {
  auto work = [store, base = std::move(req.base), coords = std::move(req.coords)] {
    try {
      return release_tiles(store, base, coords);
    } catch (...) {
      // A release that throws is reported as "done" with 0 released, not as an error.
      return std::uint64_t{0};
    }
  };
  auto moved = co_await run_blocking(store->work, std::move(work));
  emit_tile_event(caller, req.req_id, "done", Json{{"released", moved}});
}

asio::awaitable<void> clear(std::shared_ptr<TileCache> store, WindowRef caller, std::int64_t id) {
  auto work = [store] {
    try {
      return clear_tiles(*store);
    } catch (const std::exception& e) {
      // An exception may come after some files are gone, so the old total no longer holds; -1
      // marks it as unmeasured.
      store->cache_bytes.store(-1);
      return ClearResult{false, e.what()};
    }
  };
  ClearResult r = co_await run_blocking(store->work, std::move(work));
  if (r.ok) {
    emit_tile_event(caller, id, "done", Json{{"ok", true}});
  } else {
    // The page keeps its saved areas when the tiles are not really gone.
    emit_tile_event(
        caller, id, "error",
        Json{{"ok", false}, {"message", "some offline tiles could not be removed (" + r.error + ")"}});
  }
}

asio::awaitable<void> info(std::shared_ptr<TileCache> store, WindowRef caller, std::int64_t id) {
  auto work = [store] {
    try {
      return tile_cache_info(*store);
    } catch (...) {
      // On failure the page gets the values of a default StoreInfo.
      return StoreInfo{};
    }
  };
  StoreInfo i = co_await run_blocking(store->work, std::move(work));
  emit_tile_event(caller, id, "done", Json{{"count", i.count}, {"bytes", i.bytes}});
}

}  // namespace

asio::awaitable<void> handle_tiles_message(std::shared_ptr<TileCache> store, WindowRef caller,
                                           TilesRequest req) {
  if (req.op == "cache") {
    co_await cache(std::move(store), std::move(caller), std::move(req));
  } else if (req.op == "release") {
    co_await release(std::move(store), std::move(caller), std::move(req));
  } else if (req.op == "clear") {
    co_await clear(std::move(store), std::move(caller), req.req_id);
  } else if (req.op == "info") {
    co_await info(std::move(store), std::move(caller), req.req_id);
  }
}

void start_tiles_job(Runtime& rt, std::shared_ptr<TileCache> store, WindowRef caller, TilesRequest req) {
  // The coroutine takes its parameters by value, so its frame owns the store pointer, window and
  // request after this function returns. Being detached, it hands no result back; answers travel
  // only as events.
  asio::co_spawn(rt.executor(), handle_tiles_message(std::move(store), std::move(caller), std::move(req)),
                 asio::detached);
}

}  // namespace bz
