// Every message the page posts is read leniently: no text may make a reader
// throw or crash, and Base64 that decodes must encode back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/base64.h"
#include "lib/json_read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto msg = bz::parse_message(text);
  for (const char* key : {"op", "reqId", "base", "coords", "data", "name"}) {
    (void)bz::read_text(msg, key);
    (void)bz::read_text_or(msg, key, "Brisolan.pdf");
    (void)bz::read_whole(msg, key);
    (void)bz::read_texts(msg, key);
    (void)bz::read_base64(msg, key);
  }
  if (auto raw = bz::base64_decode(text)) {
    if (bz::base64_encode(*raw) != text) std::abort();
  }
  return 0;
}
