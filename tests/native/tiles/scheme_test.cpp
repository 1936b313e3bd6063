// The qxtile answer: path shapes, headers, the ancestor search and refusals.
#include <gtest/gtest.h>

#include "test_support.h"
#include "tiles/overzoom.h"
#include "tiles/tile_scheme.h"

namespace bz::test {
namespace {

class Scheme : public ServedStore {};

void expect_not_found(const SchemeResponse& r, const std::string& what) {
  EXPECT_EQ(r.status, 404) << what;
  EXPECT_TRUE(r.body.empty()) << what;
  EXPECT_TRUE(r.content_type.empty()) << what;
  EXPECT_EQ(r.headers,
            (std::vector<std::pair<std::string, std::string>>{{"Access-Control-Allow-Origin", "*"}}))
      << what;
}

TEST_F(Scheme, PathShapesThatAreServed) {
  const std::string tile = png_tile(32, 32, 4);
  serve(esat("5", "9", "12"), tile);
  for (const char* path :
       {"/esat/5/9/12", "esat/5/9/12", "/t/esat/5/9/12", "//esat//5/9/12//", "/t//esat/5/9/12/"}) {
    auto r = env->scheme(path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, tile) << path;
    EXPECT_EQ(r.content_type, "image/png") << path;
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "*") << path;
    EXPECT_EQ(header(r, "Cache-Control"), "max-age=31536000") << path;
  }
  EXPECT_EQ(server->hits(esat("5", "9", "12")), 1);
}

TEST_F(Scheme, RefusedPathsNeverLeaveTheRoot) {
  const std::string tile = jpeg_tile(32, 32);
  serve(esat("5", "9", "12"), tile);
  // Tiles outside the root that a path escape would find.
  put_file(env->root.parent_path() / "5/9/12.tile", tile);
  put_file(env->root.parent_path() / "esat/5/9/12.tile", tile);
  put_file(env->root.parent_path() / "4/4/6.tile", tile);
  const std::vector<std::string> paths = {
      "x/esat/5/9/12",
      "esat/5/9",
      "esat/5/9/12/1/2",
      "nope/5/9/12",
      "../5/9/12",
      "t/../5/9/12",
      "%2e%2e/5/9/12",
      "t/%2e%2e/esat/5/9/12",
      "../esat/5/9/12",
      "esat/5/9/12345678901",
      "esat/12345678901/9/12",
      "esat/5/9/" + std::string(5000, '1'),
      std::string(5000, 'e') + "/5/9/12",
      "/",
      "",
      "t",
      "esat/-5/9/12",
      "esat/5a/9/12",
      "esat/5/9/..",
  };
  for (const auto& p : paths) expect_not_found(env->scheme(p), p.substr(0, 60));
  EXPECT_EQ(server->total_hits(), 0);
}

TEST(SchemeResponse, ContentTypeFromTheFirstBytes) {
  const std::vector<std::pair<std::string, const char*>> cases = {
      {std::string("\x89PNG", 4), "image/png"},
      {std::string("\x89P\x00\x00", 4), "image/png"},
      {std::string("\x89PN", 3), "image/jpeg"},
      {std::string("\xFF\xD8\xFF\xE0", 4), "image/jpeg"},
      {"x", "image/jpeg"},
  };
  for (const auto& [body, type] : cases) {
    auto r = tile_response(body, false);
    EXPECT_EQ(r.content_type, type);
    EXPECT_EQ(r.body, body);
  }
  EXPECT_EQ(header(tile_response("x", true), "Cache-Control"), "no-store");
  expect_not_found(not_found_response(), "not_found_response");
}

TEST_F(Scheme, NoImageryTilesAreNotKept) {
  serve(esat("10", "301", "385"), placeholder_bytes());
  serve(esat("9", "150", "192"), jpeg_tile(256, 256));
  auto r = env->scheme("esat/10/301/385");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "image/jpeg");
  EXPECT_EQ(header(r, "Cache-Control"), "no-store");
  EXPECT_EQ(header(env->scheme("esat/9/150/192"), "Cache-Control"), "max-age=31536000");
}

// With the server down, the nearest ancestor on disk is enlarged.
TEST(SchemeOffline, AncestorSearch) {
  auto gone = std::make_unique<TileServer>(nullptr, [](const httplib::Request&, httplib::Response&) {});
  TileEnv env(gone->origin());
  gone.reset();  // nothing listens there now

  // z 14 tile (x 9000, y 6000); its z 11 ancestor is (1125, 750), 3 levels up.
  const std::string anc = jpeg_tile(256, 256, 4);
  put_file(tile_path(env.root, "esat", "11", "1125", "750", true), anc);
  auto r = env.scheme("esat/14/9000/6000");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "image/jpeg");
  EXPECT_EQ(header(r, "Cache-Control"), "no-store");
  EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(r.body, *overzoom_tile(anc, 3, 9000 % 8, 6000 % 8));
  EXPECT_EQ(list_files(env.root),
            std::vector<std::string>{"_saved/esat/11/1125/750.tile"});  // nothing written

  // Eight levels is the limit; nine is too far.
  EXPECT_EQ(env.scheme("esat/19/288000/192000").status, 200);
  expect_not_found(env.scheme("esat/20/576000/384000"), "nine levels up");
  expect_not_found(env.scheme("esat/0/0/0"), "zoom 0");
  // The ancestor search reads "+14" as 14; "-14" and "14a" are refused.
  EXPECT_EQ(env.scheme("esat/+14/9000/6000").status, 200);
  expect_not_found(env.scheme("esat/14/9000/6000a"), "trailing letter");
  expect_not_found(env.scheme("esat/-14/9000/6000"), "minus");
  // A broken ancestor is passed over for the next one up.
  put_file(tile_path(env.root, "esat", "13", "4500", "3000", false), "not an image");
  EXPECT_EQ(env.scheme("esat/14/9000/6000").body, r.body);
}

}  // namespace
}  // namespace bz::test
