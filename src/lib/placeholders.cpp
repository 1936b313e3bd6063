#include "placeholders.h"

#include <asio/post.hpp>

namespace bz {

void PlaceholderTileService::answer_scheme(std::string, SchemeDone done) {
  SchemeResponse r;
  r.status = 404;
  r.content_type = "text/plain";
  r.headers = {{"Access-Control-Allow-Origin", "*"}};
  done(std::move(r));
}

void start_placeholder_radio_consumer(Runtime& rt, const std::shared_ptr<RadioQueue>& queue) {
  std::weak_ptr<RadioQueue> weak = queue;
  auto ex = rt.executor();
  queue->on_ready([weak, ex] {
    asio::post(ex, [weak] {
      if (auto q = weak.lock())
        while (q->try_receive()) {
        }
    });
  });
}

}  // namespace bz
