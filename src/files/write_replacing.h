// Writes a file the user chose without ever leaving it half-written: the
// bytes go to a temporary file beside it, which is then renamed over it.
// Errors are values: the system's error text, or nothing on success.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bz {

// A new file gets the usual permissions (0666 less the umask); a replaced
// file keeps its own. On failure the target is untouched and no temporary
// file is left behind.
std::optional<std::string> write_replacing(const std::filesystem::path& path, std::string_view bytes);

}  // namespace bz
