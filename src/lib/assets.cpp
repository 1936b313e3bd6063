/*
 * Finds an embedded file by its exact path and unpacks its Brotli stream piece by piece through a
 * 64 KiB buffer.
 */
#include "lib/assets.h"

#include <brotli/decode.h>

#include <memory>

namespace bz {

const Asset* find_asset(std::string_view path) {
  for (const Asset& a : embedded_assets())
    if (a.path == path) return &a;
  return nullptr;
}

std::optional<std::string> inflate_asset(const Asset& asset) {
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> st(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!st) return std::nullopt;
  std::string out;
  size_t avail_in = asset.size;
  const uint8_t* next_in = asset.data;
  uint8_t buf[1 << 16];
  for (;;) {
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    auto r = BrotliDecoderDecompressStream(st.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // `avail_out` is now the unused room: with 60000 of 65536 left, 5536 bytes are appended. This
    // precedes the result checks because the final, successful call can deliver bytes too.
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (r == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return std::nullopt;  // truncated
  }
}

}  // namespace bz
