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

bool run_on_large_stack(const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t t;
  auto* arg = const_cast<std::function<void()>*>(&fn);
  int rc = pthread_create(
      &t, &attr,
      [](void* p) -> void* {
        (*static_cast<std::function<void()>*>(p))();
        return nullptr;
      },
      arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  pthread_join(t, nullptr);
  return true;
}

}  // namespace bz
