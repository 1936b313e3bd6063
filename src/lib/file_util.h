// Whole-file reads and durable replacing writes. Errors are values: a read
// that fails gives nothing, a write that fails gives the system's error text
// and leaves the old file untouched, with no temporary file behind.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace bz {

std::optional<std::string> read_file(const std::filesystem::path& path);

// Writes every byte to an open descriptor, resuming after interruptions and
// short writes; false with errno set on failure.
bool write_all(int fd, std::string_view bytes);

// Writes a uniquely named temporary file beside `path`, flushes it to disk and
// renames it over `path`. The file gets `mode` when given (and never a wider
// one, even for a moment); else a replaced file keeps its own mode and a new
// one gets 0666 less the umask. Nothing on success, else the error text.
std::optional<std::string> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                        std::optional<mode_t> mode = std::nullopt);

// The same, for callers that only need to know whether it worked.
inline bool write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  return !replace_file(path, bytes, mode);
}

}  // namespace bz
