// Lenient readers for channel messages: a missing or mistyped field reads as
// its default (empty text, 0, empty list, nothing) and never throws.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace bz {

using Json = nlohmann::json;

// Parses the message text; anything that is not JSON becomes null.
Json parse_message(std::string_view text);

std::string read_text(const Json& msg, const char* key);
// The text when the field is a string, else `fallback` (an empty string stays empty).
std::string read_text_or(const Json& msg, const char* key, std::string fallback);
// An integer written without fraction or exponent within signed 64 bits, else 0.
std::int64_t read_whole(const Json& msg, const char* key);
// The string items of an array field, in order; other items are skipped.
std::vector<std::string> read_texts(const Json& msg, const char* key);
// Strict padded standard Base64 of a text field; nothing when missing or undecodable.
std::optional<std::string> read_base64(const Json& msg, const char* key);

}  // namespace bz
