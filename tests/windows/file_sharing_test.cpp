// Files shared with other processes on Windows: sharing, exclusive creation, links and
// long paths.
#include "platform/file.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <random>

#include "base/winpath.h"
#include "platform/handles_win32.h"
#include "platform/wide.h"
#include "support/dirlink.h"

namespace {

using base::winpath::join;

class FileSharing : public ::testing::Test {
 protected:
  void SetUp() override {
    auto temp = platform::tempDir();
    ASSERT_TRUE(temp);
    dir_ = join({*temp, "kcs-dev-" + std::to_string(std::random_device()())});
    ASSERT_TRUE(platform::makeDirs(dir_, 0700));
  }
  void TearDown() override {
    for (const std::string& link : links_) (void)platform::removeDirectoryLink(link);
    (void)platform::removeTree(dir_);
  }

  // Writes under a unique temporary name, closes, and only then renames, because an open new file
  // is not shared with anyone. The rename does not replace, so each name can be made once per
  // test.
  std::string made(std::string_view name, std::string_view content) {
    auto f = platform::createUnique(dir_, "t-", platform::newFile(0600));
    EXPECT_TRUE(f);
    EXPECT_TRUE(f->write(content));
    EXPECT_TRUE(f->close());
    std::string path = join({dir_, name});
    EXPECT_TRUE(platform::renameNoReplace(f->path(), path));
    return path;
  }

  // Calls CreateFileW directly so that a test can choose access and sharing as another program
  // would. The returned owner closes the handle, and tests false when the open failed.
  platform::UniqueFile open(const std::string& path, DWORD access, DWORD share) {
    return platform::UniqueFile(::CreateFileW(platform::widen(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
  }

  std::string dir_;
  std::vector<std::string> links_;
};

TEST_F(FileSharing, AFileOpenForWritingElsewhereIsASharingViolation) {
  std::string path = made("login-device", "identity");
  {
    // Windows checks sharing both ways. This writer permits readers, so the violation comes from
    // readFileHead, which does not accept a file that is open for writing. The block ends the
    // writer's handle before the next part.
    auto writer = open(path, GENERIC_WRITE, FILE_SHARE_READ);
    ASSERT_TRUE(writer);
    auto got = platform::readFileHead(path, 100);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().codeOf(base::kWin32Error), ERROR_SHARING_VIOLATION) << got.error().text();
  }
  {
    // Other readers are no obstacle.
    auto reader = open(path, GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(reader);
    EXPECT_EQ(platform::readFileHead(path, 100).value_or(""), "identity");
  }
}

TEST_F(FileSharing, ANewFileIsNobodyElsesUntilClosed) {
  auto f = platform::createUnique(dir_, ".login-device-", platform::newFile(0600));
  ASSERT_TRUE(f) << f.error().text();
  ASSERT_TRUE(f->write("partial"));
  // This open permits every kind of sharing, so the refusal can only come from the way
  // createUnique holds the file.
  EXPECT_FALSE(open(f->path(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
  // Read straight after the failed open, since later system calls may overwrite the thread's last
  // error.
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  ASSERT_TRUE(f->close());
  EXPECT_EQ(platform::readFileHead(f->path(), 100).value_or(""), "partial");
}

TEST_F(FileSharing, ALinkIsReportedAsALink) {
  std::string target = join({dir_, "target"});
  ASSERT_TRUE(platform::makeDirs(target, 0700));
  // The link sits under the name where other tests keep a regular file.
  std::string link = join({dir_, "login-device"});
  auto madeLink = platform::makeDirectoryLink(link, target);
  ASSERT_TRUE(madeLink) << madeLink.error().text();
  links_.push_back(link);
  auto st = platform::statusOf(link, platform::Follow::no);
  ASSERT_TRUE(st) << st.error().text();
  // The link itself is described, not the directory it leads to.
  EXPECT_EQ(st->kind, platform::Kind::link);
}

TEST_F(FileSharing, LongPathsWork) {
  // Each round adds 34 bytes but only 30 UTF-16 units, as the two Chinese characters take three
  // bytes each. From a dir_ of 60 ASCII characters, eight rounds give 332 bytes and 300 units,
  // still beyond MAX_PATH (260).
  std::string deep = dir_;
  while (deep.size() < 300) deep = join({deep, "目录-abcdefghijklmnopqrstuvwxyz"});
  ASSERT_TRUE(platform::makeDirs(deep, 0700));
  auto f = platform::createUnique(deep, ".login-device-", platform::newFile(0600));
  ASSERT_TRUE(f) << f.error().text();
  ASSERT_TRUE(f->write("deep"));
  ASSERT_TRUE(f->close());
  std::string final = join({deep, "login-device"});
  // The long path then goes through renaming, status, reading and removal, since each of these
  // hands it to the system separately.
  ASSERT_TRUE(platform::renameNoReplace(f->path(), final));
  auto st = platform::statusOf(final, platform::Follow::no);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(st->size, 4u);
  EXPECT_EQ(platform::readFileHead(final, 100).value_or(""), "deep");
  EXPECT_TRUE(platform::removeFile(final));
}

}  // namespace
