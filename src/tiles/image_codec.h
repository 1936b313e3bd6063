// PNG (libpng) and JPEG (libjpeg-turbo) in and out of memory, keeping the
// decoded pixel layout: 1-4 channels, 8 or 16 bits. Every failure, and any
// image wider or taller than max_side, gives nothing before pixels are allocated.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bz {

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 0;  // 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
  int depth = 8;     // 8: px8 holds the samples; 16: px16 (host order)
  std::vector<std::uint8_t> px8;
  std::vector<std::uint16_t> px16;
  bool has_alpha() const { return channels == 2 || channels == 4; }
};

enum class ImageFormat { kPng, kJpeg, kOther };
ImageFormat sniff_image(std::string_view bytes);

inline constexpr std::uint32_t kMaxImageSide = 4096;

std::optional<Image> decode_png(std::string_view bytes, std::uint32_t max_side = kMaxImageSide);
// JPEG always decodes to 8-bit RGB.
std::optional<Image> decode_jpeg(std::string_view bytes, std::uint32_t max_side = kMaxImageSide);
std::optional<Image> decode_image(std::string_view bytes, std::uint32_t max_side = kMaxImageSide);
// The same into `out`, reusing its buffers; false on failure.
bool decode_image_into(std::string_view bytes, Image& out, std::uint32_t max_side = kMaxImageSide);

// Any layout and depth, with libpng's default settings.
std::optional<std::string> encode_png(const Image& img);
// 8-bit RGB only; baseline, 4:2:0.
std::optional<std::string> encode_jpeg(const Image& img, int quality);

// Any layout to 8-bit RGB (grey is repeated, alpha dropped, 16 bits rounded).
Image to_rgb8(const Image& img);

}  // namespace bz
