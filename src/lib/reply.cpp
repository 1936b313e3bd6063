/*
 * Builds the script lines by joining text. Strings and payloads go through `compact`, which turns
 * them into literals that cannot break out of the call; numbers and booleans are written directly.
 */
#include "lib/reply.h"

namespace bz {

static std::string compact(const Json& v) {
  // Replace invalid UTF-8 rather than throw: a reply must always go out.
  std::string out = v.dump(-1, ' ', false, Json::error_handler_t::replace);
  // JSON allows raw U+2028/U+2029, older script parsers do not.
  for (std::string_view ls : {"\xE2\x80\xA8", "\xE2\x80\xA9"}) {
    // Each match is three bytes, replaced by six ASCII characters that cannot match again, so
    // resuming at the same position ends. The third byte, A8 or A9, tells the two separators
    // apart.
    for (size_t at = out.find(ls); at != std::string::npos; at = out.find(ls, at)) {
      out.replace(at, ls.size(), ls[2] == '\xA8' ? "\\u2028" : "\\u2029");
    }
  }
  return out;
}

std::string js_string(std::string_view text) { return compact(Json(std::string(text))); }

std::string tile_event(std::int64_t req_id, std::string_view type, const Json& payload) {
  return "window.__tileEvent && window.__tileEvent(" + std::to_string(req_id) + "," + js_string(type) + "," +
         compact(payload) + ")";
}

std::string radio_event(std::string_view type, const Json& payload) {
  return "window.__radioEvent && window.__radioEvent(" + js_string(type) + "," + compact(payload) + ")";
}

std::string file_event(std::int64_t req_id, bool ok, std::string_view message) {
  return "window.__fileEvent&&window.__fileEvent(" + std::to_string(req_id) + "," + (ok ? "true" : "false") +
         "," + js_string(message) + ")";
}

// The message is fixed text with nothing to escape, so it skips `js_string`.
std::string file_nothing_to_save(std::int64_t req_id) {
  return "window.__fileEvent&&window.__fileEvent(" + std::to_string(req_id) + ",false,'Nothing to save.')";
}

}  // namespace bz
