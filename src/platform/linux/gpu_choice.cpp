/*
 * Decides whether to composite on the GPU from three inputs: the user's override, the device
 * folder and the name the GL driver reports. The override settles the matter unless it is auto;
 * then a missing render node does, and only after that is the renderer's name fetched through a
 * callback. The probe behind that callback makes a throwaway EGL context without a window, reads
 * the name and takes everything down again. The functions keep no state between calls.
 */
#include "platform/linux/gpu_choice.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <system_error>

namespace bz {

// Case is ignored but nothing is trimmed: "ON" gives kOn, while "on " gives nullopt.
std::optional<GpuMode> parse_gpu_mode(std::string_view text) {
  std::string t(text);
  // The lambda takes unsigned char because std::tolower is undefined for the negative values a
  // plain char can hold.
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
  if (t.empty() || t == "auto") return GpuMode::kAuto;
  if (t == "on") return GpuMode::kOn;
  if (t == "off") return GpuMode::kOff;
  return std::nullopt;
}

bool render_node_present(const std::filesystem::path& dri) {
  // With an error_code, a folder that cannot be opened gives the end iterator instead of an
  // exception, so the answer is false.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dri, ec)) {
    // rfind from position 0 is a prefix test: "renderD128" matches, "card0" does not.
    if (e.path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

bool software_renderer(std::string_view name) {
  std::string t(name);
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
  // The entries must be lower case to match the lowered name. An empty name contains none of them
  // and so counts as hardware.
  for (const char* soft : {"llvmpipe", "softpipe", "swrast", "swiftshader", "software rasterizer"}) {
    if (t.find(soft) != std::string::npos) return true;
  }
  return false;
}

namespace {

// The few EGL entry points the probe needs, taken from libEGL at run time so
// that the program neither links GL nor fails where it is missing.
using EGLDisplay = void*;
using EGLContext = void*;
using EGLint = int;
using EGLenum = unsigned;
constexpr EGLenum kPlatformSurfacelessMesa = 0x31DD;
constexpr EGLenum kOpenGlEsApi = 0x30A0;
constexpr EGLint kContextClientVersion = 0x3098;
constexpr EGLint kNone = 0x3038;
constexpr unsigned kGlRenderer = 0x1F01;

struct Egl {
  void* lib = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  ~Egl() {
    if (lib) dlclose(lib);
  }
  template <class F>
  F fn(const char* name) const {
    // A missing library gives null like a missing symbol, so the probe can test all its pointers
    // in one place.
    return lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
  }
};

}  // namespace

std::string probe_gl_renderer() {
  Egl egl;
  auto get_platform_display =
      egl.fn<EGLDisplay (*)(EGLenum, void*, const intptr_t*)>("eglGetPlatformDisplay");
  auto initialize = egl.fn<unsigned (*)(EGLDisplay, EGLint*, EGLint*)>("eglInitialize");
  auto bind_api = egl.fn<unsigned (*)(EGLenum)>("eglBindAPI");
  auto create_context =
      egl.fn<EGLContext (*)(EGLDisplay, void*, EGLContext, const EGLint*)>("eglCreateContext");
  auto make_current = egl.fn<unsigned (*)(EGLDisplay, void*, void*, EGLContext)>("eglMakeCurrent");
  auto destroy_context = egl.fn<unsigned (*)(EGLDisplay, EGLContext)>("eglDestroyContext");
  auto terminate = egl.fn<unsigned (*)(EGLDisplay)>("eglTerminate");
  auto get_proc = egl.fn<void* (*)(const char*)>("eglGetProcAddress");
  if (!get_platform_display || !initialize || !bind_api || !create_context || !make_current ||
      !destroy_context || !terminate || !get_proc)
    return {};
  auto get_string = reinterpret_cast<const unsigned char* (*)(unsigned)>(get_proc("glGetString"));
  if (!get_string) return {};

  EGLDisplay dpy = get_platform_display(kPlatformSurfacelessMesa, nullptr, nullptr);
  if (!dpy || !initialize(dpy, nullptr, nullptr)) return {};
  std::string renderer;
  const EGLint attrs[] = {kContextClientVersion, 2, kNone};
  if (bind_api(kOpenGlEsApi)) {
    // No config: surfaceless contexts need none (EGL_KHR_no_config_context).
    if (EGLContext ctx = create_context(dpy, nullptr, nullptr, attrs)) {
      if (make_current(dpy, nullptr, nullptr, ctx)) {
        // The string belongs to GL, so it is copied while the context still exists.
        if (const unsigned char* s = get_string(kGlRenderer)) renderer = reinterpret_cast<const char*>(s);
        // The context is released first, because EGL puts off destroying one that is still
        // current.
        make_current(dpy, nullptr, nullptr, nullptr);
      }
      destroy_context(dpy, ctx);
    }
  }
  terminate(dpy);
  return renderer;
}

bool use_gpu(GpuMode mode, bool render_node, const std::function<std::string()>& gl_renderer) {
  // A forced mode returns before the callback is touched, so it may be empty then, as it may
  // without a render node.
  if (mode != GpuMode::kAuto) return mode == GpuMode::kOn;
  if (!render_node) return false;
  // A renderer that cannot be named is given the benefit of the doubt:
  // WebKit's own default is to composite.
  return !software_renderer(gl_renderer());
}

}  // namespace bz
