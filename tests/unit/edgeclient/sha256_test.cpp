// SHA-256 by Nettle and the read-write file the download code keeps its data in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "edgeclient/sha256.h"
#include "platform/file.h"

namespace {

namespace fs = std::filesystem;

TEST(Sha256, KnownDigests) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    edgeclient::Sha256 h;
    // In uneven pieces: the digest must not depend on how the data arrives.
    size_t at = 0, step = 1;
    while (at < c.input.size()) {
      size_t n = std::min(step, c.input.size() - at);
      h.update(c.input.data() + at, n);
      at += n;
      step = step * 3 + 1;
    }
    EXPECT_EQ(h.hexDigest(), c.digest) << c.input.substr(0, 10);
  }
}

class RWFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("kcs-rwfile-" + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(RWFile, WritesCutsReadsBackAndHashes) {
  auto f = platform::File::open(path("data"), platform::kCreateReadWrite);
  ASSERT_TRUE(f) << f.error().text();
  ASSERT_TRUE(f->write("hello, world", 12));
  ASSERT_TRUE(f->truncate(5));  // the position stays where it was
  ASSERT_TRUE(f->seek(5));
  ASSERT_TRUE(f->write("!", 1));
  ASSERT_TRUE(f->seek(0));
  auto d = edgeclient::hashStream([&](char* b, size_t n) { return f->read(b, n); }, 4);
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(d->bytes, 6);
  edgeclient::Sha256 want;
  want.update("hello!", 6);
  EXPECT_EQ(d->hex, want.hexDigest());
  ASSERT_TRUE(f->sync());
  ASSERT_TRUE(f->close());
  EXPECT_TRUE(f->close());  // closing again does nothing
  EXPECT_EQ(fs::file_size(path("data")), 6u);
}

TEST_F(RWFile, NeverOpensAnExistingName) {
  { std::ofstream(path("taken")) << "keep me"; }
  auto f = platform::File::open(path("taken"), platform::kCreateReadWrite);
  ASSERT_FALSE(f);
  EXPECT_TRUE(f.error().is(base::kNameTaken)) << f.error().text();
  std::ifstream in(path("taken"));
  std::string s;
  std::getline(in, s);
  EXPECT_EQ(s, "keep me");
  auto missingDir = platform::File::open((dir_ / "no" / "such").string(), platform::kCreateReadWrite);
  ASSERT_FALSE(missingDir);
  EXPECT_FALSE(missingDir.error().is(base::kNameTaken));
}

}  // namespace
