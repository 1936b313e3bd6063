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

std::optional<std::string> read_file(const std::filesystem::path& path, int& error) {
  error = 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      error = errno;
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return data;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  int error = 0;
  return read_file(path, error);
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

mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 022;
}

std::optional<std::string> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                        const ReplaceOptions& options) {
  // The temporary file is never wider than the final one: 0600 until the
  // final mode is set just before the rename. A new file of no given mode is
  // created with 0666 less the umask at once, which is already final.
  std::optional<mode_t> final_mode = options.mode;
  struct stat old {};
  if (!final_mode && ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
    final_mode = old.st_mode & 07777;
  std::string tmp;
  int fd = open_temp(path, options.hidden_temp, final_mode ? 0600 : 0666, tmp);
  if (fd < 0) return std::generic_category().message(errno);

  int err = 0;
  if (!write_all(fd, bytes)) err = errno;
  if (!err && options.sync && ::fsync(fd) != 0) err = errno;
  // The final mode only now, on the finished file, just before it takes the
  // target's place.
  if (!err && final_mode && *final_mode != 0600 && ::fchmod(fd, *final_mode) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(tmp.c_str());
    return std::generic_category().message(err);
  }
  return std::nullopt;
}

std::optional<std::string> ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    // Missing parents are made private too, as the XDG base directories ask.
    std::filesystem::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir && !std::filesystem::exists(parent, ec)) {
      if (auto err = ensure_private_dir(parent)) return err;
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::generic_category().message(errno);
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::generic_category().message(errno);
  if (!S_ISDIR(st.st_mode)) return std::generic_category().message(ENOTDIR);
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), st.st_mode & 07700) != 0)
    return std::generic_category().message(errno);
  return std::nullopt;
}

}  // namespace bz
