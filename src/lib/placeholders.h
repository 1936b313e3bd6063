// Stand-ins for services whose real versions are not built yet. Each keeps the
// contract visible to the page: tile URLs answer 404, tiles jobs and saves do
// nothing, and radio commands are taken off the queue and dropped.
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

// Placeholder radio consumer: holds the receiving end and discards commands.
void start_placeholder_radio_consumer(Runtime& rt, const std::shared_ptr<RadioQueue>& queue);

}  // namespace bz
