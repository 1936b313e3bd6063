// Stand-ins for services whose real versions are not built yet. Each keeps the
// contract visible to the page: tile URLs answer 404, tiles jobs and saves do
// nothing.
#pragma once
#include <memory>

#include "runtime.h"
#include "services.h"

namespace bz {

class PlaceholderTileService final : public TileService {
 public:
  void start_job(WindowRef, TilesRequest) override {}
  void answer_scheme(std::string path, SchemeDone done) override;
};

class PlaceholderSaveFlow final : public SaveFlow {
 public:
  void start(WindowRef, SaveRequest) override {}
};

}  // namespace bz
