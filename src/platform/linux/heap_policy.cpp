#include "platform/linux/heap_policy.h"

#include <malloc.h>

#include <cstdlib>

namespace bz {

std::optional<std::string> tunables_with_threshold(const char* current, std::size_t bytes) {
  static constexpr std::string_view kName = "glibc.malloc.mmap_threshold";
  std::string_view cur = current ? current : "";
  // Entries are name=value, separated by colons.
  for (std::size_t at = 0; at <= cur.size();) {
    std::size_t end = cur.find(':', at);
    if (end == std::string_view::npos) end = cur.size();
    std::string_view entry = cur.substr(at, end - at);
    if (entry.starts_with(kName) && entry.size() > kName.size() && entry[kName.size()] == '=')
      return std::nullopt;
    at = end + 1;
  }
  std::string out(cur);
  if (!out.empty()) out += ':';
  out += kName;
  out += '=';
  out += std::to_string(bytes);
  return out;
}

void return_large_blocks_to_system() {
  const char* current = std::getenv("GLIBC_TUNABLES");
  auto merged = tunables_with_threshold(current, kLargeBlockBytes);
  // A user who set the threshold keeps it here too (glibc read it at start).
  if (!merged) return;
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlockBytes));
  setenv("GLIBC_TUNABLES", merged->c_str(), 1);
}

}  // namespace bz
