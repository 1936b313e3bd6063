// The script lines the shell evaluates to answer the page. Each calls one page
// hook behind a test that it exists; every argument is a JSON literal.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/json_read.h"

namespace bz {

// Compact JSON text of a string, safe inside a script (the JSON writer escapes
// quotes, backslashes and control characters; U+2028/2029 are escaped too).
std::string js_string(std::string_view text);

std::string tile_event(std::int64_t req_id, std::string_view type, const Json& payload);
std::string radio_event(std::string_view type, const Json& payload);
std::string file_event(std::int64_t req_id, bool ok, std::string_view message);
std::string file_nothing_to_save(std::int64_t req_id);

}  // namespace bz
