// The tile service the bridge and the qxtile scheme talk to: the tile store
// created at set-up, its HTTP client, and the runtime its tasks run on.
// Creation fails only when the HTTP client cannot be built.
#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "lib/runtime.h"
#include "lib/services.h"
#include "tiles/http_client.h"
#include "tiles/tile_store.h"
#include "tiles/tile_urls.h"

namespace bz {

class NativeTileService final : public TileService {
 public:
  NativeTileService(std::shared_ptr<TileCache> store, Runtime& rt) : store_(std::move(store)), rt_(rt) {}
  void start_job(WindowRef caller, TilesRequest req) override;
  // Starts serve_tile_request on the runtime and returns at once.
  void answer_scheme(std::string path, SchemeDone done) override;
  const std::shared_ptr<TileCache>& store() const { return store_; }

 private:
  std::shared_ptr<TileCache> store_;
  Runtime& rt_;
};

struct TileServiceOrError {
  std::shared_ptr<NativeTileService> service;
  std::string error;  // the HTTP client's error
};

// The store at `root` with a client of `http` settings and the given templates.
TileServiceOrError make_tile_service(Runtime& rt, std::filesystem::path root,
                                     const HttpOptions& http = default_http_options(),
                                     TileUrls urls = default_tile_urls());

}  // namespace bz
