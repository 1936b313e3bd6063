// The serial KISS link on real pseudo-terminals: frames both ways, the far end
// closing, exclusive access, and the manager reconnecting through a port link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/linux/radio/serial_ports_linux.h"
#include "radio/kiss.h"
#include "radio/radio_manager.h"
#include "radio/serial_link.h"
#include "radio_fakes.h"

extern char** environ;

namespace bz {
namespace {

using namespace test;
namespace fs = std::filesystem;

// One pseudo-terminal: the test holds the far end (master), the link opens the slave by path.
struct Pty {
  int master = -1;
  // Held open by the test as well as by the link: on Linux, reading the master fails with EIO once
  // no slave descriptor is open.
  int slave = -1;
  std::string path;
  Pty() {
    char name[256];
    termios raw{};
    // Raw mode turns off echo and newline translation, which would otherwise alter binary frames
    // or send them back to the writer.
    cfmakeraw(&raw);
    if (openpty(&master, &slave, name, &raw, nullptr) != 0) throw std::runtime_error("openpty");
    path = name;
  }
  ~Pty() {
    close_far_end();
    if (slave >= 0) ::close(slave);
  }
  void close_far_end() {
    if (master >= 0) ::close(master);
    // Marks the end as closed, so the destructor does not close it a second time.
    master = -1;
  }
  void write(std::string_view b) const {
    // A short write fails the test here, but the assertion returns only from this helper, not from
    // the calling test.
    ASSERT_EQ(::write(master, b.data(), b.size()), static_cast<ssize_t>(b.size()));
  }
  // Reads until `n` bytes came or a second passed.
  std::string read(std::size_t n) const {
    std::string out;
    auto until = std::chrono::steady_clock::now() + 2s;
    while (out.size() < n && std::chrono::steady_clock::now() < until) {
      pollfd p{master, POLLIN, 0};
      // Polling in 50 ms steps lets the loop notice its two-second deadline. On a timeout the
      // caller gets the shorter string, and its comparison fails.
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[1024];
      ssize_t got = ::read(master, buf, sizeof buf);
      if (got > 0) out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
  }
};

std::optional<LinkEvent> next_event(LinkEvents& q, std::chrono::milliseconds limit = 2000ms) {
  std::optional<LinkEvent> ev;
  // Pops before checking for the end, so an event queued just before the queue ended is still
  // returned. An empty result means either a timeout or a queue that ended with nothing left.
  eventually([&] { return (ev = q.try_pop()).has_value() || q.ended(); }, limit);
  return ev;
}

TEST(SerialPty, FramesTravelBothWaysByteForByte) {
  Pty pty;
  auto ports = make_linux_serial_ports();
  auto link = open_kiss_serial(*ports, pty.path);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->id, "kiss:" + pty.path);

  std::string frame;
  // Two of every three bytes are the KISS frame end (0xC0) or escape (0xDB), which must be escaped
  // on the wire; the third is the index itself. The frame starts C0 DB 02 C0 DB 05, with 171 of
  // its 256 bytes needing an escape.
  for (int i = 0; i < 256; ++i) frame.push_back(static_cast<char>(i % 3 == 0 ? 0xC0 : i % 3 == 1 ? 0xDB : i));
  ASSERT_TRUE(link->transport->send_frame(frame));
  std::string wire = kiss_encode(frame);
  EXPECT_EQ(pty.read(wire.size()), wire);

  pty.write(wire.substr(0, 100));  // split across reads
  pty.write(wire.substr(100));
  auto ev = next_event(*link->events);
  ASSERT_TRUE(ev && std::holds_alternative<LinkFrame>(*ev));
  EXPECT_EQ(std::get<LinkFrame>(*ev).bytes, frame);
}

TEST(SerialPty, FarEndClosingGivesOneClosed) {
  Pty pty;
  auto ports = make_linux_serial_ports();
  auto link = open_kiss_serial(*ports, pty.path);
  ASSERT_TRUE(link);
  ::close(pty.slave);
  // The destructor must not close this number again, as it could by then belong to another
  // descriptor.
  pty.slave = -1;
  pty.close_far_end();
  auto ev = next_event(*link->events);
  ASSERT_TRUE(ev);
  EXPECT_TRUE(std::holds_alternative<LinkClosed>(*ev));
  EXPECT_TRUE(eventually([&] { return link->events->ended(); }));
  // The queue has ended and is empty, so the LinkClosed above was the only event.
  EXPECT_FALSE(link->events->try_pop());
}

TEST(SerialPty, DroppingTheLinkStopsTheReaderQuietly) {
  Pty pty;
  auto ports = make_linux_serial_ports();
  auto link = open_kiss_serial(*ports, pty.path);
  ASSERT_TRUE(link);
  // These copies outlive the link, so the test can watch the reader let go: a use count of 1 means
  // only the test's copy is left.
  auto events = link->events;
  auto flag = link->stop_flag;
  link.reset();
  EXPECT_TRUE(flag->load());
  // The reader lets go of its references once it has seen the flag.
  EXPECT_TRUE(eventually([&] { return flag.use_count() == 1 && events.use_count() == 1; }, 1000ms));
  // Closing from this side is not reported as a LinkClosed event.
  EXPECT_FALSE(events->try_pop());
}

TEST(SerialPty, ASecondOpenerIsKeptOut) {
  Pty pty;
  auto ports = make_linux_serial_ports();
  auto link = open_kiss_serial(*ports, pty.path);
  ASSERT_TRUE(link);
  EXPECT_FALSE(open_kiss_serial(*ports, pty.path)) << "advisory lock";
  // Another program without the root override of TIOCEXCL cannot open the port.
  std::string cmd = "exec 3<>" + pty.path;
  // The kernel lets a process with CAP_SYS_ADMIN open a terminal despite TIOCEXCL. Removing it
  // from the inheritable and bounding sets keeps the shell from gaining it even when the test runs
  // as root. The shell exits with a non-zero status if its redirection cannot open the port.
  const char* argv[] = {"/usr/bin/setpriv",
                        "--inh-caps=-sys_admin",
                        "--bounding-set=-sys_admin",
                        "/bin/sh",
                        "-c",
                        cmd.c_str(),
                        nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "second program opened the port";
  link.reset();
  // The reader thread may hold the port briefly after the link is dropped, so opening is retried.
  // Each link opened here is dropped at once.
  EXPECT_TRUE(eventually([&] { return static_cast<bool>(open_kiss_serial(*ports, pty.path)); }, 2000ms));
}

TEST(SerialPty, ListsRadioPortsByIdAndRfcommByBluetoothName) {
  fs::path root = fs::temp_directory_path() / ("radio-ports-" + std::to_string(getpid()));
  fs::create_directories(root / "by-id");
  fs::create_directories(root / "dev");
  fs::create_directories(root / "sys" / "rfcomm0");
  // The file ends in a newline, but the name lookup below compares the bare address, so the label
  // is found only if the newline is trimmed.
  std::ofstream(root / "sys" / "rfcomm0" / "address") << "AA:BB:CC:DD:EE:01\n";
  std::ofstream(root / "dev" / "rfcomm0");
  std::ofstream(root / "dev" / "ttyS0");
  // Pointing at /dev/null gives the link a target that exists, without any radio attached.
  fs::create_symlink("/dev/null", root / "by-id" / "usb-BTECH_UV-PRO-if00");
  auto ports = make_linux_serial_ports({root / "by-id", root / "dev", root / "sys"},
                                       [](const std::string& a) -> std::optional<std::string> {
                                         if (a == "AA:BB:CC:DD:EE:01") return "UV-PRO";
                                         return std::nullopt;
                                       });
  auto list = ports->list();
  ASSERT_TRUE(list);
  // Three candidates were made, but ttyS0 must not be listed.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].path, (root / "dev" / "rfcomm0").string());
  EXPECT_EQ((*list)[0].label, "UV-PRO");
  EXPECT_EQ((*list)[1].label, "usb-BTECH_UV-PRO-if00");
  fs::remove_all(root);
}

// The manager over a real pty standing in for the radio behind a by-id link.
TEST(SerialPty, ManagerReconnectsWhenTheFarEndCloses) {
  fs::path root = fs::temp_directory_path() / ("radio-mgr-pty-" + std::to_string(getpid()));
  fs::create_directories(root / "by-id");
  fs::path port = root / "by-id" / "usb-UV-PRO-if00";
  auto pty = std::make_unique<Pty>();
  fs::create_symlink(pty->path, port);

  auto win = std::make_shared<EventWindow>();
  auto q = std::make_shared<RadioQueue>();
  auto rt = std::make_unique<Runtime>(2, 4);
  RadioManagerConfig c;
  c.window = win;
  c.radio_last_path = root / "radio-last";
  c.commands = q;
  // The two missing folders keep the machine's own ports out, leaving the by-id link as the only
  // candidate.
  c.serial = make_linux_serial_ports({root / "by-id", root / "no-dev", root / "no-sys"});
  auto done = start_radio_manager(*rt, c);
  q->push(RadioConnect{});
  const std::string connected = "Radio connected: usb-UV-PRO-if00 (KISS TNC).";
  ASSERT_TRUE(win->saw(connected));
  q->push(RadioSend{"hello"});
  EXPECT_EQ(pty->read(kiss_encode("hello").size()), kiss_encode("hello"));

  // The far end goes away; a new one appears behind the same link.
  fs::remove(port);
  // The link goes before the pty closes, so a reconnect attempt finds no port until the new link
  // is made.
  pty.reset();
  ASSERT_TRUE(win->saw("Radio disconnected. Reconnecting…"));
  pty = std::make_unique<Pty>();
  fs::create_symlink(pty->path, port);
  // saw() would pass at once on the first connection's message, so the test waits for a second
  // one.
  ASSERT_TRUE(eventually([&] { return win->count_of(connected) == 2; }));
  EXPECT_EQ(win->count_of("Radio disconnected. Reconnecting…"), 1u);
  pty->write(kiss_encode("back"));
  ASSERT_TRUE(eventually([&] { return win->events().back().kind == "rx"; }));
  // Closing the command queue ends the manager. Its future must be ready before the runtime it
  // runs on is destroyed.
  q->close();
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  rt.reset();
  fs::remove_all(root);
}

}  // namespace
}  // namespace bz
