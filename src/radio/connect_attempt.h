// One search for the user's radio: every half second the serial ports, then
// the Bluetooth LE devices seen, preferring the one in `radio-last`. Ends with
// a link or the text of a failed Bluetooth set-up; never gives up by itself,
// and stops at its current wait when aborted (then with nothing).
#pragma once
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include <asio/awaitable.hpp>

#include "await_job.h"
#include "ble_central.h"
#include "ble_link.h"
#include "script_target.h"
#include "serial_port.h"

namespace bz {

constexpr std::chrono::seconds SCAN_START_TIMEOUT{30};
constexpr std::chrono::milliseconds SWEEP_INTERVAL{500};

extern const char* const TEXT_BLUETOOTH_NOT_STARTED;
extern const char* const TEXT_NO_ADAPTER;

struct AttemptInputs {
  AdapterPtr adapter;
  std::optional<std::string> adapter_error;
  WindowRef window;
  std::filesystem::path radio_last_path;
  std::set<PeripheralId> rejected;
  std::shared_ptr<SerialPorts> serial;
};

// Both arguments must outlive the task (the spawning frame keeps them).
asio::awaitable<std::optional<LinkOrError>> find_and_connect_radio(const AttemptInputs& in,
                                                                   const TaskContext& tc);

}  // namespace bz
