// Which base/z/x folders exist under "_saved", so that a lookup skips the
// saved path where no saved tile can be. It may name folders that are gone
// (a lookup then fails one open, as without it) but never misses one a saved
// tile is in: writes add their folder after the rename, a clear forgets
// everything and scans again, and until a scan has finished every lookup
// looks. Thread-safe; nothing here reports errors (an unreadable folder is
// simply not listed, as a lookup would not find a tile in it either).
#pragma once
#include <cstdint>
#include <filesystem>
#include <shared_mutex>
#include <string_view>
#include <unordered_set>

namespace bz {

class SavedIndex {
 public:
  // False only when the index is built and names no such folder.
  bool may_hold(std::string_view base, std::string_view z, std::string_view x) const;

  // A saved tile now exists in base/z/x (called after its rename).
  void add(std::string_view base, std::string_view z, std::string_view x);

  // The store is about to change behind the index's back (a clear): every
  // lookup looks until the next rebuild, and a rebuild already running is
  // discarded.
  void forget();

  // Lists root/_saved/*/*/* and, unless forgotten meanwhile, makes the index
  // built with those folders and everything added since.
  void rebuild(const std::filesystem::path& root);

  bool built() const;

 private:
  static std::uint64_t key(std::string_view base, std::string_view z, std::string_view x);

  mutable std::shared_mutex mu_;
  bool built_ = false;
  std::uint64_t generation_ = 0;  // bumped by forget()
  // Hashes of "base/z/x": a collision costs one failed open, never a miss.
  std::unordered_set<std::uint64_t> dirs_;
};

}  // namespace bz
