/*
 * Parses message text and reads single fields out of the result by key. Each reader finds its
 * value through one shared lookup, checks the stored type itself and falls back to a default. A
 * message that is not an object, a failed parse included, therefore needs no separate check by the
 * caller.
 */
#include "lib/json_read.h"

#include "lib/base64.h"

namespace bz {

Json parse_message(std::string_view text) {
  // Keep integers exactly as written: nlohmann parses them into 64-bit
  // integers, so 2^63 arrives unsigned and 2.5 as a float, never rounded.
  return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

// The result points into `msg`, so it holds only while `msg` lives and is not changed.
static const Json* field(const Json& msg, const char* key) {
  if (!msg.is_object()) return nullptr;
  auto it = msg.find(key);
  return it == msg.end() ? nullptr : &*it;
}

std::string read_text(const Json& msg, const char* key) { return read_text_or(msg, key, {}); }

std::string read_text_or(const Json& msg, const char* key, std::string fallback) {
  const Json* v = field(msg, key);
  if (v && v->is_string()) return v->get<std::string>();
  return fallback;
}

std::int64_t read_whole(const Json& msg, const char* key) {
  const Json* v = field(msg, key);
  if (!v) return 0;
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    // Non-negative integers parse as unsigned, so a plain 5 lands here. 2^63 is one above
    // INT64_MAX and reads as 0 instead of turning negative.
    return u <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(u) : 0;
  }
  return 0;
}

std::vector<std::string> read_texts(const Json& msg, const char* key) {
  std::vector<std::string> out;
  const Json* v = field(msg, key);
  if (!v || !v->is_array()) return out;
  for (const auto& item : *v)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

std::optional<std::string> read_base64(const Json& msg, const char* key) {
  const Json* v = field(msg, key);
  if (!v || !v->is_string()) return std::nullopt;
  return base64_decode(v->get_ref<const std::string&>());
}

}  // namespace bz
