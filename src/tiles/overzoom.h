// Over-zoom synthesis: the part of an ancestor tile that covers a descendant,
// enlarged to the ancestor's own size with a Catmull-Rom filter. Pure; any
// failure (unknown format, broken or oversized image, empty crop) gives nothing.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tiles/image_codec.h"

namespace bz {

inline constexpr std::uint32_t kMaxOverzoomLevels = 8;
inline constexpr int kOverzoomJpegQuality = 85;

// levels: zoom levels between ancestor and tile; dx, dy: the tile's column and
// row within the ancestor's 2^levels grid. Alpha images give PNG in the same
// layout and depth, others an RGB JPEG of quality 85.
std::optional<std::string> overzoom_tile(std::string_view image, std::uint32_t levels, std::uint32_t dx,
                                         std::uint32_t dy);

// The crop-and-resize step alone, on a decoded image, into `out` (its
// buffers are reused); false when the crop is empty or the resize fails.
bool overzoom_image(const Image& src, std::uint32_t levels, std::uint32_t dx, std::uint32_t dy, Image& out);

}  // namespace bz
