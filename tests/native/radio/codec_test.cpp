// KISS framing and the radio's Bluetooth LE fragments, as tables of bytes.
#include <gtest/gtest.h>

#include <cctype>

#include "radio/ble_frames.h"
#include "radio/kiss.h"
#include "radio/radio_names.h"

namespace bz {
namespace {

// Turns each byte into two upper-case digits with one space between bytes, so C0 0A reads "C0 0A"
// and an empty input stays empty. The loop variable is unsigned because a negative char would
// index outside the digit table.
std::string hex(std::string_view s) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

// The inverse of hex(). Each step of three skips two digits and their separator: "C0 00" has
// length 5, so i takes 0 and 3 and gives two bytes. The loop test amounts to i < h.size(), so
// empty text gives no bytes. Text that starts with no hex digit makes std::stoi throw, which fails
// the test.
std::string bytes(std::string_view h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size() + 1; i += 3)
    out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

// On the wire a frame is C0, the command byte 00, the data and a closing C0. Inside the data C0
// becomes DB DC and DB becomes DB DD. DC and DD have a meaning only after DB, so the last case
// leaves them as they are.
TEST(Kiss, EncodesWithEscapes) {
  struct Case {
    const char* frame;
    const char* wire;
  } cases[] = {
      {"41 C0 DB 42", "C0 00 41 DB DC DB DD 42 C0"},
      {"41", "C0 00 41 C0"},
      {"C0", "C0 00 DB DC C0"},
      {"DB DC DD", "C0 00 DB DD DC DD C0"},
  };
  for (auto& c : cases) EXPECT_EQ(hex(kiss_encode(bytes(c.frame))), c.wire) << c.frame;
}

// The low half of the command byte must be 0 for data, while the high half carries the port and is
// ignored: 10 passes, 06 does not. A frame with a command but no data is not delivered. After DB,
// a byte other than DC or DD is kept as it stands, so DB 41 gives 41.
TEST(Kiss, DecodesOnlyDataFrames) {
  struct Case {
    const char* wire;
    std::vector<const char*> frames;
  } cases[] = {
      {"C0 C0 C0", {}},
      {"C0 00 C0", {}},
      {"C0 00 41 C0", {"41"}},
      {"C0 10 41 42 C0", {"41 42"}},  // data on port 1
      {"C0 06 41 42 C0", {}},         // not a data command
      {"C0 00 DB DC DB DD DB 41 C0", {"C0 DB 41"}},
      {"C0 00 41 C0 C0 00 42 43 C0", {"41", "42 43"}},
      {"41 42 C0 00 43 C0", {"43"}},  // bytes before the first FEND are no frame (41 is not a data command)
  };
  for (auto& c : cases) {
    // The decoder keeps state between calls to feed, so each case gets a new one and cannot
    // inherit a half-read frame.
    KissDecoder d;
    std::vector<std::string> got;
    d.feed(bytes(c.wire), [&](std::string f) { got.push_back(hex(f)); });
    std::vector<std::string> want(c.frames.begin(), c.frames.end());
    EXPECT_EQ(got, want) << c.wire;
  }
}

TEST(Kiss, JoinsAFrameSplitAcrossReads) {
  std::string wire = kiss_encode(bytes("01 C0 02 DB 03"));
  // The cut runs from 0 to the full length, so either read may be empty. The wire form is C0 00 01
  // DB DC 02 DB DD 03 C0; a cut of 4 ends the first read on DB, and the decoder must remember the
  // open escape until the next read.
  for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
    KissDecoder d;
    std::vector<std::string> got;
    auto sink = [&](std::string f) { got.push_back(hex(f)); };
    d.feed(wire.substr(0, cut), sink);
    d.feed(wire.substr(cut), sink);
    EXPECT_EQ(got, std::vector<std::string>{"01 C0 02 DB 03"}) << cut;
  }
}

TEST(Kiss, AnOversizedFrameIsDiscardedWhole) {
  // 9000 data bytes: the buffer fills at 8192 and the rest of that frame must
  // not come out as a frame of its own; the next frame still does.
  std::string wire = bytes("C0 00") + std::string(9000, '\x00') + bytes("C0 00 41 C0");
  // The filler is zeros on purpose: 00 is also a valid data command, so a decoder that started
  // afresh in the middle of the long frame would deliver the remainder.
  KissDecoder d;
  std::vector<std::string> got;
  d.feed(wire, [&](std::string f) { got.push_back(hex(f)); });
  EXPECT_EQ(got, std::vector<std::string>{"41"});
  // Just within the limit: 8191 data bytes after the command byte arrive whole.
  std::string fits = bytes("C0 00") + std::string(8191, 'x') + bytes("C0");
  std::vector<std::size_t> sizes;
  // Feeds the decoder that has just dropped a frame, which also shows that the overflow leaves
  // nothing behind. The command byte counts towards the limit: 1 + 8191 = 8192.
  d.feed(fits, [&](std::string f) { sizes.push_back(f.size()); });
  EXPECT_EQ(sizes, std::vector<std::size_t>{8191});
}

// The header byte has bit 7 set on the last fragment and the index in its low bits. 120 bytes
// split into 50, 50 and 20 with headers 00, 01 and 82. Exactly 50 bytes make one fragment, with no
// empty one after it.
TEST(BleFrames, CutsFramesIntoFiftyByteFragments) {
  struct Case {
    std::size_t n;
    std::vector<std::pair<int, std::size_t>> headers_and_sizes;
  } cases[] = {
      {1, {{0x80, 1}}},
      {50, {{0x80, 50}}},
      {51, {{0x00, 50}, {0x81, 1}}},
      {120, {{0x00, 50}, {0x01, 50}, {0x82, 20}}},
      {400, {{0, 50}, {1, 50}, {2, 50}, {3, 50}, {4, 50}, {5, 50}, {6, 50}, {0x87, 50}}},
  };
  for (auto& c : cases) {
    std::string frame;
    // Counting bytes make the fragments differ, so a swapped or repeated one shows up when they
    // are joined again.
    for (std::size_t i = 0; i < c.n; ++i) frame.push_back(static_cast<char>(i));
    auto writes = ble_fragments(frame);
    // Has to stop the test on a mismatch, because the loop below uses the same index for both
    // lists.
    ASSERT_EQ(writes.size(), c.headers_and_sizes.size()) << c.n;
    std::string joined;
    for (std::size_t i = 0; i < writes.size(); ++i) {
      // Each write starts with four fixed command bytes; the header is the fifth and the data
      // follows, hence the offsets 4 and 5 below.
      EXPECT_EQ(hex(writes[i].substr(0, 4)), "00 02 00 1F");
      EXPECT_EQ(static_cast<unsigned char>(writes[i][4]), c.headers_and_sizes[i].first);
      EXPECT_EQ(writes[i].size() - 5, c.headers_and_sizes[i].second);
      joined += writes[i].substr(5);
    }
    EXPECT_EQ(joined, frame);
  }
  EXPECT_EQ(hex(build_radio_command(6, "\x02")), "00 02 00 06 02");
}

// What a run of notifications delivers, one text per event.
std::vector<std::string> reassemble(std::vector<std::string> notes, const Uuid& from = kRadioNotifyUuid) {
  // One reassembler takes the whole run, since a frame's earlier fragments live in it between
  // notifications.
  BleReassembler r;
  std::vector<std::string> out;
  for (auto& n : notes) {
    auto ev = r.on_notification({from, bytes(n)});
    // No event is the normal answer to a fragment in the middle of a frame, to an accepted write
    // and to anything ignored.
    if (!ev) continue;
    if (auto* f = std::get_if<LinkFrame>(&*ev))
      out.push_back("frame " + hex(f->bytes));
    else if (std::holds_alternative<LinkRefused>(*ev))
      out.push_back("refused");
  }
  return out;
}

TEST(BleFrames, ReassemblesNotifications) {
  using V = std::vector<std::string>;
  // After the prefix 00 02 00 09 02 comes the fragment header: 80 marks the last, 40 says to drop
  // the final byte, and the low six bits are the index. C0 41 FF is therefore a complete frame of
  // 41. In the gap case index 2 follows 0, which discards the frame, and 81 cannot revive it. For
  // replies to a write (00 02 80 1F), a status other than 0 or none at all counts as a refusal.
  struct Case {
    const char* what;
    V notes;
    V events;
  } cases[] = {
      {"three in order",
       {"00 02 00 09 02 00 41", "00 02 00 09 02 01 42", "00 02 00 09 02 82 43"},
       {"frame 41 42 43"}},
      {"gap: nothing until a new 0",
       {"00 02 00 09 02 00 41", "00 02 00 09 02 82 43", "00 02 00 09 02 81 44", "00 02 00 09 02 80 45"},
       {"frame 45"}},
      {"a new 0 restarts a half frame",
       {"00 02 00 09 02 00 41", "00 02 00 09 02 01 42", "00 02 00 09 02 02 43", "00 02 00 09 02 00 51",
        "00 02 00 09 02 81 52"},
       {"frame 51 52"}},
      {"bit 6 leaves out the last byte", {"00 02 00 09 02 C0 41 FF"}, {"frame 41"}},
      {"bit 6 leaving too little is ignored, even when last", {"00 02 00 09 02 C0"}, {}},
      {"reply bit on event ignored", {"00 02 80 09 02 80 41"}, {"frame 41"}},
      {"empty last fragment delivers an empty frame", {"00 02 00 09 02 80"}, {"frame "}},
      {"accepted write", {"00 02 80 1F 00"}, {}},
      {"refused write", {"00 02 80 1F 01"}, {"refused"}},
      {"reply without status", {"00 02 80 1F"}, {"refused"}},
      {"other group", {"00 03 00 09 02 80 41"}, {}},
      {"other event type", {"00 02 00 09 03 80 41"}, {}},
      {"too short", {"00 02 00"}, {}},
  };
  for (auto& c : cases) EXPECT_EQ(reassemble(c.notes), c.events) << c.what;
  // The same bytes would deliver a frame from the notify characteristic, so only their source can
  // be the reason for ignoring them.
  EXPECT_EQ(reassemble({"00 02 00 09 02 80 41"}, kRadioWriteUuid), V{}) << "other characteristic";
}

TEST(BleFrames, FragmentIndexWrapsAtSixtyFour) {
  // A frame of 70 fragments: indices run 0..63, 0..5; the count must wrap with them.
  BleReassembler r;
  std::optional<LinkEvent> last;
  for (int i = 0; i < 70; ++i) {
    std::string n = bytes("00 02 00 09 02");
    // Fragment 64 has index 0 again, yet it must continue the frame because it follows 63;
    // elsewhere a 0 starts a new one. The last, i = 69, gets 5 | 80 = 85.
    n.push_back(static_cast<char>((i & 0x3F) | (i == 69 ? 0x80 : 0)));
    n.push_back('a');
    auto ev = r.on_notification({kRadioNotifyUuid, n});
    if (ev) last = ev;
  }
  ASSERT_TRUE(last);
  EXPECT_EQ(std::get<LinkFrame>(*last).bytes, std::string(70, 'a'));
}

TEST(BleFrames, OversizedReassemblyIsDropped) {
  BleReassembler r;
  int frames = 0;
  // The total passes 8192 at the 164th fragment (8200 bytes). The indices after that run from 36
  // to 41, with no 0 among them that could begin a new frame, so even the last-fragment bit must
  // deliver nothing.
  for (int i = 0; i < 170; ++i) {  // 170 × 50 bytes > 8192
    std::string n = bytes("00 02 00 09 02");
    n.push_back(static_cast<char>((i & 0x3F) | (i == 169 ? 0x80 : 0)));
    n += std::string(50, 'z');
    if (r.on_notification({kRadioNotifyUuid, n})) ++frames;
  }
  EXPECT_EQ(frames, 0);
}

TEST(BleFrames, ReadsUuidTextsInEitherCase) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"00001100-d102-11e1-9b23-00025b00a5a5", true},   {"00001100-D102-11E1-9B23-00025B00A5A5", true},
      {"00001100-d102-11e1-9b23-00025b00a5a", false},    // one digit short
      {"00001100-d102-11e1-9b23-00025b00a5ag", false},   // not a digit
      {"00001100xd102-11e1-9b23-00025b00a5a5", false},   // separator
      {"00001100-d102-11e1-9b23-00025b00a5a5 ", false},  // too long
  };
  for (const auto& c : cases) {
    // Parsing accepts both cases, but uuid_text writes lower case, so the expected text is lowered
    // before the comparison.
    auto u = parse_uuid(c.text);
    ASSERT_EQ(u.has_value(), c.ok) << c.text;
    if (u) {
      std::string lower = c.text;
      for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_EQ(uuid_text(*u), lower);
    }
  }
}

// Matching ignores case and treats "uv pro" like "UV-PRO". The name may also stand inside a longer
// text such as a device path. The last two cases hold UTF-8 letters whose upper-case form is plain
// ASCII, and upper-casing only ASCII letters would miss them.
TEST(RadioNames, SupportedNames) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"UV-PRO", true},
      {"uv pro", true},
      {"BTECH UV-50PRO", true},
      {"/dev/cu.UV-PRO", true},
      {"usb-BTECH_Radio-if00", true},
      {"vr-n76", true},
      {"ga-5wb", true},
      {"Benshi", true},
      {"UV5R", false},
      {"", false},
      {"usbserial-1410", false},
      {"ben\xC5\xBFhi", true},    // long s upper-cases to S
      {"uv\xEF\xAC\x81", false},  // fi ligature: UVFI
  };
  for (auto& c : cases) EXPECT_EQ(is_supported_radio_name(c.text), c.ok) << c.text;
}

TEST(RadioNames, RememberedPortFirstKeepsListingOrder) {
  std::vector<SerialCandidate> ports = {{"/a", ""}, {"/b", ""}, {"/c", ""}};
  // Only the remembered port moves, and the others keep their order: a, b, c becomes b, a, c. The
  // "kiss:" prefix is the form stored in `radio-last`.
  remembered_port_first(ports, "kiss:/b");
  EXPECT_EQ(ports[0].path, "/b");
  EXPECT_EQ(ports[1].path, "/a");
  EXPECT_EQ(ports[2].path, "/c");
  // A remembered port that is not listed leaves the order as it was.
  remembered_port_first(ports, "kiss:/zz");
  EXPECT_EQ(ports[0].path, "/b");
  // The name is the last part of the path, without a leading "cu.", followed by the link type.
  EXPECT_EQ(serial_link_name("/dev/cu.UV-PRO"), "UV-PRO (KISS TNC)");
  EXPECT_EQ(serial_link_name("/dev/serial/by-id/usb-UV-PRO-if00"), "usb-UV-PRO-if00 (KISS TNC)");
}

}  // namespace
}  // namespace bz
