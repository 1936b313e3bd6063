// The native URL templates are the page's BZ.SETTINGS.tile, character for character.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bz_settings.h"
#include "tiles/http_client.h"
#include "tiles/tile_urls.h"

namespace bz {
namespace {

TEST(TileSettings, TemplatesEqualThePagesCopy) {
  std::ifstream in(BZ_SETTINGS_JS);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string js = ss.str();
  auto start = js.find("Object.freeze(");
  auto end = js.find(");\n})(");
  ASSERT_NE(start, std::string::npos);
  // The 14 is the length of "Object.freeze(", so the slice begins just after that bracket and
  // stops before the closing one. What lies between must be strict JSON, since the parser takes no
  // other script syntax.
  auto page = nlohmann::json::parse(js.substr(start + 14, end - start - 14));
  const auto& tile = page["tile"];
  const TileUrls urls = default_tile_urls();
  for (auto& [key, value] : tile["templates"].items())
    EXPECT_EQ(tile_url_template(urls, key), value.get<std::string>()) << key;
  // The loop above would pass on an empty object, so the count makes sure that six templates were
  // compared.
  EXPECT_EQ(tile["templates"].size(), 6u);
  const std::string naip = tile["naip"]["url"];
  // The older key naiptest shares the northeast mosaic with naiptestnortheast. For naiptestwest
  // the expected value is the page's base, then "west", then "_mosaic.json".
  for (auto [key, region] :
       std::vector<std::pair<const char*, const char*>>{{"naiptest", "northeast"},
                                                        {"naiptestnortheast", "northeast"},
                                                        {"naiptestsoutheast", "southeast"},
                                                        {"naiptestmidwest", "midwest"},
                                                        {"naiptestsouthwest", "southwest"},
                                                        {"naiptestwest", "west"}})
    EXPECT_EQ(tile_url_template(urls, key), naip + region + "_mosaic.json") << key;
}

TEST(TileSettings, ClientDefaults) {
  HttpOptions o = default_http_options();
  EXPECT_EQ(std::string(o.user_agent).size(), 114u);
  EXPECT_EQ(o.timeout_ms, 30'000);
  EXPECT_EQ(o.idle_per_host, 6);
  EXPECT_EQ(o.ca_file, settings::kCaFile);
  // 16u << 20 is 16,777,216 bytes, or 16 MiB.
  EXPECT_EQ(o.max_body, 16u << 20);
}

}  // namespace
}  // namespace bz
