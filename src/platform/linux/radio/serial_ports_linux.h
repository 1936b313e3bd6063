// Serial ports on Linux (termios): the candidates for a radio (every
// /dev/rfcomm* port, labelled with the name of the Bluetooth device it is
// bound to, and every link under /dev/serial/by-id/) and exclusive opening
// at 9600 8N1. Failures are values; nothing throws.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "radio/serial_port.h"

namespace bz {

struct LinuxSerialPaths {
  std::filesystem::path by_id = "/dev/serial/by-id";
  std::filesystem::path dev = "/dev";
  std::filesystem::path sys_tty = "/sys/class/tty";
};

// Bluetooth device name for an address ("AA:BB:CC:DD:EE:FF"), when known.
using BluetoothNameLookup = std::function<std::optional<std::string>(const std::string& address)>;

std::shared_ptr<SerialPorts> make_linux_serial_ports(LinuxSerialPaths paths = {},
                                                     BluetoothNameLookup names = nullptr);

// Opens one port with the link's settings; nothing on failure.
std::unique_ptr<SerialHandle> open_serial_port(const std::string& path);

}  // namespace bz
