// Recording stand-ins for the services and windows the bridge talks to.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "lib/services.h"

namespace bz::test {

struct RecordingWindow : ScriptTarget {
  std::mutex mu;
  std::vector<std::string> scripts;
  // The append is done under mu, so scripts may arrive from several threads.
  void eval(std::string s) override {
    std::lock_guard l(mu);
    scripts.push_back(std::move(s));
  }
};

struct RecordingTiles : TileService {
  std::vector<TilesRequest> jobs;
  void start_job(WindowRef, TilesRequest r) override { jobs.push_back(std::move(r)); }
  // Answers before returning, on the caller's own thread, with an empty-initialized result, so
  // whoever asked is not left waiting.
  void answer_scheme(std::string, SchemeDone done) override { done({}); }
};

struct RecordingSave : SaveFlow {
  std::vector<SaveRequest> saves;
  void start(WindowRef, SaveRequest r) override { saves.push_back(std::move(r)); }
};

}  // namespace bz::test
