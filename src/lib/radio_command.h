// What the bridge hands to the radio manager, over an unbounded first-in-
// first-out queue. The bridge is the only sender (`push`; `close` when it has
// nothing more), the radio manager the only receiver (`abandon` when it stops,
// after which pushes are dropped).
#pragma once
#include <memory>
#include <string>
#include <variant>

#include "lib/async_queue.h"

namespace bz {

struct RadioConnect {};
struct RadioDisconnect {};
struct RadioSend {
  std::string frame;
};
using RadioCommand = std::variant<RadioConnect, RadioDisconnect, RadioSend>;

using RadioQueue = AsyncQueue<RadioCommand>;

// The bridge's handle on the queue.
using RadioSender = std::shared_ptr<RadioQueue>;

}  // namespace bz
