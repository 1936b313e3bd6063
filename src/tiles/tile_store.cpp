#include "tiles/tile_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "lib/file_util.h"
#include "tiles/placeholder.h"
#include "tiles/tile_budget.h"

namespace bz {

std::string tile_key(std::string_view base, std::string_view z, std::string_view x, std::string_view y) {
  std::string k;
  k.reserve(base.size() + z.size() + x.size() + y.size() + 3);
  k.append(base).append("/").append(z).append("/").append(x).append("/").append(y);
  return k;
}

std::filesystem::path tile_path(const std::filesystem::path& root, std::string_view base, std::string_view z,
                                std::string_view x, std::string_view y, bool saved) {
  std::filesystem::path p = root;
  if (saved) p /= "_saved";
  p /= base;
  p /= z;
  p /= x;
  p /= std::string(y) + ".tile";
  return p;
}

std::optional<std::string> read_tile_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // Sized by fstat, but read to the end: the file may change meanwhile.
    std::string b(static_cast<size_t>(st.st_size) + 1, '\0');
    size_t len = 0;
    for (;;) {
      if (len == b.size()) b.resize(b.size() * 2);
      ssize_t n = ::read(fd, b.data() + len, b.size() - len);
      if (n < 0 && errno == EINTR) continue;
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

std::optional<std::string> read_valid_tile(const std::filesystem::path& path) {
  auto bytes = read_tile_file(path);
  if (!bytes || bytes->empty() || is_placeholder_tile(*bytes)) return std::nullopt;
  return bytes;
}

std::optional<std::string> find_cached_tile(const std::filesystem::path& root, std::string_view base,
                                            std::string_view z, std::string_view x, std::string_view y) {
  std::string_view names[2] = {base, {}};
  if (base == "naiptestnortheast") names[1] = "naiptest";
  for (auto name : names) {
    if (name.empty()) continue;
    for (bool saved : {true, false})
      if (auto t = read_valid_tile(tile_path(root, name, z, x, y, saved))) return t;
  }
  return std::nullopt;
}

bool write_tile(const std::shared_ptr<TileCache>& store, std::string_view bytes, std::string_view base,
                std::string_view z, std::string_view x, std::string_view y, bool saved) {
  auto target = tile_path(store->root, base, z, x, y, saved);
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  if (replace_file(target, bytes, ReplaceOptions{.mode = std::nullopt, .sync = false, .hidden_temp = false}))
    return false;
  if (!saved) add_cache_bytes(store, static_cast<std::int64_t>(bytes.size()));
  return true;
}

}  // namespace bz
