// The serial KISS link: opens a port, starts its reader thread and sends
// frames KISS-encoded under a lock. Opening fails as a value (nothing) and
// releases whatever it had opened; the caller shows no message for it.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "radio/link.h"
#include "radio/serial_port.h"

namespace bz {

// The port's writing handle, shared by the link and running write jobs.
struct SerialWriter {
  std::mutex mu;
  std::unique_ptr<SerialHandle> port;
};

// Takes the writer's lock for one whole frame; true only when both the write
// and the flush succeeded (no flush after a failed write).
bool write_kiss_serial(SerialWriter& writer, std::string_view bytes);

// Reader thread body: runs until `stop` is raised or the port fails.
void read_kiss_serial(std::unique_ptr<SerialHandle> port, std::shared_ptr<LinkEvents> events,
                      std::shared_ptr<std::atomic<bool>> stop);

// Blocking; meant for the runtime's device pool.
std::optional<RadioLink> open_kiss_serial(SerialPorts& ports, const std::string& path);

}  // namespace bz
