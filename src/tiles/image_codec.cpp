/*
 * Decodes PNG and JPEG bytes into an Image and encodes an Image back. The decoders choose by
 * leading bytes, check the dimensions, size the pixel buffer and let the library write straight
 * into it. PNG work is split in two: an outer function owns the C++ objects and the libpng
 * structs, and an inner one holds the setjmp point to which errors jump back. JPEG work uses one
 * TurboJPEG handle per thread. to_rgb8 brings other layouts to the one that encode_jpeg accepts.
 */
#include "tiles/image_codec.h"

#include <png.h>
#include <turbojpeg.h>

#include <csetjmp>
#include <cstring>
#include <memory>

namespace bz {

ImageFormat sniff_image(std::string_view b) {
  static constexpr unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (b.size() >= 8 && std::memcmp(b.data(), kPng, 8) == 0) return ImageFormat::kPng;
  if (b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xD8 &&
      static_cast<unsigned char>(b[2]) == 0xFF)
    return ImageFormat::kJpeg;
  return ImageFormat::kOther;
}

namespace {

// libpng reports errors by longjmp; nothing is printed.
void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_quiet(png_structp, png_const_charp) {}

struct PngSource {
  std::string_view bytes;
  size_t pos = 0;
};

void png_read_mem(png_structp png, png_bytep out, png_size_t n) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  // pos never passes the end, so the subtraction cannot wrap. png_error does not return, so the
  // copy below runs only when n bytes are there.
  if (src->bytes.size() - src->pos < n) png_error(png, "short");
  std::memcpy(out, src->bytes.data() + src->pos, n);
  src->pos += n;
}

// No chunk of a real tile, decompressed, comes near this.
constexpr png_alloc_size_t kMaxPngChunk = 4 << 20;

// libpng allocates and clears a chunk's stated length before reading it, so a
// 100-byte tile claiming a 1.4 GB text chunk stalls a thread for seconds. A
// whole file holds every chunk it lists; anything else is refused up front.
bool png_chunks_fit(std::string_view bytes) {
  std::size_t at = 8;  // after the signature
  // A chunk is 4 bytes of length, 4 of type, its data and 4 of checksum, hence the 12. A 13-byte
  // IHDR at 8 moves on to 8 + 12 + 13 = 33.
  while (at + 12 <= bytes.size()) {
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
    std::uint32_t len = b(at) << 24 | b(at + 1) << 16 | b(at + 2) << 8 | b(at + 3);
    // Compared with what remains, not added to the position, so a huge length cannot overflow; the
    // loop condition keeps the right side from wrapping.
    if (len > bytes.size() - at - 12) return false;
    if (bytes.compare(at + 4, 4, "IEND") == 0) return true;
    at += 12 + std::size_t(len);
  }
  // Without an IEND the chunks must end exactly with the data. Input shorter than the signature
  // fails here as well.
  return at == bytes.size();
}

// Lives in the caller's frame, so its row vector is still destroyed normally after a longjmp out
// of libpng.
struct PngRead {
  PngSource src;
  std::uint32_t max_side = 0;
  Image* img = nullptr;
  std::vector<png_bytep> rows;
};

// Only plain data lives across setjmp here; the owner keeps the C++ objects.
bool png_decode_into(png_structp png, png_infop info, PngRead* r) {
  // Returns 0 when first called. An error later in this function jumps back here with 1 and
  // becomes a plain false, by which time the image may be partly filled.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &r->src, png_read_mem);
  png_set_user_limits(png, r->max_side, r->max_side);
  png_set_chunk_malloc_max(png, kMaxPngChunk);
  png_read_info(png, info);
  png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  if (w == 0 || h == 0 || w > r->max_side || h > r->max_side) return false;
  png_set_expand(png);  // palette → RGB(A), low-bit grey → 8 bits, tRNS → alpha
  // PNG stores 16-bit samples high byte first; the swap gives the order of a little-endian host.
  if (png_get_bit_depth(png, info) == 16) png_set_swap(png);
  png_set_interlace_handling(png);
  // Applies the transforms asked for above to info. The channels and depth read next therefore
  // describe the expanded rows: a palette image reports 3 or 4 channels, not 1.
  png_read_update_info(png, info);
  int channels = png_get_channels(png, info);
  int depth = png_get_bit_depth(png, info);
  if (channels < 1 || channels > 4 || (depth != 8 && depth != 16)) return false;
  Image& img = *r->img;
  img.width = w;
  img.height = h;
  img.channels = channels;
  img.depth = depth;
  size_t samples = size_t{w} * h * channels;
  // The row pointers aim into the pixel vector, so they are set only after its resize, which may
  // move the storage.
  r->rows.resize(h);
  if (depth == 16) {
    img.px16.resize(samples);
    for (png_uint_32 y = 0; y < h; ++y)
      r->rows[y] = reinterpret_cast<png_bytep>(img.px16.data() + size_t{y} * w * channels);
  } else {
    img.px8.resize(samples);
    for (png_uint_32 y = 0; y < h; ++y) r->rows[y] = img.px8.data() + size_t{y} * w * channels;
  }
  png_read_image(png, r->rows.data());
  return true;
}

struct PngWrite {
  std::string out;
  std::vector<png_bytep> rows;
};

void png_write_mem(png_structp png, png_bytep data, png_size_t n) {
  static_cast<PngWrite*>(png_get_io_ptr(png))->out.append(reinterpret_cast<char*>(data), n);
}
void png_flush_mem(png_structp) {}

bool png_encode_into(png_structp png, png_infop info, const Image* img, PngWrite* w) {
  if (setjmp(png_jmpbuf(png))) return false;
  // Indexed by channel count, so 3 gives RGB. Entry 0 is a filler; encode_png refuses counts
  // outside 1 to 4 beforehand.
  static constexpr int kTypes[5] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                    PNG_COLOR_TYPE_RGB_ALPHA};
  png_set_write_fn(png, w, png_write_mem, png_flush_mem);
  png_set_IHDR(png, info, img->width, img->height, img->depth, kTypes[img->channels], PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Set after the header is written, since it concerns only the pixel rows.
  if (img->depth == 16) png_set_swap(png);
  png_write_image(png, w->rows.data());
  png_write_end(png, nullptr);
  return true;
}

struct TjDeleter {
  void operator()(void* h) const { tjDestroy(h); }
};
using TjHandle = std::unique_ptr<void, TjDeleter>;

// One codec handle per thread, made on first use.
tjhandle thread_decompressor() {
  // Reused by later calls on this thread and destroyed when the thread ends.
  thread_local TjHandle h(tjInitDecompress());
  return h.get();
}
tjhandle thread_compressor() {
  thread_local TjHandle h(tjInitCompress());
  return h.get();
}

bool decode_png_into(std::string_view bytes, Image& out, std::uint32_t max_side) {
  if (!png_chunks_fit(bytes)) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  PngRead r;
  r.src.bytes = bytes;
  r.max_side = max_side;
  r.img = &out;
  bool ok = info && png_decode_into(png, info, &r);
  // Reached on failure too, because the error jump lands inside png_decode_into and that returns
  // normally.
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  return ok;
}

bool decode_jpeg_into(std::string_view bytes, Image& img, std::uint32_t max_side) {
  tjhandle tj = thread_decompressor();
  if (!tj) return false;
  auto* buf = reinterpret_cast<const unsigned char*>(bytes.data());
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  // Reads only the header, so the size limits are applied before the pixel buffer grows.
  if (tjDecompressHeader3(tj, buf, bytes.size(), &w, &h, &subsamp, &colorspace) != 0) return false;
  if (w <= 0 || h <= 0 || static_cast<std::uint32_t>(w) > max_side ||
      static_cast<std::uint32_t>(h) > max_side)
    return false;
  img.width = static_cast<std::uint32_t>(w);
  img.height = static_cast<std::uint32_t>(h);
  img.channels = 3;
  img.depth = 8;
  img.px8.resize(size_t(w) * h * 3);
  // The 0 after the width is the pitch and means rows packed without padding, matching the w * h *
  // 3 buffer: 196,608 bytes for 256 by 256.
  return tjDecompress2(tj, buf, bytes.size(), img.px8.data(), w, 0, h, TJPF_RGB, 0) == 0;
}

}  // namespace

std::optional<Image> decode_png(std::string_view bytes, std::uint32_t max_side) {
  Image img;
  if (!decode_png_into(bytes, img, max_side)) return std::nullopt;
  return img;
}

std::optional<Image> decode_jpeg(std::string_view bytes, std::uint32_t max_side) {
  Image img;
  if (!decode_jpeg_into(bytes, img, max_side)) return std::nullopt;
  return img;
}

bool decode_image_into(std::string_view bytes, Image& out, std::uint32_t max_side) {
  switch (sniff_image(bytes)) {
    case ImageFormat::kPng:
      return decode_png_into(bytes, out, max_side);
    case ImageFormat::kJpeg:
      return decode_jpeg_into(bytes, out, max_side);
    default:
      return false;
  }
}

std::optional<Image> decode_image(std::string_view bytes, std::uint32_t max_side) {
  Image img;
  if (!decode_image_into(bytes, img, max_side)) return std::nullopt;
  return img;
}

std::optional<std::string> encode_png(const Image& img) {
  if (img.channels < 1 || img.channels > 4 || img.width == 0 || img.height == 0) return std::nullopt;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  PngWrite w;
  // libpng takes non-const row pointers, hence the casts below, but it copies a row before
  // transforming it, so img is not changed.
  w.rows.resize(img.height);
  const size_t row = size_t{img.width} * img.channels;
  for (std::uint32_t y = 0; y < img.height; ++y)
    w.rows[y] = img.depth == 16
                    ? reinterpret_cast<png_bytep>(const_cast<std::uint16_t*>(img.px16.data() + y * row))
                    : const_cast<png_bytep>(img.px8.data() + y * row);
  bool ok = info && png_encode_into(png, info, &img, &w);
  png_destroy_write_struct(&png, info ? &info : nullptr);
  if (!ok) return std::nullopt;
  // The explicit move is needed: out is a member of a local, which a plain return would copy.
  return std::move(w.out);
}

std::optional<std::string> encode_jpeg(const Image& img, int quality) {
  if (img.channels != 3 || img.depth != 8 || img.width == 0 || img.height == 0) return std::nullopt;
  tjhandle tj = thread_compressor();
  if (!tj) return std::nullopt;
  // A null buffer makes TurboJPEG allocate one itself, so it must go back through tjFree, after a
  // failed call as well.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  int rc = tjCompress2(tj, img.px8.data(), static_cast<int>(img.width), 0, static_cast<int>(img.height),
                       TJPF_RGB, &out, &size, TJSAMP_420, quality, 0);
  std::optional<std::string> result;
  if (rc == 0) result.emplace(reinterpret_cast<char*>(out), size);
  tjFree(out);
  return result;
}

Image to_rgb8(const Image& img) {
  if (img.channels == 3 && img.depth == 8) return img;
  Image out;
  out.width = img.width;
  out.height = img.height;
  out.channels = 3;
  const size_t n = size_t{img.width} * img.height;
  out.px8.resize(n * 3);
  auto sample = [&](size_t i) -> std::uint8_t {
    if (img.depth == 8) return img.px8[i];
    // Scales 0..65535 to 0..255, rounding to nearest: 128 gives 0, 129 gives 1 and 65535 gives
    // 255. The largest sum, 16,744,192, fits in 32 bits.
    return static_cast<std::uint8_t>((std::uint32_t{img.px16[i]} * 255 + 32767) / 65535);
  };
  for (size_t p = 0; p < n; ++p) {
    const size_t s = p * img.channels;
    // With one or two channels the grey sample at s is used three times. Alpha, at s + 1 or s + 3,
    // is never read.
    for (int c = 0; c < 3; ++c) out.px8[p * 3 + c] = sample(img.channels >= 3 ? s + c : s);
  }
  return out;
}

}  // namespace bz
