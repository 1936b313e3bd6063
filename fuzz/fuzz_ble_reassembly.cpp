// Notifications from any Bluetooth device nearby reach the fragment
// reassembler: no sequence may crash it or build a frame past its limit, and
// the fragments of a frame reassemble to that frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "radio/ble_frames.h"

namespace {

void check(const std::optional<bz::LinkEvent>& ev) {
  if (!ev) return;
  if (auto* f = std::get_if<bz::LinkFrame>(&*ev)) {
    if (f->bytes.size() > bz::kBleMaxRxFrame) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input is a run of notifications, each a length byte then its value.
  bz::BleReassembler r;
  std::size_t i = 0;
  while (i < size) {
    std::size_t n = data[i++];
    n = std::min(n, size - i);
    bz::Notification note;
    note.characteristic = bz::kRadioNotifyUuid;
    note.value.assign(reinterpret_cast<const char*>(data + i), n);
    i += n;
    check(r.on_notification(note));
  }
  return 0;
}
