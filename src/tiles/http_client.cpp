/*
 * Runs HTTP GETs through a libcurl that is opened at run time, with one thread per client driving
 * a multi handle. A get builds a Transfer on the caller's thread, queues it under the mutex and
 * wakes the client thread, which moves it into its own active list and later hands the result to
 * the callback. make_http_client first waits for the library to load, then initialises it once,
 * and only then starts a client. Destroying the client answers the transfers still waiting with
 * nothing.
 */
#include "tiles/http_client.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "bz_settings.h"
#include "lib/async_util.h"

namespace bz {
namespace {

// libcurl is opened, not linked: loading it and what it pulls in (TLS, LDAP,
// SSH, Kerberos) would cost every start about 10 ms before main, ahead of the
// window; opened on a thread of its own, it costs nothing there. The calls
// this file makes, by name.
struct CurlApi {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  // Variadic arguments are not converted to the type an option expects, so numeric options must be
  // passed as long, as in 1L.
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  CURLMcode (*multi_setopt)(CURLM*, CURLMoption, ...);
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
};

// Filled by load_curl on the loading thread. make_http_client waits for that thread's future
// before it calls through the table.
CurlApi curl;

// Empty when every call was found; why not otherwise.
std::string load_curl() {
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return std::string("cannot load libcurl: ") + dlerror();
  std::string missing;
  // Casts the symbol to the type of the field it fills. Missing names are collected instead of
  // stopping at the first, so the error lists them all.
  auto find = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
    if (!fn) missing += std::string(missing.empty() ? "" : ", ") + name;
  };
  find(curl.global_init, "curl_global_init");
  find(curl.easy_strerror, "curl_easy_strerror");
  find(curl.easy_init, "curl_easy_init");
  find(curl.easy_cleanup, "curl_easy_cleanup");
  find(curl.easy_setopt, "curl_easy_setopt");
  find(curl.easy_getinfo, "curl_easy_getinfo");
  find(curl.multi_init, "curl_multi_init");
  find(curl.multi_cleanup, "curl_multi_cleanup");
  find(curl.multi_setopt, "curl_multi_setopt");
  find(curl.multi_add_handle, "curl_multi_add_handle");
  find(curl.multi_remove_handle, "curl_multi_remove_handle");
  find(curl.multi_perform, "curl_multi_perform");
  find(curl.multi_info_read, "curl_multi_info_read");
  find(curl.multi_poll, "curl_multi_poll");
  find(curl.multi_wakeup, "curl_multi_wakeup");
  // The library stays open for the life of the process.
  return missing.empty() ? std::string() : "libcurl lacks " + missing;
}

// Held by unique_ptr so that its address stays the same while ownership moves between lists: curl
// keeps a raw pointer to it. The easy handle must be out of the multi handle before this is
// destroyed.
struct Transfer {
  CURL* easy = nullptr;
  std::string url;
  std::string body;
  std::size_t max_body = 0;
  std::function<void(HttpResult)> done;
  ~Transfer() {
    if (easy) curl.easy_cleanup(easy);
  }
};

// Returning fewer bytes than were offered makes curl end the transfer with an error, which becomes
// an empty result. A body of exactly max_body bytes still passes.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t->body.size() + len > t->max_body) return 0;  // aborts the transfer
  t->body.append(data, len);
  return len;
}

class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(HttpOptions o) : opts_(std::move(o)) {}
  ~CurlClient() override {
    // The order matters: raise the flag, wake the thread out of its poll, join it, and only then
    // free the multi handle it was using.
    stop_ = true;
    if (multi_) curl.multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
    if (multi_) curl.multi_cleanup(multi_);
  }

  std::string start() {
    multi_ = curl.multi_init();
    if (!multi_) return "cannot create the transfer pool";
    // With the defaults, 6 * 3 = 18 connections may stay open for reuse.
    curl.multi_setopt(multi_, CURLMOPT_MAXCONNECTS, opts_.idle_per_host * opts_.hosts);
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      return e.what();
    }
    return {};
  }

  void get(std::string url, std::function<void(HttpResult)> done) override {
    auto t = std::make_unique<Transfer>();
    t->url = std::move(url);
    t->max_body = opts_.max_body;
    t->done = std::move(done);
    t->easy = curl.easy_init();
    if (!t->easy || !configure(*t)) {
      t->done(std::nullopt);
      return;
    }
    {
      std::lock_guard lock(mu_);
      pending_.push_back(std::move(t));
    }
    // Ends the thread's current poll, so the new transfer need not wait out the one-second
    // timeout. This curl call may be made from any thread.
    curl.multi_wakeup(multi_);
  }

 private:
  bool configure(Transfer& t) {
    CURL* e = t.easy;
    bool ok = curl.easy_setopt(e, CURLOPT_URL, t.url.c_str()) == CURLE_OK;
    // Lets run() get from a finished easy handle back to its Transfer.
    curl.easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl.easy_setopt(e, CURLOPT_USERAGENT, opts_.user_agent.c_str());
    curl.easy_setopt(e, CURLOPT_TIMEOUT_MS, opts_.timeout_ms);
    // Keeps curl from using signals for timeouts, which would not work in a program with several
    // threads.
    curl.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl.easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed, so the schemes they may lead to are limited as well as that of the
    // first URL.
    curl.easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl.easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl.easy_setopt(e, CURLOPT_WRITEDATA, &t);
    if (!opts_.ca_file.empty()) curl.easy_setopt(e, CURLOPT_CAINFO, opts_.ca_file.c_str());
    return ok;
  }

  // Adding, performing and removing happen only on this thread, because a multi handle must not be
  // used by two threads at once; the wake-up call is the exception.
  void run() {
    std::vector<std::unique_ptr<Transfer>> active;
    while (!stop_) {
      {
        std::lock_guard lock(mu_);
        for (auto& t : pending_) {
          if (curl.multi_add_handle(multi_, t->easy) == CURLM_OK) {
            active.push_back(std::move(t));
          } else {
            auto failed = std::move(t);
            failed->done(std::nullopt);
          }
        }
        pending_.clear();
      }
      int running = 0;
      curl.multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* m = curl.multi_info_read(multi_, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        Transfer* raw = nullptr;
        curl.easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&raw));
        // Copied before the handle is removed, since the message m points to may not outlive the
        // removal.
        CURLcode code = m->data.result;
        curl.multi_remove_handle(multi_, m->easy_handle);
        std::unique_ptr<Transfer> t;
        // Takes ownership out of the active list. The null left behind is erased below, and the
        // easy handle is freed when t goes out of scope.
        for (auto& a : active)
          if (a.get() == raw) t = std::move(a);
        std::erase(active, nullptr);
        if (!t) continue;
        HttpResult result;
        // Any completed exchange gives a response, a 404 included; callers must look at the status
        // themselves.
        if (code == CURLE_OK) {
          long status = 0;
          curl.easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
          result = HttpResponse{status, std::move(t->body)};
        }
        t->done(std::move(result));
      }
      // Sleeps until a socket is ready, a wake-up arrives or 1000 ms pass.
      curl.multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    // Stopping: whoever still waits hears "nothing".
    for (auto& t : active) {
      curl.multi_remove_handle(multi_, t->easy);
      t->done(std::nullopt);
    }
    std::lock_guard lock(mu_);
    for (auto& t : pending_) t->done(std::nullopt);
    pending_.clear();
  }

  HttpOptions opts_;
  CURLM* multi_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::unique_ptr<Transfer>> pending_;
};

}  // namespace

HttpOptions default_http_options() {
  HttpOptions o;
  o.ca_file = std::string(settings::kCaFile);
  return o;
}

// The library's loading, begun once by whichever asks first.
static const std::shared_future<std::string>& curl_loading() {
  // A local static is initialised once even when threads race here. Sharing the future lets
  // several callers read the same result.
  static const std::shared_future<std::string> loading = std::async(std::launch::async, load_curl).share();
  return loading;
}

void preload_http_library() { curl_loading(); }

HttpClientOrError make_http_client(const HttpOptions& options) {
  if (const std::string& err = curl_loading().get(); !err.empty()) return {nullptr, err};
  static std::once_flag once;
  static CURLcode global = CURLE_OK;
  // The result is kept in a static, so a failed initialisation is reported to later callers too
  // and not tried again.
  std::call_once(once, [] { global = curl.global_init(CURL_GLOBAL_DEFAULT); });
  if (global != CURLE_OK) return {nullptr, curl.easy_strerror(global)};
  auto c = std::make_shared<CurlClient>(options);
  if (auto err = c->start(); !err.empty()) return {nullptr, err};
  return {c, {}};
}

asio::awaitable<HttpResult> http_get(HttpClient& client, std::string url) {
  // The lambda moves the URL out, so it serves a single call. The client is captured by reference
  // and must still be alive when the lambda runs.
  auto shared_url = std::make_shared<std::string>(std::move(url));
  return await_callback<HttpResult>(
      [&client, shared_url](auto resolve) { client.get(std::move(*shared_url), resolve); });
}

}  // namespace bz
