// The desktop shell on GTK 3 and WebKit2GTK 4.1: the web context with the
// app and tile schemes, the one main window and the native bridge handler.
#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "lib/context.h"
#include "lib/services.h"

namespace bz {

struct ShellOptions {
  bool automation = false;   // allow WebDriver to drive the window
  bool report_load = false;  // print "loaded" when the page has loaded
  // Test builds only: a server certificate (PEM) the web view accepts for
  // 127.0.0.1, so page connections (the chat relay's secure WebSocket) reach
  // the loopback services signed by the test CA. Empty: system trust only.
  std::string loopback_cert;
  bool gpu = true;  // false: WebKit draws without GPU compositing
};

class Shell;
struct ShellDeleter {
  void operator()(Shell* s) const;
};
using ShellPtr = std::unique_ptr<Shell, ShellDeleter>;

struct ShellParams {
  const AppContext* context;
  std::filesystem::path data_dir;   // may be unwritable
  std::filesystem::path cache_dir;  // WebKit's disk cache
  ShellOptions options;
};

// Creates the web context; the schemes answer from `services` once it is set.
ShellPtr make_shell(const ShellParams& params);

// Creates the main window with the prepared bridge script; its handle for answers.
WindowRef open_main_window(Shell& shell, const std::string& bridge_script);

void set_services(Shell& shell, std::shared_ptr<Services> services);

// Takes the main window off the screen at once (the display is flushed), for
// the moments between the user's quit and the end of the process.
void hide_main_window(Shell& shell);

}  // namespace bz
