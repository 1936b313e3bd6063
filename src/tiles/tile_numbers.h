// The one reading of a tile address (z, x and y as text) that every path
// uses: the qxtile answer, its ancestor search, downloads and the jobs.
// Malformed text or a tile outside the grid gives nothing.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace bz {

// Deepest zoom a tile request may name; x and y must be below 2^z.
inline constexpr std::uint32_t kMaxTileZoom = 30;

struct TileAddress {
  std::uint32_t z = 0;
  std::uint64_t x = 0, y = 0;
};

// 1 to 10 decimal digits each (no sign, no space), z at most kMaxTileZoom,
// x and y below 2^z.
std::optional<TileAddress> parse_tile_address(std::string_view z, std::string_view x, std::string_view y);

}  // namespace bz
