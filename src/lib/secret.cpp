/*
 * Loads the stored key or makes a new one, and converts it to Base64. A valid file ends the work
 * at once. Otherwise random bytes become a new key, and the result of the read decides what
 * happens on disk: a file that does not exist is written, an unusable one is first moved aside,
 * and if that move fails the new key stays in memory only.
 */
#include "lib/secret.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "lib/base64.h"
#include "lib/file_util.h"

namespace bz {

static bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

static bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::optional<std::string> valid_secret_text(std::string_view t) {
  while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_space(t.back())) t.remove_suffix(1);
  // Measured after trimming, so 64 digits and a final newline (65 bytes) pass. The digits keep
  // their letter case.
  if (t.size() != 64) return std::nullopt;
  for (char c : t)
    if (!is_hex(c)) return std::nullopt;
  return std::string(t);
}

// getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes on
// from `got` until the buffer is full.
static bool random_bytes(unsigned char* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(out + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(r);
  }
  return true;
}

// The high half of each byte comes first: 0xAF gives "af".
static std::string new_hex(const unsigned char* bytes, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    hex.push_back(digits[bytes[i] >> 4]);
    hex.push_back(digits[bytes[i] & 15]);
  }
  return hex;
}

// `secret.bad-<UTC time>`, with a counter when that name is taken; the rename
// never replaces an earlier set-aside file.
static std::optional<std::filesystem::path> set_aside(const std::filesystem::path& path, int& err) {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  for (int n = 0; n < 100; ++n) {
    std::filesystem::path aside = path;
    // The first try has no counter. If that name is taken, later tries add -1 up to -99, so two
    // files set aside within one second both survive.
    aside += ".bad-" + std::string(stamp) + (n ? "-" + std::to_string(n) : "");
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    err = errno;
    if (err == EEXIST) continue;
    if (err != EINVAL && err != ENOSYS) return std::nullopt;
    // A file system without no-replace renames: a hard link cannot replace either.
    if (::link(path.c_str(), aside.c_str()) == 0) {
      ::unlink(path.c_str());
      return aside;
    }
    err = errno;
    if (err != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<Secret> obtain_secret(const std::filesystem::path& dir) {
  const auto path = dir / "secret";
  int read_error = 0;
  auto text = read_file(path, read_error);
  if (text) {
    if (auto hex = valid_secret_text(*text)) {
      // An older or hand-made file may be readable by others; tighten it.
      struct stat st {};
      // 077 covers the group and other bits: mode 0644 leaves 044 and is narrowed, 0600 leaves 0
      // and is not touched. A failed chmod does not stop the key from being used.
      if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
        while (::chmod(path.c_str(), 0600) != 0 && errno == EINTR) {
        }
      }
      return Secret{*hex, {}, {}};
    }
  }
  unsigned char bytes[32];
  if (!random_bytes(bytes, sizeof bytes)) return std::nullopt;
  Secret made{new_hex(bytes, sizeof bytes), {}, {}};
  // Only ENOENT means there is no old key to keep. Another error, such as EACCES, may hide a good
  // key, so that file goes through `set_aside`.
  if (!text && read_error == ENOENT) {
    write_file_atomic(path, made.hex, 0600);  // failure ignored: a new one comes next start
    return made;
  }
  const std::string why = text ? "does not hold 64 hexadecimal digits"
                               : "cannot be read (" + std::generic_category().message(read_error) + ")";
  int aside_error = 0;
  // Saved chat rooms and security lists are sealed under the secret: without
  // a word in the window they would simply vanish.
  const std::string lost = "Saved chat rooms and security lists sealed with the old key cannot be opened";
  // The write must wait for this move, because it renames over whatever still stands at `path`.
  if (auto aside = set_aside(path, aside_error)) {
    write_file_atomic(path, made.hex, 0600);
    made.warning = "The secret file " + path.string() + " " + why + "; it was kept as " + aside->string() +
                   " and a new secret was made.";
    made.notice = "This device's key file " + why + ", so a new key was made. " + lost +
                  " with it. The old file was kept as " + aside->string() + ".";
  } else {
    made.warning = "The secret file " + path.string() + " " + why + " and could not be set aside (" +
                   std::generic_category().message(aside_error) +
                   "); it was left as it is and a secret for this run only was made.";
    made.notice = "This device's key file " + path.string() + " " + why +
                  " and could not be moved aside, so it was left as it is. " + lost +
                  ", and what you save now lasts only until Brisolan is closed.";
  }
  return made;
}

std::string secret_base64(std::string_view hex) {
  // Expects hex digits only. Setting bit 0x20 lowers a letter's case: 'F' (0x46) becomes 'f'
  // (0x66), and 0x66 - 0x61 + 10 is 15.
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  return base64_encode(bytes);
}

}  // namespace bz
