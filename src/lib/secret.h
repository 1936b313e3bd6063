// The per-install secret: 32 random bytes kept as 64 lower-case hex digits in
// `secret` (mode 0600) in the data directory. A valid file is reused as is;
// anything else is replaced. Writes go through a private temporary file and a
// rename, so the file is never briefly readable by others nor left truncated.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bz {

// The trimmed text when it is exactly 64 hexadecimal digits.
std::optional<std::string> valid_secret_text(std::string_view file_text);

// The secret's 64 digits; nothing only when the system gave no random bytes.
// A file that cannot be written is ignored: the new secret still serves this run.
std::optional<std::string> obtain_secret(const std::filesystem::path& dir);

// The 32 bytes the digits spell, in padded standard Base64 (44 characters).
std::string secret_base64(std::string_view hex);

}  // namespace bz
