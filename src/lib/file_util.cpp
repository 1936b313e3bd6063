#include "lib/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace bz {

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

namespace {

std::uint64_t unique_suffix() {
  static std::atomic<std::uint64_t> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return rng() ^ (counter.fetch_add(1) << 40);
}

// A fresh temporary file beside `path`, created with `create_mode` less the umask.
int open_temp(const std::filesystem::path& path, bool hidden, mode_t create_mode, std::string& out) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  const std::string stem = hidden ? "." + path.filename().string() : path.stem().string();
  for (int attempt = 0; attempt < 64; ++attempt) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(unique_suffix()));
    out = (dir / (stem + "." + hex + ".part")).string();
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

std::optional<std::string> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                        const ReplaceOptions& options) {
  const auto& mode = options.mode;
  std::string tmp;
  int fd = open_temp(path, options.hidden_temp, mode ? *mode : 0666, tmp);
  if (fd < 0) return std::generic_category().message(errno);

  int err = 0;
  struct stat old {};
  if (mode) {
    if (::fchmod(fd, *mode) != 0) err = errno;
  } else if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    if (::fchmod(fd, old.st_mode & 07777) != 0) err = errno;
  }
  if (!err && !write_all(fd, bytes)) err = errno;
  if (!err && options.sync && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(tmp.c_str());
    return std::generic_category().message(err);
  }
  return std::nullopt;
}

}  // namespace bz
