// Shared pieces of the tile tests: temporary folders, a test CA made with the
// openssl command, a loopback tile server (HTTP or HTTPS) that counts what it
// is asked, the test build's placeholder tile and small image fixtures.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "lib/file_util.h"
#include "lib/runtime.h"
#include "tiles/image_codec.h"
#include "tiles/tile_budget.h"
#include "tiles/tile_fetch.h"
#include "tiles/tile_service.h"

namespace bz::test {

namespace fs = std::filesystem;

struct TempDir {
  TempDir();
  ~TempDir();
  fs::path path;
};

// A CA and a server certificate for 127.0.0.1, made at test time.
struct TestCa {
  explicit TestCa(const fs::path& dir);
  fs::path ca, cert, key;
};

// The placeholder tile the test build's settings name.
std::string placeholder_bytes();

// A plain image of w × h with a pattern that differs per pixel; `texture`
// adds fine detail (kept off for JPEG fixtures, which would blur it).
Image pattern_image(std::uint32_t w, std::uint32_t h, int channels, int depth = 8, unsigned seed = 1,
                    bool texture = true);
std::string png_tile(std::uint32_t w = 256, std::uint32_t h = 256, int channels = 3, int depth = 8,
                     unsigned seed = 1);
std::string jpeg_tile(std::uint32_t w = 256, std::uint32_t h = 256, unsigned seed = 1);

class TileServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  // TLS when `ca` is given; any free port unless `port` is given.
  explicit TileServer(const TestCa* ca, Handler handler, int port = 0);
  ~TileServer();
  std::string origin() const;
  int port() const { return port_; }
  int hits(const std::string& path) const;
  int total_hits() const;
  std::vector<std::string> targets() const;
  std::string last_user_agent() const;
  // Blocks a handler until released or the server stops (at most `limit`).
  void stall(std::chrono::milliseconds limit);

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  bool tls_ = false;
  mutable std::mutex mu_;
  std::map<std::string, int> hits_;
  std::vector<std::string> targets_;
  std::string ua_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
};

// Runs one coroutine on the runtime and waits for its result.
template <class T>
T run_sync(Runtime& rt, asio::awaitable<T> a) {
  return asio::co_spawn(rt.executor(), std::move(a), asio::use_future).get();
}

// A store with its runtime, pointed at a loopback server.
struct TileEnv {
  explicit TileEnv(const std::string& origin, long timeout_ms = 5000, const fs::path& ca_file = {});
  ~TileEnv();
  TempDir dir;
  fs::path root;
  Runtime rt{4, 4};
  std::shared_ptr<NativeTileService> service;
  std::shared_ptr<TileCache> store;

  std::optional<std::string> fetch(const std::string& base, const std::string& z, const std::string& x,
                                   const std::string& y, bool save);
  SchemeResponse scheme(const std::string& path);
};

// A loopback HTTPS tile server with per-path answers, and a store that uses it.
class ServedStore : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Answers GETs of `path` (the request path, query excluded).
  void route(const std::string& path, TileServer::Handler h);
  void serve(const std::string& path, std::string body, int status = 200);
  static std::string esat(const std::string& z, const std::string& x, const std::string& y);

  TempDir certs;
  std::unique_ptr<TestCa> ca;
  std::mutex mu;
  std::map<std::string, TileServer::Handler> routes;
  std::unique_ptr<TileServer> server;
  std::unique_ptr<TileEnv> env;
  long timeout_ms = 1500;
};

// Trouble for the disk under a tile root. Mounts live in a mount namespace of
// the test process's own, so nothing outlives it; where mounting is not
// allowed the full disk becomes a file-size limit and the read-only folder a
// folder without write permission (for a user other than root).
class DiskTrouble {
 public:
  enum Kind { full, read_only };
  // Must be called while the process has one thread (before a fixture
  // starts servers or runtimes): a mount namespace cannot be entered later.
  static void enter_private_mounts();
  // Prepares `dir` (created if missing); `before` runs while it is still
  // writable, to leave files the test wants to find there.
  DiskTrouble(Kind kind, const fs::path& dir, const std::function<void()>& before = {});
  ~DiskTrouble();
  // Ends the trouble: room again, or writable again.
  void mend();
  bool ready() const { return ready_; }
  std::string how() const { return how_; }

 private:
  Kind kind_;
  fs::path dir_;
  bool ready_ = false;
  bool mounted_ = false;
  bool limited_ = false;
  bool chmodded_ = false;
  std::string how_;
};

// Files below `dir` (relative paths), sorted.
std::vector<std::string> list_files(const fs::path& dir);
void put_file(const fs::path& p, const std::string& bytes);
std::string header(const SchemeResponse& r, const std::string& name);

}  // namespace bz::test
