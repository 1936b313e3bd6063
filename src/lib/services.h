// The native services the bridge hands page messages to. Each is an interface
// so the core can be tested without a window, a network or a file chooser.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/byte_buffer.h"
#include "lib/radio_command.h"
#include "lib/script_target.h"

namespace bz {

struct TilesRequest {
  std::string op;
  std::int64_t req_id = 0;
  std::string base;
  std::vector<std::string> coords;
};

// One answer of the tile URL scheme.
struct SchemeResponse {
  int status = 404;
  std::string content_type;
  ByteBuffer body;
  std::vector<std::pair<std::string, std::string>> headers;
};
// May be called from any thread; the platform finishes the request on the main thread.
using SchemeDone = std::function<void(SchemeResponse)>;

class TileService {
 public:
  virtual ~TileService() = default;
  // Starts a tiles-channel job and returns at once; answers go to `caller`.
  virtual void start_job(WindowRef caller, TilesRequest req) = 0;
  // Answers one tile URL (its path only); `done` is called exactly once.
  virtual void answer_scheme(std::string path, SchemeDone done) = 0;
};

struct SaveRequest {
  std::int64_t req_id = 0;
  std::string name;         // already cleaned of "/", "\" and ":"
  bool pdf_filter = false;  // offer the "PDF" file-type filter
  std::string bytes;
};

class SaveFlow {
 public:
  virtual ~SaveFlow() = default;
  // Opens the Save panel from the main thread and returns at once.
  virtual void start(WindowRef caller, SaveRequest req) = 0;
};

struct Services {
  std::shared_ptr<TileService> tiles;
  RadioSender radio;
  std::shared_ptr<SaveFlow> files;
};

}  // namespace bz
