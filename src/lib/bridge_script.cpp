/*
 * Fills a copy of the script template, one placeholder at a time, with values already turned into
 * literals by `js_string`.
 */
#include "lib/bridge_script.h"

#include "lib/reply.h"

namespace bz {

static void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a value containing its own placeholder cannot
  // make this loop forever.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

std::string prepare_bridge_script(std::string_view platform, std::string_view secret_b64,
                                  std::string_view tile_base, std::string_view notice) {
  std::string s(bridge_script_template());
  replace_all(s, "__QX_PLATFORM__", js_string(platform));
  replace_all(s, "__QX_SECRET__", js_string(secret_b64));
  replace_all(s, "__QX_TILE_BASE__", js_string(tile_base));
  replace_all(s, "__QX_NOTICE__", js_string(notice));
  return s;
}

}  // namespace bz
