// The radio's Bluetooth LE command frames: the service and characteristic
// UUIDs, command building, cutting a frame into data fragments, and
// reassembling received fragments. Malformed notifications are ignored.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "radio/ble_central.h"
#include "radio/link.h"

namespace bz {

extern const Uuid kRadioServiceUuid;
extern const Uuid kRadioWriteUuid;
extern const Uuid kRadioNotifyUuid;

constexpr std::size_t kBleFragmentData = 50;
constexpr std::size_t kBleMaxRxFrame = 8192;

// 00 02 00 <command>, then the payload (command numbers below 256).
std::string build_radio_command(std::uint8_t command, std::string_view payload);

// The command-31 writes that carry one frame, in order.
std::vector<std::string> ble_fragments(std::string_view frame);

// The notification reader's state: what one notification means for the link.
struct BleReassembler {
  std::string buffer;
  std::uint8_t expected = 0;

  std::optional<LinkEvent> on_notification(const Notification& n);
};

}  // namespace bz
