/*
 * Writes the bytes to a new file in the target's own directory and renames it over the target only
 * when all earlier steps have succeeded. `err` keeps the first failure: once it is set, the later
 * steps are skipped, except the close, and the temporary file is removed.
 */
#include "write_replacing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

namespace bz {

static std::string sys_error(int err) { return std::generic_category().message(err); }

static bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part: if 4 of 10 bytes went out, the next round sends the other 6.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Opens a fresh hidden file in `dir`; created 0666 so the umask applies as
// for any new file.
static int open_temp(const std::filesystem::path& dir, const std::string& stem, std::string& out) {
  std::random_device rd;
  for (int attempt = 0; attempt < 64; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(rd()));
    out = (dir / ("." + stem + "." + suffix + ".part")).string();
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a name already taken is worth another suffix; any other failure goes back with errno
    // for the caller to read.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

std::optional<std::string> write_replacing(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::string tmp;
  int fd = open_temp(dir, path.filename().string(), tmp);
  if (fd < 0) return sys_error(errno);

  int err = 0;
  struct stat old {};
  // The umask has already narrowed the new file's mode, so the old one is set explicitly; the mask
  // drops the file type bits (0100640 gives 0640).
  if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) && ::fchmod(fd, old.st_mode & 07777) != 0)
    err = errno;
  if (!err && !write_all(fd, bytes)) err = errno;
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(tmp.c_str());
    return sys_error(err);
  }
  return std::nullopt;
}

}  // namespace bz
