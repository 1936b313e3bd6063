// fetch_tile against a loopback HTTPS tile server: URL shapes, answers by
// status and body, merged downloads, the no-imagery placeholder in both
// modes, the saved-area disk step and validation.
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include "test_support.h"
#include "tiles/overzoom.h"

namespace bz::test {
namespace {

using namespace std::chrono_literals;

// The empty subclass gives these tests their own suite name; the server, the store environment and
// the certificate authority come from the fixture.
class Fetch : public ServedStore {};

TEST_F(Fetch, UrlShapesUserAgentAndStorePaths) {
  const std::string tile = jpeg_tile(32, 32);
  serve(esat("5", "9", "12"), tile);
  // This source puts the row before the column: x 9, y 12 at zoom 5 is asked for as 5/12/9, though
  // it is stored as 5/9/12 like the rest.
  serve("/arcgis/rest/services/USGSTopo/MapServer/tile/5/12/9", tile);
  serve("/mosaicjson/tiles/WebMercatorQuad/5/9/12.png", tile);

  EXPECT_EQ(env->fetch("esat", "5", "9", "12", false), tile);
  EXPECT_EQ(env->fetch("utopo", "5", "9", "12", false), tile);
  EXPECT_EQ(env->fetch("naiptestmidwest", "5", "9", "12", false), tile);
  EXPECT_EQ(env->fetch("naiptest", "5", "9", "12", true), tile);
  EXPECT_EQ(server->last_user_agent(), kTileUserAgent);
  auto t = server->targets();
  // Targets are listed in the order of the requests, so index 2 is the third fetch. They include
  // the query, while the served paths above leave it out.
  EXPECT_EQ(t[2],
            "/mosaicjson/tiles/WebMercatorQuad/5/9/12.png?url=s3://naip-test/regions/midwest_mosaic.json");
  EXPECT_EQ(t[3],
            "/mosaicjson/tiles/WebMercatorQuad/5/9/12.png?url=s3://naip-test/regions/northeast_mosaic.json");
  // The one fetch in save mode lands under _saved and the other three directly under the root.
  // File names carry no image type.
  EXPECT_EQ(list_files(env->root),
            (std::vector<std::string>{"_saved/naiptest/5/9/12.tile", "esat/5/9/12.tile",
                                      "naiptestmidwest/5/9/12.tile", "utopo/5/9/12.tile"}));
  // The northeast key finds the tiles of the older key; save mode does not.
  EXPECT_EQ(env->fetch("naiptestnortheast", "5", "9", "12", false), tile);
  EXPECT_EQ(server->total_hits(), 4);
  // Save mode looks for this key's own tile and does not take the older key's, which costs the
  // fifth request.
  EXPECT_EQ(env->fetch("naiptestnortheast", "5", "9", "12", true), tile);
  EXPECT_EQ(server->total_hits(), 5);
}

TEST_F(Fetch, AnswersByStatusAndBody) {
  const std::string tile = png_tile(16, 16, 4);
  struct Case {
    const char* name;
    TileServer::Handler handler;
    bool answered;
  };
  // Code and body are captured by value because the handler runs long after this helper has
  // returned.
  auto status = [](int code, std::string body) {
    return [code, body](const httplib::Request&, httplib::Response& res) {
      res.status = code;
      res.set_content(body, "image/png");
    };
  };
  const std::vector<Case> cases = {
      {"200", status(200, tile), true},
      {"203 counts as success", status(203, tile), true},
      {"empty 200", status(200, ""), false},
      {"404", status(404, tile), false},
      {"500", status(500, tile), false},
      {"redirect is followed",
       [](const httplib::Request&, httplib::Response& res) { res.set_redirect(esat("1", "0", "0")); }, true},
      {"body cut mid-stream",
       [tile](const httplib::Request&, httplib::Response& res) {
         // The declared length is twice what is sent. The first call writes the whole tile, and
         // the second, at a non-zero offset, returns false and ends the transfer, so the client
         // holds a full image but only half of the promised body. It must still count as a
         // failure.
         res.set_content_provider(tile.size() * 2, "image/png",
                                  [tile](size_t off, size_t, httplib::DataSink& sink) {
                                    if (off > 0) return false;
                                    sink.write(tile.data(), tile.size());
                                    return true;
                                  });
       },
       false},
      {"just over 16 MiB", status(200, std::string((16u << 20) + 1, 'x')), false},
      {"stall past the time-out",
       [this](const httplib::Request&, httplib::Response& res) {
         server->stall(5s);
         res.set_content("late", "image/png");
       },
       false},
  };
  serve(esat("1", "0", "0"), tile);
  int y = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own row, 9/3/0, 9/3/1 and so on, so a tile stored by one case cannot
    // answer the next.
    const std::string ys = std::to_string(y++);
    const std::string path = esat("9", "3", ys);
    route(path, c.handler);
    auto got = env->fetch("esat", "9", "3", ys, false);
    EXPECT_EQ(got.has_value(), c.answered);
    if (got) {
      EXPECT_EQ(*got, tile);
    }
    EXPECT_EQ(fs::exists(tile_path(env->root, "esat", "9", "3", ys, false)), c.answered);
    // A failure is not remembered: the next request asks again; a tile is now on disk.
    int before = server->hits(path);
    env->fetch("esat", "9", "3", ys, false);
    EXPECT_EQ(server->hits(path), before + (c.answered ? 0 : 1));
  }
  // Successes, failures and time-outs alike must take their entry out again; one left behind would
  // tie later requests for that tile to a download that is over.
  EXPECT_TRUE(env->store->inflight.empty());
}

TEST_F(Fetch, ExactlySixteenMiBIsAccepted) {
  // The limit is inclusive: 16,777,216 bytes pass here, and one byte more fails in the table of
  // answers above.
  std::string big((16u << 20), 'b');
  serve(esat("3", "1", "1"), big);
  // 16 MiB over TLS can take longer than the fixture's short time-out on a busy machine.
  TileEnv roomy(server->origin(), 30'000, ca->ca);
  auto got = roomy.fetch("esat", "3", "1", "1", false);
  ASSERT_TRUE(got);
  // The bodies are compared inside EXPECT_TRUE so that a mismatch prints the size and not 16 MiB
  // of text.
  EXPECT_TRUE(*got == big) << "a body of " << got->size() << " bytes";
}

TEST_F(Fetch, ConcurrentRequestsShareOneDownloadPerMode) {
  const std::string tile = jpeg_tile(64, 64);
  // The delay holds the first download open while the other nine requests arrive. With an instant
  // answer they could be served from disk and would prove nothing about merging.
  route(esat("12", "100", "200"), [tile](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(300ms);
    res.set_content(tile, "image/jpeg");
  });
  std::vector<std::future<TileAnswer>> browse;
  for (int i = 0; i < 10; ++i)
    browse.push_back(asio::co_spawn(
        env->rt.executor(), fetch_tile(env->store, "esat", "12", "100", "200", false), asio::use_future));
  for (auto& f : browse) EXPECT_EQ(f.get(), tile);
  EXPECT_EQ(server->hits(esat("12", "100", "200")), 1);
  EXPECT_EQ(list_files(env->root), std::vector<std::string>{"esat/12/100/200.tile"});

  // Many requests against a quick server: those that looked at the disk
  // before the tile was written still do not download it again.
  serve(esat("12", "102", "200"), tile);
  // Without a delay the download may end between a request's look at the disk and its look at the
  // downloads in flight. One hit for 64 requests shows that this gap is closed.
  std::vector<std::future<TileAnswer>> many;
  for (int i = 0; i < 64; ++i)
    many.push_back(asio::co_spawn(
        env->rt.executor(), fetch_tile(env->store, "esat", "12", "102", "200", false), asio::use_future));
  for (auto& f : many) EXPECT_EQ(f.get(), tile);
  EXPECT_EQ(server->hits(esat("12", "102", "200")), 1);

  // Browse and save of one new tile at once: one download each.
  route(esat("12", "101", "200"), [tile](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(300ms);
    res.set_content(tile, "image/jpeg");
  });
  auto b = asio::co_spawn(env->rt.executor(), fetch_tile(env->store, "esat", "12", "101", "200", false),
                          asio::use_future);
  auto s = asio::co_spawn(env->rt.executor(), fetch_tile(env->store, "esat", "12", "101", "200", true),
                          asio::use_future);
  EXPECT_EQ(b.get(), tile);
  EXPECT_EQ(s.get(), tile);
  // Browse and save write to different places, so the mode is part of what makes two requests the
  // same; merging them would leave one of the two files unwritten.
  EXPECT_EQ(server->hits(esat("12", "101", "200")), 2);
  EXPECT_TRUE(fs::exists(tile_path(env->root, "esat", "12", "101", "200", true)));
  EXPECT_TRUE(fs::exists(tile_path(env->root, "esat", "12", "101", "200", false)));
  EXPECT_TRUE(env->store->inflight.empty());
}

// A request still waiting on a finished download must not drop the entry of
// a newer download of the same tile, or a later request would not merge with it.
TEST_F(Fetch, LateWaiterLeavesTheNewerDownloadInPlace) {
  // Wide margins: each step must land while the download before it is still
  // in flight, also on a small, busy machine.
  const std::string path = esat("8", "4", "4");
  // Counts the requests the server has handled: the first gets a 500, later ones get the tile.
  std::atomic<int> calls{0};
  const std::string tile = jpeg_tile(16, 16);
  route(path, [&](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(1200ms);
    if (calls++ == 0) {
      res.status = 500;  // nothing stored: the next request downloads again
      return;
    }
    res.set_content(tile, "image/jpeg");
  });
  // The waiter lives on an executor this test can hold still.
  asio::io_context side;
  // Without the guard run() would return as soon as the queue was empty, perhaps before the waiter
  // is even started.
  auto guard = asio::make_work_guard(side);
  std::thread side_thread([&] { side.run(); });

  auto first = asio::co_spawn(env->rt.executor(), fetch_tile(env->store, "esat", "8", "4", "4", false),
                              asio::use_future);
  // Rough timeline: the first download runs from 0 to 1200 ms, the waiter joins it at 300 and the
  // gate closes at 600. The second download starts at about 1200 and runs to 2400, the gate opens
  // at 1500, and the third request follows at once.
  std::this_thread::sleep_for(300ms);
  auto waiter = asio::co_spawn(side, fetch_tile(env->store, "esat", "8", "4", "4", false), asio::use_future);
  std::this_thread::sleep_for(300ms);
  std::promise<void> gate;
  // This handler blocks the only thread that runs the side context, so the waiter cannot resume
  // until the gate opens, even though its download is over.
  asio::post(side, [f = gate.get_future().share()] { f.wait(); });
  EXPECT_FALSE(first.get());  // the waiter's wake-up now sits behind the gate
  auto second = asio::co_spawn(env->rt.executor(), fetch_tile(env->store, "esat", "8", "4", "4", false),
                               asio::use_future);
  std::this_thread::sleep_for(300ms);
  gate.set_value();
  EXPECT_FALSE(waiter.get());
  // The waiter has returned by now, so its clean-up is done, while the second download still has
  // most of its 1200 ms to go. The third request should find that download and join it.
  auto third = asio::co_spawn(env->rt.executor(), fetch_tile(env->store, "esat", "8", "4", "4", false),
                              asio::use_future);
  EXPECT_EQ(second.get(), tile);
  EXPECT_EQ(third.get(), tile);
  // One hit for the first request and one that the second and third share. A third hit would mean
  // the late waiter had removed the second download's entry.
  EXPECT_EQ(server->hits(path), 2);
  // Dropping the guard lets run() return; without that the join below would wait for ever.
  guard.reset();
  side_thread.join();
}

TEST_F(Fetch, PlaceholderInSaveModeSavesTheParent) {
  const std::string parent = jpeg_tile(256, 256);
  serve(esat("10", "301", "385"), placeholder_bytes());
  serve(esat("9", "150", "192"), parent);
  // "N" reports that the tile itself has no imagery and its parent is saved instead. Halving the
  // numbers gives the parent: 301 / 2 = 150 and 385 / 2 = 192, one zoom level up.
  EXPECT_EQ(env->fetch("esat", "10", "301", "385", true), "N");
  EXPECT_EQ(list_files(env->root), std::vector<std::string>{"_saved/esat/9/150/192.tile"});
  // The repeat gives the same answer without a request: the missing imagery is remembered and the
  // parent is already on disk.
  EXPECT_EQ(env->fetch("esat", "10", "301", "385", true), "N");
  EXPECT_EQ(server->hits(esat("10", "301", "385")), 1);
  EXPECT_EQ(server->hits(esat("9", "150", "192")), 1);

  // Zoom 0 has no parent.
  serve(esat("0", "0", "0"), placeholder_bytes());
  // With no parent to save, "N" is still a complete answer in save mode. Browse mode has nothing
  // to enlarge and so gives no tile.
  EXPECT_EQ(env->fetch("esat", "0", "0", "0", true), "N");
  EXPECT_FALSE(env->fetch("esat", "0", "0", "0", false));
  // A parent that cannot be had makes the tile a failure.
  serve(esat("4", "1", "1"), placeholder_bytes());
  // The parent would be 3/0/0, which this test does not serve. Answering "N" would claim a saved
  // parent that is not there.
  EXPECT_FALSE(env->fetch("esat", "4", "1", "1", true));
}

TEST_F(Fetch, PlaceholderInBrowseModeEnlargesTheParent) {
  const std::string parent = jpeg_tile(256, 256, 7);
  // A 404 carrying the placeholder counts as no imagery too.
  serve(esat("10", "301", "385"), placeholder_bytes(), 404);
  serve(esat("9", "150", "192"), parent);
  auto got = env->fetch("esat", "10", "301", "385", false);
  ASSERT_TRUE(got);
  // One level up, the tile is the parent's lower right quarter: 301 - 2 * 150 = 1 across and 385 -
  // 2 * 192 = 1 down.
  EXPECT_EQ(*got, *overzoom_tile(parent, 1, 1, 1));
  EXPECT_TRUE(has_no_imagery(*env->store, "esat/10/301/385"));
  // Only the parent is written. The enlarged picture stays off the disk, so it cannot later pass
  // for real imagery of this tile.
  EXPECT_EQ(list_files(env->root), std::vector<std::string>{"esat/9/150/192.tile"});
  EXPECT_EQ(env->fetch("esat", "10", "301", "385", false), got);
  EXPECT_EQ(server->hits(esat("10", "301", "385")), 1);
  EXPECT_EQ(server->hits(esat("9", "150", "192")), 1);
}

TEST_F(Fetch, SaveModeDiskStep) {
  // The two tiles use different patterns, so the bytes of an answer tell whether it came from disk
  // or from the server.
  const std::string tile = jpeg_tile(32, 32, 2), fresh = jpeg_tile(32, 32, 9);
  auto saved = [&](const char* y) { return tile_path(env->root, "esat", "6", "5", y, true); };
  auto cached = [&](const char* y) { return tile_path(env->root, "esat", "6", "5", y, false); };
  for (const char* y : {"1", "2", "3", "4"}) serve(esat("6", "5", y), fresh);
  put_file(saved("1"), tile);
  put_file(saved("2"), "");  // a write cut short: not a saved tile
  put_file(saved("3"), placeholder_bytes());
  put_file(cached("4"), tile);

  // An empty answer is not a failure: it holds a value, the empty string, and means the tile was
  // already saved. A failure holds no value at all.
  EXPECT_EQ(env->fetch("esat", "6", "5", "1", true), "");
  EXPECT_EQ(env->fetch("esat", "6", "5", "2", true), fresh);
  EXPECT_EQ(read_file(saved("2")), fresh);
  EXPECT_EQ(env->fetch("esat", "6", "5", "3", true), fresh);
  EXPECT_EQ(read_file(saved("3")), fresh);
  // A tile that browsing has already cached is copied into the saved area without a request. The
  // cached file must stay, as the checks below confirm.
  EXPECT_EQ(env->fetch("esat", "6", "5", "4", true), tile);
  EXPECT_EQ(read_file(saved("4")), tile);
  EXPECT_EQ(read_file(cached("4")), tile);
  EXPECT_EQ(server->hits(esat("6", "5", "1")), 0);
  EXPECT_EQ(server->hits(esat("6", "5", "2")), 1);
  EXPECT_EQ(server->hits(esat("6", "5", "3")), 1);
  EXPECT_EQ(server->hits(esat("6", "5", "4")), 0);
}

TEST_F(Fetch, MalformedRequestsTouchNeitherDiskNorNetwork) {
  // The rows cover unknown sources, empty fields, signs, spaces and path parts. A number of eleven
  // digits is refused even when its value is small, as 00000000009 is. Zoom ends at 30, and at
  // zoom z a column or row must be below 2^z, so 32 is out at zoom 5. 4294967296 is 2^32, which
  // would turn into zoom 0 if cut to 32 bits.
  const std::vector<std::array<std::string, 4>> cases = {
      {"nope", "5", "9", "12"},
      {"", "5", "9", "12"},
      {"..", "5", "9", "12"},
      {"esat", "", "9", "12"},
      {"esat", "5", "", "12"},
      {"esat", "5", "9", ""},
      {"esat", "12345678901", "0", "0"},
      {"esat", "5", "00000000009", "1"},
      {"esat", "+5", "9", "12"},
      {"esat", "-5", "9", "12"},
      {"esat", " 5", "9", "12"},
      {"esat", "5a", "9", "12"},
      {"esat", "5", "..", "12"},
      {"esat", "5", "9", "1/2"},
      {"esat", "31", "0", "0"},
      {"esat", "4294967296", "0", "0"},
      {"esat", "5", "32", "0"},
      {"esat", "5", "0", "32"},
      {"esat", "0", "1", "0"},
  };
  for (const auto& c : cases)
    for (bool save : {false, true})
      EXPECT_FALSE(env->fetch(c[0], c[1], c[2], c[3], save))
          << c[0] << "/" << c[1] << "/" << c[2] << "/" << c[3];
  EXPECT_EQ(server->total_hits(), 0);
  // The store's root directory is not even created, so the check comes before any disk work.
  EXPECT_FALSE(fs::exists(env->root));
  // The edges of the grid are real tiles.
  serve(esat("30", "1073741823", "1073741823"), "t");
  // 1073741823 is 2^30 - 1, the last column and row at zoom 30. The one-letter body also shows
  // that a browse answer is passed on without having to be an image.
  EXPECT_EQ(env->fetch("esat", "30", "1073741823", "1073741823", false), "t");
}

TEST(FetchTransport, PlainHttpWorksAndUntrustedCertificatesFail) {
  const std::string tile = jpeg_tile(16, 16);
  TileServer plain(nullptr, [tile](const httplib::Request&, httplib::Response& res) {
    res.set_content(tile, "image/jpeg");
  });
  TileEnv http_env(plain.origin());
  EXPECT_EQ(http_env.fetch("ehill", "2", "1", "1", false), tile);

  TempDir certs;
  TestCa ca(certs.path);
  TileServer tls(
      &ca, [tile](const httplib::Request&, httplib::Response& res) { res.set_content(tile, "image/jpeg"); });
  // With no extra authority the test certificate cannot be verified. The same server answers the
  // next environment, which is given the authority, so the refusal comes from the certificate and
  // not from a dead server.
  TileEnv untrusting(tls.origin(), 5000, {});
  EXPECT_FALSE(untrusting.fetch("ehill", "2", "1", "1", false));
  TileEnv trusting(tls.origin(), 5000, ca.ca);
  EXPECT_EQ(trusting.fetch("ehill", "2", "1", "1", false), tile);
}

}  // namespace
}  // namespace bz::test
