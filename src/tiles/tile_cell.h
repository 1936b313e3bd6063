// A once-filled cell for one tile download: the first caller of claim() fills
// it, everyone else awaits it, holding no thread while they wait.
#pragma once
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

namespace bz {

// Bytes or nothing: the answer of one tile download.
using TileAnswer = std::optional<std::string>;

// A once-filled cell: the first caller of claim() fills it, everyone else
// awaits it. Waiting holds no thread.
class TileCell {
 public:
  // True for exactly one caller, who must then call fill().
  bool claim();
  void fill(TileAnswer answer);
  asio::awaitable<TileAnswer> wait();

 private:
  std::mutex mu_;
  bool claimed_ = false;
  bool ready_ = false;
  TileAnswer value_;
  std::vector<std::function<void(TileAnswer)>> waiters_;
};

}  // namespace bz
