#include "tiles/tile_fetch.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "tiles/overzoom.h"
#include "tiles/placeholder.h"
#include "tiles/tile_numbers.h"
#include "tiles/tile_urls.h"

namespace bz {
namespace {

// What the disk says before any download: nothing = ask the server; else the
// answer (in save mode possibly a failure: the cached copy could not be saved).
using DiskAnswer = std::optional<TileAnswer>;

// Save mode's disk step.
DiskAnswer saved_disk_step(const std::shared_ptr<TileCache>& store, const std::string& base,
                           const std::string& z, const std::string& x, const std::string& y) {
  auto saved = tile_path(store->root, base, z, x, y, true);
  if (auto bytes = read_tile_file(saved)) {
    if (!bytes->empty() && !is_placeholder_tile(*bytes)) return TileAnswer(std::string());
    // A placeholder or an empty file (a write cut short) is not a saved tile.
    std::error_code ec;
    std::filesystem::remove(saved, ec);
  }
  auto cached = read_valid_tile(tile_path(store->root, base, z, x, y, false));
  if (!cached) return std::nullopt;
  // A copy that did not reach the disk is not saved; downloading it again would
  // meet the same disk.
  if (!write_tile(store, *cached, base, z, x, y, true)) return TileAnswer();
  return TileAnswer(std::move(cached));
}

DiskAnswer disk_step(const std::shared_ptr<TileCache>& store, const std::string& base, const std::string& z,
                     const std::string& x, const std::string& y, bool save) {
  if (save) return saved_disk_step(store, base, z, x, y);
  if (auto t = find_cached_tile(*store, base, z, x, y)) return TileAnswer(std::move(t));
  return std::nullopt;
}

struct Parent {
  std::string z, x, y;
  std::uint32_t dx, dy;
};

// The parent's coordinates, or nothing at zoom 0.
std::optional<Parent> parent_of(const std::string& z, const std::string& x, const std::string& y) {
  auto a = parse_tile_address(z, x, y);
  if (!a || a->z == 0) return std::nullopt;
  return Parent{std::to_string(a->z - 1), std::to_string(a->x / 2), std::to_string(a->y / 2),
                static_cast<std::uint32_t>(a->x % 2), static_cast<std::uint32_t>(a->y % 2)};
}

asio::awaitable<TileAnswer> save_parent_instead(std::shared_ptr<TileCache> store, std::string base,
                                                std::string z, std::string x, std::string y) {
  auto p = parent_of(z, x, y);
  if (!p) co_return std::string(kNoImageryMark);
  auto parent = co_await fetch_tile(store, base, p->z, p->x, p->y, true);
  if (!parent) co_return std::nullopt;
  co_return std::string(kNoImageryMark);
}

asio::awaitable<TileAnswer> synth_from_parent(std::shared_ptr<TileCache> store, std::string base,
                                              std::string z, std::string x, std::string y) {
  auto p = parent_of(z, x, y);
  if (!p) co_return std::nullopt;
  auto parent = co_await fetch_tile(store, base, p->z, p->x, p->y, false);
  if (!parent || parent->empty()) co_return std::nullopt;
  co_return overzoom_tile(*parent, 1, p->dx, p->dy);
}

asio::awaitable<TileAnswer> answer_placeholder(std::shared_ptr<TileCache> store, std::string base,
                                               std::string z, std::string x, std::string y, bool save) {
  if (save) co_return co_await save_parent_instead(store, base, z, x, y);
  co_return co_await synth_from_parent(store, base, z, x, y);
}

// A failure that may pass: no answer (refused, cut off, timed out) or a
// server error. A 4xx, an empty body or the placeholder is the server's word.
bool worth_retrying(const HttpResult& r) {
  return !r || (r->status >= 500 && r->status <= 599 && !is_placeholder_tile(r->body));
}

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<TileAnswer> download(std::shared_ptr<TileCache> store, std::string base, std::string z,
                                     std::string x, std::string y, bool save, std::string key) {
  auto tmpl = tile_url_template(store->urls, base);
  if (!tmpl) co_return std::nullopt;
  const std::string url = fill_tile_url(*tmpl, z, x, y);
  HttpResult res;
  // A save rides over a brief outage; browsing asks again when the map does.
  for (std::size_t attempt = 0;; ++attempt) {
    res = co_await http_get(*store->client, url);
    if (!save || attempt == kSaveRetryPauses.size() || !worth_retrying(res)) break;
    const auto wait = kSaveRetryPauses[attempt];
    co_await pause(wait);
  }
  if (!res) co_return std::nullopt;
  if (is_placeholder_tile(res->body)) {
    {
      std::lock_guard lock(store->no_imagery_mu);
      store->no_imagery.insert(key);
    }
    co_return co_await answer_placeholder(store, base, z, x, y, save);
  }
  if (res->status < 200 || res->status > 299 || res->body.empty()) co_return std::nullopt;
  auto body = std::make_shared<std::string>(std::move(res->body));
  auto write = [store, body, base, z, x, y, save] { return write_tile(store, *body, base, z, x, y, save); };
  const bool stored = co_await run_blocking(store->work, std::move(write));
  // A save that did not reach the disk failed; browsing still shows the tile.
  if (save && !stored) co_return std::nullopt;
  co_return std::move(*body);
}

}  // namespace

bool has_no_imagery(TileCache& store, const std::string& key) {
  std::lock_guard lock(store.no_imagery_mu);
  return store.no_imagery.count(key) != 0;
}

asio::awaitable<TileAnswer> fetch_tile(std::shared_ptr<TileCache> store, std::string base, std::string z,
                                       std::string x, std::string y, bool save) {
  // Only real tiles of the grid, so a hostile server cannot send us walking
  // down a long chain of parents.
  if (!is_known_base(base) || !parse_tile_address(z, x, y)) co_return std::nullopt;
  std::string key = tile_key(base, z, x, y);

  auto look = [store, base, z, x, y, save] { return disk_step(store, base, z, x, y, save); };
  // A save may copy a tile into "_saved": work, not a read a map waits for.
  asio::thread_pool& pool = save ? store->work : store->reads;
  DiskAnswer disk = co_await run_blocking(pool, look);
  if (disk) co_return std::move(*disk);

  if (has_no_imagery(*store, key)) co_return co_await answer_placeholder(store, base, z, x, y, save);

  std::string flight = (save ? "s/" : "b/") + key;
  std::shared_ptr<TileCell> cell;
  {
    std::lock_guard lock(store->inflight_mu);
    auto& slot = store->inflight[flight];
    if (!slot) slot = std::make_shared<TileCell>();
    cell = slot;
  }
  TileAnswer answer;
  if (cell->claim()) {
    try {
      // A download that finished between our disk look and the claim has
      // written the tile (or met the placeholder) by now: look once more
      // before asking the server.
      DiskAnswer again = co_await run_blocking(pool, look);
      if (again)
        answer = std::move(*again);
      else if (has_no_imagery(*store, key))
        answer = co_await answer_placeholder(store, base, z, x, y, save);
      else
        answer = co_await download(store, base, z, x, y, save, key);
    } catch (...) {
      answer.reset();
    }
    cell->fill(answer);
  } else {
    answer = co_await cell->wait();
  }
  {
    // Only this request's own cell: a newer download of the tile may own the key now.
    std::lock_guard lock(store->inflight_mu);
    auto it = store->inflight.find(flight);
    if (it != store->inflight.end() && it->second == cell) store->inflight.erase(it);
  }
  co_return answer;
}

}  // namespace bz
