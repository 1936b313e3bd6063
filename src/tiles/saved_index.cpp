#include "tiles/saved_index.h"

#include <dirent.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace bz {
namespace {

// Names of the sub-folders of `dir` (entries of unknown type are taken too:
// a lookup into a non-folder simply fails).
std::vector<std::string> subfolders(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) continue;
    out.emplace_back(name);
  }
  ::closedir(d);
  return out;
}

}  // namespace

std::uint64_t SavedIndex::key(std::string_view base, std::string_view z, std::string_view x) {
  const std::hash<std::string_view> h;
  std::uint64_t k = h(base);
  // Separate parts cannot run into each other ("1"/"23" vs "12"/"3").
  for (std::string_view part : {z, x}) k = (k ^ h(part)) * 0x100000001b3ULL + part.size();
  return k;
}

bool SavedIndex::may_hold(std::string_view base, std::string_view z, std::string_view x) const {
  const std::uint64_t k = key(base, z, x);
  std::shared_lock lock(mu_);
  return !built_ || dirs_.count(k) != 0;
}

void SavedIndex::add(std::string_view base, std::string_view z, std::string_view x) {
  const std::uint64_t k = key(base, z, x);
  std::unique_lock lock(mu_);
  dirs_.insert(k);
}

void SavedIndex::forget() {
  std::unique_lock lock(mu_);
  built_ = false;
  ++generation_;
  dirs_.clear();
}

bool SavedIndex::built() const {
  std::shared_lock lock(mu_);
  return built_;
}

void SavedIndex::rebuild(const std::filesystem::path& root) {
  std::uint64_t started;
  {
    std::shared_lock lock(mu_);
    started = generation_;
  }
  // Listed without the lock: folders made meanwhile are added by their writes.
  std::vector<std::uint64_t> found;
  const std::string saved = (root / "_saved").string();
  for (const auto& base : subfolders(saved))
    for (const auto& z : subfolders(saved + '/' + base))
      for (const auto& x : subfolders(saved + '/' + base + '/' + z)) found.push_back(key(base, z, x));
  std::unique_lock lock(mu_);
  if (generation_ != started) return;  // a clear came in between; its own rebuild follows
  dirs_.insert(found.begin(), found.end());
  built_ = true;
}

}  // namespace bz
