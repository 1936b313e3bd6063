// A ScriptTarget for one web view. Holds a weak reference: answers for a
// window that has closed are dropped. A target bound to a page load also
// drops answers once the view has loaded another page, so a reply to an
// earlier page never reaches a request of the new one (both count ids from 1).
#pragma once
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "lib/script_target.h"

namespace bz {

class WebViewTarget final : public ScriptTarget {
 public:
  // Follows the view's page loads; answers go to whatever page is showing.
  explicit WebViewTarget(WebKitWebView* view);
  ~WebViewTarget() override;
  void eval(std::string script) override;
  // A new reference to the view (release with g_object_unref), or null when
  // the window has gone. For parenting dialogs on the main thread.
  WebKitWebView* view_ref();

  // A target for the page showing now (call on the main thread).
  WindowRef for_current_page() const;

  // Shares `loads` with the following target; `page` is the load to answer.
  WebViewTarget(WebKitWebView* view, std::shared_ptr<std::atomic<std::uint64_t>> loads,
                std::optional<std::uint64_t> page);

 private:
  GWeakRef view_;
  std::shared_ptr<std::atomic<std::uint64_t>> loads_;  // bumped on every committed load
  std::optional<std::uint64_t> page_;
  gulong handler_ = 0;
};

}  // namespace bz
