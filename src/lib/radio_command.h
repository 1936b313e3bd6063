// What the bridge hands to the radio manager, and the unbounded first-in-
// first-out queue between them. The bridge is the only sender, the radio
// manager the only receiver; sending to a closed queue drops the command.
// `finish` is the sender's end: the receiver takes what is queued, then stops.
#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace bz {

struct RadioConnect {};
struct RadioDisconnect {};
struct RadioSend {
  std::string frame;
};
using RadioCommand = std::variant<RadioConnect, RadioDisconnect, RadioSend>;

class RadioQueue {
 public:
  // False when the receiving side has closed the queue.
  bool send(RadioCommand cmd);
  // Non-blocking take; nothing when the queue is empty.
  std::optional<RadioCommand> try_receive();
  // Called (from the sending thread) after each successful send; the receiver
  // uses it to wake its task. Set once before the first send.
  void on_ready(std::function<void()> wake);
  void close();
  bool closed() const;
  // The sender has nothing more to send; wakes the receiver.
  void finish();
  // True once `finish` was called and every queued command has been taken.
  bool finished() const;

 private:
  mutable std::mutex mu_;
  std::deque<RadioCommand> items_;
  std::function<void()> wake_;
  bool closed_ = false;
  bool finished_ = false;
};

// The bridge's handle on the queue.
using RadioSender = std::shared_ptr<RadioQueue>;

}  // namespace bz
