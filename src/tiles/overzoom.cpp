/*
 * Makes a tile for a deeper zoom level by cutting a square out of an ancestor tile and enlarging
 * it to the ancestor's full size. overzoom_tile decodes into per-thread buffers, overzoom_image
 * crops and resizes between them, and encode_answer picks the output format. A failure at any step
 * gives nothing.
 */
#include "tiles/overzoom.h"

#include <algorithm>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb_image_resize.h>

namespace bz {

bool overzoom_image(const Image& src, std::uint32_t levels, std::uint32_t dx, std::uint32_t dy, Image& out) {
  const std::uint64_t w = src.width, h = src.height;
  if (levels >= 32) return false;
  // The side of the crop, halved once per level: 256 >> 2 = 64, so dx = 3 starts at 192. At 9
  // levels it would be 0, which is refused.
  const std::uint64_t sub = w >> levels;
  if (sub == 0) return false;
  // Multiplied in 64 bits so a large dx cannot wrap, then capped at the width so that w - x0 below
  // stays at zero or more.
  const std::uint64_t x0 = std::min<std::uint64_t>(std::uint64_t{dx} * sub, w);
  const std::uint64_t y0 = std::min<std::uint64_t>(std::uint64_t{dy} * sub, h);
  const std::uint64_t cw = std::min(sub, w - x0), ch = std::min(sub, h - y0);
  // A crop past the bottom or right edge is empty: there is nothing to enlarge.
  if (cw == 0 || ch == 0) return false;

  out.width = src.width;
  out.height = src.height;
  out.channels = src.channels;
  out.depth = src.depth;
  const int n = src.channels;
  const size_t row_samples = size_t(w) * n;
  // The crop is read in place. For a 256-wide RGB image, x0 = 192 and y0 = 64 give 64 * 768 + 192
  // * 3 = 49,728 samples.
  const size_t offset = size_t(y0) * row_samples + size_t(x0) * n;
  const void* in = nullptr;
  void* dst = nullptr;
  stbir_datatype type = STBIR_TYPE_UINT8;
  size_t sample_size = 1;
  if (src.depth == 16) {
    out.px16.resize(size_t(w) * h * n);
    in = src.px16.data() + offset;
    dst = out.px16.data();
    type = STBIR_TYPE_UINT16;
    sample_size = 2;
  } else {
    out.px8.resize(size_t(w) * h * n);
    in = src.px8.data() + offset;
    dst = out.px8.data();
  }
  // In bytes, and shared by both sides: the crop steps by whole source rows, and the output has
  // the same width.
  const int stride = static_cast<int>(row_samples * sample_size);
  // Channels are filtered independently (no alpha weighting) in the stored
  // values, with edge pixels repeated.
  int ok = stbir_resize(in, static_cast<int>(cw), static_cast<int>(ch), stride, dst, static_cast<int>(w),
                        static_cast<int>(h), stride, type, n, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                        STBIR_EDGE_CLAMP, STBIR_FILTER_CATMULLROM, STBIR_FILTER_CATMULLROM,
                        STBIR_COLORSPACE_LINEAR, nullptr);
  return ok != 0;
}

namespace {

// Pixel buffers kept per thread between calls, so a tile does not pay for
// fresh pages; oversized ones are let go.
struct Scratch {
  Image src, out;
  void trim() {
    constexpr size_t kKeep = size_t{8} << 20;
    for (Image* img : {&src, &out}) {
      // px16 counts double because its samples take two bytes. An 8-bit RGB image of 2048 by 2048
      // needs 12 MiB, over the 8 MiB limit, and is dropped.
      if (img->px8.capacity() + 2 * img->px16.capacity() > kKeep) *img = Image();
    }
  }
};

std::optional<std::string> encode_answer(const Image& big) {
  // JPEG cannot carry alpha, so such images go out as PNG.
  if (big.has_alpha()) return encode_png(big);
  if (big.channels == 3 && big.depth == 8) return encode_jpeg(big, kOverzoomJpegQuality);
  return encode_jpeg(to_rgb8(big), kOverzoomJpegQuality);
}

}  // namespace

std::optional<std::string> overzoom_tile(std::string_view image, std::uint32_t levels, std::uint32_t dx,
                                         std::uint32_t dy) {
  thread_local Scratch scratch;
  std::optional<std::string> answer;
  if (decode_image_into(image, scratch.src) && overzoom_image(scratch.src, levels, dx, dy, scratch.out))
    answer = encode_answer(scratch.out);
  scratch.trim();
  return answer;
}

}  // namespace bz
