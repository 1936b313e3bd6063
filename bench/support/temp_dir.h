// A fresh folder under the system's temporary directory for one benchmark
// run, removed with everything in it when the object goes. A folder that
// cannot be made ends the benchmark at once: there is nothing to measure.
#pragma once
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace bz::bench {

struct TempDir {
  explicit TempDir(const std::string& prefix = "bz-bench") {
    std::string t = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(t.data())) std::abort();
    path = t;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path;
};

}  // namespace bz::bench
