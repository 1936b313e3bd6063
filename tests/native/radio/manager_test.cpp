// The radio manager with its connect attempts, on fakes and a hand-moved
// clock: commands, the frame queue, airtime pacing, status sentences,
// `radio-last`, reconnecting and Bluetooth start-up.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "lib/base64.h"
#include "lib/file_util.h"
#include "radio/connect_attempt.h"
#include "radio/kiss.h"
#include "radio/radio_manager.h"
#include "radio_fakes.h"
#include "tiles/tile_service.h"

namespace bz {
namespace {

using namespace test;
namespace fs = std::filesystem;

// The expected sentences are written out here and compared whole, so a changed word in the manager
// has to be changed here too.
const std::string kLooking =
    "Looking for your UV-PRO or UV-50PRO… make sure it's on, Bluetooth is enabled on the radio, "
    "and it's nearby.";
const std::string kMeanwhile =
    " Meanwhile, looking for a radio paired in Bluetooth settings with its KISS TNC on…";
// Built from kMeanwhile when the program starts. Constants in one file are initialised from top to
// bottom, so kMeanwhile must stay above its users.
const std::string kNoAdapter = "No Bluetooth adapter found on this computer." + kMeanwhile;
const std::string kNotStarted =
    "Bluetooth didn't start. Check that Bluetooth is on and that the system's Bluetooth service "
    "is running." +
    kMeanwhile;
const std::string kRejected =
    "That device isn't a supported radio. Still looking for your UV-PRO or UV-50PRO…";
const std::string kLost = "Radio disconnected. Reconnecting…";
const std::string kOff = "Radio off.";
const std::string kWriteFailed = "Radio write failed. Check the radio.";
const std::string kRefused = "The radio refused to transmit (check it's on a data-capable channel).";

// Linux lists one entry per thread of the process in this folder; names starting with a dot are
// the folder's own entries. If it cannot be opened the result is 0, and a before-and-after
// comparison then compares 0 with 0.
int thread_count() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (auto* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// Everything a manager needs, with the fakes shared between the test and the manager. A test
// prepares ports, adapter and files first, calls start(), sends commands through the queue and
// then watches the window's events. Time moves only when the test advances the clock.
struct Rig {
  fs::path dir;
  std::shared_ptr<EventWindow> win = std::make_shared<EventWindow>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<RadioQueue> q = std::make_shared<RadioQueue>();
  std::shared_ptr<FakePorts> ports = std::make_shared<FakePorts>();
  std::shared_ptr<FakeAdapter> adapter;  // none: the system has no adapter
  // Atomic because the Bluetooth start counts it up away from the test's thread, which reads it
  // meanwhile.
  std::atomic<int> ble_starts{0};
  std::function<void()> ble_start_hook;  // runs inside the Bluetooth start
  std::unique_ptr<Runtime> rt = std::make_unique<Runtime>(2, 4);
  // Valid only after start(). The destructor waits on it, and waiting on an empty shared_future is
  // undefined, so a rig must be started before it goes away.
  std::shared_future<void> done;

  Rig() {
    // The process number and the rig's own address keep test runs at the same time, and rigs alive
    // together, out of each other's folders.
    dir = fs::temp_directory_path() / ("radio-mgr-" + std::to_string(::getpid()) + "-" +
                                       std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::create_directories(dir);
  }
  ~Rig() {
    // The order matters: closing the queue ends the manager, `done` confirms it, and the runtime
    // goes before the folder, so no task is left that could still use the files or the captured
    // rig.
    q->close();
    EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
    rt.reset();
    fs::remove_all(dir);
  }
  fs::path last() const { return dir / "radio-last"; }
  void start() {
    RadioManagerConfig c;
    c.window = win;
    c.radio_last_path = last();
    c.commands = q;
    c.serial = ports;
    c.clock = clock;
    // An empty list means that Bluetooth started but has no adapter. The hook runs before the
    // answer, so a hook that blocks makes the whole start hang.
    c.ble_start = [this]() -> std::optional<std::vector<AdapterPtr>> {
      ++ble_starts;
      if (ble_start_hook) ble_start_hook();
      if (!adapter) return std::vector<AdapterPtr>{};
      return std::vector<AdapterPtr>{adapter};
    };
    done = start_radio_manager(*rt, c);
  }
  // These three only put a command in the queue and return; the manager acts on it later. A test
  // therefore has to wait for the effect before it checks anything.
  void connect() { q->push(RadioConnect{}); }
  void disconnect() { q->push(RadioDisconnect{}); }
  void send(std::string frame) { q->push(RadioSend{std::move(frame)}); }
  // Moves the clock once a task waits for exactly `d` (so the move is not lost).
  void pass(std::chrono::steady_clock::duration d) {
    // A failed ASSERT leaves only this helper, not the calling test, and the clock then stays
    // where it was.
    ASSERT_TRUE(eventually([&] { return clock->waits_for(d); }));
    clock->advance(d);
  }
  // Runs the attempt's sweeps (moving the clock whenever it waits for the next) until `cond`.
  template <class F>
  bool sweep_until(F cond) {
    // The clock moves only while a task waits for exactly the sweep interval, so a sweep still in
    // progress is not overtaken. The condition is checked again after each move.
    return eventually([&] {
      if (clock->waits_for(kSweepInterval)) clock->advance(kSweepInterval);
      return cond();
    });
  }
  // Lets the tasks run without the clock moving.
  void settle() { std::this_thread::sleep_for(50ms); }
};

std::string frame_of(std::size_t n, char fill) { return std::string(n, fill); }

TEST(RadioManager, LinksASerialRadioAndRemembersIt) {
  Rig r;
  auto port = r.ports->add("/dev/serial/by-id/usb-UV-PRO-if00");
  r.start();
  r.connect();
  // The clock has not moved, so the first sweep must run at once on Connect.
  ASSERT_TRUE(r.win->saw("Radio connected: usb-UV-PRO-if00 (KISS TNC)."));
  auto texts = r.win->texts();
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[0], "Starting Bluetooth…");
  // With no adapter, the search goes on over serial ports alone.
  EXPECT_EQ(texts[1], kNoAdapter);
  auto events = r.win->events();
  EXPECT_EQ(events.back().payload,
            (nlohmann::json{{"connected", true}, {"text", "Radio connected: usb-UV-PRO-if00 (KISS TNC)."}}));
  EXPECT_EQ(read_file(r.last()), "kiss:/dev/serial/by-id/usb-UV-PRO-if00");

  // Received bytes come out as "rx" with the frame in Base64.
  port->feed(kiss_encode("\x01\xC0hello"));
  ASSERT_TRUE(eventually([&] { return r.win->events().back().kind == "rx"; }));
  EXPECT_EQ(r.win->events().back().payload, (nlohmann::json{{"frame", base64_encode("\x01\xC0hello")}}));
}

TEST(RadioManager, DropsBadSizesAndKeepsTheLast120InOrder) {
  Rig r;
  auto port = r.ports->add("/dev/UV-PRO");
  // Opening fails until the flag is cleared, so the link cannot come up and take frames from the
  // queue.
  port->fail_open = true;  // not linked while frames pile up
  r.start();
  // Lengths 0 and 401 lie just outside the allowed 1 to 400 and must not take a place in the
  // queue.
  r.send("");
  r.send(frame_of(401, 'x'));
  // The first byte numbers the frame. 121 frames go into a queue of 120, so number 0 drops out and
  // 1 to 120 remain.
  for (int i = 0; i < 121; ++i) r.send(std::string(1, static_cast<char>(i)) + frame_of(399, 'y'));
  r.connect();
  ASSERT_TRUE(eventually([&] { return r.ports->opened().size() == 1; }));  // the first sweep failed
  {
    // The manager's side reads this flag too, so it is changed under the port's lock.
    std::lock_guard l(port->mu);
    port->fail_open = false;
  }
  r.pass(kSweepInterval);  // the failed port is not retried in this attempt...
  r.settle();
  // opened() lists attempts, including the failed one, while `opens` would count a success. It
  // stays 0 although the port would open by now.
  EXPECT_EQ(port->opens, 0);
  r.disconnect();  // ...and "disconnect" throws the frames away: start again
  ASSERT_TRUE(r.win->saw(kOff));
  for (int i = 0; i < 121; ++i) r.send(std::string(1, static_cast<char>(i)) + frame_of(399, 'y'));
  r.connect();
  ASSERT_TRUE(r.win->saw("Radio connected: UV-PRO (KISS TNC)."));
  ASSERT_TRUE(eventually([&] { return port->written().size() == 1; }));
  // The first frame went out without a pause, so 119 rounds remain. Each checks that nothing
  // leaves 1 ms before the pause is over and that one frame leaves when it is.
  for (int sent = 1; sent < 120; ++sent) {
    // The pause counts from when the manager saw the send finish: wait for its timer.
    ASSERT_TRUE(eventually([&] { return r.clock->waits_for(airtime_pause(400)); }));
    r.clock->advance(airtime_pause(400) - 1ms);
    r.settle();
    ASSERT_EQ(port->written().size(), static_cast<std::size_t>(sent)) << "paced";
    r.clock->advance(1ms);
    ASSERT_TRUE(eventually([&] { return port->written().size() == static_cast<std::size_t>(sent + 1); }));
  }
  auto w = port->written();
  // Write i starts with byte i + 1, which shows both that frame 0 was dropped and that the order
  // held.
  for (int i = 0; i < 120; ++i)
    EXPECT_EQ(w[i], kiss_encode(std::string(1, static_cast<char>(i + 1)) + frame_of(399, 'y')));
  // Ten seconds exceed the pause of about 3.67, so a 121st frame would have gone out by now.
  r.clock->advance(10s);
  r.settle();
  EXPECT_EQ(port->written().size(), 120u);
}

// The pause is one second plus n / 150 seconds. For 256 bytes that is 1 + 1.70667 = 2.70667.
TEST(RadioManager, AirtimePauseFollowsTheFrameLength) {
  auto secs = [](std::size_t n) { return std::chrono::duration<double>(airtime_pause(n)).count(); };
  EXPECT_NEAR(secs(1), 1.00667, 1e-4);
  EXPECT_NEAR(secs(256), 2.70667, 1e-4);
  EXPECT_NEAR(secs(400), 3.66667, 1e-4);
}

TEST(RadioManager, OffAndRepeatedConnects) {
  Rig r;
  r.start();
  // Disconnect is answered even when nothing was ever connected.
  r.disconnect();
  ASSERT_TRUE(r.win->saw(kOff));
  EXPECT_EQ(r.win->events().back().payload["connected"], false);
  r.connect();
  ASSERT_TRUE(r.win->saw(kNoAdapter));
  auto before = r.win->count();
  r.connect();  // while searching: nothing
  r.settle();
  EXPECT_EQ(r.win->count(), before);

  auto port = r.ports->add("/dev/UV-PRO");
  // The port was added after the search began, so only a later sweep can find it.
  ASSERT_TRUE(r.sweep_until([&] { return r.win->count_of("Radio connected: UV-PRO (KISS TNC).") == 1; }));
  before = r.win->count();
  // The window may have missed the state, so a Connect on a live link repeats it without opening a
  // second link.
  r.connect();  // while linked: the one sentence again
  ASSERT_TRUE(eventually([&] { return r.win->count() == before + 1; }));
  r.settle();
  EXPECT_EQ(r.win->count(), before + 1);
  EXPECT_EQ(r.win->count_of("Radio connected: UV-PRO (KISS TNC)."), 2u);
}

TEST(RadioManager, DisconnectEndsTheReaderAndForgetsQueuedFrames) {
  Rig r;
  auto port = r.ports->add("/dev/UV-PRO");
  r.start();
  std::this_thread::sleep_for(300ms);  // readers of earlier tests are gone by now
  // Counted after start(), so the runtime's threads are included, and before Connect, so the
  // reader is not.
  int threads_before = thread_count();
  r.connect();
  ASSERT_TRUE(r.win->saw("Radio connected: UV-PRO (KISS TNC)."));
  r.send("a");
  // The clock stands still here, so this frame is certain to be in the queue when Disconnect
  // comes.
  r.send("b");  // waits for the pause after "a"
  ASSERT_TRUE(eventually([&] { return port->written().size() == 1; }));
  r.disconnect();
  ASSERT_TRUE(r.win->saw(kOff));
  // The reader thread sees the stop flag within one read time-out.
  EXPECT_TRUE(eventually([&] { return port->live_handles() == 0; }, 2000ms));
  EXPECT_TRUE(eventually([&] { return thread_count() == threads_before; }, 2000ms))
      << thread_count() << " threads, " << threads_before << " before";
  r.connect();
  ASSERT_TRUE(eventually([&] { return r.win->count_of("Radio connected: UV-PRO (KISS TNC).") == 2; }));
  // Long enough for any pause to end, so "b" would appear here if Disconnect had kept it.
  r.clock->advance(10s);
  r.settle();
  EXPECT_EQ(port->written(), std::vector<std::string>{kiss_encode("a")});
}

TEST(RadioManager, LostLinkReconnectsAndSendsWhatWaits) {
  Rig r;
  auto port = r.ports->add("/dev/UV-PRO");
  r.start();
  r.connect();
  ASSERT_TRUE(r.win->saw("Radio connected: UV-PRO (KISS TNC)."));
  r.send("a");
  ASSERT_TRUE(eventually([&] { return port->written().size() == 1; }));
  // Held back by the pause after "a" when the link drops. A lost link keeps the queue, unlike
  // Disconnect, which empties it.
  r.send("b");
  // Has to come before unplug(): the manager searches again as soon as the link is lost and could
  // otherwise find the dead port still listed.
  r.ports->remove("/dev/UV-PRO");  // unplugged: the system stops listing it
  port->unplug();
  ASSERT_TRUE(r.win->saw(kLost));
  auto again = r.ports->add("/dev/UV-PRO");
  ASSERT_TRUE(r.sweep_until([&] { return r.win->count_of("Radio connected: UV-PRO (KISS TNC).") == 2; }));
  // Sent at once on the new link, without the old pause.
  EXPECT_TRUE(eventually([&] { return again->written() == std::vector<std::string>{kiss_encode("b")}; }));
  // The sweeps that find nothing in between must not repeat the sentence.
  EXPECT_EQ(r.win->count_of(kLost), 1u);
}

TEST(RadioManager, WriteFailureIsReportedAndPaced) {
  Rig r;
  auto port = r.ports->add("/dev/UV-PRO");
  port->fail_writes = true;
  r.start();
  r.connect();
  ASSERT_TRUE(r.win->saw("Radio connected: UV-PRO (KISS TNC)."));
  r.send(frame_of(10, 'a'));
  r.send(frame_of(10, 'b'));
  ASSERT_TRUE(r.win->saw(kWriteFailed));
  auto events = r.win->events();
  // A failed write does not end the link.
  EXPECT_EQ(events.back().payload["connected"], true);
  {
    std::lock_guard l(port->mu);
    port->fail_writes = false;
  }
  // The pause applies after a failed send as well: for 10 bytes it is 1 + 10 / 150, about 1.07
  // seconds. The failed frame is not sent again, so just one write follows for the two frames.
  ASSERT_TRUE(eventually([&] { return r.clock->waits_for(airtime_pause(10)); }));
  r.clock->advance(airtime_pause(10) - 1ms);
  r.settle();
  EXPECT_TRUE(port->written().empty());
  r.clock->advance(1ms);
  EXPECT_TRUE(eventually([&] { return port->written().size() == 1; }));
}

// A radio that stops reading: every flush hangs. Each frame is given up at
// its deadline and reported in the usual words, and map tiles, answered by
// the same runtime, keep coming all the while.
TEST(RadioManager, AFlushThatNeverReturnsIsReportedAndHoldsUpNoTile) {
  Rig r;
  auto port = r.ports->add("/dev/UV-PRO");
  port->hang_flush = true;
  // Declared after the rig and so destroyed before it, also when an ASSERT leaves early. The hung
  // flushes must be let go first, or the rig's destructor would wait for work that cannot end.
  struct Release {
    std::shared_ptr<FakePort> p;
    ~Release() { p->release_flushes(); }
  } release{port};
  fs::path tiles_root = r.dir / "qxtiles";
  auto tiles = make_tile_service(*r.rt, tiles_root, default_http_options(),
                                 tile_urls_at(default_tile_urls(), "http://127.0.0.1:1"));
  ASSERT_TRUE(tiles.service);
  const std::string tile(300, 't');
  fs::create_directories(tiles_root / "esat/3/1");
  // The tile lies ready on disk and the tile URLs point to this computer, so the answer needs no
  // outside network.
  ASSERT_TRUE(write_file_atomic(tiles_root / "esat/3/1/1.tile", tile, 0644));
  auto answer = [&] {
    // Shared with the callback, which may still run after the five-second wait has been given up.
    auto p = std::make_shared<std::promise<SchemeResponse>>();
    auto f = p->get_future();
    tiles.service->answer_scheme("/esat/3/1/1", [p](SchemeResponse res) { p->set_value(std::move(res)); });
    return f.wait_for(5s) == std::future_status::ready && f.get().body == tile;
  };
  r.start();
  r.connect();
  ASSERT_TRUE(r.win->saw("Radio connected: UV-PRO (KISS TNC)."));
  for (std::size_t n = 1; n <= 6; ++n) {
    r.send(frame_of(20, 'a'));
    // Time moves on (in big steps) until the manager has given this frame up.
    ASSERT_TRUE(eventually(
        [&] {
          r.clock->advance(5s);
          return r.win->count_of(kWriteFailed) == n;
        },
        20s))
        << "frame " << n;
    // Asked after each of the six frames, so that threads lost one by one to hung flushes would
    // show up in the later rounds.
    EXPECT_TRUE(answer()) << "a tile answer waited behind frame " << n;
  }
  // Proves that a flush really hung and the failures did not come from somewhere else.
  EXPECT_GE(port->stuck_flushes, 1);
  EXPECT_TRUE(r.win->events().back().payload["connected"]);
}

TEST(RadioManager, RememberedPortIsOpenedFirstAndFailedPortsWaitForTheNextAttempt) {
  Rig r;
  auto a = r.ports->add("/dev/a-UVPRO");
  auto b = r.ports->add("/dev/b-UVPRO");
  r.ports->add("/dev/usbserial-1410");  // no radio token: never opened
  // The spaces and the line break around the entry must be trimmed before it is compared with the
  // listed paths.
  ASSERT_TRUE(write_file_atomic(r.last(), "  kiss:/dev/b-UVPRO\n", 0644));
  r.start();
  r.connect();
  ASSERT_TRUE(r.win->saw("Radio connected: b-UVPRO (KISS TNC)."));
  // The other supported port is listed first, yet it is not even tried, because the remembered one
  // opened.
  EXPECT_EQ(r.ports->opened(), std::vector<std::string>{"/dev/b-UVPRO"});
}

TEST(RadioManager, BluetoothStartTimesOutAndCommandsWait) {
  Rig r;
  // Locked and unlocked by the test's thread, as a mutex requires, while the hook waits for it
  // inside the Bluetooth start.
  std::mutex gate;
  gate.lock();
  r.ble_start_hook = [&] {
    std::lock_guard l(gate);  // held until the test lets go: Bluetooth never answers
  };
  r.start();
  r.connect();
  ASSERT_TRUE(r.win->saw("Starting Bluetooth…"));
  r.send("x");
  r.disconnect();
  r.settle();
  // The one event is "Starting Bluetooth…"; a Disconnect handled early would already have added
  // "Radio off.".
  EXPECT_EQ(r.win->count(), 1u);  // the commands wait in the queue
  r.pass(kBluetoothStartTimeout);
  ASSERT_TRUE(r.win->saw(kNotStarted));
  // The waiting Disconnect takes effect only after the time-out, and its sentence shows that it
  // was not lost.
  ASSERT_TRUE(r.win->saw(kOff));
  // Lets the abandoned start finish, since its hook still uses the gate and the rig.
  gate.unlock();
  EXPECT_EQ(r.ble_starts.load(), 1);
  // Now Bluetooth starts (without adapters); a later retry does not try again, a Connect does.
  r.connect();
  ASSERT_TRUE(eventually([&] { return r.ble_starts.load() == 2; }));
  ASSERT_TRUE(r.win->saw(kNoAdapter));
  // Time for a retry to come round; the start counter must not move with it.
  r.clock->advance(5s);
  r.settle();
  EXPECT_EQ(r.ble_starts.load(), 2);
}

// Bluetooth LE through the manager, with scripted peripherals.
struct BleRig : Rig {
  BleRig() { adapter = std::make_shared<FakeAdapter>(); }
};

// The text that follows "ble:" in `radio-last` for the fake peripheral with this number.
std::string id_text(std::uint8_t last) { return peripheral_id_text(fake_id(last)); }

TEST(RadioManager, BluetoothRadioSendsFragmentsAndReportsRefusals) {
  BleRig r;
  auto p = r.adapter->add(7, "UV-PRO");
  r.start();
  r.connect();
  ASSERT_TRUE(r.win->saw("Radio connected: UV-PRO."));
  auto texts = r.win->texts();
  EXPECT_EQ(texts, (std::vector<std::string>{"Starting Bluetooth…", kLooking, "Connecting to UV-PRO…",
                                             "Radio connected: UV-PRO."}));
  EXPECT_EQ(read_file(r.last()), "ble:" + id_text(7));
  // The length is given because the text contains zero bytes, at which a plain literal would end.
  EXPECT_EQ(p->written().at(0), std::string("\x00\x02\x00\x06\x02", 5));  // register for data
  r.send(frame_of(120, 'q'));
  // One registration and three fragments of 50, 50 and 20 bytes. The last write is 5 + 20 = 25
  // bytes long.
  ASSERT_TRUE(eventually([&] { return p->written().size() == 4; }));
  auto w = p->written();
  EXPECT_EQ(static_cast<unsigned char>(w[1][4]), 0x00);
  EXPECT_EQ(static_cast<unsigned char>(w[2][4]), 0x01);
  EXPECT_EQ(static_cast<unsigned char>(w[3][4]), 0x82);
  EXPECT_EQ(w[3].size(), 25u);

  // A reply to a data write with status 1, which means refused. It is reported, but the link stays
  // up.
  p->send_notification(std::string("\x00\x02\x80\x1F\x01", 5));
  ASSERT_TRUE(r.win->saw(kRefused));
  EXPECT_EQ(r.win->events().back().payload["connected"], true);
  // Header 80 is index 0 and last at once, so this single notification is a whole frame.
  p->send_notification(std::string("\x00\x02\x00\x09\x02\x80hi", 8));
  ASSERT_TRUE(eventually([&] { return r.win->events().back().kind == "rx"; }));
  EXPECT_EQ(r.win->events().back().payload["frame"], base64_encode("hi"));

  // The second of three writes fails: the third is not written; reported, link kept.
  ASSERT_TRUE(eventually([&] { return r.clock->waits_for(airtime_pause(120)); }));
  r.clock->advance(airtime_pause(120));
  {
    std::lock_guard l(p->mu);
    // Counted from 0 over all writes: 0 to 3 are done, 4 is the first fragment of the new frame
    // and 5 its second. That leaves five in written().
    p->fail_write_at = 5;
  }
  r.send(frame_of(120, 'r'));
  ASSERT_TRUE(r.win->saw(kWriteFailed));
  EXPECT_EQ(p->written().size(), 5u);

  // Disconnect asks the peripheral to disconnect.
  r.disconnect();
  ASSERT_TRUE(r.win->saw(kOff));
  EXPECT_EQ(p->disconnects, 1);
}

TEST(RadioManager, AdapterEventsEndOnlyTheirOwnLink) {
  BleRig r;
  auto p = r.adapter->add(7, "UV-PRO");
  r.start();
  r.connect();
  ASSERT_TRUE(r.win->saw("Radio connected: UV-PRO."));
  // The adapter reports on all its peripherals, so the manager has to compare the id before it
  // gives up the link.
  r.adapter->report_disconnected(fake_id(9));  // another peripheral
  r.settle();
  EXPECT_EQ(r.win->count_of(kLost), 0u);
  r.adapter->report_disconnected(fake_id(7));
  ASSERT_TRUE(r.win->saw(kLost));
  // The clock was not moved, so the search after a lost link starts without a delay.
  ASSERT_TRUE(eventually([&] { return r.win->count_of("Radio connected: UV-PRO.") == 2; }));
}

TEST(RadioManager, ChoosesTheRememberedOrTheLaterListedPeripheral) {
  {
    BleRig r;
    r.adapter->add(1, "first");
    r.adapter->add(2, "second");
    r.start();
    r.connect();
    // With nothing remembered, the peripheral listed later wins.
    ASSERT_TRUE(r.win->saw("Radio connected: second."));
  }
  {
    BleRig r;
    auto quiet = r.adapter->add(1, "", false);  // advertises nothing, no name
    // A remembered peripheral is chosen by its id alone, even without properties and with a named
    // radio beside it. With no name to show, the sentences say "radio".
    quiet->props.reset();
    r.adapter->add(2, "UV-PRO");
    ASSERT_TRUE(write_file_atomic(r.last(), "ble:" + id_text(1), 0644));
    r.start();
    r.connect();
    ASSERT_TRUE(r.win->saw("Connecting to radio…"));
    ASSERT_TRUE(r.win->saw("Radio connected: radio."));
  }
}

TEST(RadioManager, RejectsADeviceWithoutTheRadioService) {
  BleRig r;
  auto bad = r.adapter->add(5, "UV-PRO imposter");
  // Without the write characteristic it cannot be used as a radio, although its name matches.
  // Being remembered as well, it is sure to be picked first.
  bad->has_write = false;
  ASSERT_TRUE(write_file_atomic(r.last(), "ble:" + id_text(5), 0644));
  r.start();
  r.connect();
  ASSERT_TRUE(r.win->saw(kRejected));
  // The entry has to go, or each new start would choose the same wrong device again.
  EXPECT_FALSE(fs::exists(r.last()));
  EXPECT_EQ(bad->disconnects, 1);
  // The next attempt begins at once and never picks it again, even after Disconnect and Connect.
  ASSERT_TRUE(eventually([&] { return r.win->count_of(kLooking) == 2; }));
  auto texts = r.win->texts();
  auto at = std::find(texts.begin(), texts.end(), kRejected);
  // Checked before the next line reads that element.
  ASSERT_NE(at + 1, texts.end());
  EXPECT_EQ(*(at + 1), kLooking);
  r.disconnect();
  ASSERT_TRUE(r.win->saw(kOff));
  auto good = r.adapter->add(6, "");
  good->props->name.clear();
  r.connect();
  ASSERT_TRUE(r.win->saw("Radio connected: radio."));
  // Still one connection attempt in total, so the rejection outlasts the attempt and the
  // Disconnect.
  EXPECT_EQ(r.win->count_of("Connecting to UV-PRO imposter…"), 1u);
}

TEST(RadioManager, ConnectFailureWaitsThreeSecondsThenSearchesAgain) {
  BleRig r;
  auto p = r.adapter->add(3, "UV-PRO");
  p->connect_ok = false;
  r.start();
  r.connect();
  ASSERT_TRUE(r.win->saw("Couldn't connect to the radio. Retrying…"));
  ASSERT_TRUE(eventually([&] { return r.clock->waits_for(kRetryDelay); }));
  // One millisecond short of the delay the search must not have restarted; the last millisecond
  // then sets it off.
  r.clock->advance(kRetryDelay - 1ms);
  r.settle();
  EXPECT_EQ(r.win->count_of(kLooking), 1u);
  r.clock->advance(1ms);
  ASSERT_TRUE(eventually([&] { return r.win->count_of(kLooking) == 2; }));
}

TEST(RadioManager, EndsWhenTheQueueIsFinished) {
  Rig r;
  auto port = r.ports->add("/dev/UV-PRO");
  r.start();
  r.connect();
  ASSERT_TRUE(r.win->saw("Radio connected: UV-PRO (KISS TNC)."));
  // Closing the queue also ends a manager with a live link. The rig's destructor closes it a
  // second time, so that must do no harm.
  r.q->close();
  ASSERT_EQ(r.done.wait_for(5s), std::future_status::ready);
  // A closed queue turns commands away and says so with false.
  EXPECT_FALSE(r.q->push(RadioConnect{}));
  // The reader notices the end only after its current read times out, so the handle may stay open
  // a little longer than `done`.
  EXPECT_TRUE(eventually([&] { return port->live_handles() == 0; }, 2000ms));
}

}  // namespace
}  // namespace bz
