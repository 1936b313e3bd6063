/*
 * Searches for a radio over serial ports and Bluetooth LE until one of them gives a result. After
 * trying to start a scan, find_and_connect_radio sweeps repeatedly: supported serial ports come
 * first, then the peripherals the scan has found. Blocking device calls run as jobs through
 * await_job, with abort checks between the steps. An abort yields nullopt, while the outcome of a
 * Bluetooth set-up, link or text, ends the search.
 */
#include "radio/connect_attempt.h"

#include <algorithm>

#include "lib/file_util.h"
#include "radio/ble_frames.h"
#include "radio/radio_events.h"
#include "radio/radio_names.h"
#include "radio/serial_link.h"

namespace bz {

const char* const kTextBluetoothNotStarted =
    "Bluetooth didn't start. Check that Bluetooth is on and that the system's Bluetooth service "
    "is running.";
const char* const kTextNoAdapter = "No Bluetooth adapter found on this computer.";

namespace {

const char* const kTextLooking =
    "Looking for your UV-PRO or UV-50PRO… make sure it's on, Bluetooth is enabled on the radio, "
    "and it's nearby.";
const char* const kTextMeanwhile =
    " Meanwhile, looking for a radio paired in Bluetooth settings with its KISS TNC on…";

// Properties are read in the same job that lists the peripherals, so choosing needs no second
// query. Empty props mean they could not be read.
struct Seen {
  PeripheralPtr peripheral;
  std::optional<PeripheralProps> props;
};

// The peripherals of one sweep with their properties, rejected ones left out.
std::vector<Seen> list_peripherals(const AdapterPtr& adapter, const std::set<PeripheralId>& rejected) {
  std::vector<Seen> out;
  auto all = adapter->peripherals();
  if (!all) return out;
  for (auto& p : *all) {
    if (!p || rejected.count(p->id())) continue;
    out.push_back({p, p->properties()});
  }
  return out;
}

struct Candidate {
  PeripheralPtr peripheral;
  std::string name;
};

// Accepts a device by remembered id, advertised service or name. The remembered one wins and ends
// the loop; otherwise the last match stands, because each match overwrites the one before. Given A
// by name, B remembered and C by service, the result is B; without B it is C.
std::optional<Candidate> choose_candidate(const std::vector<Seen>& seen, const std::string& remembered) {
  std::optional<Candidate> chosen;
  for (const auto& s : seen) {
    std::string name = s.props ? s.props->name : std::string();
    bool by_memory = "ble:" + peripheral_id_text(s.peripheral->id()) == remembered;
    bool by_service = s.props && std::find(s.props->services.begin(), s.props->services.end(),
                                           kRadioServiceUuid) != s.props->services.end();
    if (by_memory || by_service || is_supported_radio_name(name)) {
      chosen = Candidate{s.peripheral, name};
      if (by_memory) break;
    }
  }
  return chosen;
}

asio::awaitable<void> stop_scan(const TaskContext& tc, const AdapterPtr& adapter) {
  // The result is dropped by the caller below, so a scan that fails to stop doesn't hold up the
  // connection.
  std::function<bool()> job = [adapter] { return adapter->stop_scan(); };
  co_await await_job<bool>(tc, job);
}

}  // namespace

asio::awaitable<std::optional<LinkOrError>> find_and_connect_radio(const AttemptInputs& in,
                                                                   const TaskContext& tc) {
  std::string remembered = trim(read_file(in.radio_last_path).value_or(std::string()));
  bool scanning = false;
  if (in.adapter) {
    std::function<bool()> job = [a = in.adapter] { return a->start_scan(); };
    TimePoint limit = tc.clock->now() + kScanStartTimeout;
    auto started = co_await await_job<bool>(tc, job, limit);
    if (tc.is_aborted()) co_return std::nullopt;
    // A start that fails or gives no answer within the limit counts as not scanning, and the
    // search goes on with serial ports alone.
    scanning = started.value_or(false);
  }
  if (scanning) {
    send_radio_status(in.window, false, kTextLooking);
  } else {
    send_radio_status(in.window, false, in.adapter_error.value_or(kTextBluetoothNotStarted) + kTextMeanwhile);
  }

  // Paths that failed to open are skipped in later sweeps. The set is local, so a new call tries
  // them again.
  std::set<std::string> tried;
  for (;;) {
    std::function<std::optional<std::vector<SerialCandidate>>()> list_job = [serial = in.serial] {
      return serial ? serial->list() : std::optional<std::vector<SerialCandidate>>();
    };
    auto listed = co_await await_job(tc, list_job);
    if (tc.is_aborted()) co_return std::nullopt;
    std::vector<SerialCandidate> ports;
    // The outer optional is empty when the job gave no result, the inner one when there is no
    // serial access or listing failed. Either way the sweep continues with no ports.
    if (listed && *listed)
      for (auto& c : **listed)
        if (is_supported_radio_name(c.label)) ports.push_back(std::move(c));
    remembered_port_first(ports, remembered);
    for (const auto& port : ports) {
      if (tried.count(port.path)) continue;
      std::function<std::optional<RadioLink>()> open_job = [serial = in.serial, path = port.path] {
        return open_kiss_serial(*serial, path);
      };
      auto opened = co_await await_job(tc, open_job);
      if (tc.is_aborted()) co_return std::nullopt;
      if (opened && *opened) {
        // Depends on the adapter, not on `scanning`, so a stop is also requested when the start
        // was not confirmed.
        if (in.adapter) co_await stop_scan(tc, in.adapter);
        co_return LinkOrError(std::move(**opened));
      }
      tried.insert(port.path);
    }

    if (in.adapter && scanning) {
      // The job gets its own copies of the adapter pointer and the rejected set, so it doesn't
      // rely on this coroutine's variables.
      std::function<std::vector<Seen>()> seen_job = [a = in.adapter, rejected = in.rejected] {
        return list_peripherals(a, rejected);
      };
      auto seen = co_await await_job(tc, seen_job);
      if (tc.is_aborted()) co_return std::nullopt;
      if (auto candidate = seen ? choose_candidate(*seen, remembered) : std::nullopt) {
        co_await stop_scan(tc, in.adapter);
        if (tc.is_aborted()) co_return std::nullopt;
        std::string display = candidate->name.empty() ? "radio" : candidate->name;
        send_radio_status(in.window, false, "Connecting to " + display + "…");
        std::function<LinkOrError()> setup_job = [p = candidate->peripheral, display, remembered,
                                                  path = in.radio_last_path] {
          return set_up_ble_link(p, display, remembered, path);
        };
        auto outcome = co_await await_job(tc, setup_job);
        // Returned as it is: no result from the job becomes nullopt, as for an abort, and a
        // failure text goes to the caller instead of starting another sweep.
        co_return outcome;
      }
    }
    // Counted from the end of this sweep, so a slow sweep delays the next one and the two never
    // overlap.
    TimePoint next = tc.clock->now() + kSweepInterval;
    if (!co_await sleep_until(tc, next)) co_return std::nullopt;
  }
}

}  // namespace bz
