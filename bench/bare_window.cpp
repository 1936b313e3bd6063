// Baseline for the start-up benchmark: the least a WebKit2GTK window can be,
// loading an empty page, or with a file argument that page as plain HTML (to
// tell the shell's own cost from the page's). Prints "loaded" on stdout when
// the load finishes. --no-compositing draws as the program does where it
// turns GPU compositing off; without it WebKit makes its own choice. With
// BRISOLAN_START_TRACE set it prints the program's start-up marks where it
// has the same steps ("start <mark> <ns>" on standard error).
// Usage: bare_window [--no-compositing] [page.html]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/linux/start_trace.h"

static void mark(const char* what) { bz::start_mark(what); }

static void on_load(WebKitWebView*, WebKitLoadEvent ev, gpointer) {
  if (ev == WEBKIT_LOAD_COMMITTED) mark("page-committed");
  if (ev == WEBKIT_LOAD_FINISHED) {
    mark("page-loaded");
    std::puts("loaded");
    std::fflush(stdout);
  }
}

int main(int argc, char** argv) {
  mark("main");
  gtk_init(&argc, &argv);
  mark("gtk");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  bool compositing = true;
  const char* page = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--no-compositing")
      compositing = false;
    else
      page = argv[i];
  }
  GtkWidget* view = webkit_web_view_new();
  mark("web-context");
  if (!compositing)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  static std::string html = "<!DOCTYPE html><html><body></body></html>";
  if (page) {
    std::ifstream in(page, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    html = text.str();
  }
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html.c_str(), "https://bench.invalid/");
  gtk_widget_show_all(window);
  mark("window");
  mark("main-loop");
  gtk_main();
}
