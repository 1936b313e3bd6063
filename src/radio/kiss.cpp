/*
 * Translates between raw frames and KISS bytes. The encoder wraps one whole frame per call, while
 * the decoder keeps its state between calls, so a frame may arrive split across reads.
 */
#include "radio/kiss.h"

namespace bz {

std::string kiss_encode(std::string_view frame) {
  std::string out;
  // Worst case: every byte escaped to two, plus two FENDs and the command byte.
  out.reserve(frame.size() * 2 + 3);
  out.push_back(static_cast<char>(kKissFend));
  out.push_back('\0');
  // Bytes C0 41 leave as C0 00 DB DC 41 C0.
  for (char c : frame) {
    auto b = static_cast<unsigned char>(c);
    if (b == kKissFend) {
      out.push_back(static_cast<char>(kKissFesc));
      out.push_back(static_cast<char>(kKissTfend));
    } else if (b == kKissFesc) {
      out.push_back(static_cast<char>(kKissFesc));
      out.push_back(static_cast<char>(kKissTfesc));
    } else {
      out.push_back(c);
    }
  }
  out.push_back(static_cast<char>(kKissFend));
  return out;
}

void KissDecoder::feed(std::string_view bytes, const std::function<void(std::string)>& frame) {
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    if (b == kKissFend) {
      std::string done;
      done.swap(buffer);
      escape = false;
      bool was_discarding = discarding;
      discarding = false;
      // Low four bits of the command byte 0 = data; the port number is not looked at.
      if (!was_discarding && done.size() >= 2 && (static_cast<unsigned char>(done[0]) & 0x0F) == 0)
        frame(done.substr(1));
      continue;
    }
    if (b == kKissFesc) {
      escape = true;
      continue;
    }
    if (escape) {
      if (b == kKissTfend)
        b = kKissFend;
      else if (b == kKissTfesc)
        b = kKissFesc;
      // An escape before any other byte is dropped and that byte kept as it is.
      escape = false;
    }
    if (discarding) continue;
    // The limit counts the command byte too, so the 8193rd unescaped byte discards the frame.
    if (buffer.size() < kKissMaxRxFrame) {
      buffer.push_back(static_cast<char>(b));
    } else {
      buffer.clear();
      discarding = true;
    }
  }
}

}  // namespace bz
