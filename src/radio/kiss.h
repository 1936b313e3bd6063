// KISS framing of AX.25 frames for a serial TNC: encoding one data frame for
// port 0, and a byte-stream decoder that yields the data frames of any port.
// Malformed input never fails: empty, non-data and oversized frames are dropped.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace bz {

constexpr unsigned char kKissFend = 0xC0;
constexpr unsigned char kKissFesc = 0xDB;
constexpr unsigned char kKissTfend = 0xDC;
constexpr unsigned char kKissTfesc = 0xDD;
constexpr std::size_t kKissMaxRxFrame = 8192;

// FEND, command 0x00, the escaped frame, FEND.
std::string kiss_encode(std::string_view frame);

// Reader state carried across reads.
struct KissDecoder {
  std::string buffer;
  bool escape = false;
  // After the buffer overflows, bytes up to the next FEND belong to the
  // oversized frame and are discarded with it.
  bool discarding = false;

  // Feeds received bytes; calls `frame` with the data of each finished frame.
  void feed(std::string_view bytes, const std::function<void(std::string)>& frame);
};

}  // namespace bz
