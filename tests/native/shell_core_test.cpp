/*
 * Checks the shell's core helpers without opening a window: the script text sent to the page, the
 * bridge script's filled-in values, the embedded files, the built context and the threads with a
 * large stack. Script builders are compared with exact text, because the page runs that text as
 * code. Assets are looked up by path and then inflated, and both steps report failure by an empty
 * result. The context test reads the finished page that start-up would show. The thread tests
 * measure the stack from inside the running work and read the result only once that work has
 * ended.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>

#include "lib/assets.h"
#include "lib/bridge_script.h"
#include "lib/context.h"
#include "lib/reply.h"

namespace bz {
namespace {

TEST(Reply, TemplatesCharacterForCharacter) {
  // Object keys come out in sorted order: "saved" is put in first, yet "failed" is written first.
  // The comparison relies on that order.
  EXPECT_EQ(tile_event(7, "done", Json{{"saved", 3}, {"failed", 0}}),
            R"(window.__tileEvent && window.__tileEvent(7,"done",{"failed":0,"saved":3}))");
  EXPECT_EQ(radio_event("status", Json{{"state", "idle"}}),
            R"(window.__radioEvent && window.__radioEvent("status",{"state":"idle"}))");
  EXPECT_EQ(file_event(-3, true, "/tmp/a \"b\".pdf"),
            R"(window.__fileEvent&&window.__fileEvent(-3,true,"/tmp/a \"b\".pdf"))");
  // The lowest 64-bit id must come through digit for digit, with no narrowing on the way to the
  // text.
  EXPECT_EQ(file_event(INT64_MIN, false, "Not saved."),
            "window.__fileEvent&&window.__fileEvent(-9223372036854775808,false,\"Not saved.\")");
  EXPECT_EQ(file_nothing_to_save(0), "window.__fileEvent&&window.__fileEvent(0,false,'Nothing to save.')");
}

// U+2028 is escaped as well as quotes and line breaks, since older JavaScript engines end a line
// at it even inside a string literal.
TEST(Reply, TextFromOutsideStaysAStringLiteral) {
  // A device name or error text must not end the literal or the line.
  EXPECT_EQ(js_string("a\"); alert(1); (\"\n\\\u2028"), R"("a\"); alert(1); (\"\n\\\u2028")");
  EXPECT_EQ(js_string("\xff"), "\"\xEF\xBF\xBD\"");  // invalid UTF-8 replaced, never thrown
}

TEST(BridgeScript, PlaceholdersAllReplacedByStringLiterals) {
  auto s = prepare_bridge_script("linux", "ABEiM0RVZneImaq7zN3u/wARIjNEVWZ3iJmqu8zd7v8=", "qxtile://t/");
  for (const char* ph : {"__QX_PLATFORM__", "__QX_SECRET__", "__QX_TILE_BASE__", "__QX_NOTICE__"})
    EXPECT_EQ(s.find(ph), std::string::npos) << ph;
  EXPECT_NE(s.find("var NOTICE = \"\";"), std::string::npos) << "no notice: the empty text";
  // A notice holds a path, which may hold anything: it stays one string literal.
  auto n = prepare_bridge_script("linux", "x", "qxtile://t/", "kept as /home/a\"b\n/secret.bad-1");
  // The notice went in with a real line break; the raw string here expects a backslash and an n,
  // so the assignment stays on one line.
  EXPECT_NE(n.find(R"(var NOTICE = "kept as /home/a\"b\n/secret.bad-1";)"), std::string::npos);
  EXPECT_NE(s.find("\"linux\""), std::string::npos);
  EXPECT_NE(s.find("\"qxtile://t/\""), std::string::npos);
  EXPECT_NE(s.find("\"ABEiM0RVZneImaq7zN3u/wARIjNEVWZ3iJmqu8zd7v8=\""), std::string::npos);
}

TEST(Assets, TwentyEmbeddedAndAllInflate) {
  auto all = embedded_assets();
  EXPECT_EQ(all.size(), 20u);
  // The count above and this list work together: a file added or dropped changes the count, and a
  // renamed one fails its lookup.
  const char* const paths[] = {"/index.html",
                               "/later.json",
                               "/privacy.html",
                               "/terms.html",
                               "/icon-192.png",
                               "/icon-512.png",
                               "/apple-touch-icon.png",
                               "/qx-native-tiles.js",
                               "/vendor/leaflet.js",
                               "/vendor/leaflet.css",
                               "/vendor/images/layers.png",
                               "/vendor/images/layers-2x.png",
                               "/vendor/images/marker-icon.png",
                               "/vendor/images/marker-icon-2x.png",
                               "/vendor/images/marker-shadow.png",
                               "/vendor/proj4.js",
                               "/vendor/mqtt.min.js",
                               "/vendor/milsymbol.js",
                               "/vendor/README.md",
                               "/vendor/fetch.mjs"};
  for (const char* p : paths) {
    const Asset* a = find_asset(p);
    ASSERT_NE(a, nullptr) << p;
    auto bytes = inflate_asset(*a);
    ASSERT_TRUE(bytes) << p;
    EXPECT_FALSE(bytes->empty()) << p;
  }
  EXPECT_EQ(find_asset("/nope.html"), nullptr);
  EXPECT_EQ(mime_for("/vendor/leaflet.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(mime_for("/later.json"), "application/json");
}

TEST(Assets, CorruptStreamInflatesToNothing) {
  const Asset* a = find_asset("/privacy.html");
  ASSERT_NE(a, nullptr);
  Asset cut = *a;
  // Only the copy's length is halved, so the stream ends early while the embedded record stays
  // whole for other tests.
  cut.size /= 2;
  EXPECT_FALSE(inflate_asset(cut));
  std::uint8_t junk[] = {0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(inflate_asset(Asset{"/x", "", junk, sizeof junk}));
}

TEST(Context, BuildsWithTheInlinedPage) {
  auto r = build_context();
  ASSERT_TRUE(r.context) << r.error;
  EXPECT_EQ(r.context->config.product, "Brisolan");
  EXPECT_EQ(r.context->config.version, "1.1.0");
  EXPECT_EQ(r.context->config.identifier, "com.kestrunelabs.brisolan.desktop");
  EXPECT_NE(r.context->index_html.find("<title>Brisolan</title>"), std::string::npos);
  // Every script is inlined but the map library, read from the embedded files.
  const std::string& html = r.context->index_html;
  const auto at = html.find("<script src=");
  ASSERT_NE(at, std::string::npos);
  // 41 is the length of the whole expected tag, closing part included, so the comparison covers
  // all of it.
  EXPECT_EQ(html.substr(at, 41), R"(<script src="vendor/leaflet.js"></script>)");
  // Starting one character past the first match keeps the search from finding the same tag again.
  EXPECT_EQ(html.find("<script src=", at + 1), std::string::npos);
}

TEST(Context, RunsOnAnEightMebibyteStack) {
  size_t size = 0;
  // The work writes to a local by reference, so the call may return only after the work has ended.
  ASSERT_TRUE(run_on_large_stack([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }));
  EXPECT_GE(size, 8u << 20);
}

// Start-up unpacks the page on such a thread while GTK starts on the main
// one: start returns while the work runs, and join waits for its end.
TEST(Context, LargeStackThreadRunsBesideItsStarter) {
  std::promise<void> go;
  auto went = go.get_future();
  std::atomic<bool> saw_go{false}, finished{false};
  // A plain variable will do here: the thread writes it before it ends and the test reads it after
  // join, which orders the two.
  size_t size = 0;
  LargeStackThread t;
  ASSERT_TRUE(t.start([&] {
    // The signal is given only after start has returned. Were start to run the work itself, this
    // wait would time out and leave saw_go false, so the test fails instead of hanging.
    saw_go = went.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    finished = true;
  }));
  // The first work is still waiting for its signal here, so this second start must be refused.
  EXPECT_FALSE(t.start([] {})) << "one thread at a time";
  go.set_value();
  t.join();
  EXPECT_TRUE(saw_go) << "start waited for the work";
  EXPECT_TRUE(finished) << "join returned before the work ended";
  EXPECT_GE(size, 8u << 20);
  t.join();  // a second join is harmless
}

}  // namespace
}  // namespace bz
