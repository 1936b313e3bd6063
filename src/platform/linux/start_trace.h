// Start-up timestamps for finding where the time to the first frame goes:
// with BRISOLAN_START_TRACE set, each mark writes "start <what> <ns>" on
// standard error, <ns> being CLOCK_MONOTONIC (the clock the start-up
// benchmark and its paint watcher use). Unset, a mark costs one load.
#pragma once

namespace bz {

void start_mark(const char* what);

}  // namespace bz
