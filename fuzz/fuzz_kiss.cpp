// Bytes from a serial TNC: the KISS decoder must take any stream, never
// deliver an empty or oversized frame, and give back any frame it encoded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "radio/kiss.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  bz::KissDecoder dec;
  // Split the stream where the first byte says, as reads would.
  std::size_t cut = size ? data[0] % (size + 1) : 0;
  auto check = [](std::string f) {
    if (f.empty() || f.size() > bz::kKissMaxRxFrame) std::abort();
  };
  dec.feed(bytes.substr(0, cut), check);
  dec.feed(bytes.substr(cut), check);

  if (size > 0 && size <= 400) {
    bz::KissDecoder round;
    std::string got;
    int frames = 0;
    round.feed(bz::kiss_encode(bytes), [&](std::string f) {
      got = std::move(f);
      ++frames;
    });
    if (frames != 1 || got != bytes) std::abort();
  }
  return 0;
}
