#include "tiles/http_client.h"

#include <curl/curl.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "bz_settings.h"
#include "lib/async_util.h"

namespace bz {
namespace {

struct Transfer {
  CURL* easy = nullptr;
  std::string url;
  std::string body;
  std::size_t max_body = 0;
  std::function<void(HttpResult)> done;
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
  }
};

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
    stop_ = true;
    if (multi_) curl_multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
    if (multi_) curl_multi_cleanup(multi_);
  }

  std::string start() {
    multi_ = curl_multi_init();
    if (!multi_) return "cannot create the transfer pool";
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, opts_.idle_per_host * opts_.hosts);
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
    t->easy = curl_easy_init();
    if (!t->easy || !configure(*t)) {
      t->done(std::nullopt);
      return;
    }
    {
      std::lock_guard lock(mu_);
      pending_.push_back(std::move(t));
    }
    curl_multi_wakeup(multi_);
  }

 private:
  bool configure(Transfer& t) {
    CURL* e = t.easy;
    bool ok = curl_easy_setopt(e, CURLOPT_URL, t.url.c_str()) == CURLE_OK;
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_USERAGENT, opts_.user_agent.c_str());
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, opts_.timeout_ms);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    if (!opts_.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, opts_.ca_file.c_str());
    return ok;
  }

  void run() {
    std::vector<std::unique_ptr<Transfer>> active;
    while (!stop_) {
      {
        std::lock_guard lock(mu_);
        for (auto& t : pending_) {
          if (curl_multi_add_handle(multi_, t->easy) == CURLM_OK) {
            active.push_back(std::move(t));
          } else {
            auto failed = std::move(t);
            failed->done(std::nullopt);
          }
        }
        pending_.clear();
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        Transfer* raw = nullptr;
        curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&raw));
        CURLcode code = m->data.result;
        curl_multi_remove_handle(multi_, m->easy_handle);
        std::unique_ptr<Transfer> t;
        for (auto& a : active)
          if (a.get() == raw) t = std::move(a);
        std::erase(active, nullptr);
        if (!t) continue;
        HttpResult result;
        if (code == CURLE_OK) {
          long status = 0;
          curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
          result = HttpResponse{status, std::move(t->body)};
        }
        t->done(std::move(result));
      }
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    // Stopping: whoever still waits hears "nothing".
    for (auto& t : active) {
      curl_multi_remove_handle(multi_, t->easy);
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

HttpClientOrError make_http_client(const HttpOptions& options) {
  static std::once_flag once;
  static CURLcode global = CURLE_OK;
  std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global != CURLE_OK) return {nullptr, curl_easy_strerror(global)};
  auto c = std::make_shared<CurlClient>(options);
  if (auto err = c->start(); !err.empty()) return {nullptr, err};
  return {c, {}};
}

asio::awaitable<HttpResult> http_get(HttpClient& client, std::string url) {
  auto shared_url = std::make_shared<std::string>(std::move(url));
  return await_callback<HttpResult>(
      [&client, shared_url](auto resolve) { client.get(std::move(*shared_url), resolve); });
}

}  // namespace bz
