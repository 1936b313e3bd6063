/*
 * Maps tile addresses to files, reads them by a blocking or a non-blocking route, and writes new
 * ones. Both routes walk their candidate paths through for_each_lookup and refuse empty files and
 * placeholders, so they agree on which copy wins. They differ in what happens when the disk is
 * needed: find_tile waits, while peek_cached_tile stops and reports kWouldBlock. write_tile keeps
 * the shared state in step, adding saved folders to the index and browsing-cache bytes to the
 * running total.
 */
#include "tiles/tile_store.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <random>

#include "lib/file_util.h"
#include "tiles/placeholder.h"
#include "tiles/tile_budget.h"

namespace bz {

TileCache::TileCache(std::filesystem::path root_dir, std::shared_ptr<HttpClient> http, TileUrls templates,
                     asio::thread_pool& reads_pool, asio::thread_pool& work_pool)
    : root(std::move(root_dir)),
      client(std::move(http)),
      urls(std::move(templates)),
      reads(reads_pool),
      work(work_pool) {}

// The store's plain-text name for a tile, such as "usat/5/8/11"; the 3 in the reserve is for the
// slashes.
std::string tile_key(std::string_view base, std::string_view z, std::string_view x, std::string_view y) {
  std::string k;
  k.reserve(base.size() + z.size() + x.size() + y.size() + 3);
  k.append(base).append("/").append(z).append("/").append(x).append("/").append(y);
  return k;
}

namespace {

// tile_path as plain text, made with one allocation: a lookup on a thread
// that answers the map needs no path object.
std::string tile_file_name(const std::filesystem::path& root, std::string_view base, std::string_view z,
                           std::string_view x, std::string_view y, bool saved) {
  const std::string& r = root.native();
  const std::string_view saved_dir = saved ? "_saved/" : "";
  std::string p;
  // The 10 covers the slash after the root, three slashes between the parts and the five
  // characters of ".tile", with one to spare.
  p.reserve(r.size() + saved_dir.size() + base.size() + z.size() + x.size() + y.size() + 10);
  p.append(r);
  // An empty root gets no slash, which would turn a relative path into one from the file system's
  // root.
  if (!r.empty() && r.back() != '/') p.push_back('/');
  p.append(saved_dir).append(base).append("/").append(z).append("/").append(x).append("/").append(y);
  p.append(".tile");
  return p;
}

}  // namespace

std::filesystem::path tile_path(const std::filesystem::path& root, std::string_view base, std::string_view z,
                                std::string_view x, std::string_view y, bool saved) {
  return tile_file_name(root, base, z, x, y, saved);
}

std::optional<ByteBuffer> read_tile_bytes(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<ByteBuffer> out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // Sized by fstat, but read to the end: the file may change meanwhile.
    ByteBuffer b = ByteBuffer::uninitialized(static_cast<size_t>(st.st_size) + 1);
    // The extra byte above lets end of file show without growing the buffer: a 1000-byte file gets
    // 1001 bytes, the first read can fill 1000, and the next asks for one more and gets 0.
    size_t len = 0;
    for (;;) {
      // A read into no space returns 0, which would pass for end of file, so the buffer must grow
      // first. Its size starts at 1 or more, so doubling makes room.
      if (len == b.size()) b.resize(b.size() * 2);
      ssize_t n = ::read(fd, b.data() + len, b.size() - len);
      if (n < 0 && errno == EINTR) continue;
      // `out` is set only at end of file, so an error halfway gives no tile rather than a cut-off
      // one.
      if (n < 0) break;
      if (n == 0) {
        b.resize(len);
        out = std::move(b);
        break;
      }
      len += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  return out;
}

std::optional<std::string> read_tile_file(const std::filesystem::path& path) {
  auto bytes = read_tile_bytes(path);
  if (!bytes) return std::nullopt;
  return std::string(bytes->view());
}

namespace {

// The rule for a usable tile. A file that breaks it counts as missing, so a lookup moves on to the
// next place instead of answering with it.
std::optional<ByteBuffer> read_valid_bytes(const std::filesystem::path& path) {
  auto bytes = read_tile_bytes(path);
  if (!bytes || bytes->empty() || is_placeholder_tile(bytes->view())) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<std::string> read_valid_tile(const std::filesystem::path& path) {
  auto bytes = read_valid_bytes(path);
  if (!bytes) return std::nullopt;
  return std::string(bytes->view());
}

namespace {

// The names a lookup tries: the key, and for the northeast mosaic its older key.
std::array<std::string_view, 2> lookup_names(std::string_view base) {
  // The second name is empty for other bases, and for_each_lookup skips it.
  return {base, base == "naiptestnortheast" ? std::string_view("naiptest") : std::string_view()};
}

// kMissing lets a lookup try the next path; kWouldBlock must end it, since nothing is known about
// the file.
enum class Nowait { kRead, kMissing, kWouldBlock };

// Opens and reads a file only if neither needs the disk: the path through the
// directory cache (RESOLVE_CACHED), the bytes from the page cache (RWF_NOWAIT).
Nowait read_nowait(const char* path, ByteBuffer& out) {
  static std::atomic<bool> unsupported{false};  // a kernel older than 5.12
  // Once set, the flag holds for the life of the process, and each later peek goes straight to the
  // blocking route without a system call.
  if (unsupported.load(std::memory_order_relaxed)) return Nowait::kWouldBlock;
  struct open_how how = {};
  how.flags = O_RDONLY | O_CLOEXEC;
  how.resolve = RESOLVE_CACHED;
  const int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how));
  if (fd < 0) {
    // These two are firm answers that there is no such file. Other errors, among them EAGAIN for a
    // path outside the directory cache, leave the question to a blocking lookup.
    if (errno == ENOENT || errno == ENOTDIR) return Nowait::kMissing;
    if (errno == ENOSYS || errno == EINVAL || errno == E2BIG) unsupported = true;
    return Nowait::kWouldBlock;
  }
  // Stays kMissing for a directory or another file that is not regular.
  Nowait r = Nowait::kMissing;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // Tiles are replaced whole by rename, so an open file never changes size.
    out = ByteBuffer::uninitialized(static_cast<std::size_t>(st.st_size));
    std::size_t len = 0;
    r = Nowait::kRead;
    // A file may be cached in part. If the first 16384 of 20000 bytes are in memory, the first
    // call returns those, the second fails with EAGAIN, and the result becomes kWouldBlock.
    while (len < out.size()) {
      struct iovec v = {out.data() + len, out.size() - len};
      const ssize_t n = ::preadv2(fd, &v, 1, static_cast<off_t>(len), RWF_NOWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) r = Nowait::kWouldBlock;
      if (n < 0 && errno == EOPNOTSUPP) unsupported = true, r = Nowait::kWouldBlock;
      if (n < 0 && r == Nowait::kRead) r = Nowait::kMissing;  // unreadable: no tile, as on the pool
      if (n <= 0) break;
      len += static_cast<std::size_t>(n);
    }
    // After a failure `out` may hold the start of a file, so callers must go by the result and not
    // by the bytes.
    out.resize(len);
  }
  ::close(fd);
  return r;
}

}  // namespace

namespace {

// The lookup order: for each name, the saved path (where the index allows)
// and then the browsing cache's. `try_path` says whether to stop.
template <class TryPath>
void for_each_lookup(const SavedIndex* index, std::string_view base, std::string_view z, std::string_view x,
                     TryPath&& try_path) {
  // For "naiptestnortheast" the order is its saved copy, its browsing copy, then the saved and
  // browsing copies of "naiptest". With a null index no saved path is skipped.
  for (auto name : lookup_names(base)) {
    if (name.empty()) continue;
    for (bool saved : {true, false}) {
      if (saved && index && !index->may_hold(name, z, x)) continue;
      if (try_path(name, saved)) return;
    }
  }
}

std::optional<ByteBuffer> find_tile(const std::filesystem::path& root, const SavedIndex* index,
                                    std::string_view base, std::string_view z, std::string_view x,
                                    std::string_view y) {
  std::optional<ByteBuffer> found;
  for_each_lookup(index, base, z, x, [&](std::string_view name, bool saved) {
    // Each try overwrites `found`, so after the last miss it is empty.
    found = read_valid_bytes(tile_path(root, name, z, x, y, saved));
    return found.has_value();
  });
  return found;
}

std::optional<std::string> as_string(std::optional<ByteBuffer> bytes) {
  if (!bytes) return std::nullopt;
  return std::string(bytes->view());
}

}  // namespace

std::optional<std::string> find_cached_tile(const std::filesystem::path& root, std::string_view base,
                                            std::string_view z, std::string_view x, std::string_view y) {
  return as_string(find_tile(root, nullptr, base, z, x, y));
}

std::optional<std::string> find_cached_tile(const TileCache& store, std::string_view base, std::string_view z,
                                            std::string_view x, std::string_view y) {
  return as_string(find_cached_bytes(store, base, z, x, y));
}

std::optional<ByteBuffer> find_cached_bytes(const TileCache& store, std::string_view base, std::string_view z,
                                            std::string_view x, std::string_view y) {
  return find_tile(store.root, &store.saved_index, base, z, x, y);
}

void rebuild_saved_index(TileCache& store) { store.saved_index.rebuild(store.root); }

TilePeek peek_cached_tile(const TileCache& store, std::string_view base, std::string_view z,
                          std::string_view x, std::string_view y) {
  TilePeek peek;
  for_each_lookup(&store.saved_index, base, z, x, [&](std::string_view name, bool saved) {
    const Nowait r = read_nowait(tile_file_name(store.root, name, z, x, y, saved).c_str(), peek.bytes);
    // Stop here rather than try the next path: this file comes earlier in the order, and a later
    // copy could otherwise be served in its place.
    if (r == Nowait::kWouldBlock) {
      peek.kind = TilePeek::kWouldBlock;
      return true;
    }
    // The same test as read_valid_bytes; without it a peek could answer with a file that the
    // blocking lookup passes over.
    if (r == Nowait::kRead && !peek.bytes.empty() && !is_placeholder_tile(peek.bytes.view())) {
      peek.kind = TilePeek::kFound;
      return true;
    }
    return false;
  });
  // The buffer may still hold a placeholder or part of a file from the last try; only a found tile
  // hands bytes on.
  if (peek.kind != TilePeek::kFound) peek.bytes = {};
  return peek;
}

bool write_tile(const std::shared_ptr<TileCache>& store, std::string_view bytes, std::string_view base,
                std::string_view z, std::string_view x, std::string_view y, bool saved) {
  auto target = tile_path(store->root, base, z, x, y, saved);
  std::error_code ec;
  // The error is not checked: if the directory could not be made, replace_file fails and reports
  // it.
  std::filesystem::create_directories(target.parent_path(), ec);
  // replace_file's result converts to true on failure, so the index and the byte total change only
  // once the tile is in place.
  if (replace_file(target, bytes, ReplaceOptions{.mode = std::nullopt, .sync = false, .hidden_temp = false}))
    return false;
  // Lookups skip saved folders that the index rules out, so a tile saved into a new folder would
  // stay unseen without this.
  if (saved) store->saved_index.add(base, z, x);
  // Saved tiles stay out of this total, which covers the browsing cache alone.
  if (!saved) add_cache_bytes(store, static_cast<std::int64_t>(bytes.size()));
  return true;
}

}  // namespace bz
