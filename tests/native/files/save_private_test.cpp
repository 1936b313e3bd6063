// The Save flow's temporary file is the owner's alone from the moment it is
// created until it takes the chosen name: the system calls are watched (open,
// fchmod, rename are wrapped for this test program) so that a window in which
// another user could open it shows, however short.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "files/save_flow.h"
#include "lib/reply.h"

namespace {

struct Call {
  std::string what;  // "create", "chmod" or "rename"
  std::string path;
  mode_t mode = 0;
};

std::mutex g_mu;
std::string g_watch;  // only paths under this folder are recorded
std::vector<Call> g_calls;
std::map<int, std::string> g_fds;

bool watched(const char* path) {
  return path && !g_watch.empty() && std::string(path).rfind(g_watch, 0) == 0;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  static auto real = reinterpret_cast<int (*)(const char*, int, ...)>(dlsym(RTLD_NEXT, "open"));
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  int fd = real(path, flags, mode);
  if (fd >= 0 && (flags & O_CREAT)) {
    std::lock_guard l(g_mu);
    if (watched(path)) {
      g_calls.push_back({"create", path, mode});
      g_fds[fd] = path;
    }
  }
  return fd;
}

extern "C" int fchmod(int fd, mode_t mode) noexcept {
  static auto real = reinterpret_cast<int (*)(int, mode_t)>(dlsym(RTLD_NEXT, "fchmod"));
  {
    std::lock_guard l(g_mu);
    auto it = g_fds.find(fd);
    if (it != g_fds.end()) g_calls.push_back({"chmod", it->second, mode});
  }
  return real(fd, mode);
}

extern "C" int rename(const char* from, const char* to) noexcept {
  static auto real = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
  {
    std::lock_guard l(g_mu);
    if (watched(to)) g_calls.push_back({"rename", from, 0});
  }
  return real(from, to);
}

namespace bz {
namespace {

namespace fs = std::filesystem;

TEST(SavePrivate, TemporaryFileIsCreated0600AndGetsItsModeBeforeTheRename) {
  std::string t = (fs::temp_directory_path() / "bz-saveprivate-XXXXXX").string();
  fs::path dir = ::mkdtemp(t.data());
  struct Case {
    const char* what;
    mode_t existing;  // 0: a new file
    mode_t expected;
  } cases[] = {{"new file", 0, 0644}, {"replaced file", 0640, 0640}};
  mode_t mask = ::umask(022);
  for (const auto& c : cases) {
    fs::path target = dir / (std::string(c.what) + ".pdf");
    if (c.existing) {
      int fd = ::open(target.c_str(), O_WRONLY | O_CREAT, c.existing);
      ASSERT_GE(fd, 0);
      ::fchmod(fd, c.existing);
      ::close(fd);
    }
    {
      std::lock_guard l(g_mu);
      g_watch = dir.string();
      g_calls.clear();
      g_fds.clear();
    }
    std::string reply = finish_save(4, {true, target}, "%PDF-1.4 card");
    std::vector<Call> calls;
    {
      std::lock_guard l(g_mu);
      g_watch.clear();
      calls = g_calls;
    }
    EXPECT_EQ(reply, file_event(4, true, target.string())) << c.what;

    // The one created file is the temporary one, created 0600 ...
    ASSERT_FALSE(calls.empty()) << c.what;
    ASSERT_EQ(calls.front().what, "create") << c.what;
    const std::string tmp = calls.front().path;
    EXPECT_NE(tmp, target.string()) << c.what;
    EXPECT_EQ(calls.front().mode & 0777, 0600u) << c.what << ": created wider than the owner's";
    // ... it gets the final mode, and only then takes the target's name.
    ASSERT_EQ(calls.back().what, "rename") << c.what;
    EXPECT_EQ(calls.back().path, tmp) << c.what;
    mode_t last_mode = 0600;
    for (const auto& call : calls)
      if (call.what == "chmod") last_mode = call.mode & 07777;
    EXPECT_EQ(last_mode, c.expected) << c.what;

    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected) << c.what;
  }
  ::umask(mask);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace bz
