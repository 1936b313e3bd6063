// Whole-file reads and durable replacing writes. Errors are values: a read
// that fails gives nothing, a write that fails gives false and leaves the
// old file untouched.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace bz {

std::optional<std::string> read_file(const std::filesystem::path& path);

// Writes a uniquely named temporary file beside `path` with `mode`, flushes it
// to disk and renames it over `path`. The temporary file is removed on failure.
bool write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

}  // namespace bz
