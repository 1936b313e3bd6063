#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "lib/base64.h"
#include "lib/file_util.h"
#include "lib/secret.h"

namespace bz {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "bz-secret-XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

void put(const fs::path& p, const std::string& text, mode_t mode = 0600) {
  std::ofstream(p, std::ios::binary) << text;
  chmod(p.c_str(), mode);
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

const std::string kHex64 = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

TEST(Secret, ValidText) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {kHex64, true},
      {kHex64 + "\n", true},
      {"  \t" + kHex64 + "\r\n", true},
      {"00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff", true},
      {kHex64.substr(1), false},
      {kHex64 + "0", false},
      {kHex64.substr(0, 63) + "g", false},
      {kHex64.substr(0, 32) + " " + kHex64.substr(33), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_secret_text(c.text).has_value(), c.valid) << c.text;
}

TEST(Secret, NewFileIs64LowerHexWithoutLineEndMode0600) {
  TempDir d;
  auto s = obtain_secret(d.path);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->warning, "");
  auto text = read_file(d.path / "secret");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, s->hex);
  ASSERT_EQ(text->size(), 64u);
  for (char c : *text) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << c;
  EXPECT_EQ(mode_of(d.path / "secret"), 0600u);
  // Only the secret itself: no temporary file left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(d.path), fs::directory_iterator()), 1);
}

TEST(Secret, ValidFileIsReusedByteForByte) {
  for (const std::string& stored : {kHex64, kHex64 + "\n"}) {
    TempDir d;
    put(d.path / "secret", stored);
    auto before = fs::last_write_time(d.path / "secret");
    auto s = obtain_secret(d.path);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->hex, kHex64);
    EXPECT_EQ(s->warning, "");
    EXPECT_EQ(*read_file(d.path / "secret"), stored) << "a valid file is not rewritten";
    EXPECT_EQ(fs::last_write_time(d.path / "secret"), before);
  }
}

std::vector<fs::path> set_aside(const fs::path& dir) {
  std::vector<fs::path> out;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("secret.bad-", 0) == 0) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// A file that is there but unusable is never overwritten: every item sealed
// under the old secret would be lost. It is kept aside and the caller told.
TEST(Secret, InvalidFileIsKeptAsideNotOverwritten) {
  struct Case {
    const char* what;
    std::string stored;
  } cases[] = {
      {"short", kHex64.substr(1)},
      {"long", kHex64 + "0"},
      {"not hex", kHex64.substr(0, 63) + "z"},
      {"byte-order mark", "\xef\xbb\xbf" + kHex64},
      {"not UTF-8", std::string("\xff\xfe")},
      {"empty", std::string()},
  };
  for (const auto& c : cases) {
    TempDir d;
    put(d.path / "secret", c.stored, 0644);
    auto s = obtain_secret(d.path);
    ASSERT_TRUE(s) << c.what;
    EXPECT_NE(s->hex, kHex64) << c.what;
    EXPECT_EQ(*read_file(d.path / "secret"), s->hex) << c.what;
    EXPECT_EQ(mode_of(d.path / "secret"), 0600u) << c.what;
    auto aside = set_aside(d.path);
    ASSERT_EQ(aside.size(), 1u) << c.what;
    EXPECT_EQ(*read_file(aside[0]), c.stored) << c.what << ": the old bytes are kept";
    EXPECT_NE(s->warning.find("does not hold 64 hexadecimal digits"), std::string::npos) << s->warning;
    EXPECT_NE(s->warning.find(aside[0].string()), std::string::npos) << s->warning;
    // The window says what happened, what is lost and where the old file is.
    EXPECT_NE(s->notice.find("key file does not hold 64 hexadecimal digits, so a new key was made"),
              std::string::npos)
        << s->notice;
    EXPECT_NE(s->notice.find("Saved chat rooms and security lists"), std::string::npos) << s->notice;
    EXPECT_NE(s->notice.find("The old file was kept as " + aside[0].string() + "."), std::string::npos)
        << s->notice;
    // Told once: the next start finds the new file good and says nothing.
    auto again = obtain_secret(d.path);
    ASSERT_TRUE(again) << c.what;
    EXPECT_EQ(again->hex, s->hex) << c.what;
    EXPECT_EQ(again->notice, "") << c.what;
    EXPECT_EQ(again->warning, "") << c.what;
  }
}

TEST(Secret, SecondBadFileInTheSameSecondKeepsTheFirst) {
  TempDir d;
  put(d.path / "secret", "one");
  ASSERT_TRUE(obtain_secret(d.path));
  put(d.path / "secret", "two");
  ASSERT_TRUE(obtain_secret(d.path));
  auto aside = set_aside(d.path);
  ASSERT_EQ(aside.size(), 2u);
  std::set<std::string> kept{*read_file(aside[0]), *read_file(aside[1])};
  EXPECT_EQ(kept, (std::set<std::string>{"one", "two"}));
}

// Runs obtain_secret as another user (uid 65534) when the test is root, so
// that a file of root's really cannot be read; as a plain user a mode-0000
// file of its own does the same. The child writes the warning to a pipe.
std::string obtain_as_other_user(const fs::path& dir) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                           setresuid(65534, 65534, 65534) != 0))
      _exit(3);
    auto s = obtain_secret(dir);
    std::string out = s ? s->warning + "\n" + s->notice : "no secret";
    if (write(fds[1], out.data(), out.size()) < 0) _exit(4);
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return out;
}

TEST(Secret, UnreadableFileIsKeptAside) {
  TempDir d;
  put(d.path / "secret", kHex64, geteuid() == 0 ? 0600 : 0000);
  // The folder is the other user's to write in, as a data folder is.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(d.path.c_str(), 65534, 65534), 0);
  }
  std::string warning = obtain_as_other_user(d.path);
  auto aside = set_aside(d.path);
  ASSERT_EQ(aside.size(), 1u) << warning;
  EXPECT_NE(warning.find("cannot be read (Permission denied)"), std::string::npos) << warning;
  EXPECT_NE(warning.find(aside[0].string()), std::string::npos) << warning;
  chmod(aside[0].c_str(), 0600);
  EXPECT_EQ(*read_file(aside[0]), kHex64) << "the old bytes are kept";
  auto fresh = read_file(d.path / "secret");
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(valid_secret_text(*fresh));
  EXPECT_NE(*fresh, kHex64);
}

TEST(Secret, BadFileThatCannotBeSetAsideIsLeftAlone) {
  TempDir d;
  put(d.path / "secret", "short", 0600);
  if (geteuid() == 0) {
    // A folder only root may write in: the other user can read the file but
    // not rename it.
    chmod((d.path / "secret").c_str(), 0644);
    chmod(d.path.c_str(), 0755);
  } else {
    chmod(d.path.c_str(), 0555);
  }
  std::string warning = obtain_as_other_user(d.path);
  chmod(d.path.c_str(), 0755);
  EXPECT_NE(warning.find("could not be set aside"), std::string::npos) << warning;
  EXPECT_NE(warning.find("could not be moved aside, so it was left as it is."), std::string::npos) << warning;
  EXPECT_NE(warning.find("lasts only until Brisolan is closed"), std::string::npos) << warning;
  EXPECT_EQ(*read_file(d.path / "secret"), "short");
  EXPECT_TRUE(set_aside(d.path).empty());
}

TEST(Secret, LooseModeOfAValidFileIsTightened) {
  TempDir d;
  put(d.path / "secret", kHex64, 0644);
  EXPECT_EQ(obtain_secret(d.path)->hex, kHex64);
  EXPECT_EQ(mode_of(d.path / "secret"), 0600u);
}

TEST(Secret, UnwritableDirectoryStillGivesASecret) {
  TempDir d;
  auto missing = d.path / "no" / "such" / "dir";
  auto a = obtain_secret(missing);
  auto b = obtain_secret(missing);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->hex, b->hex) << "a fresh secret each start";
  EXPECT_EQ(a->warning, "") << "a missing file is the first start, nothing to report";
  EXPECT_FALSE(fs::exists(missing));
}

TEST(Secret, PageFormIs44CharsOfBase64For32Bytes) {
  auto b64 = secret_base64(kHex64);
  EXPECT_EQ(b64, "ABEiM0RVZneImaq7zN3u/wARIjNEVWZ3iJmqu8zd7v8=");
  EXPECT_EQ(secret_base64("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"),
            "//////////////////////////////////////////8=");
  EXPECT_EQ(base64_decode(b64)->size(), 32u);
}

TEST(FileUtil, AtomicWriteReplacesAndCleansUp) {
  TempDir d;
  auto p = d.path / "f";
  put(p, "old");
  EXPECT_TRUE(write_file_atomic(p, "new", 0644));
  EXPECT_EQ(*read_file(p), "new");
  EXPECT_EQ(mode_of(p), 0644u);
  // Into a missing directory: fails, and the caller keeps what was there.
  EXPECT_FALSE(write_file_atomic(d.path / "missing" / "f", "x", 0600));
  EXPECT_EQ(std::distance(fs::directory_iterator(d.path), fs::directory_iterator()), 1);
}

// Plans, tracks and room names live under the data and cache folders: no
// other local user may list or read them.
TEST(FileUtil, PrivateDirIsMadeOrNarrowed) {
  TempDir d;
  mode_t mask = ::umask(022);
  // Missing, with missing parents: all made 0700.
  auto deep = d.path / "share" / "app";
  EXPECT_FALSE(ensure_private_dir(deep));
  EXPECT_EQ(mode_of(d.path / "share"), 0700u);
  EXPECT_EQ(mode_of(deep), 0700u);
  // An existing wider folder is narrowed; its existing parent is not ours to change.
  auto wide = d.path / "wide";
  fs::create_directory(wide);
  chmod(wide.c_str(), 0755);
  chmod(d.path.c_str(), 0755);
  put(wide / "storage", "plans", 0644);
  EXPECT_FALSE(ensure_private_dir(wide));
  EXPECT_EQ(mode_of(wide), 0700u);
  EXPECT_EQ(mode_of(d.path), 0755u);
  EXPECT_EQ(*read_file(wide / "storage"), "plans");
  // Already private: left as it is.
  EXPECT_FALSE(ensure_private_dir(wide));
  EXPECT_EQ(mode_of(wide), 0700u);
  // A file in the way is an error, and is left alone.
  put(d.path / "file", "x");
  EXPECT_TRUE(ensure_private_dir(d.path / "file"));
  EXPECT_TRUE(ensure_private_dir(d.path / "file" / "sub"));
  EXPECT_EQ(*read_file(d.path / "file"), "x");
  ::umask(mask);
}

}  // namespace
}  // namespace bz
