#include "web_view_target.h"

#include "main_thread.h"

namespace bz {

WebViewTarget::WebViewTarget(WebKitWebView* view) { g_weak_ref_init(&view_, view); }

WebViewTarget::~WebViewTarget() { g_weak_ref_clear(&view_); }

void WebViewTarget::eval(std::string script) {
  // The target may be destroyed before the main thread gets to it: keep only
  // a strong reference to the view, taken on the main thread.
  GObject* obj = static_cast<GObject*>(g_weak_ref_get(&view_));
  if (!obj) return;
  run_on_main([obj, script = std::move(script)] {
    auto* view = WEBKIT_WEB_VIEW(obj);
    // Failures of the evaluation are the page's business and are ignored.
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    g_object_unref(obj);
  });
}

}  // namespace bz
