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

// The same read, telling why it failed: the errno of the failed call (ENOENT
// when the file does not exist), 0 on success.
std::optional<std::string> read_file(const std::filesystem::path& path, int& error);

// Writes every byte to an open descriptor, resuming after interruptions and
// short writes; false with errno set on failure.
bool write_all(int fd, std::string_view bytes);

struct ReplaceOptions {
  // The file's final mode; else a replaced file keeps its own mode and a new
  // one gets 0666 less the umask. The temporary file is never wider than the
  // final one: it is created 0600 and gets the final mode just before the
  // rename (a new file of no given mode is created with its final mode).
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

// The process's file-creation mask, read without changing it (umask(2) can
// only be read by setting it, which races with threads creating files).
mode_t current_umask();

// Creates `dir` (and missing parents) with mode 0700, or narrows an existing
// `dir` to its owner alone; existing parents are left as they are. Nothing on
// success, else the error text.
std::optional<std::string> ensure_private_dir(const std::filesystem::path& dir);

}  // namespace bz
