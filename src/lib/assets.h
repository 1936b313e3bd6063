// The page's files, embedded in the executable Brotli-compressed and served
// from memory. The table is generated at build time from the built page.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace bz {

struct Asset {
  std::string_view path;  // "/index.html", "/vendor/leaflet.js", ...
  std::string_view mime;
  const std::uint8_t* data;  // Brotli stream
  std::size_t size;
};

std::span<const Asset> embedded_assets();
const Asset* find_asset(std::string_view path);
// The asset's bytes; nothing when the stream is corrupt.
std::optional<std::string> inflate_asset(const Asset& asset);

constexpr std::string_view mime_for(std::string_view path) {
  auto ends = [&](std::string_view s) { return path.ends_with(s); };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".json")) return "application/json";
  if (ends(".png")) return "image/png";
  if (ends(".md")) return "text/markdown; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace bz
