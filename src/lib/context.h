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

// Runs `fn` on a new thread with an 8 MiB stack and waits for it. False when
// the thread could not be created.
bool run_on_large_stack(const std::function<void()>& fn);

}  // namespace bz
