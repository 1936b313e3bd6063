/*
 * Turns the path of a tile URL into a response, either quickly from disk or in full with the
 * network. quick_answer settles what the address and the store can decide alone; a result with
 * neither response nor would_block tells its caller to go on to serve_tile_request. That coroutine
 * splits the path afresh, asks fetch_tile, then tries to enlarge an ancestor, and ends in a 404.
 * Both build their answers with the same helpers, so their headers agree.
 */
#include "tiles/tile_scheme.h"

#include <array>
#include <vector>

#include "tiles/overzoom.h"
#include "tiles/tile_fetch.h"
#include "tiles/tile_numbers.h"
#include "tiles/tile_urls.h"

namespace bz {
namespace {

// The non-empty segments of a path, the first five at most (a sixth means
// too many); views into `path`.
struct Segments {
  std::array<std::string_view, 6> part;
  size_t count = 0;
};
Segments path_segments(std::string_view path) {
  Segments out;
  size_t start = 0;
  while (start <= path.size() && out.count < out.part.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.part[out.count++] = path.substr(start, end - start);
    // After the last segment, end is path.size(), so start lands one past it and the loop ends.
    start = end + 1;
  }
  return out;
}

bool looks_like_png(std::string_view b) {
  // Plain char may be signed; without the cast, 0x89 would compare as a negative number and never
  // match.
  return b.size() >= 4 && static_cast<unsigned char>(b[0]) == 0x89 && b[1] == 0x50;
}

// The nearest ancestor on disk within kMaxOverzoomLevels, enlarged.
asio::awaitable<TileAnswer> from_ancestor(std::shared_ptr<TileCache> store, std::string base,
                                          const std::string& zs, const std::string& xs,
                                          const std::string& ys) {
  if (!is_known_base(base)) co_return std::nullopt;
  auto a = parse_tile_address(zs, xs, ys);
  if (!a) co_return std::nullopt;
  for (std::uint32_t j = 1; j <= a->z && j <= kMaxOverzoomLevels; ++j) {
    std::string az = std::to_string(a->z - j), ax = std::to_string(a->x >> j), ay = std::to_string(a->y >> j);
    // Captured by value: the lookup runs on the read pool, and its own store pointer keeps the
    // cache alive there.
    auto look = [store, base, az, ax, ay] { return find_cached_tile(*store, base, az, ax, ay); };
    auto anc = co_await run_blocking(store->reads, std::move(look));
    if (!anc) continue;
    // The low j bits say which part of the ancestor to enlarge. For z 12, x 1205 and j 2, the
    // ancestor is z 10, x 301, and 1205 & 3 picks column 1 of 4.
    const std::uint64_t mask = (std::uint64_t{1} << j) - 1;
    auto out = overzoom_tile(*anc, j, static_cast<std::uint32_t>(a->x & mask),
                             static_cast<std::uint32_t>(a->y & mask));
    if (out) co_return out;
  }
  co_return std::nullopt;
}

}  // namespace

SchemeResponse not_found_response() {
  SchemeResponse r;
  r.status = 404;
  r.headers = {{"Access-Control-Allow-Origin", "*"}};
  return r;
}

SchemeResponse tile_response(ByteBuffer body, bool synthesised) {
  SchemeResponse r;
  r.status = 200;
  r.content_type = looks_like_png(body.view()) ? "image/png" : "image/jpeg";
  r.headers = {{"Access-Control-Allow-Origin", "*"},
               {"Cache-Control", synthesised ? "no-store" : "max-age=31536000"}};
  r.body = std::move(body);
  return r;
}

// The four segments of a tile path (base, z, x, y), or nothing.
std::optional<std::array<std::string_view, 4>> tile_segments(std::string_view path) {
  const Segments seg = path_segments(path);
  // "t/usat/5/8/11" and "usat/5/8/11" name the same tile. The "t" is dropped only from five
  // segments, so the subtraction below cannot wrap; six segments are refused.
  const size_t skip = seg.count == 5 && seg.part[0] == "t" ? 1 : 0;
  if (seg.count - skip != 4) return std::nullopt;
  return std::array<std::string_view, 4>{seg.part[skip], seg.part[skip + 1], seg.part[skip + 2],
                                         seg.part[skip + 3]};
}

QuickAnswer quick_answer(TileCache& store, std::string_view path, bool nowait) {
  auto seg = tile_segments(path);
  // No tile has such an address: neither the server nor an ancestor is asked.
  if (!seg || !is_known_base((*seg)[0]) || !parse_tile_address((*seg)[1], (*seg)[2], (*seg)[3]))
    return {not_found_response(), false};
  const std::string_view base = (*seg)[0], z = (*seg)[1], x = (*seg)[2], y = (*seg)[3];
  std::optional<ByteBuffer> tile;
  if (nowait) {
    TilePeek peek = peek_cached_tile(store, base, z, x, y);
    // Not a miss: the caller should ask again with `nowait` false on a thread that may block.
    if (peek.kind == TilePeek::kWouldBlock) return {std::nullopt, true};
    if (peek.kind == TilePeek::kFound) tile = std::move(peek.bytes);
  } else {
    tile = find_cached_bytes(store, base, z, x, y);
  }
  if (!tile) return {};
  return {tile_response(std::move(*tile), has_no_imagery(store, tile_key(base, z, x, y))), false};
}

asio::awaitable<SchemeResponse> serve_tile_request(std::shared_ptr<TileCache> store, std::string path) {
  auto segments = tile_segments(path);
  if (!segments) co_return not_found_response();
  // These strings live in the coroutine frame, so the references from_ancestor takes stay valid
  // while it is suspended.
  const std::string base((*segments)[0]), z((*segments)[1]), x((*segments)[2]), y((*segments)[3]);

  auto tile = co_await fetch_tile(store, base, z, x, y, false);
  if (tile && !tile->empty()) {
    bool synth = has_no_imagery(*store, tile_key(base, z, x, y));
    co_return tile_response(ByteBuffer::copy_of(*tile), synth);
  }
  auto enlarged = co_await from_ancestor(store, base, z, x, y);
  // Marked as synthesised, hence "no-store": a kept copy would hide the real tile if it can be had
  // later.
  if (enlarged) co_return tile_response(ByteBuffer::copy_of(*enlarged), true);
  co_return not_found_response();
}

}  // namespace bz
