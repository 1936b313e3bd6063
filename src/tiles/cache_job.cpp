/*
 * Saves a list of tile coordinates with a few coroutines that share one Job and take the next
 * index from its atomic counter until the list runs out. An index goes through save_one to an
 * outcome, which is counted under the job's mutex and may send a progress event. The last worker
 * to end reports the final counts. Workers and their completion handlers hold the Job by shared
 * pointer, so the starter can return at once.
 */
#include "tiles/cache_job.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <atomic>
#include <exception>
#include <mutex>

#include "tiles/tile_fetch.h"

namespace bz {
namespace {

enum class Outcome { kSaved, kFailed, kNoImagery };

struct Job {
  TileSaver save;
  std::vector<std::string> coords;
  CacheJobEvents events;
  std::atomic<std::size_t> next{0};
  std::atomic<int> workers_left{0};
  std::mutex mu;  // guards counts
  CacheCounts counts;

  void count(Outcome o) {
    std::lock_guard lock(mu);
    ++counts.done;
    if (o == Outcome::kFailed)
      ++counts.failed;
    else if (o == Outcome::kNoImagery)
      ++counts.no_imagery;
    // Sent under the lock so progress leaves in the order it was counted.
    if ((counts.done % kProgressEvery == 0 || counts.done == counts.total) && events.progress)
      events.progress(counts);
  }

  void finish() {
    CacheCounts c;
    {
      std::lock_guard lock(mu);
      c = counts;
    }
    if (events.finished) events.finished(c);
  }
};

// Exactly three pieces, else failed without a fetch; fetch_tile checks the numbers.
asio::awaitable<Outcome> save_one(const std::shared_ptr<Job>& job, const std::string& coord) {
  auto a = coord.find('/');
  // Without a first slash b is npos too, so the next check covers both cases. "3/5/7" gives a = 1
  // and b = 3; "3/5" leaves b at npos and fails.
  auto b = a == std::string::npos ? a : coord.find('/', a + 1);
  if (b == std::string::npos || coord.find('/', b + 1) != std::string::npos) co_return Outcome::kFailed;
  auto answer = co_await job->save(coord.substr(0, a), coord.substr(a + 1, b - a - 1), coord.substr(b + 1));
  if (!answer) co_return Outcome::kFailed;
  if (*answer == kNoImageryMark) co_return Outcome::kNoImagery;
  co_return Outcome::kSaved;
}

asio::awaitable<void> worker(std::shared_ptr<Job> job) {
  for (;;) {
    // An index is handed out once, so no tile is saved twice. Workers leave on an index past the
    // end: 10 tiles and 6 workers end with next at 16.
    const std::size_t i = job->next.fetch_add(1);
    if (i >= job->coords.size()) co_return;
    Outcome o = Outcome::kFailed;
    try {
      o = co_await save_one(job, job->coords[i]);
    } catch (...) {
      // A tile whose work ended abnormally was not saved.
      o = Outcome::kFailed;
    }
    try {
      job->count(o);
    } catch (...) {
      // A progress event that could not be made is skipped; the count stands.
    }
  }
}

}  // namespace

TileSaver fetch_saver(std::shared_ptr<TileCache> store, std::string base) {
  return [store = std::move(store), base = std::move(base)](std::string z, std::string x, std::string y) {
    return fetch_tile(store, base, std::move(z), std::move(x), std::move(y), true);
  };
}

void start_cache_job(asio::any_io_executor ex, std::vector<std::string> coords, TileSaver save,
                     CacheJobEvents events, int workers) {
  auto job = std::make_shared<Job>();
  job->save = std::move(save);
  job->coords = std::move(coords);
  job->events = std::move(events);
  job->counts.total = job->coords.size();
  if (job->coords.empty()) {
    job->finish();
    return;
  }
  const int n = static_cast<int>(std::min<std::size_t>(std::max(workers, 1), job->coords.size()));
  // Set before the first spawn: a worker may end while this loop still runs, and the count must
  // not reach zero early.
  job->workers_left = n;
  for (int w = 0; w < n; ++w) {
    asio::co_spawn(ex, worker(job), [job](std::exception_ptr) {
      // fetch_sub returns the value before the subtraction, so 1 marks the last worker. All
      // progress calls have returned by then.
      if (job->workers_left.fetch_sub(1) == 1) job->finish();
    });
  }
}

}  // namespace bz
