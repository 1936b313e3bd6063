/*
 * Reads the environment switch once, at the first mark, and flushes each line so that it is out
 * before start-up continues.
 */
#include "platform/linux/start_trace.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace bz {

void start_mark(const char* what) {
  static const bool on = std::getenv("BRISOLAN_START_TRACE") != nullptr;
  if (!on) return;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::fprintf(stderr, "start %s %lld\n", what, ts.tv_sec * 1000000000LL + ts.tv_nsec);
  std::fflush(stderr);
}

}  // namespace bz
