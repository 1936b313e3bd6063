/*
 * Writes the MD5 of a body of the right length as lowercase hex and compares that text with the
 * configured digest.
 */
#include "tiles/placeholder.h"

#include <openssl/evp.h>

namespace bz {

bool is_placeholder_tile(std::string_view bytes) {
  if (bytes.size() != kPlaceholderTileLen) return false;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_md5(), nullptr) != 1) return false;
  static constexpr char kHex[] = "0123456789abcdef";
  char text[2 * EVP_MAX_MD_SIZE];
  for (unsigned i = 0; i < len; ++i) {
    // High nibble first: byte 0x3f gives '3', then 'f'.
    text[2 * i] = kHex[md[i] >> 4];
    text[2 * i + 1] = kHex[md[i] & 15];
  }
  return std::string_view(text, 2 * len) == settings::kPlaceholderMd5;
}

}  // namespace bz
