// What the Bluetooth LE link needs of the platform's Bluetooth LE central.
// Calls block (each with its own time limit) and report failure as a value;
// stream callbacks come on a platform thread until their handle is destroyed.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "radio/link.h"

namespace bz {

using Uuid = std::array<std::uint8_t, 16>;
using PeripheralId = std::array<std::uint8_t, 16>;

// The value of one hexadecimal digit in either case, or -1 for any other
// character: the one digit reader behind UUID texts and device addresses.
constexpr int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower case.
std::string uuid_text(const Uuid& u);
std::optional<Uuid> parse_uuid(std::string_view text);
inline std::string peripheral_id_text(const PeripheralId& id) { return uuid_text(id); }

struct PeripheralProps {
  std::string name;  // advertised local name, possibly empty
  std::vector<Uuid> services;
};

struct GattCharacteristic {
  Uuid uuid{};
  Uuid service{};
  std::string handle;  // the platform's own reference
};

struct Notification {
  Uuid characteristic{};
  std::string value;
};

// Stops a stream's callbacks when destroyed.
struct Subscription {
  virtual ~Subscription() = default;
};

class BlePeripheral {
 public:
  virtual ~BlePeripheral() = default;
  virtual PeripheralId id() const = 0;
  virtual std::optional<PeripheralProps> properties() = 0;
  virtual std::optional<bool> is_connected() = 0;
  virtual bool connect(std::chrono::milliseconds limit) = 0;
  virtual bool disconnect() = 0;
  virtual bool discover_services() = 0;
  virtual std::optional<std::vector<GattCharacteristic>> characteristics() = 0;
  // The notification stream; `on_end` once when it ends (device gone).
  virtual std::unique_ptr<Subscription> notifications(std::function<void(Notification)> on_item,
                                                      std::function<void()> on_end) = 0;
  virtual bool subscribe(const GattCharacteristic& c) = 0;
  virtual bool write_with_response(const GattCharacteristic& c, std::string_view bytes) = 0;
};

using PeripheralPtr = std::shared_ptr<BlePeripheral>;

class BleAdapter {
 public:
  virtual ~BleAdapter() = default;
  virtual bool start_scan() = 0;  // no service filter
  virtual bool stop_scan() = 0;
  virtual std::optional<std::vector<PeripheralPtr>> peripherals() = 0;
  // Device-disconnected events with the peripheral's id; `on_end` if the stream ends.
  virtual std::unique_ptr<Subscription> events(std::function<void(PeripheralId)> on_disconnected,
                                               std::function<void()> on_end) = 0;
};

using AdapterPtr = std::shared_ptr<BleAdapter>;

// Creates the central and lists its adapters; nothing on failure. May block.
using BleStart = std::function<std::optional<std::vector<AdapterPtr>>()>;

}  // namespace bz
