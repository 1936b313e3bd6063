// Whole-file reads and durable replacing writes. Errors are values: a read
// that fails gives nothing, a write that fails gives the system's error text
// and leaves the old file untouched, with no temporary file behind.
#pragma once
#include <sys/types.h>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bz {

std::optional<std::string> read_file(const std::filesystem::path& path);

// Writes every byte to an open descriptor, resuming after interruptions and
// short writes; false with errno set on failure.
bool write_all(int fd, std::string_view bytes);

struct ReplaceOptions {
  // The file's final mode (never a wider one, even for a moment); else a
  // replaced file keeps its own mode and a new one gets 0666 less the umask.
  std::optional<mode_t> mode;
  // Flush to disk before the rename. Tile writes skip it: a tile lost in a
  // crash is simply fetched again, and a sync per tile would halve the rate.
  bool sync = true;
  // The temporary's name: hidden ".<name>.<hex>.part", or "<stem>.<hex>.part"
  // where a folder's owner (the tile store) recognises and sweeps its own.
  bool hidden_temp = true;
};

// Writes a uniquely named temporary file beside `path` and renames it over
// `path`. Nothing on success, else the error text; on failure the old file is
// untouched and no temporary file is left.
std::optional<std::string> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                        const ReplaceOptions& options = {});

// The same, for callers that only need to know whether it worked.
inline bool write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  return !replace_file(path, bytes, ReplaceOptions{.mode = mode});
}

}  // namespace bz
