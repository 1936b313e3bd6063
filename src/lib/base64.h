// Standard Base64 (RFC 4648 alphabet, "=" padding). Decoding is strict: the
// length must be a multiple of four and nothing but the alphabet and final
// padding may appear; anything else yields nothing.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace bz {

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace bz
