// The Bluetooth LE central on Linux: BlueZ over the system D-Bus (GDBus).
// Every call is a bounded blocking D-Bus call; failures are values. Signals
// are dispatched on one thread per central, which ends with the central.
#pragma once
#include <optional>
#include <string>

#include "radio/ble_central.h"

namespace bz {

// Connects to the system bus (DBUS_SYSTEM_BUS_ADDRESS is honoured) and lists
// the BlueZ adapters, hci0 first. Nothing when the bus or BlueZ is missing.
std::optional<std::vector<AdapterPtr>> start_bluez_central();

// The name BlueZ knows for a device address, for labelling rfcomm ports.
std::optional<std::string> bluez_device_name(const std::string& address);

// "00000000-0000-0000-0000-" + the 12 hex digits of a 6-byte address.
std::optional<PeripheralId> peripheral_id_from_address(const std::string& address);

}  // namespace bz
