// One established link to the radio and what its reader reports. A link is
// made by the serial or the Bluetooth LE set-up and owned by the radio
// manager; destroying it drops it (reader stopped, transport released).
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "lib/async_queue.h"

namespace bz {

struct LinkFrame {
  std::string bytes;
};
struct LinkRefused {};
struct LinkClosed {};
using LinkEvent = std::variant<LinkFrame, LinkRefused, LinkClosed>;
using LinkEvents = AsyncQueue<LinkEvent>;

// How frames leave: blocking calls, made from the device pool one at a time.
class Transport {
 public:
  virtual ~Transport() = default;
  // One whole frame of 1 to 400 bytes; true when the radio took it.
  virtual bool send_frame(std::string_view frame) = 0;
  // Only a Bluetooth LE transport has a peripheral to disconnect.
  virtual bool is_bluetooth() const { return false; }
  virtual void disconnect() {}
};

// Whatever keeps a reader going; destroying it stops the reader.
struct ReaderHandle {
  virtual ~ReaderHandle() = default;
};

struct RadioLink {
  std::string name;
  std::string id;
  std::shared_ptr<LinkEvents> events;
  std::shared_ptr<Transport> transport;
  std::unique_ptr<ReaderHandle> reader_task;
  std::shared_ptr<std::atomic<bool>> stop_flag;

  RadioLink() = default;
  RadioLink(RadioLink&&) = default;
  RadioLink& operator=(RadioLink&& o) noexcept {
    if (this != &o) {
      drop_radio_link();
      name = std::move(o.name);
      id = std::move(o.id);
      events = std::move(o.events);
      transport = std::move(o.transport);
      reader_task = std::move(o.reader_task);
      stop_flag = std::move(o.stop_flag);
    }
    return *this;
  }
  ~RadioLink() { drop_radio_link(); }

  // Aborts the reader, raises the stop flag and lets go of the event queue.
  // Does not disconnect a Bluetooth peripheral.
  void drop_radio_link() {
    reader_task.reset();
    if (stop_flag) stop_flag->store(true);
    if (events) events->abandon();
  }
};

}  // namespace bz
