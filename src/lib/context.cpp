/*
 * Builds the application context from the settings and the unpacked index page, and runs functions
 * on threads with a larger stack. The context is set only when every step succeeded; otherwise the
 * error text is.
 */
#include "lib/context.h"

#include <pthread.h>

#include "bz_settings.h"
#include "lib/assets.h"

namespace bz {

ContextResult build_context() {
  ContextResult r;
  AppContext ctx;
  ctx.config = {std::string(settings::kProduct), std::string(settings::kVersion),
                std::string(settings::kIdentifier)};
  const Asset* index = find_asset("/index.html");
  if (!index) {
    r.error = "the embedded page has no /index.html";
    return r;
  }
  auto html = inflate_asset(*index);
  if (!html) {
    r.error = "the embedded /index.html is corrupt";
    return r;
  }
  ctx.index_html = std::move(*html);
  r.context = std::move(ctx);
  return r;
}

bool LargeStackThread::start(std::function<void()> fn) {
  if (running_) return false;
  // The new thread gets only a pointer to this member, so the object must outlive the run; the
  // destructor joins for that reason.
  fn_ = std::move(fn);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t t;
  int rc = pthread_create(
      &t, &attr,
      [](void* p) -> void* {
        (*static_cast<std::function<void()>*>(p))();
        return nullptr;
      },
      &fn_);
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  // The header stores the handle as an unsigned long, so pthread_t must fit into it.
  static_assert(sizeof(pthread_t) <= sizeof(thread_));
  thread_ = t;
  running_ = true;
  return true;
}

void LargeStackThread::join() {
  // Makes a second join, or one without a started thread, do nothing; the destructor relies on
  // this after an explicit join.
  if (!running_) return;
  pthread_join(static_cast<pthread_t>(thread_), nullptr);
  running_ = false;
}

bool run_on_large_stack(const std::function<void()>& fn) {
  LargeStackThread t;
  if (!t.start(fn)) return false;
  t.join();
  return true;
}

}  // namespace bz
