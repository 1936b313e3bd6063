// The malloc threshold handed to WebKit's processes: added to what the
// variable holds, never over a threshold the user set.
#include <gtest/gtest.h>

#include "platform/linux/heap_policy.h"

namespace bz {
namespace {

TEST(HeapPolicy, TunablesMerge) {
  struct Case {
    const char* current;
    std::optional<std::string> want;
  } cases[] = {
      {nullptr, "glibc.malloc.mmap_threshold=4096"},
      {"", "glibc.malloc.mmap_threshold=4096"},
      {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=4096"},
      {"glibc.malloc.mmap_threshold=1", std::nullopt},
      {"glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=9", std::nullopt},
      // Other names that merely begin alike are not the threshold.
      {"glibc.malloc.mmap_threshold_x=1", "glibc.malloc.mmap_threshold_x=1:glibc.malloc.mmap_threshold=4096"},
      {"glibc.malloc.mmap_threshold", "glibc.malloc.mmap_threshold:glibc.malloc.mmap_threshold=4096"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tunables_with_threshold(c.current, 4096), c.want) << (c.current ? c.current : "(unset)");
}

}  // namespace
}  // namespace bz
