/*
 * Finds the URL template for a base layer's key and fills in a tile's address. Six layers have a
 * template of their own; the NAIP keys share one prefix and differ by the region word that
 * naip_region looks up. is_known_base and tile_url_template each list the six plain keys, so a new
 * layer must be added to both. tile_urls_at derives a second set of templates on another origin.
 */
#include "tiles/tile_urls.h"

#include <array>
#include <utility>

#include "bz_settings.h"

namespace bz {
namespace {

// Cache key → NAIP mosaic region; a bare "naiptest" is the northeast mosaic.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kNaipRegions{{
    {"naiptest", "northeast"},
    {"naiptestnortheast", "northeast"},
    {"naiptestsoutheast", "southeast"},
    {"naiptestmidwest", "midwest"},
    {"naiptestsouthwest", "southwest"},
    {"naiptestwest", "west"},
}};

// Empty means the key is no NAIP layer, which both callers rely on. The views point into a
// constant table and stay valid.
std::string_view naip_region(std::string_view base) {
  for (const auto& [key, region] : kNaipRegions)
    if (key == base) return region;
  return {};
}

std::string move_origin(const std::string& tmpl, std::string_view origin) {
  constexpr std::string_view kScheme = "https://";
  if (tmpl.compare(0, kScheme.size(), kScheme) != 0) return tmpl;
  auto slash = tmpl.find('/', kScheme.size());
  if (slash == std::string::npos) return tmpl;
  return std::string(origin) + tmpl.substr(slash);
}

void replace_all(std::string& s, std::string_view what, std::string_view with) {
  // The search resumes after the inserted text, so a value that contained the placeholder would
  // not be replaced again without end.
  for (auto pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size()))
    s.replace(pos, what.size(), with);
}

}  // namespace

TileUrls default_tile_urls() {
  return TileUrls{std::string(settings::kTileUsat),      std::string(settings::kTileUtopo),
                  std::string(settings::kTileEsat),      std::string(settings::kTileEtopo),
                  std::string(settings::kTileUimtopo),   std::string(settings::kTileEhill),
                  std::string(settings::kTileNaipPrefix)};
}

TileUrls tile_urls_at(const TileUrls& u, std::string_view origin) {
  return TileUrls{move_origin(u.usat, origin),       move_origin(u.utopo, origin),
                  move_origin(u.esat, origin),       move_origin(u.etopo, origin),
                  move_origin(u.uimtopo, origin),    move_origin(u.ehill, origin),
                  move_origin(u.naip_prefix, origin)};
}

bool is_known_base(std::string_view base) {
  return base == "usat" || base == "utopo" || base == "esat" || base == "etopo" || base == "uimtopo" ||
         base == "ehill" || !naip_region(base).empty();
}

std::optional<std::string> tile_url_template(const TileUrls& u, std::string_view base) {
  if (base == "usat") return u.usat;
  if (base == "utopo") return u.utopo;
  if (base == "esat") return u.esat;
  if (base == "etopo") return u.etopo;
  if (base == "uimtopo") return u.uimtopo;
  if (base == "ehill") return u.ehill;
  auto region = naip_region(base);
  if (region.empty()) return std::nullopt;
  // For "naiptestwest" this gives the prefix followed by "west_mosaic.json".
  return u.naip_prefix + std::string(region) + "_mosaic.json";
}

std::string fill_tile_url(std::string tmpl, std::string_view z, std::string_view x, std::string_view y) {
  // With "5", "8" and "11", "{z}/{x}/{y}" becomes "5/8/11". Repeated placeholders are all filled,
  // and one that is absent changes nothing.
  replace_all(tmpl, "{z}", z);
  replace_all(tmpl, "{x}", x);
  replace_all(tmpl, "{y}", y);
  return tmpl;
}

}  // namespace bz
