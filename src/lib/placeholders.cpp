/*
 * Answers every tile request with a plain-text 404, calling `done` before it returns.
 */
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

}  // namespace bz
