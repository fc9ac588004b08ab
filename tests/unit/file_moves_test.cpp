// Status, bounded reads, unique new files and moves that never replace, on the real
// file system of the build (natively, and under Wine for the Windows implementation).
#include "platform/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <set>


namespace {

#ifdef _WIN32
// Paths are joined by plain concatenation below, so the tests need the build's own separator.
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

// Gives each test a new directory and removes it with its contents afterwards, so a test may leave
// files behind. A failed ASSERT in SetUp keeps the test body from running.
class FileMoves : public ::testing::Test {
 protected:
  void SetUp() override {
    auto temp = platform::tempDir();
    ASSERT_TRUE(temp) << temp.error().text();
    // The non-ASCII characters take the paths in these tests through the platform's handling of
    // such names, and the random number keeps two runs from sharing a directory.
    dir_ = *temp + kSep + "kcs-设备-" + std::to_string(std::random_device()());
    ASSERT_TRUE(platform::makeDirs(dir_, 0700));
  }
  void TearDown() override { (void)platform::removeTree(dir_); }

  std::string at(std::string_view name) const { return dir_ + kSep + std::string(name); }

  // Writes under a unique temporary name, closes, then moves the file to its final name, so a name
  // already in use fails the test. EXPECT is used because ASSERT needs a void function. The result
  // is empty only when the file could not be created; after a later failure the path is still
  // returned.
  std::string make(std::string_view name, std::string_view content) {
    auto f = platform::createUnique(dir_, "tmp-", platform::newFile(0600));
    EXPECT_TRUE(f);
    if (!f) return {};
    EXPECT_TRUE(f->write(content));
    EXPECT_TRUE(f->close());
    std::string path = at(name);
    EXPECT_TRUE(platform::renameNoReplace(f->path(), path));
    return path;
  }

  std::string dir_;
};

TEST_F(FileMoves, StatusTellsKindAndSize) {
  std::string file = make("login-device", "0123456789");
  auto st = platform::statusOf(file, platform::Follow::no);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(st->kind, platform::Kind::regular);
  EXPECT_EQ(st->size, 10u);

  auto d = platform::statusOf(dir_, platform::Follow::no);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->kind, platform::Kind::directory);

  // The second path runs through a component that is itself missing. Windows has separate codes
  // for a missing file and a missing path, and both have to come out as kNotFound.
  for (const std::string& missing : {at("nothing"), at("nothing") + kSep + "below"}) {
    auto m = platform::statusOf(missing, platform::Follow::no);
    ASSERT_FALSE(m) << missing;
    EXPECT_TRUE(m.error().is(base::kNotFound)) << m.error().text();
  }
}

TEST_F(FileMoves, ReadsAtMostTheLimit) {
  std::string file = make("data", "abcdefghij");
  // The limit shortens the result and is no error: of ten bytes, 4 gives the first four, while 10
  // and 11 give all. The fallback "?" differs from every expected text, so a failed read can't
  // pass for the empty result at limit 0.
  EXPECT_EQ(platform::readFileHead(file, 4).value_or("?"), "abcd");
  EXPECT_EQ(platform::readFileHead(file, 10).value_or("?"), "abcdefghij");
  EXPECT_EQ(platform::readFileHead(file, 11).value_or("?"), "abcdefghij");
  EXPECT_EQ(platform::readFileHead(file, 0).value_or("?"), "");
  auto missing = platform::readFileHead(at("nothing"), 4);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(base::kNotFound));
}

TEST_F(FileMoves, UniqueFilesGetFreshNamesInTheirDirectory) {
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    auto f = platform::createUnique(dir_, ".login-device-", platform::newFile(0600));
    ASSERT_TRUE(f) << f.error().text();
    const std::string& p = f->path();
    ASSERT_TRUE(p.starts_with(at(".login-device-"))) << p;
    EXPECT_GT(p.size(), at(".login-device-").size());
    // insert reports false for a name seen before. The earlier files are still on disk, so a
    // repeated name would also mean that an existing file had been opened.
    EXPECT_TRUE(names.insert(p).second) << "name used twice: " << p;
    ASSERT_TRUE(f->close());
    EXPECT_TRUE(f->close()) << "closing twice";
    EXPECT_EQ(platform::statusOf(p, platform::Follow::no).value_or(platform::FileStatus{}).kind, platform::Kind::regular);
  }
  auto none = platform::createUnique(at("missing"), "x-", platform::newFile(0600));
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(base::kNotFound)) << none.error().text();
}

// One source file is tried against a taken name, a directory and then a free name. Each refusal
// has to leave the source where it was, or the next attempt would have nothing to move.
TEST_F(FileMoves, MoveNeverReplaces) {
  std::string target = make("login-device", "first");
  auto f = platform::createUnique(dir_, ".login-device-", platform::newFile(0600));
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->write("second"));
  ASSERT_TRUE(f->close());

  auto refused = platform::renameNoReplace(f->path(), target);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(base::kNameTaken)) << refused.error().text();
  // Both files are read back, since a refused move must change neither the target nor the source.
  EXPECT_EQ(platform::readFileHead(target, 100).value_or(""), "first");
  EXPECT_EQ(platform::readFileHead(f->path(), 100).value_or(""), "second");

  // Nor is a directory in the way replaced.
  ASSERT_TRUE(platform::makeDirs(at("taken"), 0700));
  auto onDir = platform::renameNoReplace(f->path(), at("taken"));
  ASSERT_FALSE(onDir);
  EXPECT_EQ(platform::statusOf(at("taken"), platform::Follow::no).value_or(platform::FileStatus{}).kind, platform::Kind::directory);

  ASSERT_TRUE(platform::renameNoReplace(f->path(), at("free")));
  EXPECT_EQ(platform::readFileHead(at("free"), 100).value_or(""), "second");
  EXPECT_TRUE(platform::statusOf(f->path(), platform::Follow::no).error().is(base::kNotFound));

  ASSERT_TRUE(platform::removeFile(at("free")));
  // Removing a file that is already gone is an error the caller can recognise, not a silent
  // success.
  auto again = platform::removeFile(at("free"));
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is(base::kNotFound));
}

// Checks the mapping from system codes to the four meanings callers ask about. A row with no true
// column, such as Windows code 5, is an error with none of these meanings.
TEST(DeviceFileErrors, ClassifiesBothKindsOfCodes) {
  struct Case {
    base::Error e;
    // full has a default, so rows name it only when it is true.
    bool notExist, exist, busy, full = false;
  };
  // fromSystem attaches the meaning, while withCode stores only the number: Windows code 2 is
  // kNotFound when made here, but not in the row that uses withCode.
  auto w = [](int c) { return base::Error::fromSystem("w", c, base::kWin32Error); };
  auto x = [](int c) { return base::Error::fromSystem("x", c, base::kErrno); };
  const Case cases[] = {
      {w(2), true, false, false},      {w(3), true, false, false},       {w(53), true, false, false},
      {w(80), false, true, false},     {w(183), false, true, false},     {w(145), false, true, false},
      {w(5), false, false, false},     {w(32), false, false, true},      {w(33), false, false, true},
      {w(112), false, false, false, true}, {w(39), false, false, false, true}, {w(1295), false, false, false, true},
      {x(ENOENT), true, false, false}, {x(EEXIST), false, true, false},  {x(ENOTEMPTY), false, true, false},
      {x(EACCES), false, false, false}, {x(EBUSY), false, false, true},
      {x(ENOSPC), false, false, false, true},
      // EPIPE is 32 too, but it is no Windows error; ENOSPC is 28, which on Windows is
      // "out of paper", and 112 is no errno at all.
      {x(EPIPE), false, false, false}, {w(28), false, false, false}, {x(112), false, false, false},
      // A code means what its kind says: an exit status of 2 is no missing file.
      {base::Error::withCode("exit", 2, base::kExitStatus), false, false, false},
      {base::Error::withCode("w", 2, base::kWin32Error), false, false, false},
      {base::Error::withCause("无法读取 x：系统找不到指定的文件", w(2)), true, false, false},
      {base::Error::withCause("无法写入 x：磁盘空间不足（系统错误 112）", w(112)), false, false, false, true},
      {base::Error::make("系统找不到指定的文件"), false, false, false},
  };
  for (const auto& c : cases) {
    // The question follows causes, so the withCause rows take their answer from the wrapped w(2)
    // or w(112), whereas the same words alone, made with Error::make, match nothing.
    EXPECT_EQ(c.e.is(base::kNotFound), c.notExist) << c.e.text() << " " << c.e.codeOf(base::kWin32Error).value_or(-1);
    EXPECT_EQ(c.e.is(base::kNameTaken), c.exist) << c.e.text();
    EXPECT_EQ(c.e.is(base::kBusy), c.busy) << c.e.text();
    EXPECT_EQ(c.e.is(base::kDiskFull), c.full) << c.e.text() << " " << c.e.codeOf(base::kWin32Error).value_or(-1);
    // The meaning is added beside the system's code, never instead of it.
    EXPECT_TRUE(c.e.codeOf(base::kWin32Error) || c.e.codeOf(base::kErrno) || !(c.notExist || c.exist || c.busy || c.full));
  }
}

// A disk that ran out is named with the space the step needs, rounded up, and the
// system's reason and code without the file name in front of them.
TEST(DeviceFileErrors, ADiskThatRanOutIsNamedWithTheSpaceItNeeds) {
  // Both errors lead to code 112, but written puts a file name in front, so the first row shows
  // that the reason is taken from the cause beneath.
  const base::Error full = base::Error::fromSystem("磁盘空间不足（系统错误 112）", 112, base::kWin32Error);
  const base::Error written = base::Error::withCause("无法写入 X:\\r\\a.partial：磁盘空间不足（系统错误 112）", full);
  struct Case {
    base::Error e;
    // Decides how the disk is named: a drive path gives its letter in upper case (x:\r becomes
    // X:), a network path gives server and share, and a path of neither form is quoted whole.
    std::string path;
    // Units are decimal and tenths round up: 999 stays in bytes, 1000 is 1.0 KB, 1234 is 1.3 KB,
    // and 16,400,001 is one byte over 16.4 MB and so becomes 16.5 MB.
    std::uint64_t needed;
    // Without a value the error is no full disk: code 5, or the right words with no system code
    // behind them.
    std::optional<std::string> want;
  } cases[] = {
      {written, "X:\\r\\downloads", 16'400'001, "磁盘空间不足（系统错误 112），X: 盘需要 16.5 MB 可用空间"},
      {full, "x:\\r", 999, "磁盘空间不足（系统错误 112），X: 盘需要 999 字节可用空间"},
      {full, "C:\\r", 1000, "磁盘空间不足（系统错误 112），C: 盘需要 1.0 KB 可用空间"},
      {full, "C:\\r", 1234, "磁盘空间不足（系统错误 112），C: 盘需要 1.3 KB 可用空间"},
      {full, "C:\\r", 5'000'000'000, "磁盘空间不足（系统错误 112），C: 盘需要 5.0 GB 可用空间"},
      {full, "\\\\srv\\share\\r", 2'000'000, "磁盘空间不足（系统错误 112），\\\\srv\\share 需要 2.0 MB 可用空间"},
      {full, "/tmp/r", 2'000'000, "磁盘空间不足（系统错误 112），/tmp/r 所在磁盘需要 2.0 MB 可用空间"},
      {base::Error::fromSystem("拒绝访问（系统错误 5）", 5, base::kWin32Error), "C:\\r", 1000, std::nullopt},
      {base::Error::make("磁盘空间不足"), "C:\\r", 1000, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::diskFullText(c.e, c.path, c.needed), c.want) << c.e.text() << " " << c.needed;
}

}  // namespace
