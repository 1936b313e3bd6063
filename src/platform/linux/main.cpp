// Process entry and start-up: reopen closed standard streams, ignore SIGPIPE,
// build the generated context on a large stack, then set up the shared state
// and the main window and run the GTK main loop.
#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>

#include "bz_settings.h"
#include "lib/bridge_script.h"
#include "lib/context.h"
#include "lib/file_util.h"
#include "lib/platform.h"
#include "lib/runtime.h"
#include "lib/secret.h"
#include "platform/linux/gpu_choice.h"
#include "platform/linux/gtk_save_panel.h"
#include "platform/linux/heap_policy.h"
#include "platform/linux/radio/bluez_central.h"
#include "platform/linux/radio/serial_ports_linux.h"
#include "platform/linux/shell.h"
#include "platform/linux/start_trace.h"
#include "radio/radio_manager.h"
#include "tiles/http_client.h"
#include "tiles/tile_service.h"

namespace bz {
namespace {

[[noreturn]] void fatal(const char* what, const std::string& cause = {}) {
  std::fprintf(stderr, "%s%s%s\n", what, cause.empty() ? "" : ": ", cause.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

// A process started with a closed descriptor would otherwise hand 0, 1 or 2 to
// the first file it opens, and a stray write could land in that file.
void reopen_closed_std_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int n = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (n >= 0 && n != fd) {
      dup2(n, fd);
      close(n);
    }
  }
}

// The folder of serial radio links; a test build names one under its runtime folder.
std::filesystem::path serial_by_id_dir() {
  std::string dir(settings::kSerialByIdDir);
  const std::string var = "$XDG_RUNTIME_DIR";
  if (dir.rfind(var, 0) == 0) {
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    dir = std::string(run && *run == '/' ? run : "/nonexistent") + dir.substr(var.size());
  }
  return dir;
}

// Everything set-up creates lives as long as the process.
struct App {
  std::unique_ptr<Runtime> runtime;
  ShellPtr shell;
  std::shared_ptr<Services> services;
};

// Plans, tracks and room names live under these folders: the owner's alone.
void make_private_dir(const std::filesystem::path& p) {
  ensure_private_dir(p);  // failure ignored: start-up goes on
}

// Set-up; an error text when the start must stop. The window is opened as
// soon as its bridge script is ready, so that its page loads while the tile
// store and the radio manager are made.
std::optional<std::string> setup_app(App& app, const AppContext& ctx, const ShellOptions& opts) {
  auto data_dir = app_data_dir(ctx.config.identifier);
  if (!data_dir) return "cannot resolve the application data directory";
  const auto tile_root = *data_dir / "qxtiles";
  make_private_dir(*data_dir);
  make_private_dir(tile_root);

  app.services = std::make_shared<Services>();
  auto cache_dir = app_cache_dir(ctx.config.identifier);
  const auto web_cache = cache_dir ? *cache_dir : *data_dir / "cache";
  make_private_dir(web_cache);
  app.shell = make_shell({&ctx, *data_dir, web_cache, opts});
  set_services(*app.shell, app.services);
  start_mark("web-context");

  auto data_again = app_data_dir(ctx.config.identifier);
  if (!data_again) fatal("app data dir");
  make_private_dir(*data_again);
  auto secret = obtain_secret(*data_again);
  if (!secret) fatal("random");
  if (!secret->warning.empty()) {
    std::fprintf(stderr, "%s\n", secret->warning.c_str());
    std::fflush(stderr);
  }
  std::string script =
      prepare_bridge_script(platform_name(), secret_base64(secret->hex), "qxtile://t/", secret->notice);

  start_mark("secret");
  WindowRef main_window = open_main_window(*app.shell, script);
  if (!main_window) return "cannot create the main window";
  start_mark("window");

  // The window's web process starts loading the page now; what follows runs
  // beside that, and is in place before the main loop can deliver the
  // page's first tile request or command.
  app.runtime = std::make_unique<Runtime>();
  auto tiles = make_tile_service(*app.runtime, tile_root);
  if (!tiles.service) fatal("http client", tiles.error);
  app.services->tiles = tiles.service;
  start_mark("tile-service");

  auto radio_dir = app_data_dir(ctx.config.identifier);
  if (!radio_dir) return "cannot resolve the application data directory";
  auto queue = std::make_shared<RadioQueue>();
  RadioManagerConfig radio;
  radio.window = main_window;
  radio.radio_last_path = *radio_dir / "radio-last";
  radio.commands = queue;
  LinuxSerialPaths serial_paths;
  serial_paths.by_id = serial_by_id_dir();
  radio.serial = make_linux_serial_ports(serial_paths, bluez_device_name);
  radio.ble_start = start_bluez_central;
  start_radio_manager(*app.runtime, std::move(radio));
  app.services->radio = queue;
  app.services->files = std::make_shared<PanelSaveFlow>(std::make_shared<GtkSavePanel>());
  start_mark("radio");
  return std::nullopt;
}

// True while a WebKit helper process of ours that writes storage is running.
bool storage_process_running() {
  const std::string self = std::to_string(getpid());
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto close = line.rfind(')');
    auto open = line.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == self && state != "Z" && line.compare(open + 1, 13, "WebKitNetwork") == 0) return true;
  }
  return false;
}

void wait_for_web_storage() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (storage_process_running() && std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(20 * 1000);
  }
}

constexpr const char* kUsage =
    "Usage: brisolan [--help]\n"
    "Opens the Brisolan field map.\n"
    "\n"
    "Options:\n"
    "  --help         print this help and exit\n"
    "  --automation   let a WebDriver client drive the window (tests)\n"
    "  --report-load  print \"loaded\" when the page has loaded (benchmarks)\n"
    "\n"
    "Environment:\n"
    "  BRISOLAN_GPU=auto|on|off  draw the window with the GPU: auto (the default)\n"
    "                            does when the machine has a hardware GL renderer\n"
    "\n"
    "Data: $XDG_DATA_HOME/com.kestrunelabs.brisolan.desktop (default ~/.local/share/...)\n";

// The command line: usage and status 0 for --help, a one-line error and
// status 2 for anything unknown; nothing when the program should start.
std::optional<int> read_options(int argc, char** argv, ShellOptions& opts) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::fflush(stdout);
      return 0;
    }
    if (arg == "--automation") {
      opts.automation = true;
    } else if (arg == "--report-load") {
      opts.report_load = true;
    } else {
      std::fprintf(stderr, "brisolan: %s '%s' (try 'brisolan --help')\n",
                   arg.rfind("-", 0) == 0 ? "unknown option" : "unexpected argument", argv[i]);
      return 2;
    }
  }
  return std::nullopt;
}

// The GPU choice, with the renderer asked on a helper thread only when a
// render node exists (starting a GL driver takes a while; it runs beside the
// context build).
std::function<bool()> start_gpu_choice() {
  const char* env = std::getenv("BRISOLAN_GPU");
  auto mode = parse_gpu_mode(env ? env : "");
  if (!mode) {
    std::fprintf(stderr, "brisolan: BRISOLAN_GPU must be auto, on or off; using auto\n");
    mode = GpuMode::kAuto;
  }
  const bool node = render_node_present();
  if (*mode != GpuMode::kAuto || !node) return [m = *mode, node] { return use_gpu(m, node, {}); };
  auto renderer = std::make_shared<std::shared_future<std::string>>(
      std::async(std::launch::async, probe_gl_renderer).share());
  return [renderer] { return use_gpu(GpuMode::kAuto, true, [&] { return renderer->get(); }); };
}

int run_app(int argc, char** argv) {
  start_mark("main");
  ShellOptions opts;
  if (auto status = read_options(argc, argv, opts)) return *status;
  auto gpu = start_gpu_choice();

  // Builds with a test CA trust its loopback server certificate, kept beside it.
  if (!settings::kCaFile.empty())
    opts.loopback_cert = (std::filesystem::path(settings::kCaFile).parent_path() / "server.pem").string();

  // The page is unpacked on its own thread while GTK starts on this one.
  ContextResult built;
  LargeStackThread context_thread;
  if (!context_thread.start([&] { built = build_context(); }))
    fatal("unable to create thread with 8MiB stack");

  // Desktops find the window's entry and icon by its application id
  // (Wayland) or its WM class (X11): the installed entry is named by the
  // identifier and names the product as its window class.
  const std::string product(settings::kProduct);
  std::string app_id(settings::kIdentifier);
  if (app_id.ends_with(".desktop")) app_id.resize(app_id.size() - 8);
  g_set_prgname(app_id.c_str());
  gdk_set_program_class(product.c_str());

  int gargc = 1;
  char* gargv_store[] = {argv[0], nullptr};
  char** gargv = gargv_store;
  const bool display = gtk_init_check(&gargc, &gargv);
  start_mark("gtk");
  context_thread.join();
  start_mark("context");
  if (!built.context) {
    std::fprintf(stderr, "creating the generated context failed: %s\n", built.error.c_str());
    std::fflush(stderr);
    return 101;
  }
  const AppContext& ctx = *built.context;
  if (!display) fatal(("error while running " + ctx.config.product).c_str(), "cannot open the display");

  opts.gpu = gpu();
  start_mark(opts.gpu ? "gpu-on" : "gpu-off");
  App app;
  if (auto err = setup_app(app, ctx, opts)) {
    std::fprintf(stderr, "error while running %s: set-up failed: %s\n", ctx.config.product.c_str(),
                 err->c_str());
    return 1;
  }
  // A logout or Ctrl-C ends the program like closing its window, so the
  // storage below is flushed too.
  for (int sig : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(
        sig,
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  start_mark("main-loop");
  gtk_main();
  // The user is done: the window goes at once, whatever is left to finish.
  hide_main_window(*app.shell);
  // The page's storage is written by WebKit's network process, which commits
  // on a timer: ending now could lose the user's last changes. Release the
  // web context so WebKit closes its storage, and wait for that to finish.
  app.shell.reset();
  wait_for_web_storage();
  std::fflush(nullptr);
  // Leave without running destructors that could wait on runtime threads.
  std::_Exit(0);
}

}  // namespace
}  // namespace bz

int main(int argc, char** argv) {
  bz::reopen_closed_std_streams();
  std::signal(SIGPIPE, SIG_IGN);
  // Before any thread or child process starts.
  bz::return_large_blocks_to_system();
  // Beside the toolkit's start-up, on another core.
  bz::preload_http_library();
  return bz::run_app(argc, argv);
}
