// The Bluetooth LE link through BlueZ's D-Bus interface, against
// python3-dbusmock's bluez5 template on a private bus with GATT objects added
// by hand: set-up, fragment writes, notifications, refusals and rejection.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "lib/file_util.h"
#include "platform/linux/radio/bluez_central.h"
#include "radio/radio_manager.h"
#include "radio_fakes.h"

namespace bz {
namespace {

using namespace test;
namespace fs = std::filesystem;

// The mock's GATT objects are given these ids. Writes to the radio go to kWrite; its notifications
// arrive as changes of the kNotify characteristic's value.
const char* const kService = "00001100-d102-11e1-9b23-00025b00a5a5";
const char* const kWrite = "00001101-d102-11e1-9b23-00025b00a5a5";
const char* const kNotify = "00001102-d102-11e1-9b23-00025b00a5a5";

// A private bus with the mocked BlueZ on it, stood in for the system bus.
class MockBluez : public ::testing::Test {
 protected:
  // Starts a child that is ended with the test process even if the test is killed.
  static pid_t spawn_child(const std::vector<const char*>& argv, int out_fd) {
    // Everything the child needs is made before the fork: only plain system calls after it.
    std::vector<char*> args;
    for (const char* a : argv) args.push_back(const_cast<char*>(a));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      int devnull = open("/dev/null", O_WRONLY);
      // dup2 clears close-on-exec on the copy, so the child's standard output survives the exec
      // while the original pipe ends are closed by it.
      dup2(out_fd >= 0 ? out_fd : devnull, 1);
      execvp(args[0], args.data());
      // Reached only if the exec failed. For the bus daemon the parent then reads end of file
      // instead of an address, and set-up fails.
      _exit(127);
    }
    return pid;
  }

  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    bus_pid_ = spawn_child({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, fds[1]);
    // The parent's copy of the write end must go, or the read below would block forever if the
    // daemon died without printing.
    close(fds[1]);
    ASSERT_GT(bus_pid_, 0);
    FILE* f = fdopen(fds[0], "r");
    char line[512];
    // Blocks until the daemon has printed its address, so the bus exists before anything tries to
    // connect to it.
    ASSERT_TRUE(fgets(line, sizeof line, f));
    fclose(f);
    address_ = line;
    address_.erase(address_.find_last_not_of("\n") + 1);
    // Has to be set before the mock is spawned, because the mock is told to use the system bus and
    // inherits this address from the environment.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    mock_pid_ = spawn_child({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "bluez5"}, -1);
    ASSERT_GT(mock_pid_, 0);

    GError* err = nullptr;
    // A connection of the fixture's own, separate from the client under test. The message-bus flag
    // makes GIO introduce itself to the daemon, which a bus requires before it routes calls.
    conn_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    ASSERT_TRUE(conn_) << (err ? err->message : "");
    // Python takes a while to start, so the bus is polled until somebody owns the BlueZ name;
    // calls made earlier would fail.
    ASSERT_TRUE(eventually([&] { return has_owner(); }, 10000ms)) << "mock did not start";
    call("/org/bluez", "org.bluez.Mock", "AddAdapter", "('hci0', 'my-computer')");
    dir_ = fs::temp_directory_path() / ("radio-ble-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }

  // Runs even when SetUp stopped at a failed assertion, hence the check before each step. The mock
  // is ended before the bus it sits on, and both children are waited for so that no zombies
  // remain.
  void TearDown() override {
    if (conn_) {
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
    }
    if (mock_pid_ > 0) {
      kill(mock_pid_, SIGTERM);
      waitpid(mock_pid_, nullptr, 0);
    }
    if (bus_pid_ > 0) {
      kill(bus_pid_, SIGTERM);
      waitpid(bus_pid_, nullptr, 0);
    }
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    fs::remove_all(dir_);
  }

  bool has_owner() {
    GVariant* r =
        g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", "org.bluez"),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (!r) return false;
    // The "b" format writes a gboolean, which is an int; passing the address of a C++ bool would
    // overwrite its neighbours.
    gboolean b = FALSE;
    g_variant_get(r, "(b)", &b);
    g_variant_unref(r);
    return b;
  }

  // Calls the mock with parameters written in GVariant text form.
  GVariant* call(const std::string& path, const char* iface, const char* method, const char* params) {
    GError* err = nullptr;
    GVariant* p = params ? g_variant_parse(nullptr, params, nullptr, nullptr, &err) : nullptr;
    EXPECT_TRUE(!params || p) << params << ": " << (err ? err->message : "");
    // GLib expects the error pointer to be null when it is passed in again, so it is cleared
    // between the two uses.
    g_clear_error(&err);
    GVariant* r = g_dbus_connection_call_sync(conn_, "org.bluez", path.c_str(), iface, method, p, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    EXPECT_TRUE(r) << method << ": " << (err ? err->message : "");
    g_clear_error(&err);
    // The caller owns the result. It is null after a failed call, which has already been recorded
    // as a test failure.
    return r;
  }
  // For calls whose answer does not matter: the reply is released at once.
  void mock(const std::string& path, const char* method, const std::string& params) {
    if (GVariant* r = call(path, "org.freedesktop.DBus.Mock", method, params.c_str())) g_variant_unref(r);
  }

  struct Device {
    std::string path;
    // Stays empty when the device is made without the write characteristic.
    std::string write_path;
    std::string notify_path;
  };

  // A device that advertises the radio service (unless told not to) and,
  // connected, shows the radio's GATT service with the given characteristics.
  Device add_device(const std::string& address, const std::string& name, bool advertise = true,
                    bool with_write = true) {
    GVariant* r = call("/org/bluez", "org.bluez.Mock", "AddDevice",
                       ("('hci0', '" + address + "', '" + name + "')").c_str());
    Device d;
    if (!r) return d;
    const gchar* path = nullptr;
    // "&s" borrows the string from r instead of copying it, so the path must be stored before r is
    // released.
    g_variant_get(r, "(&s)", &path);
    d.path = path;
    g_variant_unref(r);
    const std::string dev = "'org.bluez.Device1'";
    // The last argument is Python that the mock runs on Connect. It sets Connected and
    // ServicesResolved in one update, so the client sees the services ready as soon as the link is
    // up; Disconnect reverts both.
    mock(d.path, "AddMethod",
         "(" + dev +
             ", 'Connect', '', '', \"self.UpdateProperties('org.bluez.Device1', "
             "{'Connected': dbus.Boolean(True), 'ServicesResolved': dbus.Boolean(True)})\")");
    mock(d.path, "AddMethod",
         "(" + dev +
             ", 'Disconnect', '', '', \"self.UpdateProperties('org.bluez.Device1', "
             "{'Connected': dbus.Boolean(False), 'ServicesResolved': dbus.Boolean(False)})\")");
    if (advertise)
      mock(d.path, "UpdateProperties", "(" + dev + ", {'UUIDs': <['" + std::string(kService) + "']>})");
    std::string svc = d.path + "/service0010";
    // The object is on the bus from the start; Connect changes only the device's properties. The
    // @a(ssss) prefix gives the empty list a type, which the parser could not infer from [] alone.
    mock("/", "AddObject",
         "('" + svc + "', 'org.bluez.GattService1', {'UUID': <'" + kService + "'>, 'Device': <objectpath '" +
             d.path + "'>, 'Primary': <true>}, @a(ssss) [])");
    // The methods have empty bodies: they succeed, do nothing and are logged by the mock, which is
    // what writes and calls_of read back.
    auto add_char = [&](const std::string& p, const char* uuid) {
      mock("/", "AddObject",
           "('" + p + "', 'org.bluez.GattCharacteristic1', {'UUID': <'" + uuid +
               "'>, 'Service': <objectpath '" + svc +
               "'>, 'Value': <@ay []>, 'Flags': <['write', 'notify']>}, "
               "[('WriteValue', 'aya{sv}', '', ''), ('StartNotify', '', '', ''), ('StopNotify', '', '', "
               "'')])");
    };
    d.notify_path = svc + "/char0012";
    add_char(d.notify_path, kNotify);
    if (with_write) {
      d.write_path = svc + "/char0011";
      add_char(d.write_path, kWrite);
    }
    return d;
  }

  // Every WriteValue the mock saw on a characteristic, oldest first.
  std::vector<std::string> writes(const std::string& path) {
    std::vector<std::string> out;
    GVariant* r = call(path, "org.freedesktop.DBus.Mock", "GetMethodCalls", "('WriteValue',)");
    if (!r) return out;
    // Each logged call pairs a timestamp with its argument list, hence child 1. The first
    // argument, child 0 of that list, is a variant holding the written bytes.
    GVariant* calls = g_variant_get_child_value(r, 0);
    for (gsize i = 0; i < g_variant_n_children(calls); ++i) {
      GVariant* c = g_variant_get_child_value(calls, i);
      GVariant* args = g_variant_get_child_value(c, 1);
      GVariant* v = g_variant_get_child_value(args, 0);
      GVariant* ay = g_variant_get_variant(v);
      std::string bytes;
      for (gsize k = 0; k < g_variant_n_children(ay); ++k) {
        GVariant* b = g_variant_get_child_value(ay, k);
        // The mock may hand back each byte bare or wrapped in a variant. Both branches yield a
        // reference of their own, so a single unref fits either.
        GVariant* inner =
            g_variant_is_of_type(b, G_VARIANT_TYPE_VARIANT) ? g_variant_get_variant(b) : g_variant_ref(b);
        bytes.push_back(static_cast<char>(g_variant_get_byte(inner)));
        g_variant_unref(inner);
        g_variant_unref(b);
      }
      out.push_back(bytes);
      // Getting a child or the content of a variant returns a new reference, so each of the four
      // has to be released.
      for (GVariant* x : {ay, v, args, c}) g_variant_unref(x);
    }
    g_variant_unref(calls);
    g_variant_unref(r);
    return out;
  }

  // Returns -1 when the query itself fails, so that a failure cannot pass for zero calls.
  int calls_of(const std::string& path, const char* method) {
    GVariant* r = call(path, "org.freedesktop.DBus.Mock", "GetMethodCalls",
                       ("('" + std::string(method) + "',)").c_str());
    if (!r) return -1;
    GVariant* calls = g_variant_get_child_value(r, 0);
    int n = static_cast<int>(g_variant_n_children(calls));
    g_variant_unref(calls);
    g_variant_unref(r);
    return n;
  }

  // Changing Value makes the mock emit a property change, the way BlueZ delivers notifications.
  // The bytes are given as a comma-separated list such as "0x00, 0x02".
  void notify(const Device& d, const std::string& hex_bytes) {
    mock(d.notify_path, "UpdateProperties",
         "('org.bluez.GattCharacteristic1', {'Value': <@ay [" + hex_bytes + "]>})");
  }

  // The manager on the real clock and BlueZ client, reporting to `win`.
  std::shared_future<void> start(std::shared_ptr<EventWindow> win, std::shared_ptr<RadioQueue> q) {
    // The returned future becomes ready once the manager has ended, which the tests bring about by
    // closing the queue. The remembered radio is kept in dir_, so each test starts without one
    // unless it writes the file itself.
    RadioManagerConfig c;
    c.window = std::move(win);
    c.radio_last_path = dir_ / "radio-last";
    c.commands = std::move(q);
    c.ble_start = start_bluez_central;
    return start_radio_manager(*rt_, c);
  }

  std::string address_;
  pid_t bus_pid_ = 0;
  pid_t mock_pid_ = 0;
  GDBusConnection* conn_ = nullptr;
  fs::path dir_;
  std::unique_ptr<Runtime> rt_ = std::make_unique<Runtime>(2, 4);
};

// The fragment header is the fifth byte, given in decimal; a dash marks a write too short to have
// one.
std::string header_of(const std::string& w) {
  return w.size() > 4 ? std::to_string(static_cast<unsigned char>(w[4])) : "-";
}

TEST_F(MockBluez, LinksSendsFragmentsAndReassembles) {
  auto d = add_device("AA:BB:CC:DD:EE:01", "UV-PRO");
  auto win = std::make_shared<EventWindow>();
  auto q = std::make_shared<RadioQueue>();
  auto done = start(win, q);
  q->push(RadioConnect{});
  ASSERT_TRUE(win->saw("Radio connected: UV-PRO.", 10000ms)) << ::testing::PrintToString(win->texts());
  // The address fills the last six bytes of the id, in lower case, behind a "ble:" prefix.
  EXPECT_EQ(read_file(dir_ / "radio-last"), "ble:00000000-0000-0000-0000-aabbccddee01");
  EXPECT_EQ(calls_of(d.notify_path, "StartNotify"), 1);
  ASSERT_TRUE(eventually([&] { return writes(d.write_path).size() == 1; }));
  // Linking causes one five-byte write, so the fragments below start at index 1. The explicit
  // length is needed because the literal begins with a zero byte.
  EXPECT_EQ(writes(d.write_path)[0], std::string("\x00\x02\x00\x06\x02", 5));

  // Fragments carry up to 50 bytes. 120 splits into 50, 50 and 20 with headers 0, 1 and 130, where
  // 128 marks the last fragment and 2 is its index. 51 splits into 50 and 1 with headers 0 and
  // 129. With the first write that makes six.
  q->push(RadioSend{std::string(120, 'a')});
  q->push(RadioSend{std::string(51, 'b')});  // after the 120-byte frame's pause (about 1.3 s)
  ASSERT_TRUE(eventually([&] { return writes(d.write_path).size() == 6; }, 5000ms));
  auto w = writes(d.write_path);
  std::vector<std::string> headers;
  for (std::size_t i = 1; i < w.size(); ++i) headers.push_back(header_of(w[i]));
  EXPECT_EQ(headers, (std::vector<std::string>{"0", "1", "130", "0", "129"}));
  EXPECT_EQ(w[3], std::string("\x00\x02\x00\x1F\x82", 5) + std::string(20, 'a'));
  EXPECT_EQ(w[5].size(), 6u);

  notify(d, "0x00, 0x02, 0x80, 0x1F, 0x01");
  ASSERT_TRUE(win->saw("The radio refused to transmit (check it's on a data-capable channel)."));
  // Fragments 0 then 2: nothing until a new 0.
  notify(d, "0x00, 0x02, 0x00, 0x09, 0x02, 0x00, 0x41");
  // 0x82 is index 2 and last, but index 1 was due, so the pending 0x41 is discarded as well. The
  // next notification has 0x80, index 0 and last at once, and is therefore a complete frame
  // holding 0x44.
  notify(d, "0x00, 0x02, 0x00, 0x09, 0x02, 0x82, 0x43");
  notify(d, "0x00, 0x02, 0x00, 0x09, 0x02, 0x80, 0x44");
  // Notifications are handled in order, so once the complete frame has arrived, a wrongly joined
  // earlier one would already be among the events counted below.
  ASSERT_TRUE(eventually([&] { return win->events().back().kind == "rx"; }));
  std::size_t rx = 0;
  for (auto& e : win->events())
    if (e.kind == "rx") {
      ++rx;
      EXPECT_EQ(e.payload["frame"], "RA==");  // 0x44
    }
  EXPECT_EQ(rx, 1u);

  // The radio going away ends the link; the manager looks again.
  mock(d.path, "UpdateProperties", "('org.bluez.Device1', {'Connected': <false>})");
  ASSERT_TRUE(win->saw("Radio disconnected. Reconnecting…"));
  q->push(RadioDisconnect{});
  ASSERT_TRUE(win->saw("Radio off."));
  q->close();
  // Waits for the manager to finish before the fixture takes the bus away from under it.
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
}

TEST(BluezAddress, ReadsAddressesIntoTheLastSixBytesOfTheId) {
  auto id = peripheral_id_from_address("AA:bb:0C:d9:EE:06");
  ASSERT_TRUE(id);
  EXPECT_EQ(peripheral_id_text(*id), "00000000-0000-0000-0000-aabb0cd9ee06");
  // In turn: a digit that is not hexadecimal, a last byte one digit short, a wrong separator, one
  // digit too many, and nothing at all.
  for (const char* bad :
       {"AA:BB:CC:DD:EE:0G", "AA:BB:CC:DD:EE:6", "AA-BB:CC:DD:EE:06", "AA:BB:CC:DD:EE:066", ""})
    EXPECT_FALSE(peripheral_id_from_address(bad)) << bad;
}

TEST_F(MockBluez, NamesTheDeviceBehindAnAddress) {
  add_device("AA:BB:CC:DD:EE:06", "UV-PRO");
  // The device was added in upper case and is found in lower case. An address the mock does not
  // know gives no name, as the loop below expects.
  EXPECT_EQ(bluez_device_name("aa:bb:cc:dd:ee:06"), "UV-PRO");
  // Each look-up opens and closes its own connection and dispatch thread;
  // closing right after opening must not hang.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(bluez_device_name("AA:BB:CC:DD:EE:07"), std::nullopt);
}

TEST_F(MockBluez, RejectsADeviceWithoutTheWriteCharacteristic) {
  // Advertises the service but lacks the write characteristic, so the fault shows only after
  // connecting.
  auto bad = add_device("AA:BB:CC:DD:EE:02", "UV-PRO", true, false);
  // Makes the bad device the remembered one. The rejection must delete this file, or the next
  // start would prefer the same device again.
  ASSERT_TRUE(write_file_atomic(dir_ / "radio-last", "ble:00000000-0000-0000-0000-aabbccddee02", 0644));
  auto win = std::make_shared<EventWindow>();
  auto q = std::make_shared<RadioQueue>();
  auto done = start(win, q);
  q->push(RadioConnect{});
  ASSERT_TRUE(
      win->saw("That device isn't a supported radio. Still looking for your UV-PRO or UV-50PRO…", 10000ms))
      << ::testing::PrintToString(win->texts());
  EXPECT_FALSE(fs::exists(dir_ / "radio-last"));
  EXPECT_EQ(calls_of(bad.path, "Disconnect"), 1);
  // Never chosen again; a proper radio appearing later is.
  add_device("AA:BB:CC:DD:EE:03", "");
  // A device with an empty name is announced as "radio".
  ASSERT_TRUE(win->saw("Radio connected: radio.", 10000ms)) << ::testing::PrintToString(win->texts());
  // One connection attempt in the whole run shows that the rejected device was not tried again
  // while the search went on.
  EXPECT_EQ(win->count_of("Connecting to UV-PRO…"), 1u);
  q->close();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
}

TEST_F(MockBluez, PrefersTheRememberedThenTheLaterListedDevice) {
  add_device("AA:BB:CC:DD:EE:04", "first");
  add_device("AA:BB:CC:DD:EE:05", "second");
  {
    // The first manager is fully ended inside this block, so that two managers never compete for
    // the same devices. With nothing remembered, the later-listed device is chosen.
    auto win = std::make_shared<EventWindow>();
    auto q = std::make_shared<RadioQueue>();
    auto done = start(win, q);
    q->push(RadioConnect{});
    ASSERT_TRUE(win->saw("Radio connected: second.", 10000ms)) << ::testing::PrintToString(win->texts());
    q->push(RadioDisconnect{});
    ASSERT_TRUE(win->saw("Radio off."));
    q->close();
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  }
  // Replaces whatever the first run remembered with the first device, so the choice now has to go
  // against the listing order.
  ASSERT_TRUE(write_file_atomic(dir_ / "radio-last", "ble:00000000-0000-0000-0000-aabbccddee04", 0644));
  auto win = std::make_shared<EventWindow>();
  auto q = std::make_shared<RadioQueue>();
  auto done = start(win, q);
  q->push(RadioConnect{});
  ASSERT_TRUE(win->saw("Radio connected: first.", 10000ms)) << ::testing::PrintToString(win->texts());
  q->close();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace bz
