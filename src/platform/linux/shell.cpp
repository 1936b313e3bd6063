#include "platform/linux/shell.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "lib/assets.h"
#include "lib/bridge.h"
#include "lib/bridge_script.h"
#include "lib/font_stacks.h"
#include "lib/json_read.h"
#include "platform/linux/installed_fonts.h"
#include "platform/linux/main_thread.h"
#include "platform/linux/start_trace.h"
#include "platform/linux/web_view_target.h"

#include <cstdio>
#include <future>

namespace bz {

namespace {
constexpr const char* kAppScheme = "brisolan";
constexpr const char* kAppBase = "brisolan://app/";
// The app page, as user-script allow-list patterns.
constexpr const char* kAppPage = "brisolan://app/index.html";
constexpr const char* kAppRoot = "brisolan://app/";
constexpr const char* kTileScheme = "qxtile";
}  // namespace

class Shell {
 public:
  const AppContext* ctx = nullptr;
  ShellOptions options;
  WebKitWebContext* web_ctx = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<WebViewTarget> main_target;
  std::shared_ptr<Services> services;
  std::future<std::string> font_stacks;  // the style sheet add_font_stacks adds

  ~Shell() {
    if (web_ctx) g_object_unref(web_ctx);
  }
};

static std::string_view strip_params(std::string_view mime) { return mime.substr(0, mime.find(';')); }

static void finish(WebKitURISchemeRequest* req, int status, std::string_view mime, GBytes* body,
                   const std::vector<std::pair<std::string, std::string>>& headers) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* resp =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), nullptr);
  std::string type(strip_params(mime));
  if (!type.empty()) webkit_uri_scheme_response_set_content_type(resp, type.c_str());
  // Setting the header map replaces every header, Content-Type included.
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!mime.empty()) soup_message_headers_replace(h, "Content-Type", std::string(mime).c_str());
  for (const auto& [k, v] : headers) soup_message_headers_replace(h, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, h);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
}

static void on_app_request(WebKitURISchemeRequest* req, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  std::string path = webkit_uri_scheme_request_get_path(req) ? webkit_uri_scheme_request_get_path(req) : "";
  if (path.empty() || path == "/") path = "/index.html";
  GBytes* body = nullptr;
  if (path == "/index.html") {
    start_mark("page-asked");
    const std::string& html = shell->ctx->index_html;
    body = g_bytes_new_static(html.data(), html.size());
  } else if (const Asset* a = find_asset(path)) {
    // The unpacked bytes go to WebKit as they are, freed when it is done.
    if (auto bytes = inflate_asset(*a)) {
      auto* held = new std::string(std::move(*bytes));
      body = g_bytes_new_with_free_func(
          held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held);
    }
  }
  if (!body) {
    static const char kMissing[] = "Not found";
    GBytes* nf = g_bytes_new_static(kMissing, sizeof kMissing - 1);
    finish(req, 404, "text/plain", nf, {});
    g_bytes_unref(nf);
    return;
  }
  finish(req, 200, mime_for(path), body, {{"Cache-Control", "no-cache"}});
  g_bytes_unref(body);
}

static void on_tile_request(WebKitURISchemeRequest* req, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  static bool first = true;
  if (first) start_mark("first-tile-asked"), first = false;
  const char* p = webkit_uri_scheme_request_get_path(req);
  std::string path = p ? p : "";
  g_object_ref(req);
  auto done = [req](SchemeResponse r) {
    // The tile's own buffer goes to WebKit as it is, freed when WebKit is done.
    const std::size_t size = r.body.size();
    char* bytes = r.body.release();
    GBytes* body = g_bytes_new_with_free_func(
        bytes, size, [](gpointer p) { delete[] static_cast<char*>(p); }, bytes);
    // Answers may come from runtime threads; WebKit wants them on the main thread.
    run_on_main(
        [req, body, status = r.status, type = std::move(r.content_type), headers = std::move(r.headers)] {
          finish(req, status, type, body, headers);
          g_bytes_unref(body);
          g_object_unref(req);
        });
  };
  if (shell->services && shell->services->tiles) {
    shell->services->tiles->answer_scheme(std::move(path), std::move(done));
  } else {
    done(SchemeResponse{404, "text/plain", {}, {{"Access-Control-Allow-Origin", "*"}}});
  }
}

static bool starts_with(const char* s, const char* prefix) { return s && g_str_has_prefix(s, prefix); }

static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool app =
      starts_with(uri, kAppBase) || g_strcmp0(uri, "about:blank") == 0 || g_strcmp0(uri, "about:srcdoc") == 0;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && app) return FALSE;
  // The window only ever shows the app. A link the user follows to the web
  // opens in their browser; anything else is refused.
  if ((starts_with(uri, "https://") || starts_with(uri, "http://")) &&
      webkit_navigation_action_is_user_gesture(action)) {
    g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

static void on_bridge_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  static bool first = true;
  if (first) start_mark("first-bridge-call"), first = false;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value) || !shell->services) return;
  char* text = jsc_value_to_string(value);
  Json call = parse_message(text ? text : "");
  g_free(text);
  // The channel must be text, as the framework's command call would insist.
  if (!call.is_object()) return;
  auto ch = call.find("channel");
  if (ch == call.end() || !ch->is_string()) return;
  auto msg = call.find("msg");
  static const Json kEmpty = Json::object();
  // Answers go to the page that asked, and only while it is still showing.
  bridge(*shell->services, shell->main_target->for_current_page(), ch->get_ref<const std::string&>(),
         msg == call.end() ? kEmpty : *msg);
}

// With --report-load the shell says when the page has loaded, for the
// start-up benchmark.
static void on_load_changed(WebKitWebView*, WebKitLoadEvent ev, gpointer) {
  if (ev == WEBKIT_LOAD_COMMITTED) start_mark("page-committed");
  if (ev == WEBKIT_LOAD_FINISHED) {
    start_mark("page-loaded");
    std::fputs("loaded\n", stdout);
    std::fflush(stdout);
  }
}

static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Shell*>(data)->view;
}

static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->ctx->config.product.c_str());
  webkit_application_info_set_version(info, 1, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), shell);
}

void ShellDeleter::operator()(Shell* s) const { std::default_delete<Shell>()(s); }

// The page's font stacks without the families this machine lacks, as a
// style sheet over the page's own: each missing family would cost the web
// view a font look-up for every size and weight it draws. Worked out beside
// the web context's start, off the path to the page's first frame.
static std::future<std::string> check_font_stacks() {
  return std::async(std::launch::async, [system = desktop_font_family()] {
    const Asset* index = find_asset("/index.html");
    auto page = index ? inflate_asset(*index) : std::nullopt;
    if (!page) return std::string();
    return font_stack_overrides(*page, {"--sans", "--mono"}, font_family_installed, system);
  });
}

ShellPtr make_shell(const ShellParams& params) {
  ShellPtr shell(std::make_unique<Shell>().release());
  shell->ctx = params.context;
  shell->options = params.options;
  shell->font_stacks = check_font_stacks();

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (params.data_dir / "webdata").c_str(), "base-cache-directory",
      (params.cache_dir / "webcache").c_str(), nullptr);
  shell->web_ctx = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(shell->web_ctx);
  for (const char* s : {kAppScheme, kTileScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(sec, s);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, s);
  }
  if (!params.options.loopback_cert.empty()) {
    // A missing or unreadable file leaves system trust alone.
    if (GTlsCertificate* cert =
            g_tls_certificate_new_from_file(params.options.loopback_cert.c_str(), nullptr)) {
      webkit_web_context_allow_tls_certificate_for_host(shell->web_ctx, cert, "127.0.0.1");
      g_object_unref(cert);
    }
  }
  webkit_web_context_register_uri_scheme(shell->web_ctx, kAppScheme, on_app_request, shell.get(), nullptr);
  webkit_web_context_register_uri_scheme(shell->web_ctx, kTileScheme, on_tile_request, shell.get(), nullptr);
  if (params.options.automation) {
    webkit_web_context_set_automation_allowed(shell->web_ctx, TRUE);
    g_signal_connect(shell->web_ctx, "automation-started", G_CALLBACK(on_automation_started), shell.get());
  }
  return shell;
}

static void set_icon(GtkWindow* window) {
  const Asset* a = find_asset("/icon-192.png");
  if (!a) return;
  auto png = inflate_asset(*a);
  if (!png) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    GdkPixbuf* full = gdk_pixbuf_loader_get_pixbuf(loader);
    if (GdkPixbuf* icon = gdk_pixbuf_scale_simple(full, 32, 32, GDK_INTERP_BILINEAR)) {
      gtk_window_set_icon(window, icon);
      g_object_unref(icon);
    }
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

static void on_window_destroy(GtkWidget*, gpointer data) {
  static_cast<Shell*>(data)->window = nullptr;
  gtk_main_quit();
}

static void add_font_stacks(Shell& shell, WebKitUserContentManager* ucm, const gchar* const* app_page) {
  std::string css = shell.font_stacks.valid() ? shell.font_stacks.get() : std::string();
  if (css.empty()) return;
  WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
      css.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_STYLE_LEVEL_AUTHOR, app_page, nullptr);
  webkit_user_content_manager_add_style_sheet(ucm, sheet);
  webkit_user_style_sheet_unref(sheet);
}

WindowRef open_main_window(Shell& shell, const std::string& bridge_script) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // Only the app page itself gets the secret and the bridge: no other
  // document of the app scheme (the legal pages, the vendored files) does.
  const gchar* const app_page[] = {kAppPage, kAppRoot, nullptr};
  WebKitUserScript* page =
      webkit_user_script_new(bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, app_page, nullptr);
  // The private side first, so its listener is in place before the page's
  // channels exist.
  WebKitUserScript* world = webkit_user_script_new_for_world(
      std::string(bridge_world_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, app_page, nullptr);
  webkit_user_content_manager_add_script(ucm, world);
  webkit_user_content_manager_add_script(ucm, page);
  webkit_user_script_unref(world);
  webkit_user_script_unref(page);
  add_font_stacks(shell, ucm, app_page);
  g_signal_connect(ucm, (std::string("script-message-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(on_bridge_message), &shell);
  webkit_user_content_manager_register_script_message_handler_in_world(ucm, kBridgeHandler, kBridgeWorld);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_ctx,
                                            "user-content-manager", ucm, "is-controlled-by-automation",
                                            shell.options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // Scripts may not read the clipboard on their own; copying from a click
  // handler is a user gesture and needs no such right.
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  // Without a hardware GL renderer, compositing costs seconds of shader
  // compiling before the first frame.
  if (!shell.options.gpu)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  // Until the page's first frame the view shows its own ground: black, never
  // WebKit's white, which would flash at a user who keeps the night mode.
  const GdkRGBA ground{0, 0, 0, 1};
  webkit_web_view_set_background_color(view, &ground);
  if (shell.options.report_load) g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, "main");
  gtk_window_set_title(GTK_WINDOW(window), shell.ctx->config.product.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  // The window's own ground, shown before the view draws, is black too.
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #000; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  GdkGeometry hints{};
  hints.min_width = 960;
  hints.min_height = 640;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  // Without a window manager the hints are not enforced; the view's own
  // request keeps the inner size at the minimum all the same.
  gtk_widget_set_size_request(GTK_WIDGET(view), 960, 640);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), &shell);
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);

  shell.window = window;
  shell.view = view;
  shell.main_target = std::make_shared<WebViewTarget>(view);
  // The document goes with the load itself. Asked for through the scheme, it
  // would wait on this thread, which is busy setting up the new view just
  // when the web process asks; any later load of the page (a reload, a link
  // back to it) still comes through the scheme.
  webkit_web_view_load_html(view, shell.ctx->index_html.c_str(),
                            (std::string(kAppBase) + "index.html").c_str());
  // After the load has started: its web process starts meanwhile.
  set_icon(GTK_WINDOW(window));
  gtk_widget_show_all(window);
  return shell.main_target;
}

void hide_main_window(Shell& shell) {
  if (!shell.window) return;
  gtk_widget_hide(shell.window);
  if (GdkDisplay* display = gtk_widget_get_display(shell.window)) gdk_display_sync(display);
}

void set_services(Shell& shell, std::shared_ptr<Services> services) { shell.services = std::move(services); }

}  // namespace bz
