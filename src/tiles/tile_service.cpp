#include "tiles/tile_service.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

#include "tiles/tile_scheme.h"
#include "tiles/tiles_job.h"

namespace bz {

void NativeTileService::start_job(WindowRef caller, TilesRequest req) {
  start_tiles_job(rt_, store_, std::move(caller), std::move(req));
}

namespace {

// Exactly one answer per request, also if something below throws.
asio::awaitable<void> serve_and_finish(std::shared_ptr<TileCache> store, std::string path, SchemeDone done) {
  SchemeResponse r;
  try {
    r = co_await serve_tile_request(std::move(store), std::move(path));
  } catch (...) {
    r = not_found_response();
  }
  done(std::move(r));
}

}  // namespace

void NativeTileService::answer_scheme(std::string path, SchemeDone done) {
  // A tile in the page cache is answered here and now, without a hop to any
  // thread; one that needs the disk takes one hop to the read pool; only a
  // tile that is not on disk goes the full way.
  QuickAnswer now;
  try {
    now = quick_answer(*store_, path, true);
  } catch (...) {
    now = {std::nullopt, true};
  }
  if (now.response) {
    done(std::move(*now.response));
    return;
  }
  if (!now.would_block) {
    asio::co_spawn(rt_.executor(), serve_and_finish(store_, std::move(path), std::move(done)),
                   asio::detached);
    return;
  }
  asio::post(rt_.reads(), [store = store_, path = std::move(path), done = std::move(done),
                           ex = rt_.executor()]() mutable {
    QuickAnswer hit;
    try {
      hit = quick_answer(*store, path, false);
    } catch (...) {
      hit = {};
    }
    if (hit.response) {
      done(std::move(*hit.response));
      return;
    }
    asio::co_spawn(ex, serve_and_finish(std::move(store), std::move(path), std::move(done)), asio::detached);
  });
}

TileServiceOrError make_tile_service(Runtime& rt, std::filesystem::path root, const HttpOptions& http,
                                     TileUrls urls) {
  auto client = make_http_client(http);
  if (!client.client) return {nullptr, client.error};
  auto store = std::make_shared<TileCache>(std::move(root), std::move(client.client), std::move(urls),
                                           rt.reads(), rt.work());
  // Off the start-up path: until the list is made, lookups look everywhere.
  asio::post(rt.work(), [store] { rebuild_saved_index(*store); });
  return {std::make_shared<NativeTileService>(std::move(store), rt), {}};
}

}  // namespace bz
