#include "tiles/tile_numbers.h"

#include <charconv>

namespace bz {

bool is_tile_number(std::string_view s) {
  if (s.empty() || s.size() > 10) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

template <class T>
static std::optional<T> parse_plus(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::uint32_t> parse_u32(std::string_view s) { return parse_plus<std::uint32_t>(s); }
std::optional<std::uint64_t> parse_u64(std::string_view s) { return parse_plus<std::uint64_t>(s); }

bool is_valid_tile_xyz(std::string_view z, std::string_view x, std::string_view y) {
  if (!is_tile_number(z) || !is_tile_number(x) || !is_tile_number(y)) return false;
  auto zn = parse_u64(z), xn = parse_u64(x), yn = parse_u64(y);
  if (!zn || !xn || !yn || *zn > kMaxTileZoom) return false;
  const std::uint64_t side = std::uint64_t{1} << *zn;
  return *xn < side && *yn < side;
}

}  // namespace bz
