// A ScriptTarget for one web view. Holds a weak reference: answers for a
// window that has closed are dropped.
#pragma once
#include <webkit2/webkit2.h>

#include "script_target.h"

namespace bz {

class WebViewTarget final : public ScriptTarget {
 public:
  explicit WebViewTarget(WebKitWebView* view);
  ~WebViewTarget() override;
  void eval(std::string script) override;

 private:
  GWeakRef view_;
};

}  // namespace bz
