/*
 * Talks to BlueZ over the D-Bus system bus and presents its adapters and devices through the BLE
 * interfaces. Start-up opens one Bus and shares it with the adapters, which pass it on to
 * peripherals and subscriptions, so the connection lives until the last holder lets go. Method
 * calls block the calling thread, while signals arrive on the Bus's own thread and reach their
 * owner through a Sink, whose mutex and flag end delivery when the subscription is destroyed.
 * Characteristics must be listed before notifications are requested, because the listing supplies
 * the table that maps object paths to UUIDs.
 */
#include "platform/linux/radio/bluez_central.h"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace bz {
namespace {

constexpr int kCallTimeoutMs = 25000;
constexpr int kWriteTimeoutMs = 10000;
constexpr auto kResolveLimit = std::chrono::seconds(10);
const char* const kBluez = "org.bluez";
const char* const kAdapterIface = "org.bluez.Adapter1";
const char* const kDeviceIface = "org.bluez.Device1";
const char* const kServiceIface = "org.bluez.GattService1";
const char* const kCharIface = "org.bluez.GattCharacteristic1";
const char* const kPropsIface = "org.freedesktop.DBus.Properties";

// Owns one reference to a GVariant. The constructor takes over the caller's reference without
// adding one, so it must be given a value the caller owns. Declaring the moves rules out copies,
// so a reference is not released twice.
struct VariantPtr {
  GVariant* v = nullptr;
  VariantPtr() = default;
  explicit VariantPtr(GVariant* x) : v(x) {}
  VariantPtr(VariantPtr&& o) noexcept : v(std::exchange(o.v, nullptr)) {}
  VariantPtr& operator=(VariantPtr&& o) noexcept {
    // The old value goes to `o`, whose destructor releases it.
    std::swap(v, o.v);
    return *this;
  }
  ~VariantPtr() {
    if (v) g_variant_unref(v);
  }
  explicit operator bool() const { return v != nullptr; }
};

// One private connection to the system bus and the thread that dispatches its signals.
class Bus {
 public:
  // Gives null when the bus address or the connection cannot be had; the cause is dropped.
  static std::shared_ptr<Bus> open() {
    GError* err = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &err);
    if (!address) {
      g_clear_error(&err);
      return nullptr;
    }
    // A private connection: the shared one would outlive a restarted bus.
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    g_free(address);
    if (!conn) {
      g_clear_error(&err);
      return nullptr;
    }
    // With this off, GIO does not end the process when the bus goes away; later calls fail
    // instead.
    g_dbus_connection_set_exit_on_close(conn, FALSE);
    return std::shared_ptr<Bus>(new Bus(conn));
  }

  // The thread is stopped before the context is drained and the connection closed, as both are in
  // use until the join. The last holder must let go on some other thread than this one's, since a
  // thread cannot join itself.
  ~Bus() {
    // Quit from inside the loop: a quit made before the thread has started
    // running the loop would be forgotten and the join would never return.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(quit, ctx_);
    g_source_unref(quit);
    thread_.join();
    // Let unsubscribed handlers release their data.
    while (g_main_context_iteration(ctx_, FALSE)) {
    }
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
  }

  // Sends one blocking call to BlueZ. The result is empty on an error, a timeout or a reply of
  // another type than `reply_type`. A "()" reply is still a non-null variant, so callers can cast
  // the result to bool to learn whether the call succeeded. Floating `params` are consumed by the
  // call.
  VariantPtr call(const std::string& path, const char* iface, const char* method, GVariant* params,
                  const char* reply_type, int timeout_ms = kCallTimeoutMs) {
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_sync(conn_, kBluez, path.c_str(), iface, method, params,
                                              reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &err);
    g_clear_error(&err);
    return VariantPtr(r);
  }

  VariantPtr managed_objects() {
    return call("/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", nullptr, "(a{oa{sa{sv}}})");
  }

  // Get wraps the value in a variant of its own, so "(v)" is opened here and the caller receives
  // the bare value.
  VariantPtr property(const std::string& path, const char* iface, const char* name) {
    VariantPtr r = call(path, kPropsIface, "Get", g_variant_new("(ss)", iface, name), "(v)");
    if (!r) return {};
    GVariant* inner = nullptr;
    g_variant_get(r.v, "(v)", &inner);
    return VariantPtr(inner);
  }

  // Subscribes from the dispatch thread, so handlers run there: a context can
  // be made a thread's default only by the thread that owns it.
  guint subscribe(const char* iface, const char* member, const char* path, const char* arg0,
                  GDBusSignalCallback cb, gpointer data, GDestroyNotify free_data) {
    // This lives on the caller's stack and is passed by pointer. That works because the caller
    // waits on the future below until the dispatch thread has used it.
    struct Call {
      Bus* bus;
      const char *iface, *member, *path, *arg0;
      GDBusSignalCallback cb;
      gpointer data;
      GDestroyNotify free_data;
      std::promise<guint> id;
    } call{this, iface, member, path, arg0, cb, data, free_data, {}};
    auto done = call.id.get_future();
    // If the caller already is the dispatch thread, GLib runs the function at once, so the wait
    // below does not block on itself.
    g_main_context_invoke(
        ctx_,
        [](gpointer p) -> gboolean {
          auto* c = static_cast<Call*>(p);
          // This must stay the last use of `c`: once the value is set, the waiting caller may
          // return and end its life.
          c->id.set_value(g_dbus_connection_signal_subscribe(c->bus->conn_, nullptr, c->iface, c->member,
                                                             c->path, c->arg0, G_DBUS_SIGNAL_FLAGS_NONE,
                                                             c->cb, c->data, c->free_data));
          return G_SOURCE_REMOVE;
        },
        &call);
    return done.get();
  }
  void unsubscribe(guint id) { g_dbus_connection_signal_unsubscribe(conn_, id); }

 private:
  // loop_ is built from ctx_, so the members' declaration order matters. The thread starts in the
  // body, when everything it reads has been set.
  explicit Bus(GDBusConnection* conn)
      : conn_(conn), ctx_(g_main_context_new()), loop_(g_main_loop_new(ctx_, FALSE)) {
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(ctx_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(ctx_);
    });
  }

  GDBusConnection* conn_;
  GMainContext* ctx_;
  GMainLoop* loop_;
  std::thread thread_;
};

// What a signal handler reaches: the owner's callbacks while it is active.
struct Sink {
  // Held for the whole of a callback, so clearing `active` waits for one that is running.
  std::mutex mu;
  bool active = true;
  // Set when the end is reported, so that a disconnect followed by the device's removal calls
  // on_end once.
  bool ended = false;
  std::function<void(const gchar* path, GVariant* params)> on_signal;
};

// Groups several signal matches under one Sink and one lifetime. Each match holds its own shared
// pointer to the Sink, so a signal already queued at destruction still finds it and sees that it
// is inactive.
class SignalSubscription final : public Subscription {
 public:
  SignalSubscription(std::shared_ptr<Bus> bus) : bus_(std::move(bus)) {}
  // Once the lock has been taken and `active` cleared, no further callback starts. The destructor
  // must not run inside one of its own callbacks, because that thread already holds the mutex,
  // which is not recursive.
  ~SignalSubscription() override {
    {
      std::lock_guard l(sink_->mu);
      sink_->active = false;
    }
    for (guint id : ids_) bus_->unsubscribe(id);
  }
  // The Sink's on_signal must be set before the first call, since signals can arrive from the
  // dispatch thread as soon as the match exists.
  void add(const char* iface, const char* member, const char* path, const char* arg0) {
    // D-Bus carries only a raw pointer, so the shared pointer is boxed on the heap; the free
    // function passed below deletes the box.
    auto* data = new std::shared_ptr<Sink>(sink_);
    ids_.push_back(bus_->subscribe(
        iface, member, path, arg0,
        [](GDBusConnection*, const gchar*, const gchar* obj, const gchar*, const gchar*, GVariant* params,
           gpointer user) {
          auto& sink = *static_cast<std::shared_ptr<Sink>*>(user);
          std::lock_guard l(sink->mu);
          if (sink->active && sink->on_signal) sink->on_signal(obj, params);
        },
        data, [](gpointer user) { delete static_cast<std::shared_ptr<Sink>*>(user); }));
  }
  std::shared_ptr<Sink> sink() { return sink_; }

 private:
  std::shared_ptr<Bus> bus_;
  std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
  std::vector<guint> ids_;
};

// Turns "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF" into "AA:BB:CC:DD:EE:FF". A path without "/dev_",
// or one that goes on below the device, such as one of its services, gives an empty string.
std::string address_of_device_path(const std::string& path) {
  auto at = path.rfind("/dev_");
  if (at == std::string::npos) return {};
  std::string a = path.substr(at + 5);
  if (a.find('/') != std::string::npos) return {};
  for (char& c : a)
    if (c == '_') c = ':';
  return a;
}

bool has_prefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Looks up one property in the changed-properties dictionary of a PropertiesChanged signal.
VariantPtr changed_property(GVariant* params, const char* name) {
  // Child 0 is the interface name and child 1 the dictionary. The result is empty when the signal
  // does not mention the property.
  VariantPtr changed(g_variant_get_child_value(params, 1));
  return VariantPtr(g_variant_lookup_value(changed.v, name, nullptr));
}

std::string bytes_of(GVariant* ay) {
  gsize n = 0;
  // The pointer can be null for an empty array. The length is passed on, so zero bytes within the
  // value are kept.
  auto* data = static_cast<const char*>(g_variant_get_fixed_array(ay, &n, 1));
  return std::string(data ? data : "", n);
}

// The result is floating: the g_variant_new call it is put into takes ownership.
GVariant* byte_array(std::string_view bytes) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
}

// Iterates GetManagedObjects: fn(path, interfaces dictionary a{sa{sv}}).
template <class F>
void each_object(const VariantPtr& objects, F fn) {
  // A failed call is treated as a list without objects; callers that must tell the two apart test
  // the variant first.
  if (!objects) return;
  VariantPtr dict(g_variant_get_child_value(objects.v, 0));
  GVariantIter it;
  g_variant_iter_init(&it, dict.v);
  const gchar* path = nullptr;
  GVariant* ifaces = nullptr;
  // "&o" borrows the path from the dictionary, while "@" yields a new reference that `hold`
  // releases after each round. So `fn` must not keep `ifaces` beyond its call.
  while (g_variant_iter_next(&it, "{&o@a{sa{sv}}}", &path, &ifaces)) {
    VariantPtr hold(ifaces);
    fn(std::string(path), ifaces);
  }
}

// Empty when the object lacks the interface, which the callers use to tell adapters, devices,
// services and characteristics apart.
VariantPtr iface_props(GVariant* ifaces, const char* iface) {
  return VariantPtr(g_variant_lookup_value(ifaces, iface, G_VARIANT_TYPE("a{sv}")));
}

std::string string_prop(GVariant* props, const char* name) {
  VariantPtr v(g_variant_lookup_value(props, name, nullptr));
  if (!v) return {};
  // Object paths are accepted too, because "Adapter" and "Service" hold paths rather than plain
  // strings.
  if (g_variant_is_of_type(v.v, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(v.v, G_VARIANT_TYPE_OBJECT_PATH))
    return g_variant_get_string(v.v, nullptr);
  return {};
}

// One device, known by its object path. Its properties are asked of BlueZ on each call; only the
// last list of characteristics is kept, under mu_.
class BluezPeripheral final : public BlePeripheral {
 public:
  BluezPeripheral(std::shared_ptr<Bus> bus, std::string path, PeripheralId id)
      : bus_(std::move(bus)), path_(std::move(path)), id_(id) {}

  PeripheralId id() const override { return id_; }

  std::optional<PeripheralProps> properties() override {
    VariantPtr r = bus_->call(path_, kPropsIface, "GetAll", g_variant_new("(s)", kDeviceIface), "(a{sv})");
    // Nothing means that the call failed. A device without a name or UUIDs still gives a result,
    // with those fields empty.
    if (!r) return std::nullopt;
    VariantPtr props(g_variant_get_child_value(r.v, 0));
    PeripheralProps out;
    out.name = string_prop(props.v, "Name");
    VariantPtr uuids(g_variant_lookup_value(props.v, "UUIDs", G_VARIANT_TYPE("as")));
    if (uuids) {
      GVariantIter it;
      g_variant_iter_init(&it, uuids.v);
      const gchar* s = nullptr;
      while (g_variant_iter_next(&it, "&s", &s))
        if (auto u = parse_uuid(s)) out.services.push_back(*u);
    }
    return out;
  }

  std::optional<bool> is_connected() override { return bool_property("Connected"); }

  // `limit` becomes the timeout of the D-Bus call, so false covers both a refusal and a wait that
  // ran out.
  bool connect(std::chrono::milliseconds limit) override {
    return static_cast<bool>(
        bus_->call(path_, kDeviceIface, "Connect", nullptr, "()", static_cast<int>(limit.count())));
  }

  bool disconnect() override {
    return static_cast<bool>(bus_->call(path_, kDeviceIface, "Disconnect", nullptr, "()"));
  }

  bool discover_services() override {
    // BlueZ resolves the services itself once connected; wait for it to say so.
    auto until = std::chrono::steady_clock::now() + kResolveLimit;
    // Polls every 100 ms for about ten seconds. The property is read before the clock, so a device
    // already resolved succeeds at once; a property that cannot be read ends the wait early.
    for (;;) {
      auto resolved = bool_property("ServicesResolved");
      if (!resolved) return false;
      if (*resolved) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // Works in two passes, since a characteristic may be listed before its service: the first
  // collects service UUIDs by path and the raw characteristics, the second joins them through the
  // "Service" path.
  std::optional<std::vector<GattCharacteristic>> characteristics() override {
    VariantPtr objects = bus_->managed_objects();
    if (!objects) return std::nullopt;
    std::map<std::string, Uuid> services;
    struct Raw {
      std::string path, uuid, service;
    };
    std::vector<Raw> raw;
    // The closing slash limits the match to objects below this device and leaves out the device
    // itself.
    std::string prefix = path_ + "/";
    each_object(objects, [&](const std::string& path, GVariant* ifaces) {
      if (!has_prefix(path, prefix)) return;
      if (VariantPtr s = iface_props(ifaces, kServiceIface))
        if (auto u = parse_uuid(string_prop(s.v, "UUID"))) services[path] = *u;
      if (VariantPtr c = iface_props(ifaces, kCharIface))
        raw.push_back({path, string_prop(c.v, "UUID"), string_prop(c.v, "Service")});
    });
    std::vector<GattCharacteristic> out;
    for (const auto& r : raw) {
      auto u = parse_uuid(r.uuid);
      auto s = services.find(r.service);
      // A characteristic with an unreadable UUID, or whose service was not found, is left out.
      if (!u || s == services.end()) continue;
      out.push_back({*u, s->second, r.path});
    }
    // The lock covers only the copy, not the slow bus call above.
    std::lock_guard l(mu_);
    known_ = out;
    return out;
  }

  // Reports value changes through on_item and a disconnect or removal through on_end, at most
  // once. Both run on the Bus's thread with the Sink's mutex held, so they should be brief and
  // must not destroy the subscription.
  std::unique_ptr<Subscription> notifications(std::function<void(Notification)> on_item,
                                              std::function<void()> on_end) override {
    // A snapshot, so the handler needs neither mu_ nor the peripheral itself. Characteristics
    // listed later are unknown to this subscription.
    std::map<std::string, Uuid> uuids;
    {
      std::lock_guard l(mu_);
      for (const auto& c : known_) uuids[c.handle] = c.uuid;
    }
    auto sub = std::make_unique<SignalSubscription>(bus_);
    std::string device = path_;
    std::string prefix = path_ + "/";
    // The handler is stored inside the Sink, so it holds the Sink weakly; a shared pointer would
    // form a cycle and neither would be freed.
    sub->sink()->on_signal = [sink = std::weak_ptr<Sink>(sub->sink()), uuids, device, prefix,
                              on_item = std::move(on_item),
                              on_end = std::move(on_end)](const gchar* obj, GVariant* params) {
      auto s = sink.lock();
      if (!s || s->ended) return;
      std::string path = obj ? obj : "";
      // One handler serves three matches and tells the signals apart by their parameter types.
      if (g_variant_is_of_type(params, G_VARIANT_TYPE("(oas)"))) {  // InterfacesRemoved
        const gchar* gone = nullptr;
        g_variant_get_child(params, 0, "&o", &gone);
        // The removal of a parent counts as well: when "/org/bluez/hci0" goes, a device at
        // "/org/bluez/hci0/dev_..." has gone with it.
        if (gone && (device == gone || has_prefix(device, std::string(gone) + "/"))) {
          s->ended = true;
          on_end();
        }
        return;
      }
      if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv}as)"))) return;
      if (path == device) {
        VariantPtr c = changed_property(params, "Connected");
        // Other changes of the device, and a change to connected, are passed over.
        if (c && g_variant_is_of_type(c.v, G_VARIANT_TYPE_BOOLEAN) && !g_variant_get_boolean(c.v)) {
          s->ended = true;
          on_end();
        }
        return;
      }
      // The match below names no path, so values from other devices' characteristics arrive here
      // too; the table drops them.
      auto u = uuids.find(path);
      if (u == uuids.end()) return;
      // Changes to other properties carry no "Value" and are ignored.
      VariantPtr v = changed_property(params, "Value");
      if (v && g_variant_is_of_type(v.v, G_VARIANT_TYPE("ay")))
        on_item(Notification{u->second, bytes_of(v.v)});
    };
    // The last argument matches the signal's first parameter, the interface whose properties
    // changed, so the bus filters out the rest.
    sub->add(kPropsIface, "PropertiesChanged", nullptr, kCharIface);
    sub->add(kPropsIface, "PropertiesChanged", device.c_str(), kDeviceIface);
    sub->add("org.freedesktop.DBus.ObjectManager", "InterfacesRemoved", "/", nullptr);
    return sub;
  }

  // Asks BlueZ to start sending value changes. They are seen only through notifications(), so
  // values sent before that subscription exists are missed.
  bool subscribe(const GattCharacteristic& c) override {
    return static_cast<bool>(bus_->call(c.handle, kCharIface, "StartNotify", nullptr, "()"));
  }

  bool write_with_response(const GattCharacteristic& c, std::string_view bytes) override {
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
    // "request" selects the GATT write that the device acknowledges, so success here means more
    // than that the bytes were sent.
    g_variant_builder_add(&opts, "{sv}", "type", g_variant_new_string("request"));
    // g_variant_new takes over both the byte array and the builder's contents, so neither is freed
    // here.
    GVariant* params = g_variant_new("(@aya{sv})", byte_array(bytes), &opts);
    return static_cast<bool>(bus_->call(c.handle, kCharIface, "WriteValue", params, "()", kWriteTimeoutMs));
  }

 private:
  // Nothing stands for a failed call or a value of another type, which keeps "unknown" apart from
  // false.
  std::optional<bool> bool_property(const char* name) {
    VariantPtr v = bus_->property(path_, kDeviceIface, name);
    if (!v || !g_variant_is_of_type(v.v, G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
    return g_variant_get_boolean(v.v) != FALSE;
  }

  std::shared_ptr<Bus> bus_;
  std::string path_;
  PeripheralId id_;
  std::mutex mu_;
  std::vector<GattCharacteristic> known_;
};

class BluezAdapter final : public BleAdapter {
 public:
  BluezAdapter(std::shared_ptr<Bus> bus, std::string path) : bus_(std::move(bus)), path_(std::move(path)) {}

  bool start_scan() override {
    // An empty filter: every device, whatever it advertises.
    GVariantBuilder empty;
    g_variant_builder_init(&empty, G_VARIANT_TYPE("a{sv}"));
    // The result is not checked: the scan is started even if the filter is refused.
    bus_->call(path_, kAdapterIface, "SetDiscoveryFilter", g_variant_new("(a{sv})", &empty), "()");
    return static_cast<bool>(bus_->call(path_, kAdapterIface, "StartDiscovery", nullptr, "()"));
  }

  bool stop_scan() override {
    return static_cast<bool>(bus_->call(path_, kAdapterIface, "StopDiscovery", nullptr, "()"));
  }

  // Lists the devices BlueZ holds for this adapter, which can include some remembered from
  // earlier. Each call makes new objects, so compare peripherals by id, not by pointer.
  std::optional<std::vector<PeripheralPtr>> peripherals() override {
    VariantPtr objects = bus_->managed_objects();
    if (!objects) return std::nullopt;
    std::vector<PeripheralPtr> out;
    each_object(objects, [&](const std::string& path, GVariant* ifaces) {
      VariantPtr d = iface_props(ifaces, kDeviceIface);
      // The object list covers all adapters, so devices of the others are skipped here.
      if (!d || string_prop(d.v, "Adapter") != path_) return;
      auto id = peripheral_id_from_address(string_prop(d.v, "Address"));
      if (!id) return;
      out.push_back(std::make_shared<BluezPeripheral>(bus_, path, *id));
    });
    return out;
  }

  // Watches all devices of the adapter through one match without a path. The signal carries only
  // the changed properties, so the address is worked out from the object path instead of being
  // asked for.
  std::unique_ptr<Subscription> events(std::function<void(PeripheralId)> on_disconnected,
                                       std::function<void()>) override {
    auto sub = std::make_unique<SignalSubscription>(bus_);
    std::string prefix = path_ + "/";
    sub->sink()->on_signal = [prefix, on_disconnected = std::move(on_disconnected)](const gchar* obj,
                                                                                    GVariant* params) {
      std::string path = obj ? obj : "";
      if (!has_prefix(path, prefix) || !g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv}as)"))) return;
      VariantPtr c = changed_property(params, "Connected");
      if (!c || !g_variant_is_of_type(c.v, G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(c.v)) return;
      if (auto id = peripheral_id_from_address(address_of_device_path(path))) on_disconnected(*id);
    };
    sub->add(kPropsIface, "PropertiesChanged", nullptr, kDeviceIface);
    return sub;
  }

 private:
  std::shared_ptr<Bus> bus_;
  std::string path_;
};

}  // namespace

// Places the six address bytes in id[10] to id[15] and leaves the rest zero. For
// "01:23:45:67:89:AB", i = 1 checks the colon at index 2 and reads indexes 3 and 4, so id[11] =
// 0x23; i = 5 reads 15 and 16, so id[15] = 0xAB. The length of 17 is twelve digits plus five
// colons, and checking it first keeps these indexes in range.
std::optional<PeripheralId> peripheral_id_from_address(const std::string& address) {
  if (address.size() != 17) return std::nullopt;
  PeripheralId id{};
  for (int i = 0; i < 6; ++i) {
    if (i > 0 && address[i * 3 - 1] != ':') return std::nullopt;
    int v = 0;
    for (int k = 0; k < 2; ++k) {
      int d = hex_digit(address[i * 3 + k]);
      if (d < 0) return std::nullopt;
      v = v * 16 + d;
    }
    id[10 + i] = static_cast<std::uint8_t>(v);
  }
  return id;
}

// Nothing means that the bus or BlueZ did not answer; an empty list means that BlueZ runs but has
// no adapter.
std::optional<std::vector<AdapterPtr>> start_bluez_central() {
  auto bus = Bus::open();
  if (!bus) return std::nullopt;
  VariantPtr objects = bus->managed_objects();
  if (!objects) return std::nullopt;
  std::vector<std::string> paths;
  each_object(objects, [&](const std::string& path, GVariant* ifaces) {
    if (VariantPtr a = iface_props(ifaces, kAdapterIface)) paths.push_back(path);
  });
  // Sorting by path makes the order repeatable, with hci0 before hci1.
  std::sort(paths.begin(), paths.end());
  std::vector<AdapterPtr> out;
  for (auto& p : paths) out.push_back(std::make_shared<BluezAdapter>(bus, p));
  return out;
}

// Opens a connection for this one lookup and closes it on return, so it needs no running central.
// The address is compared without regard to case.
std::optional<std::string> bluez_device_name(const std::string& address) {
  auto bus = Bus::open();
  if (!bus) return std::nullopt;
  std::optional<std::string> name;
  each_object(bus->managed_objects(), [&](const std::string&, GVariant* ifaces) {
    VariantPtr d = iface_props(ifaces, kDeviceIface);
    // The first match wins; later objects are passed over once a name is set.
    if (!d || name) return;
    if (g_ascii_strcasecmp(string_prop(d.v, "Address").c_str(), address.c_str()) != 0) return;
    std::string n = string_prop(d.v, "Name");
    // The alias stands in for a missing name. If both are empty the result is an empty string, not
    // nullopt, which is kept for a device that was not found.
    name = n.empty() ? string_prop(d.v, "Alias") : n;
  });
  return name;
}

}  // namespace bz
