// What the core needs from the operating system layer. Implemented once per
// platform (src/platform/<name>/); the core never includes toolkit headers.
#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

namespace bz {

// "linux", "macos", ...: written into the bridge script.
std::string_view platform_name();

// The per-application data folder named by `identifier`; nothing when the
// user's home cannot be found.
std::optional<std::filesystem::path> app_data_dir(std::string_view identifier);
std::optional<std::filesystem::path> app_cache_dir(std::string_view identifier);

}  // namespace bz
