/*
 * Checks the Windows path functions on plain strings, with no file system involved. Absoluteness
 * is the base rule: a volume is given only for an absolute path, and cleaning must leave a path's
 * absoluteness unchanged. Joining is expected to give an already cleaned path, with backslashes
 * and no doubled separators.
 */
#include "base/winpath.h"

#include <gtest/gtest.h>

namespace {

TEST(WinPath, AbsoluteMeansDriveAndSeparatorOrTwoSeparators) {
  EXPECT_TRUE(base::winpath::isAbs("C:\\data"));
  EXPECT_TRUE(base::winpath::isAbs("d:/data"));
  EXPECT_TRUE(base::winpath::isAbs("\\\\server\\share\\x"));
  EXPECT_TRUE(base::winpath::isAbs("//server/share"));
  EXPECT_FALSE(base::winpath::isAbs("C:data"));
  EXPECT_FALSE(base::winpath::isAbs("\\data"));
  EXPECT_FALSE(base::winpath::isAbs("data\\x"));
  EXPECT_FALSE(base::winpath::isAbs(""));
  EXPECT_FALSE(base::winpath::isAbs("1:\\x"));
  // Two leading separators are not enough: both a server and a share name must follow. "\\server\"
  // ends right where the share name would start, so it is still incomplete.
  for (const char* incomplete : {"//server", "\\\\", "\\\\server\\", "//"})
    EXPECT_FALSE(base::winpath::isAbs(incomplete)) << incomplete;
}

TEST(WinPath, VolumeIsTheDriveOrTheShareOfAnAbsolutePath) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"C:\\Users\\张三", "C:"},
      {"x:/data", "X:"},
      {"D:\\", "D:"},
      {"\\\\server\\share\\x", "\\\\server\\share"},
      {"//server/share", "\\\\server\\share"},
      {"C:data", ""},
      {"\\data", ""},
      {"data\\x", ""},
      {"/tmp/x", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(base::winpath::volume(c.in), c.want) << c.in;
}

TEST(WinPath, JoinCleans) {
  using base::winpath::join;
  EXPECT_EQ(join({"C:\\Users\\张三", "Documents", "Kestrune Codex"}), "C:\\Users\\张三\\Documents\\Kestrune Codex");
  EXPECT_EQ(join({"C:\\a\\", "\\b\\\\c\\"}), "C:\\a\\b\\c");
  EXPECT_EQ(join({"C:/a/./b/../c", "d"}), "C:\\a\\c\\d");
  EXPECT_EQ(join({"C:\\", ".."}), "C:\\");
  EXPECT_EQ(join({"\\\\srv\\share", "x"}), "\\\\srv\\share\\x");
  EXPECT_EQ(base::winpath::clean("C:\\"), "C:\\");
  // The first ".." cancels "a"; the second has nothing left to cancel and must stay, giving
  // "..\b". Below a drive root the extra ".." is dropped instead, as in the join of "C:\" and
  // "..".
  EXPECT_EQ(base::winpath::clean("a\\..\\..\\b"), "..\\b");
}

// Cleaning is a no-op on its own result and never turns a relative path into one that
// names a drive: an element with a colon stays behind ".\".
TEST(WinPath, CleanKeepsRelativePathsRelativeAndIsStable) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {".\\a:\\x", ".\\a:\\x"},
      {".\\e:.\\", ".\\e:."},
      {"a\\..\\c:", ".\\c:"},
      {"x\\a:b", "x\\a:b"},
      {"C:\\a:b\\..\\c", "C:\\c"},
      {"\\a:b", "\\a:b"},
      {"C:a\\..\\b", "C:b"},
  };
  for (const auto& c : cases) {
    const std::string once = base::winpath::clean(c.in);
    EXPECT_EQ(once, c.want) << c.in;
    EXPECT_EQ(base::winpath::clean(once), once) << c.in;
    EXPECT_EQ(base::winpath::isAbs(once), base::winpath::isAbs(c.in)) << c.in;
  }
}

}  // namespace
