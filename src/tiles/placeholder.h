// Recognises the imagery server's no-imagery tile by its length and MD5
// digest; any other length is decided without hashing.
#pragma once
#include <cstddef>
#include <string_view>

#include "bz_settings.h"

namespace bz {

inline constexpr std::size_t kPlaceholderTileLen = settings::kPlaceholderLen;

bool is_placeholder_tile(std::string_view bytes);

}  // namespace bz
