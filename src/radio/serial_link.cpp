/*
 * Opens a port twice over: a detached thread reads one handle, decodes KISS and queues the frames
 * as link events, while the transport writes through the other. The two sides share only the open
 * port, and a stop flag held by the link tells the thread to end.
 */
#include "radio/serial_link.h"

#include <thread>

#include "radio/kiss.h"
#include "radio/radio_names.h"

namespace bz {
namespace {

constexpr std::size_t kReadChunk = 512;

class SerialTransport final : public Transport {
 public:
  explicit SerialTransport(std::shared_ptr<SerialWriter> w) : writer_(std::move(w)) {}
  bool send_frame(std::string_view frame) override { return write_kiss_serial(*writer_, kiss_encode(frame)); }

 private:
  std::shared_ptr<SerialWriter> writer_;
};

}  // namespace

bool write_kiss_serial(SerialWriter& writer, std::string_view bytes) {
  // Held across write and flush, so two frames cannot mix on the wire.
  std::lock_guard lock(writer.mu);
  if (!writer.port || !writer.port->write_all(bytes)) return false;
  return writer.port->flush();
}

void read_kiss_serial(std::unique_ptr<SerialHandle> port, std::shared_ptr<LinkEvents> events,
                      std::shared_ptr<std::atomic<bool>> stop) {
  KissDecoder decoder;
  std::string chunk;
  auto deliver = [&](std::string frame) { events->push(LinkFrame{std::move(frame)}); };
  // The flag is looked at between reads, so an idle reader notices it after at most one read
  // time-out. Its handle is released on return.
  while (!stop->load()) {
    SerialRead r = port->read(chunk, kReadChunk);
    if (r == SerialRead::kTimeout) continue;
    if (r == SerialRead::kError) {
      // A push to a link that is gone fails; nothing else to do about it.
      events->push(LinkClosed{});
      events->close();
      return;
    }
    decoder.feed(chunk, deliver);
  }
}

std::optional<RadioLink> open_kiss_serial(SerialPorts& ports, const std::string& path) {
  auto first = ports.open(path);
  // Each early return closes the handles opened so far through their owners.
  if (!first) return std::nullopt;
  auto second = first->duplicate();
  if (!second) return std::nullopt;
  auto events = std::make_shared<LinkEvents>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  try {
    // The thread owns its handle and shares the queue and flag, so it may outlive the link. Frames
    // read before the link is returned wait in the queue.
    std::thread(read_kiss_serial, std::move(second), events, stop).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  auto writer = std::make_shared<SerialWriter>();
  writer->port = std::move(first);
  RadioLink link;
  link.name = serial_link_name(path);
  link.id = "kiss:" + path;
  link.events = std::move(events);
  link.transport = std::make_shared<SerialTransport>(std::move(writer));
  // Raised when the link is dropped; `reader_task` stays empty, as this flag is what stops the
  // thread.
  link.stop_flag = std::move(stop);
  return link;
}

}  // namespace bz
