#include "lib/base64.h"

#include <openssl/evp.h>

namespace bz {

std::string base64_encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

static int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::string();
  size_t pad = 0;
  if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  // OpenSSL's block decoder skips white space and tolerates stray padding;
  // check the text ourselves so only the canonical form gets through.
  for (size_t i = 0; i < text.size() - pad; ++i)
    if (sextet(text[i]) < 0) return std::nullopt;
  // Bits beyond the last whole byte must be zero, so each byte string has
  // exactly one accepted spelling.
  const char last = text[text.size() - pad - 1];
  if (pad == 1 && (sextet(last) & 0x3) != 0) return std::nullopt;
  if (pad == 2 && (sextet(last) & 0xf) != 0) return std::nullopt;
  std::string out(3 * (text.size() / 4), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

}  // namespace bz
