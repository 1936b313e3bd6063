// The per-install secret: 32 random bytes kept as 64 lower-case hex digits in
// `secret` (mode 0600) in the data directory. A valid file is reused as is; a
// new secret is made when there is none. A file that cannot be read or holds
// anything else is never overwritten: it is renamed aside (`secret.bad-<time>`)
// first, and the caller is told, because every saved passphrase sealed under
// it would otherwise be lost for good. Writes go through a private temporary
// file and a rename, so the file is never briefly readable by others nor left
// truncated.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bz {

// The trimmed text when it is exactly 64 hexadecimal digits.
std::optional<std::string> valid_secret_text(std::string_view file_text);

struct Secret {
  std::string hex;      // the 64 digits the page gets
  std::string warning;  // one line for standard error when an old file was set aside; else empty
  std::string notice;   // the same news for the window, in the user's words; else empty
};

// Nothing only when the system gave no random bytes. A file that cannot be
// written is ignored: the new secret still serves this run. An old file that
// cannot be set aside is left untouched and the new secret is not stored.
std::optional<Secret> obtain_secret(const std::filesystem::path& dir);

// The 32 bytes the digits spell, in padded standard Base64 (44 characters).
std::string secret_base64(std::string_view hex);

}  // namespace bz
