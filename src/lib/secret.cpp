#include "lib/secret.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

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
  if (t.size() != 64) return std::nullopt;
  for (char c : t)
    if (!is_hex(c)) return std::nullopt;
  return std::string(t);
}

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

std::optional<std::string> obtain_secret(const std::filesystem::path& dir) {
  const auto path = dir / "secret";
  if (auto text = read_file(path)) {
    if (auto hex = valid_secret_text(*text)) {
      // An older or hand-made file may be readable by others; tighten it.
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
        while (::chmod(path.c_str(), 0600) != 0 && errno == EINTR) {
        }
      }
      return hex;
    }
  }
  unsigned char bytes[32];
  if (!random_bytes(bytes, sizeof bytes)) return std::nullopt;
  static const char* digits = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (unsigned char b : bytes) {
    hex.push_back(digits[b >> 4]);
    hex.push_back(digits[b & 15]);
  }
  write_file_atomic(path, hex, 0600);  // failure ignored: a new one comes next start
  return hex;
}

std::string secret_base64(std::string_view hex) {
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  return base64_encode(bytes);
}

}  // namespace bz
