/*
 * Builds what the tile tests run against: throwaway folders, certificates, a loopback server on
 * its own thread, a tile service aimed at it, and folders that refuse writes. ServedStore joins
 * them in a fixed order, because the server needs the certificate files and the service needs the
 * server's origin and CA. A request from the store is recorded under the server's mutex, then
 * matched against the fixture's routes under a second mutex, and the chosen handler runs with
 * neither held. Tear-down drops the store before the server.
 */
#include "test_support.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "bz_settings.h"

namespace bz::test {

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "bz-tiles-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  path = tmpl;
}

TempDir::~TempDir() {
  // With an error_code a failed removal is ignored instead of thrown out of a destructor.
  std::error_code ec;
  fs::remove_all(path, ec);
}

static void sh(const std::string& cmd) {
  if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("command failed: " + cmd);
}

TestCa::TestCa(const fs::path& dir) : ca(dir / "ca.pem"), cert(dir / "server.pem"), key(dir / "server.key") {
  const std::string d = dir.string();
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  sh("openssl req -x509 " + ec + " -keyout " + d + "/ca.key -out " + d +
     "/ca.pem -days 2 -subj /CN=bz-test-ca -addext basicConstraints=critical,CA:TRUE"
     " -addext keyUsage=critical,keyCertSign,cRLSign");
  sh("openssl req " + ec + " -keyout " + d + "/server.key -out " + d + "/server.csr -subj /CN=127.0.0.1");
  std::ofstream(dir / "ext.cnf") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
  sh("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
     "/ca.key -CAcreateserial -out " + d + "/server.pem -days 2 -extfile " + d + "/ext.cnf");
}

std::string placeholder_bytes() {
  // The bytes whose length and digest config/settings.test.json names.
  static const std::string kPattern = "brisolan test placeholder tile;";
  // Whole copies are appended until the length is reached, then the surplus is cut: for a length
  // of 70, three copies of the 31-byte pattern make 93 bytes and the last 23 go.
  std::string out;
  while (out.size() < settings::kPlaceholderLen) out += kPattern;
  out.resize(settings::kPlaceholderLen);
  return out;
}

Image pattern_image(std::uint32_t w, std::uint32_t h, int channels, int depth, unsigned seed, bool texture) {
  Image img;
  img.width = w;
  img.height = h;
  img.channels = channels;
  img.depth = depth;
  const size_t n = size_t{w} * h * channels;
  if (depth == 16)
    img.px16.resize(n);
  else
    img.px8.resize(n);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        // Smooth gradients with a little texture, so resampling errors show.
        unsigned v = (x * (3 + c) + y * (5 + 2 * c) + seed * 37 + (texture ? ((x ^ y) & 7) * 9 : 0)) & 0xFF;
        // The last of 2 or 4 channels is alpha and stays within 128 to 255, so no pixel is fully
        // transparent: x + y = 130 gives 128 + 2.
        if (c == channels - 1 && (channels == 2 || channels == 4)) v = 128 + ((x + y) & 127);
        size_t i = (size_t{y} * w + x) * channels + c;
        // Times 257 repeats the byte in both halves; adding x then makes the low half differ, so a
        // codec that drops to 8 bits shows up. With v = 2 and x = 5: 514 + 5 = 519, bytes 2 and 7.
        if (depth == 16)
          img.px16[i] = static_cast<std::uint16_t>(v * 257 + (x & 0xFF));
        else
          img.px8[i] = static_cast<std::uint8_t>(v);
      }
  return img;
}

std::string png_tile(std::uint32_t w, std::uint32_t h, int channels, int depth, unsigned seed) {
  return *encode_png(pattern_image(w, h, channels, depth, seed));
}

std::string jpeg_tile(std::uint32_t w, std::uint32_t h, unsigned seed) {
  return *encode_jpeg(pattern_image(w, h, 3, 8, seed, false), 90);
}

TileServer::TileServer(const TestCa* ca, Handler handler, int port) : tls_(ca != nullptr) {
  if (ca)
    server_ = std::make_unique<httplib::SSLServer>(ca->cert.c_str(), ca->key.c_str());
  else
    server_ = std::make_unique<httplib::Server>();
  server_->new_task_queue = [] { return new httplib::ThreadPool(24); };
  server_->set_tcp_nodelay(true);
  server_->Get(".*", [this, handler](const httplib::Request& req, httplib::Response& res) {
    {
      // The request is recorded before the handler runs, so one that stalls or fails still counts.
      // The lock ends with this block, since the handler may call stall(), which takes the same
      // mutex.
      std::lock_guard lock(mu_);
      ++hits_[req.path];
      targets_.push_back(req.target);
      ua_ = req.get_header_value("User-Agent");
    }
    handler(req, res);
  });
  if (port > 0) {
    // A restarted server takes its old port back (the listener reuses addresses).
    for (int tries = 0; tries < 200 && port_ == 0; ++tries) {
      if (server_->bind_to_port("127.0.0.1", port))
        port_ = port;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  } else {
    port_ = server_->bind_to_any_port("127.0.0.1");
  }
  if (port_ <= 0) throw std::runtime_error("bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Stalled handlers are woken first, because the join has to wait for handlers still running.
// Setting stopping_ under the mutex means a handler between its check and its sleep cannot miss
// the wake-up.
TileServer::~TileServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  server_->stop();
  thread_.join();
}

std::string TileServer::origin() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

int TileServer::hits(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

int TileServer::total_hits() const {
  std::lock_guard lock(mu_);
  int n = 0;
  for (auto& [_, v] : hits_) n += v;
  return n;
}

std::vector<std::string> TileServer::targets() const {
  std::lock_guard lock(mu_);
  return targets_;
}

std::string TileServer::last_user_agent() const {
  std::lock_guard lock(mu_);
  return ua_;
}

void TileServer::stall(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  stop_cv_.wait_for(lock, limit, [this] { return stopping_; });
}

TileEnv::TileEnv(const std::string& origin, long timeout_ms, const fs::path& ca_file)
    : root(dir.path / "data" / "qxtiles") {
  HttpOptions http = default_http_options();
  http.timeout_ms = timeout_ms;
  http.ca_file = ca_file.string();
  auto made = make_tile_service(rt, root, http, tile_urls_at(default_tile_urls(), origin));
  if (!made.service) throw std::runtime_error("tile service: " + made.error);
  service = made.service;
  store = service->store();
}

TileEnv::~TileEnv() {
  // A trim started by a test must end before its folder goes.
  while (store && trim_running(*store)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::optional<std::string> TileEnv::fetch(const std::string& base, const std::string& z, const std::string& x,
                                          const std::string& y, bool save) {
  return run_sync(rt, fetch_tile(store, base, z, x, y, save));
}

SchemeResponse TileEnv::scheme(const std::string& path) {
  // The callback refers to a local promise, which stays alive because get() blocks until it is
  // fulfilled. The service must call back exactly once: no call would hang here, and a second
  // would make set_value throw.
  std::promise<SchemeResponse> p;
  auto f = p.get_future();
  service->answer_scheme(path, [&p](SchemeResponse r) { p.set_value(std::move(r)); });
  return f.get();
}

void ServedStore::SetUp() {
  ca = std::make_unique<TestCa>(certs.path);
  server =
      std::make_unique<TileServer>(ca.get(), [this](const httplib::Request& req, httplib::Response& res) {
        TileServer::Handler h;
        {
          // The handler is copied out under the lock and called after it, so slow answers overlap
          // and route() can replace an entry meanwhile.
          std::lock_guard lock(mu);
          auto it = routes.find(req.path);
          if (it != routes.end()) h = it->second;
        }
        if (h)
          h(req, res);
        else
          res.status = 404;
      });
  env = std::make_unique<TileEnv>(server->origin(), timeout_ms, ca->ca);
}

void ServedStore::TearDown() {
  env.reset();
  server.reset();
}

void ServedStore::route(const std::string& path, TileServer::Handler h) {
  std::lock_guard lock(mu);
  routes[path] = std::move(h);
}

void ServedStore::serve(const std::string& path, std::string body, int status) {
  route(path, [body, status](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, "application/octet-stream");
  });
}

// The URL puts the row before the column: esat("10", "3", "7") ends in tile/10/7/3.
std::string ServedStore::esat(const std::string& z, const std::string& x, const std::string& y) {
  return "/ArcGIS/rest/services/World_Imagery/MapServer/tile/" + z + "/" + y + "/" + x;
}

namespace {
bool g_private_mounts = false;
}

void DiskTrouble::enter_private_mounts() {
  static bool tried = false;
  if (tried) return;
  tried = true;
  if (::unshare(CLONE_NEWNS) != 0) return;
  // A new namespace can still share mount events with its parent; making the mounts private,
  // recursively, keeps the test's mounts from showing up outside.
  g_private_mounts = ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

DiskTrouble::DiskTrouble(Kind kind, const fs::path& dir, const std::function<void()>& before)
    : kind_(kind), dir_(dir) {
  fs::create_directories(dir_);
  if (g_private_mounts && ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=1m,mode=0755") == 0) {
    mounted_ = true;
    // Must follow the mount, which hides whatever the folder held, and precede the filling or the
    // read-only remount.
    if (before) before();
    if (kind_ == full) {
      // Fill it to the last page: every later write of data fails with ENOSPC.
      int fd = ::open((dir_ / ".filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      std::string chunk(4096, 'f');
      while (fd >= 0 && ::write(fd, chunk.data(), chunk.size()) > 0) {
      }
      if (fd >= 0) ::close(fd);
      how_ = "a full 1 MiB tmpfs";
      ready_ = fd >= 0;
    } else {
      ready_ = ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
      how_ = "a read-only tmpfs";
    }
    return;
  }
  if (before) before();
  // Going past the limit raises SIGXFSZ, which ends the process by default; ignored, it leaves
  // write to fail with EFBIG. Only the soft limit is lowered, so mend() can raise it again without
  // privileges.
  if (kind_ == full) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim;
    ::getrlimit(RLIMIT_FSIZE, &lim);
    lim.rlim_cur = 1;  // one byte: every tile write fails with EFBIG
    limited_ = ready_ = ::setrlimit(RLIMIT_FSIZE, &lim) == 0;
    how_ = "a file-size limit";
  } else if (::geteuid() != 0) {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec, ec);
    chmodded_ = ready_ = !ec;
    how_ = "a folder without write permission";
  }
}

// Runs again from the destructor after a test has called it; the cleared flags make the second
// pass skip the limit and permission steps. mounted_ stays set, since the destructor still has to
// unmount.
void DiskTrouble::mend() {
  if (mounted_ && kind_ == full) ::unlink((dir_ / ".filler").c_str());
  if (mounted_ && kind_ == read_only) ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT, nullptr);
  if (limited_) {
    struct rlimit lim;
    ::getrlimit(RLIMIT_FSIZE, &lim);
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_FSIZE, &lim);
    limited_ = false;
  }
  if (chmodded_) {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, ec);
    chmodded_ = false;
  }
}

DiskTrouble::~DiskTrouble() {
  mend();
  // Detaching works even while a file on the mount is open, and the folder's earlier content shows
  // again.
  if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

std::vector<std::string> list_files(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (!it->is_directory()) out.push_back(fs::relative(it->path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

void put_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string header(const SchemeResponse& r, const std::string& name) {
  for (auto& [k, v] : r.headers)
    if (k == name) return v;
  return {};
}

}  // namespace bz::test
