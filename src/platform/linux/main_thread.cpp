#include "platform/linux/main_thread.h"

#include <glib.h>

#include <memory>

namespace bz {

void run_on_main(std::function<void()> fn) {
  // Ownership passes to the GLib source, which frees it after the call.
  auto* box = std::make_unique<std::function<void()>>(std::move(fn)).release();
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      box, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace bz
