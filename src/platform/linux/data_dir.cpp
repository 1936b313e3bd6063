// XDG base directories stand in for the per-application folders.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "lib/platform.h"

namespace bz {

std::string_view platform_name() { return "linux"; }

static std::optional<std::filesystem::path> home() {
  if (const char* h = std::getenv("HOME"); h && *h == '/') return std::filesystem::path(h);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir == '/')
    return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
}

// XDG says a relative value is invalid and must be ignored.
static std::optional<std::filesystem::path> xdg(const char* var, const char* fallback) {
  if (const char* v = std::getenv(var); v && *v == '/') return std::filesystem::path(v);
  if (auto h = home()) return *h / fallback;
  return std::nullopt;
}

std::optional<std::filesystem::path> app_data_dir(std::string_view identifier) {
  auto base = xdg("XDG_DATA_HOME", ".local/share");
  if (!base) return std::nullopt;
  return *base / identifier;
}

std::optional<std::filesystem::path> app_cache_dir(std::string_view identifier) {
  auto base = xdg("XDG_CACHE_HOME", ".cache");
  if (!base) return std::nullopt;
  return *base / identifier;
}

}  // namespace bz
