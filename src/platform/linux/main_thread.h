// Runs work on the GTK main thread from any thread.
#pragma once
#include <functional>

namespace bz {
void run_on_main(std::function<void()> fn);
}
