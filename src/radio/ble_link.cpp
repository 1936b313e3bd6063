/*
 * Turns a chosen peripheral into a working RadioLink. Set-up runs in a fixed order: connect,
 * discover services, find both characteristics, open the notification stream, subscribe, then send
 * one command; a failing step ends it with a text instead of a link. Afterwards frames leave
 * through BleTransport, while notifications pass through a shared reassembler into the event queue
 * that the link also holds.
 */
#include "radio/ble_link.h"

#include <mutex>
#include <optional>

#include "radio/ble_frames.h"

namespace bz {

const char* const kTextConnectFailed = "Couldn't connect to the radio. Retrying…";
const char* const kTextServicesFailed = "Couldn't read the radio's services. Retrying…";
const char* const kTextNotAccepted =
    "The radio didn't accept the connection. Turn it off and on, then try again.";

namespace {

class BleTransport final : public Transport {
 public:
  BleTransport(PeripheralPtr p, GattCharacteristic w) : p_(std::move(p)), write_(std::move(w)) {}
  bool send_frame(std::string_view frame) override {
    // One frame's fragments at a time, even if a send the manager gave up on still runs.
    std::lock_guard lock(mu_);
    return send_ble_frame(*p_, write_, frame);
  }
  bool is_bluetooth() const override { return true; }
  void disconnect() override { p_->disconnect(); }

 private:
  std::mutex mu_;
  PeripheralPtr p_;
  GattCharacteristic write_;
};

// The notification reader: the stream's callbacks feed the reassembler.
struct BleReader final : ReaderHandle {
  std::unique_ptr<Subscription> stream;
  // Ending the stream stops its callbacks, so the reader's lifetime bounds the delivery of events.
  ~BleReader() override { stream.reset(); }
};

// Shared with the notification callback, which keeps it alive after set_up_ble_link has returned.
struct ReaderState {
  std::mutex mu;  // callbacks come from one platform thread; the lock keeps that assumption cheap
  BleReassembler reassembler;
};

// Both the characteristic and its service must match, so the same UUID under another service is
// not taken. Returns a copy, which outlives the list.
std::optional<GattCharacteristic> find_characteristic(const std::vector<GattCharacteristic>& all,
                                                      const Uuid& uuid) {
  for (const auto& c : all)
    if (c.uuid == uuid && c.service == kRadioServiceUuid) return c;
  return std::nullopt;
}

}  // namespace

bool send_ble_frame(BlePeripheral& p, const GattCharacteristic& write, std::string_view frame) {
  for (const auto& piece : ble_fragments(frame))
    if (!p.write_with_response(write, piece)) return false;
  return true;
}

LinkOrError set_up_ble_link(const PeripheralPtr& peripheral, const std::string& display_name,
                            const std::string& remembered, const std::filesystem::path& radio_last_path) {
  BlePeripheral& p = *peripheral;
  std::string id_text = peripheral_id_text(p.id());
  // An unknown connection state (nullopt) is treated like "not connected" and leads to a connect.
  if (p.is_connected() != std::optional<bool>(true) && !p.connect(kConnectTimeout))
    return std::string(kTextConnectFailed);
  if (!p.discover_services()) return std::string(kTextServicesFailed);
  auto chars = p.characteristics();
  std::optional<GattCharacteristic> write, notify;
  if (chars) {
    write = find_characteristic(*chars, kRadioWriteUuid);
    notify = find_characteristic(*chars, kRadioNotifyUuid);
  }
  if (!write || !notify) {
    // Forgets this device if it was the remembered radio, so that later searches don't prefer it
    // again. A failed removal is ignored through ec.
    if ("ble:" + id_text == remembered) {
      std::error_code ec;
      std::filesystem::remove(radio_last_path, ec);
    }
    p.disconnect();
    return "reject:" + id_text;
  }
  auto events = std::make_shared<LinkEvents>();
  auto state = std::make_shared<ReaderState>();
  // The stream is opened before subscribing, so that a notification sent right after the
  // subscription already has a receiver. If a later step fails, leaving the function destroys the
  // stream and ends its callbacks.
  auto stream = p.notifications(
      [events, state](Notification n) {
        std::optional<LinkEvent> ev;
        {
          // The lock covers only the reassembler; the event is pushed after it is released.
          std::lock_guard l(state->mu);
          ev = state->reassembler.on_notification(n);
        }
        if (ev) events->push(std::move(*ev));
      },
      [events] {
        events->push(LinkClosed{});
        events->close();
      });
  if (!stream) return std::string(kTextNotAccepted);
  if (!p.subscribe(*notify)) return std::string(kTextNotAccepted);
  if (!p.write_with_response(*write, build_radio_command(6, std::string(1, '\x02'))))
    return std::string(kTextNotAccepted);
  auto reader = std::make_unique<BleReader>();
  // From here the link's reader owns the stream, so callbacks go on until reader_task is
  // destroyed.
  reader->stream = std::move(stream);
  RadioLink link;
  link.name = display_name;
  link.id = "ble:" + id_text;
  link.events = std::move(events);
  link.transport = std::make_shared<BleTransport>(peripheral, *write);
  link.reader_task = std::move(reader);
  return link;
}

}  // namespace bz
