// Private files, whole reads and replacement on Windows, against the real system (under Wine).
#include <windows.h>

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "base/winpath.h"
#include "support/dirlink.h"
#include "support/access_list.h"
#include "platform/handles_win32.h"
#include "platform/file.h"
#include "platform/wide.h"

namespace {

using base::winpath::join;

// With createNew a name that exists makes the open fail instead of truncating the file;
// NewFilesAreExclusiveAndReadBackWhole relies on that.
constexpr platform::OpenMode kPrivateNew{.write = true, .createNew = true, .ownerOnly = true, .shareRead = false};

class PrivateFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    auto temp = platform::tempDir();
    ASSERT_TRUE(temp);
    // The random part is in the parent and the non-ASCII part in the leaf. TearDown therefore cuts
    // off the last component and removes the parent, which takes both levels away.
    dir_ = join({*temp, "kcs-secure-" + std::to_string(std::random_device()()), "目录"});
    ASSERT_TRUE(platform::makeDirs(dir_, 0700));
  }
  void TearDown() override {
    if (!link_.empty()) (void)platform::removeDirectoryLink(link_);
    (void)platform::removeTree(dir_.substr(0, dir_.find_last_of('\\')));
  }
  // Creates a file that must not exist yet and returns its path. It is closed before returning
  // because kPrivateNew does not share reading, and callers read it next. EXPECT is used since
  // gtest's ASSERT macros need a function returning void.
  std::string write(const std::string& name, std::string_view bytes) {
    const std::string path = join({dir_, name});
    auto f = platform::File::open(path, kPrivateNew);
    EXPECT_TRUE(f) << f.error().text();
    EXPECT_TRUE(f->write(bytes));
    EXPECT_TRUE(f->close());
    return path;
  }
  std::string dir_, link_;
};

TEST_F(PrivateFiles, TheOwnerOnlyListHasThreeFullAccessEntriesAndIsProtected) {
  auto list = testing_support::ownerOnlyAccessList();
  ASSERT_TRUE(list) << list.error().text();
  auto me = platform::currentUserSid();
  ASSERT_TRUE(me) << me.error().text();
  EXPECT_TRUE(me->starts_with("S-1-5-")) << *me;
  EXPECT_TRUE(list->present);
  // A protected list takes no entries from the parent directory. Together with flags of 0 on each
  // entry below, nothing is inherited or passed on.
  EXPECT_TRUE(list->isProtected);
  ASSERT_EQ(list->entries.size(), 3u);
  // Compares the SIDs whatever their order in the list, while a repeated one still counts as
  // repeated.
  std::multiset<std::string> sids;
  for (const auto& e : list->entries) {
    EXPECT_TRUE(e.allow);
    EXPECT_EQ(e.mask, testing_support::kFullFileAccess);
    EXPECT_EQ(e.flags, 0);
    sids.insert(e.sid);
  }
  EXPECT_EQ(sids, (std::multiset<std::string>{"S-1-5-18", "S-1-5-32-544", *me}));
}

TEST_F(PrivateFiles, NewFilesAreExclusiveAndReadBackWhole) {
  // 307200 bytes in which the low byte of i * 7 runs through all 256 values before repeating: i =
  // 0 gives 0, i = 37 gives 259, stored as 3. Stopping at a zero byte or translating line ends
  // would show.
  std::string big(300 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  const std::string path = write("配置.toml", big);
  // A failed read becomes nullopt here, the same as an absent file, so either one fails the
  // comparison.
  EXPECT_EQ(platform::readFileIfPresent(path).value_or(std::nullopt), big);
  auto again = platform::File::open(path, kPrivateNew);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is(base::kNameTaken)) << "a name already taken is reported, not overwritten";
  EXPECT_EQ(platform::readFileIfPresent(path).value_or(std::nullopt), big);

  // Absence is a success holding no value, not an error. Windows reports a missing file and a
  // missing parent with different codes, so both are tried.
  auto missing = platform::readFileIfPresent(join({dir_, "absent"}));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto below_missing = platform::readFileIfPresent(join({dir_, "absent", "x"}));
  ASSERT_TRUE(below_missing);
  EXPECT_FALSE(*below_missing);
}

TEST_F(PrivateFiles, ReplaceMovesOverAnExistingFileAndKeepsTheMovedFilesList) {
  const std::string target = join({dir_, "target"});
  // Made with default security, so the target starts with a list of its own rather than the one
  // protectOwnerOnly sets. The handle shares nothing and has to be closed before the replacement.
  HANDLE h = ::CreateFileW(platform::widen(target).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ::CloseHandle(h);
  const std::string from = write(".kestrune-write-1", "new");
  ASSERT_TRUE(platform::protectOwnerOnly(from));
  auto before = testing_support::readAccessList(from);
  ASSERT_TRUE(before);
  auto replaced = platform::replaceFile(from, target);
  ASSERT_TRUE(replaced) << replaced.error().text();
  EXPECT_EQ(platform::readFileIfPresent(target).value_or(std::nullopt), "new");
  EXPECT_FALSE(platform::pathExists(from));
  auto after = testing_support::readAccessList(target);
  ASSERT_TRUE(after);
  ASSERT_EQ(after->entries.size(), before->entries.size());
  // The list read from the source must now be on the target: it travels with the moved file, and
  // the replaced file's list is gone.
  for (size_t i = 0; i < after->entries.size(); ++i) EXPECT_EQ(after->entries[i].sid, before->entries[i].sid);

  // A failed move names the system's reason.
  auto gone = platform::replaceFile(from, target);
  // The first move used up the source, so the same call now fails for want of it.
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().codeOf(base::kWin32Error), ERROR_FILE_NOT_FOUND);
}

TEST_F(PrivateFiles, EntryKindsAreSeenWithoutFollowingLinks) {
  const std::string file = write("file", "x");
  const std::string sub = join({dir_, "sub"});
  ASSERT_TRUE(platform::makeDirs(sub, 0700));
  // Set before the link is made, so TearDown tries to remove it even if the next assertion ends
  // the test.
  link_ = join({dir_, "link"});
  ASSERT_TRUE(platform::makeDirectoryLink(link_, sub));
  EXPECT_EQ(platform::kindOf(file, platform::Follow::no).value(), platform::Kind::regular);
  EXPECT_EQ(platform::kindOf(sub, platform::Follow::no).value(), platform::Kind::directory);
  // The target is a directory, so following the link would give Kind::directory instead.
  EXPECT_EQ(platform::kindOf(link_, platform::Follow::no).value(), platform::Kind::link);
  EXPECT_EQ(platform::kindOf(join({dir_, "absent"}), platform::Follow::no).value(), platform::Kind::missing);
  EXPECT_EQ(platform::kindOf(join({dir_, "absent", "below"}), platform::Follow::no).value(), platform::Kind::missing);
  EXPECT_FALSE(platform::removeFile(sub)) << "a directory is never removed as a file";
  EXPECT_TRUE(platform::removeFile(file));
  EXPECT_FALSE(platform::pathExists(file));
}

}  // namespace
