#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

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
  auto text = read_file(d.path / "secret");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, *s);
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
    EXPECT_EQ(*s, kHex64);
    EXPECT_EQ(*read_file(d.path / "secret"), stored) << "a valid file is not rewritten";
    EXPECT_EQ(fs::last_write_time(d.path / "secret"), before);
  }
}

TEST(Secret, InvalidFileIsReplaced) {
  for (const std::string& stored :
       {kHex64.substr(1), kHex64 + "0", kHex64.substr(0, 63) + "z", std::string("\xff\xfe"), std::string()}) {
    TempDir d;
    put(d.path / "secret", stored, 0644);
    auto s = obtain_secret(d.path);
    ASSERT_TRUE(s);
    EXPECT_NE(*s, kHex64);
    EXPECT_EQ(*read_file(d.path / "secret"), *s);
    EXPECT_EQ(mode_of(d.path / "secret"), 0600u);
  }
}

TEST(Secret, LooseModeOfAValidFileIsTightened) {
  TempDir d;
  put(d.path / "secret", kHex64, 0644);
  EXPECT_EQ(*obtain_secret(d.path), kHex64);
  EXPECT_EQ(mode_of(d.path / "secret"), 0600u);
}

TEST(Secret, UnwritableDirectoryStillGivesASecret) {
  TempDir d;
  auto missing = d.path / "no" / "such" / "dir";
  auto a = obtain_secret(missing);
  auto b = obtain_secret(missing);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b) << "a fresh secret each start";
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

}  // namespace
}  // namespace bz
