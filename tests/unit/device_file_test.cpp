// The file services of the login device on the real file system of the build (natively,
// and under Wine for the Windows implementation).
#include "platform/device_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <set>

#include "platform/fs.h"

namespace {

#ifdef _WIN32
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

class DeviceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    auto temp = platform::tempDir();
    ASSERT_TRUE(temp) << temp.error().text();
    dir_ = *temp + kSep + "kcs-设备-" + std::to_string(std::random_device()());
    ASSERT_TRUE(platform::mkdirAll(dir_, 0700));
  }
  void TearDown() override { (void)platform::removeAll(dir_); }

  std::string at(std::string_view name) const { return dir_ + kSep + std::string(name); }

  std::string make(std::string_view name, std::string_view content) {
    auto f = platform::createUniqueFile(dir_, "tmp-");
    EXPECT_TRUE(f);
    if (!f) return {};
    EXPECT_TRUE((*f)->write(content));
    EXPECT_TRUE((*f)->close());
    std::string path = at(name);
    EXPECT_TRUE(platform::moveNoReplace((*f)->path(), path));
    return path;
  }

  std::string dir_;
};

TEST_F(DeviceFile, StatusTellsKindAndSize) {
  std::string file = make("login-device", "0123456789");
  auto st = platform::fileStatus(file);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(st->kind, platform::FileKind::regular);
  EXPECT_EQ(st->size, 10u);

  auto d = platform::fileStatus(dir_);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->kind, platform::FileKind::directory);

  for (const std::string& missing : {at("nothing"), at("nothing") + kSep + "below"}) {
    auto m = platform::fileStatus(missing);
    ASSERT_FALSE(m) << missing;
    EXPECT_TRUE(platform::isNotExist(m.error())) << m.error().text();
  }
}

TEST_F(DeviceFile, ReadsAtMostTheLimit) {
  std::string file = make("data", "abcdefghij");
  EXPECT_EQ(platform::readFileHead(file, 4).value_or("?"), "abcd");
  EXPECT_EQ(platform::readFileHead(file, 10).value_or("?"), "abcdefghij");
  EXPECT_EQ(platform::readFileHead(file, 11).value_or("?"), "abcdefghij");
  EXPECT_EQ(platform::readFileHead(file, 0).value_or("?"), "");
  auto missing = platform::readFileHead(at("nothing"), 4);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(platform::isNotExist(missing.error()));
}

TEST_F(DeviceFile, UniqueFilesGetFreshNamesInTheirDirectory) {
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    auto f = platform::createUniqueFile(dir_, ".login-device-");
    ASSERT_TRUE(f) << f.error().text();
    const std::string& p = (*f)->path();
    ASSERT_TRUE(p.starts_with(at(".login-device-"))) << p;
    EXPECT_GT(p.size(), at(".login-device-").size());
    EXPECT_TRUE(names.insert(p).second) << "name used twice: " << p;
    ASSERT_TRUE((*f)->close());
    EXPECT_TRUE((*f)->close()) << "closing twice";
    EXPECT_EQ(platform::fileStatus(p).value_or(platform::FileStatus{}).kind, platform::FileKind::regular);
  }
  auto none = platform::createUniqueFile(at("missing"), "x-");
  ASSERT_FALSE(none);
  EXPECT_TRUE(platform::isNotExist(none.error())) << none.error().text();
}

TEST_F(DeviceFile, MoveNeverReplaces) {
  std::string target = make("login-device", "first");
  auto f = platform::createUniqueFile(dir_, ".login-device-");
  ASSERT_TRUE(f);
  ASSERT_TRUE((*f)->write("second"));
  ASSERT_TRUE((*f)->close());

  auto refused = platform::moveNoReplace((*f)->path(), target);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(platform::isExist(refused.error())) << refused.error().text();
  EXPECT_EQ(platform::readFileHead(target, 100).value_or(""), "first");
  EXPECT_EQ(platform::readFileHead((*f)->path(), 100).value_or(""), "second");

  // Nor is a directory in the way replaced.
  ASSERT_TRUE(platform::mkdirAll(at("taken"), 0700));
  auto onDir = platform::moveNoReplace((*f)->path(), at("taken"));
  ASSERT_FALSE(onDir);
  EXPECT_EQ(platform::fileStatus(at("taken")).value_or(platform::FileStatus{}).kind, platform::FileKind::directory);

  ASSERT_TRUE(platform::moveNoReplace((*f)->path(), at("free")));
  EXPECT_EQ(platform::readFileHead(at("free"), 100).value_or(""), "second");
  EXPECT_TRUE(platform::isNotExist(platform::fileStatus((*f)->path()).error()));

  ASSERT_TRUE(platform::removeFile(at("free")));
  auto again = platform::removeFile(at("free"));
  ASSERT_FALSE(again);
  EXPECT_TRUE(platform::isNotExist(again.error()));
}

TEST(DeviceFileErrors, ClassifiesBothKindsOfCodes) {
  struct Case {
    base::Error e;
    bool notExist, exist;
  };
  auto w = [](int c) { return base::Error::withCode("w", c, base::kWin32Error); };
  auto x = [](int c) { return base::Error::withCode("x", c, platform::kErrno); };
  const Case cases[] = {
      {w(2), true, false},     {w(3), true, false},     {w(53), true, false},   {w(80), false, true},
      {w(183), false, true},   {w(145), false, true},   {w(5), false, false},   {w(32), false, false},
      {x(ENOENT), true, false}, {x(EEXIST), false, true}, {x(ENOTEMPTY), false, true}, {x(EACCES), false, false},
      // A code means what its kind says: an exit status of 2 is no missing file.
      {base::Error::withCode("exit", 2, base::kExitStatus), false, false},
      {base::Error::withCause("无法读取 x：系统找不到指定的文件", w(2)), true, false},
      {base::Error::make("系统找不到指定的文件"), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::isNotExist(c.e), c.notExist) << c.e.text() << " " << c.e.codeOf(base::kWin32Error).value_or(-1);
    EXPECT_EQ(platform::isExist(c.e), c.exist) << c.e.text();
  }
}

}  // namespace
