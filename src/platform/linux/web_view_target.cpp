#include "platform/linux/web_view_target.h"

#include "platform/linux/main_thread.h"

namespace bz {

static void on_load_changed(WebKitWebView*, WebKitLoadEvent ev, gpointer data) {
  if (ev == WEBKIT_LOAD_COMMITTED) static_cast<std::atomic<std::uint64_t>*>(data)->fetch_add(1);
}

WebViewTarget::WebViewTarget(WebKitWebView* view)
    : WebViewTarget(view, std::make_shared<std::atomic<std::uint64_t>>(0), std::nullopt) {
  handler_ = g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), loads_.get());
}

WebViewTarget::WebViewTarget(WebKitWebView* view, std::shared_ptr<std::atomic<std::uint64_t>> loads,
                             std::optional<std::uint64_t> page)
    : loads_(std::move(loads)), page_(page) {
  g_weak_ref_init(&view_, view);
}

WebViewTarget::~WebViewTarget() {
  if (handler_) {
    if (GObject* obj = static_cast<GObject*>(g_weak_ref_get(&view_))) {
      g_signal_handler_disconnect(obj, handler_);
      g_object_unref(obj);
    }
  }
  g_weak_ref_clear(&view_);
}

WindowRef WebViewTarget::for_current_page() const {
  GObject* obj = static_cast<GObject*>(g_weak_ref_get(const_cast<GWeakRef*>(&view_)));
  if (!obj) return nullptr;
  auto t = std::make_shared<WebViewTarget>(WEBKIT_WEB_VIEW(obj), loads_, loads_->load());
  g_object_unref(obj);
  return t;
}

WebKitWebView* WebViewTarget::view_ref() {
  GObject* obj = static_cast<GObject*>(g_weak_ref_get(&view_));
  return obj ? WEBKIT_WEB_VIEW(obj) : nullptr;
}

void WebViewTarget::eval(std::string script) {
  // The target may be destroyed before the main thread gets to it: keep only
  // a strong reference to the view, taken here.
  GObject* obj = static_cast<GObject*>(g_weak_ref_get(&view_));
  if (!obj) return;
  run_on_main([obj, loads = loads_, page = page_, script = std::move(script)] {
    // Checked on the main thread, where loads are committed, so no reply can
    // slip in between a reload and this test.
    if (!page || loads->load() == *page) {
      // Failures of the evaluation are the page's business and are ignored.
      webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(obj), script.data(),
                                          static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
    }
    g_object_unref(obj);
  });
}

}  // namespace bz
