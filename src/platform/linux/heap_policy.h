// glibc's malloc raises its mmap threshold each time a large block is freed,
// up to 32 MiB, and from then on such blocks come from the heap and stay
// there when freed: page files served once, decoded images and WebKit's
// raster buffers keep the process's memory high for good. A fixed threshold
// hands each large block back to the system when it is freed. This process
// sets it with mallopt; WebKit's processes read it from GLIBC_TUNABLES, which
// they inherit.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace bz {

inline constexpr std::size_t kLargeBlockBytes = 512 * 1024;

// GLIBC_TUNABLES with the threshold added to what `current` (the variable's
// value, null when unset) holds; nothing when `current` already sets it, so
// a user's own choice stands.
std::optional<std::string> tunables_with_threshold(const char* current, std::size_t bytes);

// Applies the threshold to this process and to the processes it starts.
void return_large_blocks_to_system();

}  // namespace bz
