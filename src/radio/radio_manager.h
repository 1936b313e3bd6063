// The radio manager: the one task that owns the radio link. It takes the
// page's commands from the radio queue, starts Bluetooth, runs connect
// attempts, queues and paces frames by airtime, remembers the last link in
// `radio-last` and reports to the main window. Failures are reported to the
// user as status sentences; nothing is thrown.
#pragma once
#include <filesystem>
#include <future>
#include <memory>

#include "lib/radio_command.h"
#include "lib/runtime.h"
#include "lib/script_target.h"
#include "radio/ble_central.h"
#include "radio/clock.h"
#include "radio/serial_port.h"

namespace bz {

constexpr std::size_t kMaxRadioFrame = 400;
constexpr std::size_t kMaxQueuedFrames = 120;
constexpr std::chrono::seconds kRetryDelay{3};
constexpr std::chrono::seconds kBluetoothStartTimeout{30};

// The pause after sending n bytes: (n + 30) × 8 ÷ 1200 + 0.8 seconds.
std::chrono::steady_clock::duration airtime_pause(std::size_t n);

struct RadioManagerConfig {
  WindowRef window;
  std::filesystem::path radio_last_path;
  std::shared_ptr<RadioQueue> commands;
  std::shared_ptr<SerialPorts> serial;  // none: no serial ports
  BleStart ble_start;                   // empty: no Bluetooth on this system
  std::shared_ptr<Clock> clock;         // none: the monotonic clock
};

// Spawns `run_radio_manager` on the runtime. The manager runs until the queue
// is finished and drained (then it drops the link, stops a running attempt
// and closes the queue); the future is ready when it has ended.
std::shared_future<void> start_radio_manager(Runtime& rt, RadioManagerConfig cfg);

}  // namespace bz
