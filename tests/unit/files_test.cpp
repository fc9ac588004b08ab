// Reading files and naming them, on whichever system the tests run (natively and under
// Wine): whole and bounded reads, kinds after links, listings, real and absolute paths,
// the current directory.
#include "platform/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "support/packages.h"

namespace {

namespace fs = std::filesystem;

using testpkg::utf8;

// Sets up one ten-byte file and one subdirectory; the limits and the listing expected below depend
// on exactly these.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kcs-files-" + std::to_string(std::random_device()()));
    fs::create_directories(dir_ / "sub");
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before a test reads it.
    std::ofstream(dir_ / "data.bin", std::ios::binary) << "0123456789";
  }
  void TearDown() override {
    std::error_code ec;
    // The working directory goes back first, because Windows won't remove a directory that is in
    // use as the current one. The error_code forms keep clean-up from throwing.
    fs::current_path(saved_cwd_, ec);
    fs::remove_all(dir_, ec);
  }
  std::string at(const char* name) const { return utf8(dir_ / name); }

  fs::path dir_;
  // Taken when the fixture is constructed, before a test can change the directory.
  fs::path saved_cwd_ = fs::current_path();
};

TEST_F(Files, WholeAndBoundedReads) {
  auto all = platform::readFile(at("data.bin"), 10);
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_EQ(*all, "0123456789");
  // A file one byte over the limit is refused, not shortened as readFileHead does.
  EXPECT_FALSE(platform::readFile(at("data.bin"), 9));
  EXPECT_FALSE(platform::readFile(at("missing"), 100));
  EXPECT_FALSE(platform::readFile(at("sub"), 100));
}

TEST_F(Files, TheRestOfAFileWithinALimit) {
  auto f = platform::File::open(at("data.bin"));
  ASSERT_TRUE(f) << f.error().text();
  char buf[3];
  ASSERT_EQ(f->read(buf, 3).value_or(0), 3u);
  // Three of ten bytes are read, so seven remain, exactly the limit. After the seek to offset 2
  // eight remain, and the same limit refuses them.
  auto rest = platform::readRest(*f, 7);
  ASSERT_TRUE(rest) << rest.error().text();
  EXPECT_EQ(*rest, "3456789");
  ASSERT_TRUE(f->seek(2, platform::File::From::start));
  EXPECT_FALSE(platform::readRest(*f, 7));
}

TEST_F(Files, KindsListingsAndNames) {
  EXPECT_EQ(platform::kindOf(at("data.bin"), platform::Follow::yes).value_or(platform::Kind::other), platform::Kind::regular);
  EXPECT_EQ(platform::kindOf(at("sub"), platform::Follow::yes).value_or(platform::Kind::other), platform::Kind::directory);
  // A missing path is a successful answer here, not an error.
  EXPECT_EQ(platform::kindOf(at("missing"), platform::Follow::yes).value_or(platform::Kind::other), platform::Kind::missing);

  auto names = platform::listDirectory(utf8(dir_));
  ASSERT_TRUE(names);
  // The order of a listing is not fixed, so it is sorted before the exact comparison.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"data.bin", "sub"}));
  EXPECT_FALSE(platform::listDirectory(at("missing")));

  auto real = platform::realPath(at("data.bin"));
  ASSERT_TRUE(real) << real.error().text();
  EXPECT_TRUE(real->ends_with("data.bin")) << *real;
  EXPECT_EQ(platform::realPath(*real).value_or(""), *real);
  EXPECT_FALSE(platform::realPath(at("missing")));

  ASSERT_TRUE(platform::changeDirectory(utf8(dir_)));
  auto abs = platform::absolutePath("data.bin");
  ASSERT_TRUE(abs);
  // Compared through realPath because the temporary directory may itself be reached through a
  // link.
  EXPECT_EQ(platform::realPath(*abs).value_or(""), *real);
  EXPECT_FALSE(platform::changeDirectory(at("missing")));

  auto self = platform::executablePath();
  ASSERT_TRUE(self);
  EXPECT_EQ(platform::kindOf(*self, platform::Follow::yes).value_or(platform::Kind::other), platform::Kind::regular);
}

}  // namespace
