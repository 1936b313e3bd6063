// Stand-ins for the radio's platform and time: a clock moved by hand, serial
// ports backed by memory, a Bluetooth LE adapter with scripted peripherals,
// and a window that records the radio events it is sent.
#pragma once
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/script_target.h"
#include "radio/ble_central.h"
#include "radio/ble_frames.h"
#include "radio/clock.h"
#include "radio/serial_port.h"

namespace bz::test {

using namespace std::chrono_literals;

// Polls `cond` in real time; the radio tasks run on their own threads.
template <class F>
bool eventually(F cond, std::chrono::milliseconds limit = 5000ms) {
  // The limit is real time, not the fake clock's. The condition is tested before the deadline, so
  // it runs at least once even with a limit of zero.
  auto until = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Time stands still until a test calls advance(). One mutex guards the time and the pending
// timers, so a task setting a timer and a test moving the clock cannot miss each other.
class FakeClock final : public Clock {
 public:
  TimePoint now() override {
    std::lock_guard l(mu_);
    return now_;
  }
  std::unique_ptr<TimerHandle> wake_at(TimePoint at, std::weak_ptr<Wakeup> w) override {
    std::lock_guard l(mu_);
    // A deadline that has already come is notified at once, since the task might otherwise sleep
    // until an advance() that no test makes. The handle returned has no map entry to remove.
    if (at <= now_) {
      if (auto s = w.lock()) s->notify();
      return std::make_unique<TimerHandle>();
    }
    int id = next_++;
    timers_[id] = {at, w};
    // Dropping the handle cancels the timer. If advance() has already removed the entry, the erase
    // does nothing, and as ids are not reused it cannot hit a later timer. The handle keeps a
    // plain pointer, so the clock must outlive it.
    struct H final : TimerHandle {
      FakeClock* c;
      int id;
      ~H() override {
        std::lock_guard l(c->mu_);
        c->timers_.erase(id);
      }
    };
    auto h = std::make_unique<H>();
    h->c = this;
    h->id = id;
    return h;
  }
  // Jumps straight to the new time and then fires what is due. With timers at +3 s and +7 s,
  // advance(10s) wakes both in the order they were set, and both tasks read a time of +10 s. The
  // wakeups are notified with the clock's mutex held, so notify() must not call back into the
  // clock.
  void advance(std::chrono::steady_clock::duration d) {
    std::lock_guard l(mu_);
    now_ += d;
    for (auto it = timers_.begin(); it != timers_.end();) {
      if (it->second.first <= now_) {
        if (auto s = it->second.second.lock()) s->notify();
        it = timers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // True when some task waits for exactly `d` from now (a pause it has just set).
  bool waits_for(std::chrono::steady_clock::duration d) {
    std::lock_guard l(mu_);
    for (auto& t : timers_)
      if (t.second.first == now_ + d) return true;
    return false;
  }

 private:
  std::mutex mu_;
  // Starting an hour past the epoch keeps times slightly before "now" later than a default
  // TimePoint{}.
  TimePoint now_ = TimePoint{} + std::chrono::hours(1);
  int next_ = 0;
  std::map<int, std::pair<TimePoint, std::weak_ptr<Wakeup>>> timers_;
};

struct RadioEvent {
  std::string kind;
  nlohmann::json payload;
};

// Records every "__radioEvent" call the manager evaluates.
struct EventWindow : ScriptTarget {
  std::mutex mu;
  std::vector<std::string> scripts;
  void eval(std::string s) override {
    if (getenv("RADIO_TEST_TRACE")) fprintf(stderr, "event: %s\n", s.c_str());
    std::lock_guard l(mu);
    scripts.push_back(std::move(s));
  }
  // Parses the whole record again on each call, so the result is a snapshot that later events do
  // not change.
  std::vector<RadioEvent> events() {
    std::lock_guard l(mu);
    std::vector<RadioEvent> out;
    const std::string head = "window.__radioEvent && window.__radioEvent(";
    for (const auto& s : scripts) {
      // An empty script fails the prefix test first, so back() is not called on it.
      if (s.rfind(head, 0) != 0 || s.back() != ')') continue;
      // The text between the parentheses is a JavaScript argument list; square brackets turn it
      // into a JSON array. For example, ("status",{"text":"x"}) becomes ["status",{"text":"x"}],
      // giving the kind and the payload. The final -1 drops the closing parenthesis.
      auto args = nlohmann::json::parse("[" + s.substr(head.size(), s.size() - head.size() - 1) + "]");
      out.push_back({args[0], args[1]});
    }
    return out;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (auto& e : events())
      if (e.kind == "status") out.push_back(e.payload["text"]);
    return out;
  }
  std::size_t count() {
    std::lock_guard l(mu);
    return scripts.size();
  }
  // Searches everything recorded so far, so a text from an earlier step satisfies it at once. To
  // wait for a repeat, poll count_of() instead.
  bool saw(const std::string& text, std::chrono::milliseconds limit = 5000ms) {
    return eventually(
        [&] {
          for (auto& t : texts())
            if (t == text) return true;
          return false;
        },
        limit);
  }
  std::size_t count_of(const std::string& text) {
    std::size_t n = 0;
    for (auto& t : texts()) n += t == text;
    return n;
  }
};

// A serial port in memory: the test feeds bytes in and reads what was written.
struct FakePort {
  std::mutex mu;
  std::condition_variable cv;
  std::string incoming;
  std::vector<std::string> writes;
  // Nothing here sets this back to false: a port that returns is modelled by adding a new one.
  bool gone = false;
  bool fail_open = false;
  bool fail_writes = false;
  bool hang_flush = false;  // a radio that stops reading: flush never returns
  int stuck_flushes = 0;
  // Counts successful opens by path. A duplicated handle raises `handles` but not this.
  int opens = 0;
  int handles = 0;

  void feed(std::string bytes) {
    std::lock_guard l(mu);
    incoming += bytes;
    // A reader and a hanging flush can wait on the same condition variable, so waking just one
    // waiter could pick the wrong one.
    cv.notify_all();
  }
  // Wakes a waiting reader with an error, but does not free a hanging flush, which waits for
  // release_flushes().
  void unplug() {
    std::lock_guard l(mu);
    gone = true;
    cv.notify_all();
  }
  std::vector<std::string> written() {
    std::lock_guard l(mu);
    return writes;
  }
  int live_handles() {
    std::lock_guard l(mu);
    return handles;
  }
  // Lets every hanging flush return (failed), so threads can be joined.
  void release_flushes() {
    std::lock_guard l(mu);
    hang_flush = false;
    cv.notify_all();
  }
};

// Shares ownership of the port, so a handle keeps working after FakePorts::remove() has taken the
// port off the list.
class FakeHandle final : public SerialHandle {
 public:
  explicit FakeHandle(std::shared_ptr<FakePort> p) : p_(std::move(p)) {
    std::lock_guard l(p_->mu);
    ++p_->handles;
  }
  ~FakeHandle() override {
    std::lock_guard l(p_->mu);
    --p_->handles;
  }
  SerialRead read(std::string& out, std::size_t max) override {
    std::unique_lock l(p_->mu);
    out.clear();
    // Waits at most 200 ms, so a reader with nothing to read regularly regains control and can
    // notice that it should stop.
    p_->cv.wait_for(l, 200ms, [&] { return p_->gone || !p_->incoming.empty(); });
    // Tested before the buffer, so bytes fed but not yet read are lost on unplugging.
    if (p_->gone) return SerialRead::kError;
    if (p_->incoming.empty()) return SerialRead::kTimeout;
    // Whatever exceeds `max` stays for the next call: ten bytes read with a max of 4 arrive as 4,
    // 4 and 2.
    out = p_->incoming.substr(0, max);
    p_->incoming.erase(0, out.size());
    return SerialRead::kData;
  }
  bool write_all(std::string_view bytes) override {
    std::lock_guard l(p_->mu);
    if (p_->gone || p_->fail_writes) return false;
    // One entry per call, so a test can see how the bytes were divided between writes.
    p_->writes.emplace_back(bytes);
    return true;
  }
  bool flush() override {
    std::unique_lock l(p_->mu);
    if (!p_->hang_flush) return true;
    ++p_->stuck_flushes;
    // The wait releases the mutex, so other handles can still read and write while this flush
    // hangs.
    p_->cv.wait(l, [&] { return !p_->hang_flush; });
    return false;
  }
  std::unique_ptr<SerialHandle> duplicate() override { return std::make_unique<FakeHandle>(p_); }

 private:
  std::shared_ptr<FakePort> p_;
};

struct FakePorts final : SerialPorts {
  std::mutex mu;
  std::vector<std::pair<SerialCandidate, std::shared_ptr<FakePort>>> ports;
  std::vector<std::string> open_order;

  std::shared_ptr<FakePort> add(std::string path, std::string label = "") {
    std::lock_guard l(mu);
    auto p = std::make_shared<FakePort>();
    ports.push_back({{path, label.empty() ? path : label}, p});
    return p;
  }
  void remove(const std::string& path) {
    std::lock_guard l(mu);
    // Only hides the port from list() and open(). Handles already open see no error unless the
    // test also calls unplug().
    std::erase_if(ports, [&](auto& e) { return e.first.path == path; });
  }
  std::optional<std::vector<SerialCandidate>> list() override {
    std::lock_guard l(mu);
    std::vector<SerialCandidate> out;
    for (auto& e : ports) out.push_back(e.first);
    return out;
  }
  std::unique_ptr<SerialHandle> open(const std::string& path) override {
    std::lock_guard l(mu);
    // Recorded before the outcome is known, so failed attempts and unknown paths appear too.
    open_order.push_back(path);
    for (auto& e : ports) {
      if (e.first.path != path) continue;
      {
        // This inner scope must end before the handle is made, because the FakeHandle constructor
        // locks the same port mutex and would deadlock.
        std::lock_guard pl(e.second->mu);
        if (e.second->fail_open || e.second->gone) return nullptr;
        ++e.second->opens;
      }
      return std::make_unique<FakeHandle>(e.second);
    }
    return nullptr;
  }
  std::vector<std::string> opened() {
    std::lock_guard l(mu);
    return open_order;
  }
};

inline PeripheralId fake_id(std::uint8_t last) {
  PeripheralId id{};
  id[15] = last;
  return id;
}

// A peripheral whose GATT set-up and writes are scripted by the test.
struct FakePeripheral final : BlePeripheral {
  std::mutex mu;
  PeripheralId pid{};
  std::optional<PeripheralProps> props;
  bool connected = false;
  bool connect_ok = true;
  bool has_write = true;
  bool has_notify = true;
  int fail_write_at = -1;  // index of the write that fails, counted over all writes
  int disconnects = 0;
  std::vector<std::string> writes;
  std::function<void(Notification)> notify;
  std::function<void()> end;

  PeripheralId id() const override { return pid; }
  std::optional<PeripheralProps> properties() override {
    std::lock_guard l(mu);
    return props;
  }
  std::optional<bool> is_connected() override {
    std::lock_guard l(mu);
    return connected;
  }
  // The time limit is ignored: the outcome is immediate, and a refused connect also leaves the
  // peripheral marked as not connected.
  bool connect(std::chrono::milliseconds) override {
    std::lock_guard l(mu);
    connected = connect_ok;
    return connect_ok;
  }
  bool disconnect() override {
    std::lock_guard l(mu);
    ++disconnects;
    connected = false;
    return true;
  }
  bool discover_services() override { return true; }
  std::optional<std::vector<GattCharacteristic>> characteristics() override {
    std::lock_guard l(mu);
    std::vector<GattCharacteristic> out;
    if (has_write) out.push_back({kRadioWriteUuid, kRadioServiceUuid, "w"});
    if (has_notify) out.push_back({kRadioNotifyUuid, kRadioServiceUuid, "n"});
    return out;
  }
  // Holds one pair of callbacks, so a new subscription replaces the previous pair. Dropping the
  // subscription clears them through a plain pointer, so the peripheral must still exist then.
  std::unique_ptr<Subscription> notifications(std::function<void(Notification)> on_item,
                                              std::function<void()> on_end) override {
    std::lock_guard l(mu);
    notify = std::move(on_item);
    end = std::move(on_end);
    struct S final : Subscription {
      FakePeripheral* p;
      ~S() override {
        std::lock_guard l(p->mu);
        p->notify = nullptr;
        p->end = nullptr;
      }
    };
    auto s = std::make_unique<S>();
    s->p = this;
    return s;
  }
  bool subscribe(const GattCharacteristic&) override { return true; }
  bool write_with_response(const GattCharacteristic&, std::string_view bytes) override {
    std::lock_guard l(mu);
    // The index is the number of writes stored so far. With fail_write_at = 2, two writes succeed
    // and the third fails; the value is then reset to -1, so a retry succeeds and is stored at
    // index 2.
    if (static_cast<int>(writes.size()) == fail_write_at) {
      fail_write_at = -1;
      return false;
    }
    writes.emplace_back(bytes);
    return true;
  }
  void send_notification(std::string value) {
    std::function<void(Notification)> f;
    {
      std::lock_guard l(mu);
      // Copied under the lock but called outside it, so the callback may write to this peripheral
      // or drop its subscription without deadlocking.
      f = notify;
    }
    if (f) f(Notification{kRadioNotifyUuid, std::move(value)});
  }
  std::vector<std::string> written() {
    std::lock_guard l(mu);
    return writes;
  }
};

struct FakeAdapter final : BleAdapter {
  std::mutex mu;
  std::vector<std::shared_ptr<FakePeripheral>> list;
  bool scan_ok = true;
  int scans = 0;
  int stops = 0;
  std::function<void(PeripheralId)> disconnected;

  bool start_scan() override {
    std::lock_guard l(mu);
    ++scans;
    return scan_ok;
  }
  bool stop_scan() override {
    std::lock_guard l(mu);
    ++stops;
    return true;
  }
  std::optional<std::vector<PeripheralPtr>> peripherals() override {
    std::lock_guard l(mu);
    return std::vector<PeripheralPtr>(list.begin(), list.end());
  }
  std::unique_ptr<Subscription> events(std::function<void(PeripheralId)> on_disconnected,
                                       std::function<void()>) override {
    std::lock_guard l(mu);
    // The plain Subscription returned has no tie to the adapter, so this callback stays set until
    // another events() call replaces it.
    disconnected = std::move(on_disconnected);
    return std::make_unique<Subscription>();
  }
  std::shared_ptr<FakePeripheral> add(std::uint8_t last, std::string name, bool advertises_service = true) {
    auto p = std::make_shared<FakePeripheral>();
    p->pid = fake_id(last);
    PeripheralProps props;
    props.name = std::move(name);
    // Without the service, the name is all that marks the peripheral as a radio.
    if (advertises_service) props.services.push_back(kRadioServiceUuid);
    p->props = props;
    std::lock_guard l(mu);
    list.push_back(p);
    return p;
  }
  // Only delivers the event. It does not change the peripheral's own `connected` flag, which a
  // test must set itself if it matters.
  void report_disconnected(PeripheralId id) {
    std::function<void(PeripheralId)> f;
    {
      std::lock_guard l(mu);
      f = disconnected;
    }
    if (f) f(id);
  }
};

}  // namespace bz::test
