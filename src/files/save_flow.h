// The Save flow of the `files` channel: ask the Save panel where to put the
// page's bytes, write them there on a thread of the save's own, and answer
// the calling window with one `__fileEvent`. Never throws; every outcome is
// a reply ("Not saved.", "Couldn't save: …" or the path written).
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/services.h"

namespace bz {

struct PanelAnswer {
  bool chosen = false;  // false: the user cancelled
  // The chosen location as a file path; empty when it is not one.
  std::optional<std::filesystem::path> path;
};
using PanelDone = std::function<void(PanelAnswer)>;

// The platform's Save panel. `show` runs on the main thread and returns at
// once; `done` is called exactly once when the user answers.
class SavePanel {
 public:
  virtual ~SavePanel() = default;
  virtual void show(const WindowRef& parent, const std::string& name, bool pdf_filter, PanelDone done) = 0;
};

// Acts on one panel answer (writing the file when a path was chosen) and
// gives the reply script for `req_id`.
std::string finish_save(std::int64_t req_id, const PanelAnswer& answer, std::string_view bytes);

class PanelSaveFlow final : public SaveFlow {
 public:
  explicit PanelSaveFlow(std::shared_ptr<SavePanel> panel);
  // Waits for saves whose answer is being handled (tests; the program never
  // destroys it).
  ~PanelSaveFlow() override;
  void start(WindowRef caller, SaveRequest req) override;

 private:
  struct Inflight {
    std::mutex mu;
    std::condition_variable cv;
    int count = 0;
  };
  std::shared_ptr<SavePanel> panel_;
  std::shared_ptr<Inflight> inflight_ = std::make_shared<Inflight>();
};

}  // namespace bz
