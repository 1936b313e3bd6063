// Tile coordinate text: the strict form tile requests must have, and the
// lenient reading of the ancestor search. Malformed text gives nothing.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace bz {

// Deepest zoom a tile request may name; x and y must be below 2^z.
inline constexpr std::uint32_t kMaxTileZoom = 30;

// 1 to 10 characters, each "0" to "9".
bool is_tile_number(std::string_view s);

// Strict numbers and a real tile of the XYZ grid: z <= 30, x and y < 2^z.
bool is_valid_tile_xyz(std::string_view z, std::string_view x, std::string_view y);

// One optional leading "+", then one or more digits, without overflow.
std::optional<std::uint32_t> parse_u32(std::string_view s);
std::optional<std::uint64_t> parse_u64(std::string_view s);

}  // namespace bz
