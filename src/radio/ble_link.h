// The Bluetooth LE link: sets up the radio's GATT service on a chosen
// peripheral, sends frames as fragment writes and reassembles notifications
// into link events. Set-up failures come back as the text to show the user,
// or "reject:" and the peripheral id text for a device that is not a radio.
#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <variant>

#include "radio/ble_central.h"
#include "radio/link.h"

namespace bz {

constexpr std::chrono::seconds kConnectTimeout{20};

extern const char* const kTextConnectFailed;
extern const char* const kTextServicesFailed;
extern const char* const kTextNotAccepted;

using LinkOrError = std::variant<RadioLink, std::string>;

// Blocking; meant for the runtime's device pool.
LinkOrError set_up_ble_link(const PeripheralPtr& peripheral, const std::string& display_name,
                            const std::string& remembered, const std::filesystem::path& radio_last_path);

// Writes a frame's fragments in order; stops at the first failed write.
bool send_ble_frame(BlePeripheral& p, const GattCharacteristic& write, std::string_view frame);

}  // namespace bz
