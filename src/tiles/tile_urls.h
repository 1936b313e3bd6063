// The tile services' URL templates, keyed by a base layer's cache key. The
// defaults are the build's settings (the page holds the same text); tests may
// move every template onto another origin. Unknown keys have no template.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace bz {

struct TileUrls {
  std::string usat, utopo, esat, etopo, uimtopo, ehill;
  std::string naip_prefix;  // region word and "_mosaic.json" follow
};

// The templates of this build's settings.
TileUrls default_tile_urls();

// The same templates with "https://<host>" replaced by `origin`, e.g.
// "https://127.0.0.1:40123", so a loopback server sees the real paths.
TileUrls tile_urls_at(const TileUrls& urls, std::string_view origin);

// True for exactly the twelve cache keys that have a template.
bool is_known_base(std::string_view base);

std::optional<std::string> tile_url_template(const TileUrls& urls, std::string_view base);

// The template with {z}, {x} and {y} replaced, in that order.
std::string fill_tile_url(std::string tmpl, std::string_view z, std::string_view x, std::string_view y);

}  // namespace bz
