// A window the native side can answer: evaluate one line of script in its
// page. Callable from any thread; the evaluation itself happens on the main
// thread, and a window that has gone away silently drops it.
#pragma once
#include <memory>
#include <string>

namespace bz {

class ScriptTarget {
 public:
  virtual ~ScriptTarget() = default;
  virtual void eval(std::string script) = 0;
};

using WindowRef = std::shared_ptr<ScriptTarget>;

}  // namespace bz
