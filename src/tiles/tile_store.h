// The tile store: the shared TileCache record, the on-disk layout below the
// tile root, the valid-tile rule, lookups and the atomic tile write. File
// errors are silent: a failed read is "no tile", a failed write stores nothing.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <asio/thread_pool.hpp>

#include "lib/async_util.h"
#include "lib/byte_buffer.h"
#include "tiles/http_client.h"
#include "tiles/saved_index.h"
#include "tiles/tile_cell.h"
#include "tiles/tile_urls.h"

namespace bz {

inline constexpr std::int64_t kCacheHighWater = std::int64_t{2} << 30;  // 2 GiB
inline constexpr std::int64_t kCacheLowWater = std::int64_t{3} << 29;   // 1.5 GiB

// Shared state of the tile service, created once and shared by reference.
struct TileCache {
  TileCache(std::filesystem::path root, std::shared_ptr<HttpClient> client, TileUrls urls,
            asio::thread_pool& reads, asio::thread_pool& work);
  // One pool for everything: tools and tests that answer no map.
  TileCache(std::filesystem::path root, std::shared_ptr<HttpClient> client, TileUrls urls,
            asio::thread_pool& pool)
      : TileCache(std::move(root), std::move(client), std::move(urls), pool, pool) {}

  const std::filesystem::path root;
  const std::shared_ptr<HttpClient> client;
  const TileUrls urls;
  asio::thread_pool& reads;  // lookups that answer a tile on screen, and nothing else
  asio::thread_pool& work;   // writes, saves and store jobs

  // Folders under "_saved" that may hold tiles: lookups skip the others.
  // Built by rebuild_saved_index; until then lookups look everywhere.
  SavedIndex saved_index;

  // Browsing-cache byte total; -1 until measured.
  std::atomic<std::int64_t> cache_bytes{-1};
  std::atomic<bool> measuring{false};
  std::atomic<int> measurements{0};  // walks made to measure; one per run is the goal

  std::mutex trimming_mu;
  bool trimming = false;

  std::mutex no_imagery_mu;
  std::unordered_set<std::string> no_imagery;

  std::mutex inflight_mu;
  std::unordered_map<std::string, std::shared_ptr<TileCell>> inflight;
};

std::string tile_key(std::string_view base, std::string_view z, std::string_view x, std::string_view y);

// root/[_saved/]base/z/x/y.tile: text work only.
std::filesystem::path tile_path(const std::filesystem::path& root, std::string_view base, std::string_view z,
                                std::string_view x, std::string_view y, bool saved);

// The whole file in one read where it can; nothing when it cannot be read.
std::optional<ByteBuffer> read_tile_bytes(const std::filesystem::path& path);
std::optional<std::string> read_tile_file(const std::filesystem::path& path);

// The whole file, unless unreadable, empty or the no-imagery placeholder.
std::optional<std::string> read_valid_tile(const std::filesystem::path& path);

// Saved copy first, then the browsing cache; "naiptestnortheast" also looks
// under the older key "naiptest".
std::optional<std::string> find_cached_tile(const std::filesystem::path& root, std::string_view base,
                                            std::string_view z, std::string_view x, std::string_view y);
// The same answer, without looking into "_saved" folders the store's index
// knows do not exist.
std::optional<std::string> find_cached_tile(const TileCache& store, std::string_view base, std::string_view z,
                                            std::string_view x, std::string_view y);
// The same answer in a buffer of its own, for handing on without a copy.
std::optional<ByteBuffer> find_cached_bytes(const TileCache& store, std::string_view base, std::string_view z,
                                            std::string_view x, std::string_view y);

// Lists the "_saved" folders into the store's index; lookups use the index
// from then on. Blocking: run it off any thread that answers tiles.
void rebuild_saved_index(TileCache& store);

// find_cached_tile without waiting for the disk: it takes only what the
// kernel's directory and page caches already hold, so it may run on a thread
// that must not block. `would_block` when finding out needs disk I/O.
struct TilePeek {
  enum Kind { kFound, kMissing, kWouldBlock } kind = kMissing;
  ByteBuffer bytes;
};
TilePeek peek_cached_tile(const TileCache& store, std::string_view base, std::string_view z,
                          std::string_view x, std::string_view y);

// Writes through a uniquely named "<y>.<unique>.part" file in the target's
// directory and renames it over the target; browsing-cache writes then count
// their bytes. False when the tile did not reach the disk (full or read-only
// disk, ...); a failure leaves no temporary file.
bool write_tile(const std::shared_ptr<TileCache>& store, std::string_view bytes, std::string_view base,
                std::string_view z, std::string_view x, std::string_view y, bool saved);

}  // namespace bz
