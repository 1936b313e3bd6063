// Tile bytes from any server reach the PNG and JPEG decoders: no input may
// crash them, and a decoded image must be as large as it says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tiles/image_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // A small limit keeps each run quick; the header check is the same code.
  auto img = bz::decode_image(bytes, 512);
  if (!img) return 0;
  std::size_t samples = std::size_t(img->width) * img->height * img->channels;
  std::size_t have = img->depth == 16 ? img->px16.size() : img->px8.size();
  if (have != samples) std::abort();
  auto rgb = bz::to_rgb8(*img);
  if (rgb.px8.size() != std::size_t(img->width) * img->height * 3) std::abort();
  return 0;
}
