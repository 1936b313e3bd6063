// The qxtile answer: path shapes, headers, the ancestor search and refusals.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "lib/file_util.h"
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
    auto r = tile_response(ByteBuffer::copy_of(body), false);
    EXPECT_EQ(r.content_type, type);
    EXPECT_EQ(r.body, body);
  }
  EXPECT_EQ(header(tile_response(ByteBuffer::copy_of("x"), true), "Cache-Control"), "no-store");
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
  rebuild_saved_index(*env.store);  // as a start that finds saved tiles does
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
  // A broken ancestor is passed over for the next one up.
  put_file(tile_path(env.root, "esat", "13", "4500", "3000", false), "not an image");
  EXPECT_EQ(env.scheme("esat/14/9000/6000").body, r.body);
}

// Holds every thread of a pool until released.
struct PoolGate {
  PoolGate(asio::thread_pool& pool, int threads) {
    for (int i = 0; i < threads; ++i) asio::post(pool, [f = opened] { f.wait(); });
  }
  ~PoolGate() { release(); }
  void release() {
    if (!released) open.set_value();
    released = true;
  }
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  bool released = false;
};

// A tile answer never waits behind other work: a tile in the page cache is
// answered on the calling thread, one that needs the disk on the read pool,
// whatever holds the pool of writes and jobs.
TEST(SchemeAnswers, CachedTilesNeedNoPoolAndReadsNeverWaitForWork) {
  TileEnv env("http://127.0.0.1:1");
  const std::string tile = jpeg_tile(64, 64, 3);
  const fs::path file = tile_path(env.root, "esat", "9", "10", "10", false);
  put_file(file, tile);
  auto ask = [&] {
    auto p = std::make_shared<std::promise<SchemeResponse>>();
    auto f = p->get_future();
    env.service->answer_scheme("/esat/9/10/10", [p](SchemeResponse r) { p->set_value(std::move(r)); });
    return f;
  };
  // The kernel may still decline a cached open or read now and then (a rename
  // elsewhere, memory pressure on a busy machine); the next ask would then be
  // answered at once, so a few tries are allowed before calling it a fault.
  bool at_once = false;
  for (int attempt = 0; attempt < 20 && !at_once; ++attempt) {
    ASSERT_EQ(read_file(file), tile);  // surely in the caches now
    PoolGate reads(env.rt.reads(), 4), work(env.rt.work(), 4);
    auto f = ask();
    at_once = f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    reads.release();
    work.release();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(f.get().body, tile);
  }
  EXPECT_TRUE(at_once) << "a cached tile is answered on the caller's thread";
  // Out of the page cache, the tile is read on the read pool, past busy work.
  int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
  PoolGate work(env.rt.work(), 4);
  auto f = ask();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(f.get().body, tile);
}

// One reading of a tile address for every path: decimal digits only, a zoom
// the grid has, a column and row inside it. Each bad address below would find
// a stored tile if any path read it loosely.
TEST(SchemeOffline, BadAddressesAreRefusedOnEveryPath) {
  auto gone = std::make_unique<TileServer>(nullptr, [](const httplib::Request&, httplib::Response&) {});
  TileEnv env(gone->origin());
  gone.reset();
  const std::string anc = jpeg_tile(256, 256, 5);
  for (const char* zxy : {"30/0/0", "4/2/1", "4/16/1", "98/0/0", "91/0/0", "4/2/2147483649", "5/4/2"}) {
    std::string s(zxy);
    auto a = s.find('/'), b = s.rfind('/');
    put_file(tile_path(env.root, "esat", s.substr(0, a), s.substr(a + 1, b - a - 1), s.substr(b + 1), true),
             anc);
  }
  // Stored under the very name a loose direct lookup would read.
  put_file(tile_path(env.root, "esat", "31", "1", "1", true), anc);
  put_file(tile_path(env.root, "esat", "+5", "4", "2", false), anc);
  rebuild_saved_index(*env.store);  // as a start that finds saved tiles does

  EXPECT_EQ(env.scheme("esat/5/4/3").status, 200) << "a good address finds its parent";
  const std::vector<std::string> bad = {
      "esat/31/1/1",  // beyond the deepest zoom
      "esat/99/0/0",  // would look at 98 down to 91
      "esat/+5/4/2",         "esat/5/+4/2",         "esat/5/4/+2",
      "esat/-5/4/2",         "esat/5/-4/2",         "esat/5a/4/2",
      "esat/5/4/2a",         "esat/5/4/2.0",        "esat/0x5/4/2",
      "esat/5/4/ 2",         "esat/%35/4/2",        "esat/5/33/2",
      "esat/5/4/4294967298", "esat/4294967301/4/2", "esat/5/4/18446744073709551618",
  };
  for (const auto& p : bad) expect_not_found(env.scheme(p), p);
}

}  // namespace
}  // namespace bz::test
