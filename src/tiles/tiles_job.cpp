#include "tiles_job.h"

namespace bz {

void start_tiles_job(Runtime&, std::shared_ptr<TileCache>, WindowRef, TilesRequest) {}

}  // namespace bz
