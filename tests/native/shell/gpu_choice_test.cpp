// The GPU choice: the override's words, render nodes, software renderer
// names, and when the renderer is asked at all (starting a driver is slow).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/linux/gpu_choice.h"

namespace bz {
namespace {

namespace fs = std::filesystem;

// A word has to match whole, in either case, and empty text means auto. Anything else gives
// nullopt rather than a default, so even " on" with its leading space is told apart from a valid
// choice.
TEST(GpuChoice, OverrideWords) {
  struct Case {
    const char* text;
    std::optional<GpuMode> mode;
  } cases[] = {
      {"", GpuMode::kAuto},  {"auto", GpuMode::kAuto}, {"AUTO", GpuMode::kAuto}, {"on", GpuMode::kOn},
      {"On", GpuMode::kOn},  {"off", GpuMode::kOff},   {"yes", std::nullopt},    {"1", std::nullopt},
      {" on", std::nullopt}, {"offf", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_gpu_mode(c.text), c.mode) << '"' << c.text << '"';
}

TEST(GpuChoice, RenderNodeIsRenderDn) {
  // mkdtemp writes the final name over the X's, so it needs this writable buffer rather than a
  // constant.
  std::string t = (fs::temp_directory_path() / "bz-dri-XXXXXX").string();
  fs::path dri = mkdtemp(t.data());
  EXPECT_FALSE(render_node_present(dri / "missing"));
  EXPECT_FALSE(render_node_present(dri));
  // The temporary stream creates an empty file and closes it at once. An empty regular file is
  // enough here, so the check goes by the entry's name, not by its being a device.
  std::ofstream(dri / "card0");
  EXPECT_FALSE(render_node_present(dri)) << "a display card alone renders nothing for WebKit";
  std::ofstream(dri / "renderD128");
  EXPECT_TRUE(render_node_present(dri));
  fs::remove_all(dri);
}

TEST(GpuChoice, SoftwareRendererNames) {
  for (const char* soft : {"llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Software Rasterizer",
                           "SwiftShader Device (Subzero)", "Mesa swrast"})
    EXPECT_TRUE(software_renderer(soft)) << soft;
  // The second name holds "LLVM" although it is hardware, so that word alone must not mark a
  // software renderer. An empty name counts as hardware too.
  for (const char* hard : {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)",
                           "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)",
                           "NVIDIA GeForce RTX 3060/PCIe/SSE2", "virgl (Intel(R) Iris(R) Xe Graphics)", ""})
    EXPECT_FALSE(software_renderer(hard)) << hard;
}

// A forced on or off wins over the node and the renderer. Auto without a node is a no before the
// renderer is asked; with a node the name decides.
TEST(GpuChoice, OnOffAndAuto) {
  struct Case {
    GpuMode mode;
    bool node;
    const char* renderer;
    bool gpu;
    bool asked;
  } cases[] = {
      {GpuMode::kOn, false, "llvmpipe", true, false},
      {GpuMode::kOff, true, "Mesa Intel(R) UHD Graphics", false, false},
      {GpuMode::kAuto, false, "Mesa Intel(R) UHD Graphics", false, false},
      {GpuMode::kAuto, true, "llvmpipe (LLVM 15.0.6, 256 bits)", false, true},
      {GpuMode::kAuto, true, "Mesa Intel(R) UHD Graphics", true, true},
      {GpuMode::kAuto, true, "", true, true},
  };
  for (const auto& c : cases) {
    bool asked = false;
    // The callback notes that it ran, so a row fails on a needless question even when the answer
    // is right.
    bool gpu = use_gpu(c.mode, c.node, [&] {
      asked = true;
      return std::string(c.renderer);
    });
    EXPECT_EQ(gpu, c.gpu) << static_cast<int>(c.mode) << c.node << c.renderer;
    EXPECT_EQ(asked, c.asked) << static_cast<int>(c.mode) << c.node << c.renderer;
  }
}

}  // namespace
}  // namespace bz
