/*
 * Runs the radio as one coroutine loop on a strand, so its state needs no lock. Each turn starts a
 * connect attempt if one is due, handles one ready source (command, attempt result, link event,
 * adapter event or expired deadline) and then sends at most one queued frame. With nothing ready
 * it sleeps on a wakeup that the queues, the attempt and the timer share. Blocking device calls go
 * to a pool through `await_job`, and the loop waits for each before going on. The attempt runs on
 * its own strand and hands its result back through a mutex-guarded slot.
 */
#include "radio/radio_manager.h"

#include <deque>
#include <random>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "lib/file_util.h"
#include "radio/connect_attempt.h"
#include "radio/radio_events.h"
#include "radio/task_wait.h"

namespace bz {

std::chrono::steady_clock::duration airtime_pause(std::size_t n) {
  // A 400-byte frame gives 430 × 8 ÷ 1200 + 0.8, about 3.67 s; a single byte still costs about
  // 1.01 s.
  double seconds = (static_cast<double>(n) + 30.0) * 8.0 / 1200.0 + 0.8;
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
}

namespace {

const char* const kTextStarting = "Starting Bluetooth…";
const char* const kTextRejected =
    "That device isn't a supported radio. Still looking for your UV-PRO or UV-50PRO…";
const char* const kTextRefused = "The radio refused to transmit (check it's on a data-capable channel).";
const char* const kTextWriteFailed = "Radio write failed. Check the radio.";
const char* const kTextLost = "Radio disconnected. Reconnecting…";
const char* const kTextOff = "Radio off.";

// Backstop for blocking calls whose platform limits should already end them:
// the manager must never wait forever on a wedged device.
constexpr std::chrono::seconds kJobLimit{60};
// One frame's write and drain: the serial port bounds each at 5 s; a
// transport that still has not returned by then has failed the frame (its
// thread, on the radio's own pool, is left to finish).
constexpr std::chrono::seconds kSendLimit{12};

// Hand-over point between the attempt's strand and the manager's, hence the mutex. `done` is
// separate from `result` because an attempt can end with nothing, by abort or exception.
struct AttemptSlot {
  std::mutex mu;
  bool done = false;
  std::optional<LinkOrError> result;
};

// The manager's end of an attempt: `control` is a copy of the context the attempt waits on, which
// lets an abort reach it.
struct RunningAttempt {
  TaskContext control;
  std::shared_ptr<AttemptSlot> slot;
  bool done() {
    std::lock_guard l(slot->mu);
    return slot->done;
  }
};

class Manager : public std::enable_shared_from_this<Manager> {
 public:
  // `tc_` is built from `strand_` and `cfg_.clock`, so those members must stay declared before it,
  // and the clock must already be set.
  Manager(Runtime& rt, RadioManagerConfig cfg)
      : cfg_(std::move(cfg)),
        io_(rt.executor()),
        strand_(asio::make_strand(rt.executor())),
        tc_{std::make_shared<Wakeup>(strand_), cfg_.clock, rt.devices().get_executor()} {}

  asio::awaitable<void> run_radio_manager();
  void wire() {
    // Weak, so the callback left in the command queue does not keep the wakeup alive.
    std::weak_ptr<Wakeup> w = tc_.wake;
    cfg_.commands->on_ready([w] {
      if (auto s = w.lock()) s->notify();
    });
  }
  void spawn() {
    asio::co_spawn(
        strand_,
        [self = shared_from_this()]() -> asio::awaitable<void> {
          try {
            co_await self->run_radio_manager();
          } catch (...) {
            // Only allocation can throw here; end cleanly rather than take the process down.
          }
          // Reached after a normal end and after an exception alike, so whoever waits on the
          // future is released in both cases.
          self->shut_down();
        },
        asio::detached);
  }
  // Releases all radio state. A running attempt is stopped too: left alone it
  // would sweep the ports for ever with nobody to hand a link to.
  void shut_down() {
    link_.reset();
    abort_attempt();
    adapter_subscription_.reset();
    adapter_events_.reset();
    adapter_.reset();
    queue_.clear();
    cfg_.commands->abandon();
    cfg_.commands->on_ready(nullptr);
    // Last, so a waiter sees everything above already released. A promise can be set only once, so
    // this must not run twice.
    ended_.set_value();
  }
  std::shared_future<void> ended() { return ended_future_; }

 private:
  enum Source { kCommand, kAttempt, kLink, kAdapter, kRetry, kQuiet };

  asio::awaitable<void> start_step();
  asio::awaitable<void> bluetooth_start();
  asio::awaitable<void> handle_command(RadioCommand& cmd);
  asio::awaitable<void> handle_attempt();
  void handle_link_event();
  void handle_adapter_event();
  asio::awaitable<void> send_step();
  void on_radio_link_lost();
  void spawn_attempt();
  void abort_attempt();
  void status(bool connected, std::string_view text) { send_radio_status(cfg_.window, connected, text); }
  TimePoint now() { return cfg_.clock->now(); }

  RadioManagerConfig cfg_;
  asio::any_io_executor io_;
  asio::strand<asio::any_io_executor> strand_;
  TaskContext tc_;
  std::promise<void> ended_;
  std::shared_future<void> ended_future_ = ended_.get_future().share();
  std::minstd_rand rng_{std::random_device{}()};

  // A command taken from the queue but not yet picked; it stays here while other sources win the
  // draw.
  std::optional<RadioCommand> next_command_;
  // True from a connect command until a disconnect; without it no attempt starts.
  bool wanted_ = false;
  AdapterPtr adapter_;
  // Remembers a failed Bluetooth start so that it is not repeated before every attempt; the next
  // connect command clears it.
  std::optional<std::string> adapter_error_;
  std::shared_ptr<AsyncQueue<PeripheralId>> adapter_events_;
  std::unique_ptr<Subscription> adapter_subscription_;
  std::optional<RadioLink> link_;
  std::optional<RunningAttempt> attempt_;
  std::optional<TimePoint> retry_at_;
  // Devices found unsupported; kept across disconnects and copied into each new attempt.
  std::set<PeripheralId> rejected_;
  std::deque<std::string> queue_;
  // While set, no frame is sent; the loop clears it once the time has passed.
  std::optional<TimePoint> quiet_until_;
};

asio::awaitable<void> Manager::run_radio_manager() {
  std::unique_ptr<TimerHandle> timer;
  for (;;) {
    co_await start_step();

    if (!next_command_) next_command_ = cfg_.commands->try_pop();
    TimePoint t = now();
    std::vector<Source> ready;
    // An ended queue counts as ready, because the loop can only finish by picking this source with
    // no command left.
    if (next_command_ || cfg_.commands->ended()) ready.push_back(kCommand);
    if (attempt_ && attempt_->done()) ready.push_back(kAttempt);
    if (link_ && link_->events->ready()) ready.push_back(kLink);
    if (adapter_events_ && adapter_events_->ready()) ready.push_back(kAdapter);
    if (retry_at_ && t >= *retry_at_) ready.push_back(kRetry);
    if (quiet_until_ && t >= *quiet_until_) ready.push_back(kQuiet);
    if (ready.empty()) {
      // Sleep until the earlier deadline: with a retry due in 3 s and the quiet time over in 1 s,
      // the timer is set for 1 s. With neither, only a notification wakes the loop.
      std::optional<TimePoint> due = retry_at_;
      if (quiet_until_ && (!due || *quiet_until_ < *due)) due = quiet_until_;
      timer = due ? cfg_.clock->wake_at(*due, tc_.wake) : nullptr;
      co_await tc_.wake->wait();
      // A wakeup does not say what happened, so every source is checked again.
      continue;
    }
    // A fair choice among the ready sources, so none is starved.
    Source pick = ready[std::uniform_int_distribution<std::size_t>(0, ready.size() - 1)(rng_)];
    switch (pick) {
      case kCommand: {
        if (!next_command_) co_return;  // finished and drained
        RadioCommand cmd = std::move(*next_command_);
        // Moving out of an optional leaves it engaged; without the reset the emptied command would
        // be handled again.
        next_command_.reset();
        co_await handle_command(cmd);
        break;
      }
      case kAttempt:
        co_await handle_attempt();
        break;
      case kLink:
        handle_link_event();
        break;
      case kAdapter:
        handle_adapter_event();
        break;
      case kRetry:
        // Clearing the deadline is enough: the next turn's `start_step` then starts the attempt.
        retry_at_.reset();
        break;
      case kQuiet:
        quiet_until_.reset();
        break;
    }
    co_await send_step();
  }
}

// Starts an attempt only when a radio is wanted and there is no link, running attempt or pending
// retry. Bluetooth is started at most once while it works; if it failed, the attempt still runs
// and receives the error text.
asio::awaitable<void> Manager::start_step() {
  if (!wanted_ || link_ || attempt_ || retry_at_) co_return;
  if (!adapter_ && !adapter_error_) {
    status(false, kTextStarting);
    co_await bluetooth_start();
  }
  spawn_attempt();
}

asio::awaitable<void> Manager::bluetooth_start() {
  std::function<std::optional<std::vector<AdapterPtr>>()> start_job = [start = cfg_.ble_start] {
    return start ? start() : std::optional<std::vector<AdapterPtr>>();
  };
  TimePoint limit = now() + kBluetoothStartTimeout;
  auto adapters = co_await await_job(tc_, start_job, limit);
  // Two layers of nothing: the outer one means the job gave no answer within the limit, the inner
  // one that the start itself returned no adapters, as when no start function is configured.
  if (!adapters) {
    adapter_error_ = kTextBluetoothNotStarted;
    co_return;
  }
  if (!*adapters || (*adapters)->empty() || !(*adapters)->front()) {
    adapter_error_ = kTextNoAdapter;
    co_return;
  }
  adapter_ = (*adapters)->front();
  auto events = std::make_shared<AsyncQueue<PeripheralId>>();
  std::weak_ptr<Wakeup> w = tc_.wake;
  events->on_ready([w] {
    if (auto s = w.lock()) s->notify();
  });
  std::function<std::shared_ptr<Subscription>()> watch_job = [a = adapter_,
                                                              events]() -> std::shared_ptr<Subscription> {
    // New ids queue up for the manager; closing the queue makes its pop come back empty, which
    // `handle_adapter_event` takes as the end of the stream.
    return a->events([events](PeripheralId id) { events->push(id); }, [events] { events->close(); });
  };
  TimePoint watch_limit = now() + kJobLimit;
  auto sub = co_await await_job(tc_, watch_job, watch_limit);
  // Without a subscription the adapter is still used, only its events are not followed.
  if (sub && *sub) {
    adapter_events_ = events;
    // The handle came back shared from the job; keep the only owner here.
    struct Held final : Subscription {
      std::shared_ptr<Subscription> s;
    };
    auto held = std::make_unique<Held>();
    held->s = std::move(*sub);
    adapter_subscription_ = std::move(held);
  }
}

void Manager::spawn_attempt() {
  // A snapshot: ids rejected later reach only the next attempt.
  AttemptInputs in{adapter_, adapter_error_, cfg_.window, cfg_.radio_last_path, rejected_, cfg_.serial};
  auto strand = asio::make_strand(io_);
  TaskContext control{std::make_shared<Wakeup>(strand), cfg_.clock, tc_.pool};
  auto slot = std::make_shared<AttemptSlot>();
  std::weak_ptr<Wakeup> manager_wake = tc_.wake;
  asio::co_spawn(
      strand,
      [in = std::move(in), control, slot, manager_wake]() mutable -> asio::awaitable<void> {
        std::optional<LinkOrError> result;
        try {
          auto found = co_await find_and_connect_radio(in, control);
          result = std::move(found);
        } catch (...) {
          // Ends without a result; the manager starts a new attempt.
        }
        {
          // The result is stored before the notification, so the woken loop finds `done` already
          // set.
          std::lock_guard l(slot->mu);
          slot->result = std::move(result);
          slot->done = true;
        }
        if (auto w = manager_wake.lock()) w->notify();
      },
      asio::detached);
  attempt_ = RunningAttempt{control, slot};
}

void Manager::abort_attempt() {
  if (!attempt_) return;
  attempt_->control.abort();
  // The slot goes too, so a link the attempt still manages to make is never picked up and is
  // dropped with the last reference to the slot.
  attempt_.reset();
}

asio::awaitable<void> Manager::handle_command(RadioCommand& cmd) {
  if (std::holds_alternative<RadioConnect>(cmd)) {
    wanted_ = true;
    // Lets `start_step` try Bluetooth again if there is no adapter yet.
    adapter_error_.reset();
    if (link_) status(true, "Radio connected: " + link_->name + ".");
  } else if (std::holds_alternative<RadioDisconnect>(cmd)) {
    wanted_ = false;
    retry_at_.reset();
    queue_.clear();
    quiet_until_.reset();
    abort_attempt();
    if (adapter_) {
      std::function<bool()> stop_job = [a = adapter_] { return a->stop_scan(); };
      TimePoint limit = now() + kJobLimit;
      co_await await_job(tc_, stop_job, limit);
    }
    if (link_) {
      RadioLink link = std::move(*link_);
      // The moved-from link holds null pointers, so destroying it neither stops the reader nor
      // abandons the events; the local `link` does that when it leaves scope.
      link_.reset();
      if (link.transport->is_bluetooth()) {
        // Dropping a link does not disconnect the peripheral, so that is asked for here first. The
        // comma expression gives the job a value to return.
        std::function<bool()> off_job = [t = link.transport] { return t->disconnect(), true; };
        TimePoint limit = now() + kJobLimit;
        co_await await_job(tc_, off_job, limit);
      }
    }
    status(false, kTextOff);
  } else if (auto* send = std::get_if<RadioSend>(&cmd)) {
    // An empty or over-long frame is ignored without a status.
    if (send->frame.empty() || send->frame.size() > kMaxRadioFrame) co_return;
    // At 120 waiting frames the oldest makes room for the newest. Frames are accepted without a
    // link and wait for one.
    if (queue_.size() >= kMaxQueuedFrames) queue_.pop_front();
    queue_.push_back(std::move(send->frame));
  }
}

asio::awaitable<void> Manager::handle_attempt() {
  std::optional<LinkOrError> result;
  {
    std::lock_guard l(attempt_->slot->mu);
    result = std::move(attempt_->slot->result);
  }
  // Cleared before the result is judged, so that every outcome below lets `start_step` run another
  // attempt when needed.
  attempt_.reset();
  if (!result) co_return;
  if (auto* link = std::get_if<RadioLink>(&*result)) {
    // `link` points into `result`, so its id and name are used before the move below empties them.
    write_file_atomic(cfg_.radio_last_path, link->id, 0644);  // failure: no remembered radio
    status(true, "Radio connected: " + link->name + ".");
    link_ = std::move(*link);
    std::weak_ptr<Wakeup> w = tc_.wake;
    // Events queued before this callback is set are not missed, since the loop checks the queue
    // itself on its next turn.
    link_->events->on_ready([w] {
      if (auto s = w.lock()) s->notify();
    });
    co_return;
  }
  const std::string& text = std::get<std::string>(*result);
  // "reject:" is seven characters, so "reject:abc" yields the id text "abc". Only text comes back,
  // so the matching id is looked up among the adapter's peripherals.
  if (text.rfind("reject:", 0) == 0) {
    std::string id_text = text.substr(7);
    if (adapter_) {
      std::function<std::vector<PeripheralId>()> ids_job = [a = adapter_] {
        std::vector<PeripheralId> out;
        if (auto all = a->peripherals())
          for (auto& p : *all)
            if (p) out.push_back(p->id());
        return out;
      };
      TimePoint limit = now() + kJobLimit;
      auto ids = co_await await_job(tc_, ids_job, limit);
      if (ids)
        for (const auto& id : *ids)
          if (peripheral_id_text(id) == id_text) rejected_.insert(id);
    }
    status(false, kTextRejected);
    // No retry delay here: the search resumes on the next turn with the longer reject list.
    co_return;
  }
  status(false, text);
  // Other texts are set-up failures, which wait 3 s before another attempt.
  retry_at_ = now() + kRetryDelay;
}

// Needs `link_` set; the loop picks this source only when it is, and awaits nothing in between.
void Manager::handle_link_event() {
  auto ev = link_->events->try_pop();
  if (!ev) {
    on_radio_link_lost();  // the reader ended its queue
    return;
  }
  if (auto* f = std::get_if<LinkFrame>(&*ev)) {
    send_radio_rx(cfg_.window, f->bytes);
  } else if (std::holds_alternative<LinkRefused>(*ev)) {
    status(true, kTextRefused);
  } else {
    on_radio_link_lost();
  }
}

void Manager::handle_adapter_event() {
  auto id = adapter_events_->try_pop();
  if (!id) {
    // The stream ended: stop waiting on it rather than see it ready forever.
    adapter_events_.reset();
    adapter_subscription_.reset();
    return;
  }
  // Serial links have ids starting with "kiss:", so an adapter event cannot end one.
  if (link_ && link_->id == "ble:" + peripheral_id_text(*id)) on_radio_link_lost();
}

// Queued frames are kept for the next link, and with no retry time set the search starts again on
// the next turn.
void Manager::on_radio_link_lost() {
  link_.reset();
  quiet_until_.reset();
  if (wanted_) status(false, kTextLost);
}

asio::awaitable<void> Manager::send_step() {
  if (quiet_until_ || !link_ || queue_.empty()) co_return;
  // Taken off the queue before sending, so a failed frame is not tried again.
  std::string frame = std::move(queue_.front());
  queue_.pop_front();
  std::size_t n = frame.size();
  // The job owns the frame and a share of the transport, so both stay valid if the send outlasts
  // its limit or the link is dropped.
  std::function<bool()> send_job = [t = link_->transport, frame = std::move(frame)] {
    return t->send_frame(frame);
  };
  TimePoint limit = now() + kSendLimit;
  auto ok = co_await await_job(tc_, send_job, limit);
  if (!ok || !*ok) status(true, kTextWriteFailed);
  // The pause counts from the end of the send and applies after a failure too.
  quiet_until_ = now() + airtime_pause(n);
}

}  // namespace

std::shared_future<void> start_radio_manager(Runtime& rt, RadioManagerConfig cfg) {
  // Must come before construction, which copies the clock into the task context.
  if (!cfg.clock) cfg.clock = make_steady_clock(rt.executor());
  auto m = std::make_shared<Manager>(rt, std::move(cfg));
  m->wire();
  auto ended = m->ended();
  m->spawn();
  return ended;
}

}  // namespace bz
