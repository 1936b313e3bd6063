// Over-zoom synthesis: formats in and out, crop geometry, refusals, and pixels
// against a plain Catmull-Rom resampler written here (stb_image decodes).
#include <cmath>

#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#include <stb_image.h>

#include "test_support.h"
#include "tiles/overzoom.h"

namespace bz::test {
namespace {

// Samples are doubles so that 8-bit and 16-bit images go through the same resampling and
// comparison. A failed decode leaves every field empty.
struct Decoded {
  int w = 0, h = 0, comp = 0;
  std::vector<double> px;  // w*h*comp samples
};

Decoded stb_decode(const std::string& bytes, bool sixteen = false) {
  Decoded d;
  auto* buf = reinterpret_cast<const stbi_uc*>(bytes.data());
  int len = static_cast<int>(bytes.size());
  if (sixteen) {
    // The final 0 asks for the file's own channel count, which lets tests check comp; any other
    // value would convert the pixels.
    stbi_us* p = stbi_load_16_from_memory(buf, len, &d.w, &d.h, &d.comp, 0);
    if (!p) return {};
    // Widening the first factor makes the whole product size_t, so a large image cannot overflow
    // int.
    d.px.assign(p, p + size_t(d.w) * d.h * d.comp);
    stbi_image_free(p);
  } else {
    stbi_uc* p = stbi_load_from_memory(buf, len, &d.w, &d.h, &d.comp, 0);
    if (!p) return {};
    d.px.assign(p, p + size_t(d.w) * d.h * d.comp);
    stbi_image_free(p);
  }
  return d;
}

// The weight is 1 at distance 0 and falls to 0 at 1 and 2, so source samples are kept exactly.
// Halfway between two samples the near pair weighs 0.5625 each and the far pair -0.0625 each,
// which adds up to 1.
double catmull_rom(double t) {
  t = std::fabs(t);
  if (t < 1) return (9 * t * t * t - 15 * t * t + 6) / 6;
  if (t < 2) return (-3 * t * t * t + 15 * t * t - 24 * t + 12) / 6;
  return 0;
}

// Resizes an n-sample line of `len` source values to `out` values, centres
// aligned, edge values repeated, weights normalised.
std::vector<double> resample_line(const std::vector<double>& src, int out) {
  const int len = static_cast<int>(src.size());
  std::vector<double> dst(out);
  for (int i = 0; i < out; ++i) {
    // Finds the output sample's centre in source coordinates. Enlarging 128 to 256, output 0 lies
    // at 0.5 * 128 / 256 - 0.5 = -0.25, just outside the line, which is why the index is clamped
    // below.
    double c = (i + 0.5) * len / out - 0.5;
    double sum = 0, wsum = 0;
    // The window is a little wider than the kernel's reach of 2; the extra positions have weight 0
    // and are skipped.
    for (int j = static_cast<int>(std::floor(c)) - 2; j <= static_cast<int>(std::floor(c)) + 3; ++j) {
      double w = catmull_rom(c - j);
      if (w == 0) continue;
      sum += w * src[std::clamp(j, 0, len - 1)];
      wsum += w;
    }
    dst[i] = sum / wsum;
  }
  return dst;
}

// Crop (x0, y0, cw, ch) of `src` resized to w × h, per channel.
Decoded reference(const Decoded& src, int x0, int y0, int cw, int ch, int w, int h, double max) {
  Decoded out{w, h, src.comp, std::vector<double>(size_t(w) * h * src.comp)};
  for (int c = 0; c < src.comp; ++c) {
    // Rows are resized first, then columns, with unrounded values in between. Rounding and
    // clamping come once at the end, because the negative weights can push a value past 0 or max.
    std::vector<std::vector<double>> rows(ch);
    for (int y = 0; y < ch; ++y) {
      std::vector<double> line(cw);
      for (int x = 0; x < cw; ++x) line[x] = src.px[((size_t(y0 + y) * src.w) + x0 + x) * src.comp + c];
      rows[y] = resample_line(line, w);
    }
    for (int x = 0; x < w; ++x) {
      std::vector<double> col(ch);
      for (int y = 0; y < ch; ++y) col[y] = rows[y][x];
      auto r = resample_line(col, h);
      for (int y = 0; y < h; ++y)
        out.px[(size_t(y) * w + x) * src.comp + c] = std::clamp(std::round(r[y]), 0.0, max);
    }
  }
  return out;
}

struct Diff {
  double max = 0, mean = 0;
};
Diff compare(const Decoded& a, const Decoded& b) {
  Diff d;
  EXPECT_EQ(a.w, b.w);
  EXPECT_EQ(a.h, b.h);
  EXPECT_EQ(a.comp, b.comp);
  // Differing or empty images return a huge difference, so each caller's bound fails and the loop
  // neither reads past the end nor divides by zero.
  if (a.px.size() != b.px.size() || a.px.empty()) return {1e9, 1e9};
  for (size_t i = 0; i < a.px.size(); ++i) {
    double e = std::fabs(a.px[i] - b.px[i]);
    d.max = std::max(d.max, e);
    d.mean += e;
  }
  d.mean /= static_cast<double>(a.px.size());
  return d;
}

// In a PNG the 8-byte signature, the chunk's length and type, and the width and height take 24
// bytes, so the depth is byte 24 and the colour type byte 25.
int png_depth(const std::string& b) { return static_cast<unsigned char>(b[24]); }
int png_color_type(const std::string& b) { return static_cast<unsigned char>(b[25]); }

// Alpha decides the format: with it the answer is a PNG of the same layout and depth, without it a
// JPEG, even for 16-bit input.
TEST(Overzoom, OutputFormatFollowsTheAncestorsLayout) {
  struct Case {
    const char* name;
    std::string in;
    ImageFormat want;
    int color_type, depth;  // PNG answers only
  };
  const std::vector<Case> cases = {
      {"RGBA PNG", png_tile(64, 64, 4), ImageFormat::kPng, 6, 8},
      {"grey+alpha PNG", png_tile(64, 64, 2), ImageFormat::kPng, 4, 8},
      {"RGBA 16-bit PNG", png_tile(64, 64, 4, 16), ImageFormat::kPng, 6, 16},
      {"grey+alpha 16-bit PNG", png_tile(64, 64, 2, 16), ImageFormat::kPng, 4, 16},
      {"RGB PNG", png_tile(64, 64, 3), ImageFormat::kJpeg, 0, 0},
      {"grey PNG", png_tile(64, 64, 1), ImageFormat::kJpeg, 0, 0},
      {"RGB 16-bit PNG", png_tile(64, 64, 3, 16), ImageFormat::kJpeg, 0, 0},
      {"JPEG", jpeg_tile(64, 64), ImageFormat::kJpeg, 0, 0},
  };
  for (const auto& c : cases) {
    auto out = overzoom_tile(c.in, 2, 1, 3);
    ASSERT_TRUE(out) << c.name;
    EXPECT_EQ(sniff_image(*out), c.want) << c.name;
    if (c.want == ImageFormat::kPng) {
      EXPECT_EQ(png_color_type(*out), c.color_type) << c.name;
      EXPECT_EQ(png_depth(*out), c.depth) << c.name;
    } else {
      auto d = stb_decode(*out);
      // A grey source also comes back with three channels.
      EXPECT_EQ(d.comp, 3) << c.name;
      EXPECT_EQ(d.w, 64) << c.name;
    }
  }
}

TEST(Overzoom, AnythingButAWholePngOrJpegGivesNothing) {
  std::string png = png_tile(64, 64, 4);
  std::string jpg = jpeg_tile(64, 64);
  std::string random(3000, 0);
  // A fixed formula makes the same junk on each run, so a failure can be repeated.
  for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"GIF", std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13) + std::string(40, '\0')},
      {"WebP", std::string("RIFF\x24\x00\x00\x00WEBPVP8 ", 16) + std::string(40, '\0')},
      {"random", random},
      {"empty", ""},
      {"PNG cut in half", png.substr(0, png.size() / 2)},
      {"PNG signature and junk", png.substr(0, 8) + random},
      {"JPEG header only", jpg.substr(0, 20)},
  };
  for (const auto& [name, bytes] : cases) EXPECT_FALSE(overzoom_tile(bytes, 1, 0, 0)) << name;
}

TEST(Overzoom, CropGeometry) {
  // Levels 8 on 256 px: one source pixel fills the tile.
  Image src = pattern_image(256, 256, 4, 8, 3);
  // 256 >> 8 is 1, so the crop is the single pixel at column 17, row 200, and each output pixel
  // must equal it exactly.
  auto uniform = overzoom_tile(*encode_png(src), 8, 17, 200);
  ASSERT_TRUE(uniform);
  auto u = stb_decode(*uniform);
  ASSERT_EQ(u.w, 256);
  for (int c = 0; c < 4; ++c)
    for (size_t p = 0; p < size_t(256) * 256; ++p)
      ASSERT_EQ(u.px[p * 4 + c], src.px8[(size_t(200) * 256 + 17) * 4 + c]);

  // The width alone decides the square; nothing when it is narrower than 2^levels.
  EXPECT_FALSE(overzoom_tile(*encode_png(src), 9, 0, 0));
  // 256 >> 9 is 0 although the height of 4096 would allow a square of 8.
  EXPECT_FALSE(overzoom_tile(png_tile(256, 4096, 4), 9, 0, 0));

  // 512 × 256, one level: the top-left 256 square stretched to 512 × 256 ...
  std::string wide = png_tile(512, 256, 4, 8, 5);
  auto top = overzoom_tile(wide, 1, 0, 0);
  ASSERT_TRUE(top);
  auto want = reference(stb_decode(wide), 0, 0, 256, 256, 512, 256, 255);
  EXPECT_LE(compare(stb_decode(*top), want).max, 1.0);
  // ... and the lower half lies below the image: an empty crop gives nothing.
  EXPECT_FALSE(overzoom_tile(wide, 1, 0, 1));
  // One level has only the offsets 0 and 1, so an offset of 7 starts far outside the image in both
  // directions.
  EXPECT_FALSE(overzoom_tile(wide, 1, 7, 7));
}

TEST(Overzoom, ImagesLargerThan4096AreRefused) {
  // Each side may be 4096 at most, and that value still passes. The crop square of 2048 is cut to
  // the 4 rows the image has instead of being refused.
  EXPECT_TRUE(overzoom_tile(png_tile(4096, 4, 4), 1, 1, 0));
  EXPECT_FALSE(overzoom_tile(png_tile(4097, 4, 4), 1, 1, 0));
  EXPECT_FALSE(overzoom_tile(png_tile(4, 4097, 4), 1, 0, 0));
  EXPECT_FALSE(overzoom_tile(jpeg_tile(4104, 8), 1, 0, 0));
}

// Pixels agree with the reference within 1 step (8 bits), 2 steps (16 bits)
// for lossless output; JPEG output is compared on the mean.
TEST(Overzoom, PixelsMatchAReferenceCatmullRom) {
  struct Case {
    std::uint32_t size, levels, dx, dy;
  };
  const std::vector<Case> cases = {
      {256, 1, 1, 0}, {64, 2, 3, 1}, {64, 3, 5, 6}, {96, 1, 1, 1}, {300, 1, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " px, levels " << c.levels << " (" << c.dx << "," << c.dy
                                    << ")");
    // Side of the crop square in source pixels. For 64 px and 3 levels it is 8, so offset (5, 6)
    // starts at (40, 48), and those 8 pixels are stretched back to 64.
    const int sub = static_cast<int>(c.size >> c.levels);
    const int x0 = c.dx * sub, y0 = c.dy * sub, n = static_cast<int>(c.size);

    std::string rgba = png_tile(c.size, c.size, 4, 8, c.levels);
    auto out8 = overzoom_tile(rgba, c.levels, c.dx, c.dy);
    ASSERT_TRUE(out8);
    EXPECT_LE(compare(stb_decode(*out8), reference(stb_decode(rgba), x0, y0, sub, sub, n, n, 255)).max, 1.0);

    std::string rgba16 = png_tile(c.size, c.size, 4, 16, c.levels);
    auto out16 = overzoom_tile(rgba16, c.levels, c.dx, c.dy);
    ASSERT_TRUE(out16);
    EXPECT_LE(
        compare(stb_decode(*out16, true), reference(stb_decode(rgba16, true), x0, y0, sub, sub, n, n, 65535))
            .max,
        2.0);

    std::string jpg = jpeg_tile(c.size, c.size, c.levels);
    auto outj = overzoom_tile(jpg, c.levels, c.dx, c.dy);
    ASSERT_TRUE(outj);
    auto d = compare(stb_decode(*outj), reference(stb_decode(jpg), x0, y0, sub, sub, n, n, 255));
    // Compression can move single pixels a long way, so a bound on the largest difference would be
    // unreliable here.
    EXPECT_LT(d.mean, 3.0);
  }
}

TEST(Overzoom, JpegAnswersUseQuality85Tables) {
  auto out = overzoom_tile(jpeg_tile(64, 64), 1, 0, 0);
  ASSERT_TRUE(out);
  // First DQT (luminance), entries in zig-zag order: (entry * 30 + 50) / 100.
  size_t dqt = out->find("\xFF\xDB");
  ASSERT_NE(dqt, std::string::npos);
  const int standard[8] = {16, 11, 12, 14, 12, 10, 16, 14};
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(static_cast<unsigned char>((*out)[dqt + 5 + i]), std::max(1, (standard[i] * 30 + 50) / 100))
        << i;
}

}  // namespace
}  // namespace bz::test
