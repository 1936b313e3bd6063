/*
 * Translates between whole radio frames and the small Bluetooth LE packets that carry them. Going
 * out, a frame is cut into pieces, each given a header byte with its index and wrapped as a radio
 * command. Coming in, BleReassembler gathers pieces in its buffer until one marked last completes
 * the frame. It keeps state between calls, so notifications must reach it one at a time and in
 * order of arrival.
 */
#include "radio/ble_frames.h"

#include <cstdio>

namespace bz {

// The text must be a well-formed UUID, because the result is dereferenced without a test.
static Uuid must_parse(const char* text) { return *parse_uuid(text); }

const Uuid kRadioServiceUuid = must_parse("00001100-d102-11e1-9b23-00025b00a5a5");
const Uuid kRadioWriteUuid = must_parse("00001101-d102-11e1-9b23-00025b00a5a5");
const Uuid kRadioNotifyUuid = must_parse("00001102-d102-11e1-9b23-00025b00a5a5");

std::string uuid_text(const Uuid& u) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < u.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[u[i] >> 4]);
    out.push_back(hex[u[i] & 15]);
  }
  return out;
}

std::optional<Uuid> parse_uuid(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Uuid u{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return std::nullopt;
      continue;
    }
    int v = hex_digit(c);
    if (v < 0) return std::nullopt;
    // An even n sets the high half of a byte and an odd n fills in the low half: "a5" gives 0xA0,
    // then 0xA0 | 5 = 0xA5.
    u[n / 2] = static_cast<std::uint8_t>(n % 2 ? (u[n / 2] | v) : (v << 4));
    ++n;
  }
  return u;
}

std::string build_radio_command(std::uint8_t command, std::string_view payload) {
  std::string out{'\x00', '\x02', '\x00', static_cast<char>(command)};
  out.append(payload);
  return out;
}

std::vector<std::string> ble_fragments(std::string_view frame) {
  std::vector<std::string> out;
  for (std::size_t at = 0, i = 0; at < frame.size(); at += kBleFragmentData, ++i) {
    std::string_view piece = frame.substr(at, kBleFragmentData);
    bool last = at + piece.size() >= frame.size();
    // The low six bits hold the index and the top bit marks the last piece: 120 bytes become
    // pieces of 50, 50 and 20 with headers 0x00, 0x01 and 0x82.
    auto header = static_cast<char>((i & 0x3F) | (last ? 0x80 : 0));
    out.push_back(build_radio_command(31, std::string(1, header) + std::string(piece)));
  }
  return out;
}

std::optional<LinkEvent> BleReassembler::on_notification(const Notification& n) {
  const std::string& v = n.value;
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(v[i]); };
  if (n.characteristic != kRadioNotifyUuid || v.size() < 4 || byte(0) != 0 || byte(1) != 2)
    return std::nullopt;
  unsigned command = (byte(2) << 8) | byte(3);
  if ((command & 0x8000) && (command & 0x7FFF) == 31) {
    // A zero status byte means the write was accepted and needs no event; a reply with no status
    // byte counts as a refusal.
    if (v.size() > 4 && byte(4) == 0) return std::nullopt;
    return LinkRefused{};
  }
  if ((command & 0x7FFF) != 9 || v.size() < 6 || byte(4) != 2) return std::nullopt;
  std::uint8_t h = byte(5);
  // With bit 0x40 set, the final byte is not frame data and is cut off.
  std::size_t end = v.size() - ((h & 0x40) ? 1 : 0);
  if (end < 6) return std::nullopt;
  std::uint8_t index = h & 0x3F;
  bool last = (h & 0x80) != 0;
  // A gap spoils the partial frame, so it is dropped. Index 0 can start a new frame at once;
  // another index is ignored.
  if (index != expected) {
    buffer.clear();
    expected = 0;
    if (index != 0) return std::nullopt;
  }
  buffer.append(v, 6, end - 6);
  if (buffer.size() > kBleMaxRxFrame) {
    buffer.clear();
    expected = 0;
  } else if (last) {
    std::string done;
    done.swap(buffer);
    expected = 0;
    return LinkFrame{std::move(done)};
  } else {
    // Indices are six bits on the air, so the count wraps with them.
    expected = static_cast<std::uint8_t>((index + 1) & 0x3F);
  }
  return std::nullopt;
}

}  // namespace bz
