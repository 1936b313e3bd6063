/*
 * Reads the three texts digit by digit, then checks the zoom before it serves as a shift count,
 * and the column and row against the resulting grid.
 */
#include "tiles/tile_numbers.h"

namespace bz {
namespace {

// 1 to 10 characters, each "0" to "9"; ten digits always fit 64 bits.
std::optional<std::uint64_t> tile_number(std::string_view s) {
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

}  // namespace

std::optional<TileAddress> parse_tile_address(std::string_view z, std::string_view x, std::string_view y) {
  auto zn = tile_number(z), xn = tile_number(x), yn = tile_number(y);
  if (!zn || !xn || !yn || *zn > kMaxTileZoom) return std::nullopt;
  // At zoom 3 the side is 8, so x and y run from 0 to 7.
  const std::uint64_t side = std::uint64_t{1} << *zn;
  if (*xn >= side || *yn >= side) return std::nullopt;
  return TileAddress{static_cast<std::uint32_t>(*zn), *xn, *yn};
}

}  // namespace bz
