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

#include "lib/script_target.h"
#include "radio/ble_central.h"
#include "radio/ble_link.h"
#include "radio/serial_port.h"
#include "radio/task_wait.h"

namespace bz {

constexpr std::chrono::seconds kScanStartTimeout{30};
constexpr std::chrono::milliseconds kSweepInterval{500};

extern const char* const kTextBluetoothNotStarted;
extern const char* const kTextNoAdapter;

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
