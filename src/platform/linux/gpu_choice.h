// Whether the web view composites on the GPU. Without a GPU, WebKit's GL
// falls back to a software renderer that spends seconds compiling shaders
// before the first frame, so the window stays blank: compositing is turned
// off when there is no render node or the GL renderer is software.
// BRISOLAN_GPU=on|off|auto overrides; any other value counts as auto.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace bz {

enum class GpuMode { kAuto, kOn, kOff };

// The override's value; nothing for a text that is not one of the three
// (the empty text is auto).
std::optional<GpuMode> parse_gpu_mode(std::string_view text);

// True when `dri` holds a render node (renderD<n>).
bool render_node_present(const std::filesystem::path& dri = "/dev/dri");

// True for the renderer names of Mesa's and Google's software rasterisers.
bool software_renderer(std::string_view gl_renderer);

// The GL renderer's name from a surfaceless EGL context on the default
// device; empty when EGL is missing or no context could be made.
std::string probe_gl_renderer();

// On or off. In auto, the renderer is asked only when a render node exists.
bool use_gpu(GpuMode mode, bool render_node, const std::function<std::string()>& gl_renderer);

}  // namespace bz
