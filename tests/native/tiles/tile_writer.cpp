// Writes self-describing tiles into a store until it is killed. Each tile is
// "BZT" + its length as 8 decimal digits + a byte pattern of its round, so a
// reader can tell a whole file from a cut one.
#include <chrono>
#include <cstdio>
#include <string>

#include <asio/thread_pool.hpp>

#include "tiles/tile_store.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  asio::thread_pool pool(1);
  auto store = std::make_shared<bz::TileCache>(argv[1], nullptr, bz::TileUrls{}, pool);
  for (unsigned round = 0;; ++round) {
    size_t len = (1u << 20) + (round % 7) * 100'000;
    std::string body(len, static_cast<char>('a' + round % 26));
    char head[12];
    std::snprintf(head, sizeof head, "BZT%08zu", len);
    body.replace(0, 11, head);
    std::string x = std::to_string(round % 5);
    bz::write_tile(store, body, "esat", "3", x, "1", round % 2 == 0);
  }
}
