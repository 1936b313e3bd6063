/*
 * Feeds literal JSON to the message bridge and its field readers and checks what comes out at the
 * far side. The reader tests call parse_message and the read functions directly. The bridge tests
 * go through a Rig, whose post parses a text and hands it to bridge with recording services; the
 * effects then show up as tile jobs, save requests, queued radio commands or scripts evaluated in
 * the window. No Rig is shared between tests, so recorded counts start from zero in each.
 */
#include <gtest/gtest.h>

#include <random>

#include "fakes.h"
#include "lib/bridge.h"

namespace bz {
namespace {

using test::RecordingSave;
using test::RecordingTiles;
using test::RecordingWindow;

struct Rig {
  std::shared_ptr<RecordingTiles> tiles = std::make_shared<RecordingTiles>();
  std::shared_ptr<RecordingSave> save = std::make_shared<RecordingSave>();
  std::shared_ptr<RadioQueue> radio = std::make_shared<RadioQueue>();
  std::shared_ptr<RecordingWindow> win = std::make_shared<RecordingWindow>();
  // Built from the members above, so it must stay declared after them: members are initialized in
  // declaration order.
  Services s{tiles, radio, save};

  void post(std::string_view channel, std::string_view msg) { bridge(s, win, channel, parse_message(msg)); }
  // Takes commands oldest first until the queue is empty, so a second call returns just what was
  // posted since.
  std::vector<RadioCommand> drain() {
    std::vector<RadioCommand> out;
    while (auto c = radio->try_pop()) out.push_back(std::move(*c));
    return out;
  }
};

// A fraction or an exponent disqualifies a number even when its value is whole: 7.0 and 1e2 both
// read as 0. One past either 64-bit limit also gives 0 instead of wrapping or clamping, so 0 can
// mean absent, unreadable or a real zero.
TEST(BridgeRead, ReqIdIsAWholeNumberWithinSigned64Bits) {
  struct Case {
    const char* msg;
    std::int64_t want;
  } cases[] = {
      {R"({"reqId":7})", 7},
      {R"({"reqId":-3})", -3},
      {R"({"reqId":2.5})", 0},
      {R"({"reqId":7.0})", 0},
      {R"({"reqId":1e2})", 0},
      {R"({"reqId":"7"})", 0},
      {R"({})", 0},
      {R"({"reqId":null})", 0},
      {R"({"reqId":9223372036854775807})", INT64_MAX},
      {R"({"reqId":9223372036854775808})", 0},
      {R"({"reqId":-9223372036854775808})", INT64_MIN},
      {R"({"reqId":-9223372036854775809})", 0},
      {R"({"reqId":123456789012345678901234567890})", 0},
      {R"([1,2])", 0},
      {R"(not json)", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(read_whole(parse_message(c.msg), "reqId"), c.want) << c.msg;
}

TEST(BridgeRead, TextsAndLists) {
  // Only the top-level strings of coords survive, in order; the "c" in the inner list is not
  // flattened in.
  auto m = parse_message(R"({"op":5,"base":"esat","coords":["a",5,null,"b",{"x":1},["c"]]})");
  EXPECT_EQ(read_text(m, "op"), "");
  EXPECT_EQ(read_text(m, "base"), "esat");
  EXPECT_EQ(read_texts(m, "coords"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(read_texts(m, "base").empty());
  EXPECT_TRUE(read_texts(m, "missing").empty());
  // The fallback replaces a missing name, while an empty string that is present is kept.
  EXPECT_EQ(read_text_or(m, "name", "Brisolan.pdf"), "Brisolan.pdf");
  EXPECT_EQ(read_text_or(parse_message(R"({"name":""})"), "name", "Brisolan.pdf"), "");
}

TEST(BridgeRead, Base64IsStrictAndPadded) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  } cases[] = {
      {"QUJD", std::string("ABC")}, {"QUI=", std::string("AB")}, {"QQ==", std::string("A")},
      {"", std::string()},          {"QUJD=", std::nullopt},     {"QUJ", std::nullopt},
      {"QU JD", std::nullopt},      {"QUJD\n", std::nullopt},    {"QU=D", std::nullopt},
      {"QUJ-", std::nullopt},       {"QUJ_", std::nullopt},      {"====", std::nullopt},
      {"QUJ=", std::nullopt},  // stray bits after the last byte
      {"QR==", std::nullopt},       {"12345", std::nullopt},
  };
  for (const auto& c : cases) {
    // Built as a value instead of parsed, so the newline case reaches the decoder as a real
    // newline.
    auto m = Json{{"frame", c.text}};
    EXPECT_EQ(read_base64(m, "frame"), c.want) << '"' << c.text << '"';
  }
  EXPECT_EQ(read_base64(parse_message(R"({"frame":12})"), "frame"), std::nullopt);
}

TEST(Bridge, TilesJobGetsTheFourFieldsLeniently) {
  Rig r;
  r.post("tiles", R"({"op":"cache","reqId":7,"base":"esat","coords":["a",5,null,"b"]})");
  r.post("tiles", R"({})");
  ASSERT_EQ(r.tiles->jobs.size(), 2u);
  EXPECT_EQ(r.tiles->jobs[0].op, "cache");
  EXPECT_EQ(r.tiles->jobs[0].req_id, 7);
  EXPECT_EQ(r.tiles->jobs[0].base, "esat");
  EXPECT_EQ(r.tiles->jobs[0].coords, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.tiles->jobs[1].op, "");
  EXPECT_EQ(r.tiles->jobs[1].req_id, 0);
  EXPECT_TRUE(r.tiles->jobs[1].coords.empty());
}

// Eight messages yield four commands. A send whose frame is missing or undecodable is dropped
// without a reply, an empty frame is still a send, and "Connect" does not match "connect".
TEST(Bridge, RadioCommands) {
  Rig r;
  r.post("radio", R"({"op":"connect"})");
  r.post("radio", R"({"op":"send","frame":"QUJD"})");
  r.post("radio", R"({"op":"send","frame":"QUJD="})");
  r.post("radio", R"({"op":"send","frame":"QUJ"})");
  r.post("radio", R"({"op":"send"})");
  r.post("radio", R"({"op":"send","frame":""})");
  r.post("radio", R"({"op":"Connect"})");
  r.post("radio", R"({"op":"disconnect"})");
  auto got = r.drain();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<RadioConnect>(got[0]));
  EXPECT_EQ(std::get<RadioSend>(got[1]).frame, "ABC");
  EXPECT_EQ(std::get<RadioSend>(got[2]).frame, "");
  EXPECT_TRUE(std::holds_alternative<RadioDisconnect>(got[3]));
  EXPECT_TRUE(r.win->scripts.empty());
}

TEST(Bridge, ClosedRadioQueueDropsCommands) {
  Rig r;
  r.radio->abandon();
  r.post("radio", R"({"op":"connect"})");
  EXPECT_TRUE(r.drain().empty());
}

TEST(Bridge, ChannelNamesAreExact) {
  Rig r;
  // The message has usable fields for tiles, radio and files alike, so a name matched loosely
  // would leave a trace in one of the recorders.
  for (const char* ch : {"Tiles", "files ", "qxNotify", "", "radio\n", "TILES", "geofence"})
    r.post(ch, R"({"op":"connect","reqId":1,"coords":["a"],"data":"QUJD"})");
  EXPECT_TRUE(r.tiles->jobs.empty());
  EXPECT_TRUE(r.save->saves.empty());
  EXPECT_TRUE(r.drain().empty());
  EXPECT_TRUE(r.win->scripts.empty());
}

// Data that is missing, undecodable or not a string ends the same way. The id is still read by the
// whole-number rule, so 2.5 is answered as 0.
TEST(Bridge, FilesWithoutUsableDataGetTheFixedReply) {
  Rig r;
  r.post("files", R"({"reqId":-3})");
  r.post("files", R"({"reqId":4,"data":"12345"})");
  r.post("files", R"({"reqId":2.5,"data":7})");
  ASSERT_EQ(r.win->scripts.size(), 3u);
  EXPECT_EQ(r.win->scripts[0], "window.__fileEvent&&window.__fileEvent(-3,false,'Nothing to save.')");
  EXPECT_EQ(r.win->scripts[1], "window.__fileEvent&&window.__fileEvent(4,false,'Nothing to save.')");
  EXPECT_EQ(r.win->scripts[2], "window.__fileEvent&&window.__fileEvent(0,false,'Nothing to save.')");
  EXPECT_TRUE(r.save->saves.empty());
}

// Slash, backslash and colon each become a dash. The filter looks at what follows the last dot,
// ignoring case, or at the whole name when there is no dot: "pdf" passes, "card." and
// "x-y.pdf.txt" do not.
TEST(Bridge, FilesNameRules) {
  struct Case {
    const char* msg;
    const char* name;
    bool pdf;
  } cases[] = {
      {R"({"name":"a/b:c.PDF","data":""})", "a-b-c.PDF", true},
      {R"({"name":"card.","data":""})", "card.", false},
      {R"({"name":"pdf","data":""})", "pdf", true},
      {R"({"name":"x\\y.pdf.txt","data":""})", "x-y.pdf.txt", false},
      {R"({"name":5,"data":""})", "Brisolan.pdf", true},
      {R"({"data":""})", "Brisolan.pdf", true},
      {R"({"name":"","data":""})", "", false},
  };
  for (const auto& c : cases) {
    Rig r;
    r.post("files", c.msg);
    ASSERT_EQ(r.save->saves.size(), 1u) << c.msg;
    EXPECT_EQ(r.save->saves[0].name, c.name) << c.msg;
    EXPECT_EQ(r.save->saves[0].pdf_filter, c.pdf) << c.msg;
    EXPECT_EQ(r.save->saves[0].bytes, "") << c.msg;
  }
}

// Random and malformed messages must never crash the bridge or reach a service
// with anything but lenient defaults.
TEST(Bridge, SurvivesRandomMessages) {
  std::mt19937 rng(12345);
  const char* channels[] = {"tiles", "radio", "files", "qxNotify", "x"};
  const char* keys[] = {"op", "reqId", "base", "coords", "frame", "name", "data"};
  // The lambda receives itself as self because its own name cannot be used while its type is being
  // deduced.
  auto value = [&](int depth, auto& self) -> Json {
    // Below depth 2 the array and object cases are out of range, which bounds the nesting.
    switch (rng() % (depth > 2 ? 6 : 8)) {
      case 0:
        return nullptr;
      case 1:
        return static_cast<std::int64_t>(rng()) - (1ll << 31);
      case 2:
        return std::uniform_real_distribution<double>(-1e20, 1e20)(rng);
      case 3:
        return (rng() & 1) != 0;
      case 4: {
        std::string s(rng() % 12, ' ');
        // Many of these strings are not valid UTF-8, on which dump throws by default; hence the
        // replace handler below.
        for (auto& c : s) c = static_cast<char>(rng() % 256);
        return s;
      }
      case 5:
        return std::string(rng() % 2 ? "QUJD" : "send");
      case 6: {
        Json a = Json::array();
        for (unsigned i = rng() % 5; i; --i) a.push_back(self(depth + 1, self));
        return a;
      }
      default: {
        Json o = Json::object();
        for (unsigned i = rng() % 5; i; --i) o[keys[rng() % 7]] = self(depth + 1, self);
        return o;
      }
    }
  };
  Rig r;
  for (int i = 0; i < 5000; ++i) {
    Json msg = value(0, value);
    bridge(r.s, r.win, channels[rng() % 5], msg);
    // The text form too, as it arrives from the page, sometimes cut short.
    std::string text = msg.dump(-1, ' ', false, Json::error_handler_t::replace);
    // Keeps between zero and all of the bytes; the + 1 allows the uncut text and avoids a modulo
    // by zero.
    text.resize(rng() % (text.size() + 1));
    bridge(r.s, r.win, channels[rng() % 5], parse_message(text));
  }
  r.drain();
  SUCCEED();
}

}  // namespace
}  // namespace bz
