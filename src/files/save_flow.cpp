#include "files/save_flow.h"

#include <sys/stat.h>

#include <system_error>
#include <thread>

#include "lib/file_util.h"
#include "lib/reply.h"

namespace bz {

std::string finish_save(std::int64_t req_id, const PanelAnswer& answer, std::string_view bytes) {
  if (!answer.chosen || !answer.path) return file_event(req_id, false, "Not saved.");
  // The mode the file ends with, known up front so that the temporary file
  // can stay the owner's alone while the card is written: a replaced file
  // keeps its own, a new one gets 0666 less the umask.
  struct stat st {};
  const mode_t mode = ::stat(answer.path->c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_mode & 07777
                                                                                    : 0666 & ~current_umask();
  if (auto err = replace_file(*answer.path, bytes, ReplaceOptions{.mode = mode}))
    return file_event(req_id, false, "Couldn't save: " + *err);
  return file_event(req_id, true, answer.path->string());
}

PanelSaveFlow::PanelSaveFlow(std::shared_ptr<SavePanel> panel) : panel_(std::move(panel)) {}

PanelSaveFlow::~PanelSaveFlow() {
  std::unique_lock l(inflight_->mu);
  inflight_->cv.wait(l, [&] { return inflight_->count == 0; });
}

void PanelSaveFlow::start(WindowRef caller, SaveRequest req) {
  auto held = std::make_shared<const SaveRequest>(std::move(req));
  auto inflight = inflight_;
  {
    std::lock_guard l(inflight->mu);
    ++inflight->count;
  }
  PanelDone done = [caller, held, inflight](PanelAnswer answer) {
    auto work = [caller, held, inflight, answer = std::move(answer)] {
      std::string reply = finish_save(held->req_id, answer, held->bytes);
      if (caller) caller->eval(std::move(reply));
      std::lock_guard l(inflight->mu);
      if (--inflight->count == 0) inflight->cv.notify_all();
    };
    // The write may be slow (network folders, large files): never on the
    // main thread, unless no thread can be had at all.
    try {
      std::thread(work).detach();
    } catch (const std::system_error&) {
      work();
    }
  };
  panel_->show(caller, held->name, held->pdf_filter, std::move(done));
}

}  // namespace bz
