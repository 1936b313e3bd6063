// The one HTTP client of the tile service: libcurl's multi interface driven by
// a thread of its own, so every download shares one connection pool and no
// task thread waits on the network. A failed transfer gives nothing.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

namespace bz {

inline constexpr const char* kTileUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.0 Safari/605.1.15";

struct HttpOptions {
  std::string user_agent = kTileUserAgent;
  long timeout_ms = 30'000;  // each request as a whole
  long idle_per_host = 6;
  long hosts = 3;       // the tile hosts; the pool keeps idle_per_host for each
  std::string ca_file;  // extra trust anchors; empty: the system store
  std::size_t max_body = std::size_t{16} << 20;
};

// The build's client settings (CA file from the settings of the build).
HttpOptions default_http_options();

struct HttpResponse {
  long status = 0;
  std::string body;
};
// Nothing: not sent, timed out, cut off, or larger than max_body.
using HttpResult = std::optional<HttpResponse>;

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Starts a GET; `done` runs once, on the client's thread.
  virtual void get(std::string url, std::function<void(HttpResult)> done) = 0;
};

struct HttpClientOrError {
  std::shared_ptr<HttpClient> client;
  std::string error;
};
HttpClientOrError make_http_client(const HttpOptions& options);

// Starts opening the HTTP library on a thread of its own, so that making
// the first client later does not wait for it. Optional; once is enough.
void preload_http_library();

// Awaits a GET on the calling coroutine's executor.
asio::awaitable<HttpResult> http_get(HttpClient& client, std::string url);

}  // namespace bz
