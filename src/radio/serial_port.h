// What the serial KISS link needs of the platform's serial ports. Calls block;
// errors are values. Ports are opened at 9600 8N1, no flow control, with a
// 200 ms read time-out and held exclusively.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bz {

enum class SerialRead { kData, kTimeout, kError };

class SerialHandle {
 public:
  virtual ~SerialHandle() = default;
  // Up to `max` bytes into `out` (replaced); `timeout` when none came in 200 ms.
  virtual SerialRead read(std::string& out, std::size_t max) = 0;
  // Both bounded in time; on failure the bytes still queued are discarded.
  virtual bool write_all(std::string_view bytes) = 0;
  // Waits until the bytes written have left (a drain with a deadline).
  virtual bool flush() = 0;
  // A second handle on the same open port.
  virtual std::unique_ptr<SerialHandle> duplicate() = 0;
};

// A port the system lists, with the text the radio-name test runs on.
struct SerialCandidate {
  std::string path;
  std::string label;
};

class SerialPorts {
 public:
  virtual ~SerialPorts() = default;
  // Nothing when listing fails.
  virtual std::optional<std::vector<SerialCandidate>> list() = 0;
  // Nothing when the port cannot be opened, set up or held exclusively.
  virtual std::unique_ptr<SerialHandle> open(const std::string& path) = 0;
};

}  // namespace bz
