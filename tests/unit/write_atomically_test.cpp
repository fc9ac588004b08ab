// Writing a whole file through a temporary one and waiting out a busy file, on
// whichever system the tests run (natively and under Wine).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/file.h"

namespace {

namespace fs = std::filesystem;

// Gives every test a new directory with a random name, so that names() shows exactly what a write
// left behind: the target alone, or the target and a temporary file.
class WriteAtomically : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kcs-atomic-" + std::to_string(std::random_device()()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The error_code overload does not throw when the directory cannot be removed, so cleaning up
    // cannot turn a passed test into a failed one.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string at(const char* name) const {
    // u8string() gives UTF-8 on every system, while string() would use the system's narrow
    // encoding on Windows. Its char8_t characters have to be copied one by one into a std::string.
    std::u8string s = (dir_ / name).u8string();
    return std::string(s.begin(), s.end());
  }
  std::string content(const char* name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    // A directory iterator promises no order, and the tests compare whole lists and pick entries
    // by index.
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path dir_;
};

TEST_F(WriteAtomically, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  std::ofstream(dir_ / "t") << "old";
  std::vector<std::string> steps;
  platform::WriteOptions options;
  // The hook is told of each step by name; returning an empty Status lets the write go on, so this
  // one only records the order.
  options.hook = [&](std::string_view step) {
    steps.emplace_back(step);
    return base::Status{};
  };
  ASSERT_TRUE(platform::writeAtomically(at("t"), "new", options));
  EXPECT_EQ(content("t"), "new");
  EXPECT_EQ(names(), std::vector<std::string>{"t"});
  EXPECT_EQ(steps, (std::vector<std::string>{"create", "protect", "write", "flush", "close", "replace", "replaced"}));
}

TEST_F(WriteAtomically, AFailureOnTheWayLeavesTheTargetAndNoTemporaryFile) {
  for (const char* failing : {"protect", "write", "flush", "close", "replace"}) {
    std::ofstream(dir_ / "t") << "old";
    platform::WriteOptions options;
    // The error returned for the chosen step must end the write and come back with its own text.
    // The old content and the single name show that the temporary file was removed and the move
    // never happened.
    options.hook = [&](std::string_view step) -> base::Status {
      if (step == failing) return base::fail("stopped");
      return {};
    };
    base::Status got = platform::writeAtomically(at("t"), "new", options);
    ASSERT_FALSE(got) << failing;
    EXPECT_EQ(got.error().text(), "stopped");
    EXPECT_EQ(content("t"), "old") << failing;
    EXPECT_EQ(names(), std::vector<std::string>{"t"}) << failing;
  }
}

TEST_F(WriteAtomically, AWriterReadsBackAndStartsOverAndItsErrorsCount) {
  auto writer = [](platform::File& f) -> base::Status {
    TRY(f.write("wrong"));
    TRY(f.truncate(0));
    // Emptying the file and going back to position 0 lets "right" take the place of "wrong". The
    // second seek is needed because reading starts at the current position, which is the end after
    // a write.
    TRY(f.seek(0));
    TRY(f.write("right"));
    TRY(f.seek(0));
    char buf[8] = {};
    size_t n = TRY(f.read(buf, sizeof buf));
    // The string is built from the n bytes read, so it does not depend on a terminating zero in
    // the buffer.
    if (std::string(buf, n) != "right") return base::fail("read back " + std::string(buf, n));
    return {};
  };
  ASSERT_TRUE(platform::writeAtomically(at("t"), writer));
  EXPECT_EQ(content("t"), "right");
  // The target already holds "right" from the first write, so a writer that fails without writing
  // must not leave it empty.
  base::Status failed = platform::writeAtomically(at("t"), [](platform::File&) { return base::fail("no data"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(content("t"), "right");
  EXPECT_EQ(names(), std::vector<std::string>{"t"});
}

TEST_F(WriteAtomically, WithoutReplaceATakenNameIsReportedAndKept) {
  std::ofstream(dir_ / "t") << "old";
  platform::WriteOptions options;
  options.replace = false;
  base::Status got = platform::writeAtomically(at("t"), "new", options);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(base::kNameTaken)) << got.error().text();
  EXPECT_EQ(content("t"), "old");
  EXPECT_EQ(names(), std::vector<std::string>{"t"});
}

TEST_F(WriteAtomically, ContentWorthKeepingStaysWhenTheMoveFails) {
  std::ofstream(dir_ / "t") << "old";
  platform::WriteOptions options;
  options.replace = false;
  options.tempPrefix = "verified-";
  options.keepFailedMove = true;
  ASSERT_FALSE(platform::writeAtomically(at("t"), "verified data", options));
  std::vector<std::string> left = names();
  ASSERT_EQ(left.size(), 2u);
  // The list is sorted and "t" comes before "verified-", so index 1 is the kept temporary file.
  EXPECT_TRUE(left[1].starts_with("verified-")) << left[1];
  EXPECT_EQ(content(left[1].c_str()), "verified data");
}

base::Error sharingViolation() { return base::Error::fromSystem("busy", 32, base::kWin32Error); }

TEST(RetryWhileBusy, RetriesOnlyABusyFileAndOnlyWithinTheLimit) {
  struct Case {
    const char* name;
    base::Error error;
    std::chrono::milliseconds limit;
    int failures;  // before the operation succeeds
    bool ok;
    int calls;
  };
  const Case cases[] = {
      {"busy twice", sharingViolation(), std::chrono::milliseconds(10000), 2, true, 3},
      {"scanned (access denied)", base::Error::fromSystem("denied", 5, base::kWin32Error),
       std::chrono::milliseconds(10000), 1, true, 2},
      {"no time to wait", sharingViolation(), std::chrono::milliseconds(0), 2, false, 1},
      {"a name taken is final", base::Error::fromSystem("taken", 183, base::kWin32Error),
       std::chrono::milliseconds(10000), 2, false, 1},
      {"a missing file is final", base::Error::fromSystem("missing", 2, base::kWin32Error),
       std::chrono::milliseconds(10000), 2, false, 1},
  };
  for (const Case& c : cases) {
    int calls = 0;
    base::Status got = platform::retryWhileBusy({.limit = c.limit}, [&]() -> base::Status {
      // The counter rises on every call, also on the failing ones. With two failures, calls 1 and
      // 2 fail and call 3 succeeds, hence three calls. With a limit of zero the operation still
      // runs once, and its error is returned without a second try.
      if (calls++ < c.failures) return base::fail(c.error);
      return {};
    });
    EXPECT_EQ(static_cast<bool>(got), c.ok) << c.name;
    EXPECT_EQ(calls, c.calls) << c.name;
    if (!got) {
      EXPECT_TRUE(got.error().is(c.error)) << c.name << ": the system's error comes back";
    }
  }
}

TEST(RetryWhileBusy, AnEndedContextStopsTheWaiting) {
  base::Context ctx = base::Context::background().withCancel();
  int calls = 0;
  base::Status got = platform::retryWhileBusy({.ctx = ctx}, [&]() -> base::Status {
    // The first failure is retried because the context is still live. The second call cancels it
    // before failing, so a third call would mean that the context was not looked at between tries.
    // The returned error must not be the busy one, although that is what the operation last
    // reported.
    if (++calls == 2) ctx.cancel();
    return base::fail(sharingViolation());
  });
  ASSERT_FALSE(got);
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(got.error().is(base::kBusy)) << got.error().text();
}

}  // namespace
