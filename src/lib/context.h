// The generated context: configuration and the embedded page, checked once at
// start on a thread with a large stack. A context that cannot be built ends
// the start with status 101.
#pragma once
#include <functional>
#include <optional>
#include <string>

namespace bz {

struct AppConfig {
  std::string product;
  std::string version;
  std::string identifier;
};

struct AppContext {
  AppConfig config;
  std::string index_html;  // inflated once: every load of the page serves it
};

// Builds the context; an error text when an embedded asset is missing or corrupt.
struct ContextResult {
  std::optional<AppContext> context;
  std::string error;
};
ContextResult build_context();

// A thread with an 8 MiB stack, waited for by join() (or when it goes), so
// that the caller can do other work while it runs.
class LargeStackThread {
 public:
  LargeStackThread() = default;
  LargeStackThread(const LargeStackThread&) = delete;
  LargeStackThread& operator=(const LargeStackThread&) = delete;
  ~LargeStackThread() { join(); }
  // Starts `fn`; false when the thread could not be created (`fn` not run).
  bool start(std::function<void()> fn);
  void join();

 private:
  std::function<void()> fn_;
  unsigned long thread_ = 0;
  bool running_ = false;
};

// Runs `fn` on a new thread with an 8 MiB stack and waits for it. False when
// the thread could not be created.
bool run_on_large_stack(const std::function<void()>& fn);

}  // namespace bz
