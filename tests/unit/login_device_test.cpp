// The login device identity over a scripted file system: creation, validation, the
// waits for a busy or not yet visible file, and every way a creation can fail.
#include "setup/login_device.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>

#include "base/json.h"

namespace {

// id with its first character replaced.
std::string withFirst(std::string id, char c) {
  id[0] = c;
  return id;
}

using platform::Kind;
using setup::LoginDeviceSystem;
using namespace std::chrono_literals;

constexpr const char* kRoot = "C:\\Users\\张三\\AppData\\Roaming\\KestruneCodexOrvik";
constexpr const char* kDevicePath = "C:\\Users\\张三\\AppData\\Roaming\\KestruneCodexOrvik\\login-device";
// 32 bytes 0x00..0x1f, as the file stores them.
constexpr const char* kIdentity = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
// Differs from what the fake random source yields, so a test can tell another copy's identity from
// one made here.
constexpr const char* kOtherIdentity = "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8";

// The kWin32Error group matters as much as the number: 32 in the kErrno group is not a busy file,
// as the last test shows.
base::Error win32(int code) { return base::Error::fromSystem("Windows 错误 " + std::to_string(code), code, base::kWin32Error); }
base::Error notFound() { return win32(2); }
base::Error inUse() { return win32(32); }
base::Error exists() { return win32(183); }
base::Error denied() { return win32(5); }

// An in-memory file system with a fake clock; every wait advances the clock.
class FakeDisk {
 public:
  struct Entry {
    Kind kind = Kind::regular;
    std::string content;
  };
  std::map<std::string, Entry> files;

  // Each queued error is used up by one call, front first; once the queue is empty the call looks
  // at files again. This stands for a fault that passes.
  std::deque<base::Error> statusErrors;  // the next status queries fail with these
  std::deque<base::Error> readErrors;    // the next reads fail with these
  // Unlike the queues these stay set, so the call they belong to goes on failing until a test
  // clears them.
  std::optional<base::Error> randomError, createError, writeError, closeError, publishError;
  // Runs inside publish before publishError and the check for an existing file, so a file it puts
  // there makes that same publish lose.
  std::function<void()> beforePublish;   // another copy of the tool acting meanwhile
  // Runs after statusCalls is raised and before the lookup, so a file put on call 3 is already
  // seen by call 3.
  std::function<void()> onStatus;        // runs before each status query

  // Status, read and publish count attempts, failed ones included; creates goes up only when a
  // temporary file was really made.
  int statusCalls = 0, readCalls = 0, creates = 0, publishes = 0;
  std::vector<std::chrono::milliseconds> sleeps;
  // Moves only when the fake sleep is called, so time limits can be checked to the millisecond
  // without real waiting.
  std::chrono::steady_clock::time_point clock{};

  void put(const std::string& path, std::string content, Kind kind = Kind::regular) {
    files[path] = Entry{kind, std::move(content)};
  }
  // The final name has no dot before it, so it is not mistaken for a leftover.
  bool hasTemp() const {
    for (const auto& [path, entry] : files)
      if (path.find("\\.login-device-") != std::string::npos) return true;
    return false;
  }

  // The functions hold this disk's address, so the disk must outlive the system and stay in place.
  // Errors and hooks set after this call still take effect, because they are looked up each time a
  // function runs.
  LoginDeviceSystem system() {
    LoginDeviceSystem s;
    s.status = [this](std::string_view path) -> base::Result<platform::FileStatus> {
      ++statusCalls;
      if (onStatus) onStatus();
      if (!statusErrors.empty()) return base::fail(take(statusErrors));
      auto it = files.find(std::string(path));
      if (it == files.end()) return base::fail(notFound());
      return platform::FileStatus{it->second.kind, it->second.content.size()};
    };
    s.read = [this](std::string_view path, size_t limit) -> base::Result<std::string> {
      ++readCalls;
      if (!readErrors.empty()) return base::fail(take(readErrors));
      auto it = files.find(std::string(path));
      if (it == files.end()) return base::fail(notFound());
      // Cuts at limit without an error, so a caller that wants to notice a longer file must ask
      // for more than it expects.
      return it->second.content.substr(0, limit);
    };
    s.createTemp = [this](std::string_view dir,
                          std::string_view prefix) -> base::Result<std::unique_ptr<setup::TempFile>> {
      EXPECT_EQ(dir, kRoot);
      EXPECT_EQ(prefix, ".login-device-");
      if (createError) return base::fail(*createError);
      std::string path = std::string(dir) + "\\" + std::string(prefix) + std::to_string(++creates);
      files[path] = Entry{};
      return std::unique_ptr<setup::TempFile>(new File(*this, path));
    };
    s.publish = [this](std::string_view temp, std::string_view path) -> base::Status {
      ++publishes;
      if (beforePublish) beforePublish();
      if (publishError) return base::fail(*publishError);
      // An existing target is refused, not overwritten, which is what lets two racing copies end
      // up with one identity. The refusal comes before extract, so the temporary file is still
      // there for the caller to remove.
      if (files.contains(std::string(path))) return base::fail(exists());
      // Moving the map node renames the entry together with its content; extract gives an empty
      // node when the temporary file is gone.
      auto node = files.extract(std::string(temp));
      if (node.empty()) return base::fail(notFound());
      node.key() = std::string(path);
      files.insert(std::move(node));
      return {};
    };
    s.remove = [this](std::string_view path) { files.erase(std::string(path)); };
    s.random = [this](std::span<std::uint8_t> out) -> base::Status {
      if (randomError) return base::fail(*randomError);
      // Bytes 0, 1, 2 and so on, so the 32 bytes of a new identity encode to kIdentity each time.
      for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i);
      return {};
    };
    s.now = [this] { return clock; };
    s.sleep = [this](std::chrono::milliseconds d) {
      sleeps.push_back(d);
      clock += d;
    };
    return s;
  }

 private:
  // Writes go straight into the disk's entry for path_. Destroying the object does not delete that
  // entry, so hasTemp() stays true until the file is removed or published.
  class File final : public setup::TempFile {
   public:
    File(FakeDisk& disk, std::string path) : disk_(disk), path_(std::move(path)) {}
    const std::string& path() const override { return path_; }
    base::Status write(std::string_view data) override {
      if (disk_.writeError) return base::fail(*disk_.writeError);
      disk_.files[path_].content += data;
      return {};
    }
    base::Status close() override {
      if (disk_.closeError) return base::fail(*disk_.closeError);
      return {};
    }

   private:
    FakeDisk& disk_;
    std::string path_;
  };

  static base::Error take(std::deque<base::Error>& q) {
    base::Error e = q.front();
    q.pop_front();
    return e;
  }
};

TEST(LoginDevice, CreatesAnIdentityOnceAndReadsItBack) {
  FakeDisk disk;
  auto sys = disk.system();
  auto first = setup::loginDevice(kRoot, sys);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(*first, kIdentity);
  ASSERT_TRUE(disk.files.contains(kDevicePath));
  EXPECT_EQ(disk.files[kDevicePath].content, kIdentity);
  EXPECT_FALSE(disk.hasTemp());

  auto second = setup::loginDevice(kRoot, sys);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  // The fixed random source would give equal identities even if the second were made anew; the
  // single create is what shows it was read from the file.
  EXPECT_EQ(disk.creates, 1);
  EXPECT_TRUE(disk.sleeps.empty()) << "a missing file is not waited for before creating it";
}

TEST(LoginDevice, RealRandomIdentityHasTheStoredShape) {
  FakeDisk disk;
  auto sys = disk.system();
  sys.random = setup::systemLoginDevice().random;
  auto a = setup::loginDevice(kRoot, sys);
  ASSERT_TRUE(a);
  // 32 bytes are 256 bits, which at 6 bits a character take 43 characters without padding.
  ASSERT_EQ(a->size(), 43u);
  auto raw = base::json::decodeBase64URL(*a);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->size(), 32u);
  // With the stored file gone, the next call has to draw a new identity.
  disk.files.clear();
  auto b = setup::loginDevice(kRoot, sys);
  ASSERT_TRUE(b);
  EXPECT_NE(*a, *b) << "two data roots got the same identity";
}

// Several cases keep the length at 43 characters, such as the wrong alphabet, the space, the link
// and the device, so a check of the size alone would let them through.
TEST(ReadLoginDevice, RefusesEveryFileThatIsNotAnIdentity) {
  struct Case {
    const char* name;
    std::string content;
    Kind kind;
  };
  const std::string id = kIdentity;
  const Case cases[] = {
      {"identity and a line break (44 bytes)", id + "\n", Kind::regular},
      {"identity and CR LF", id + "\r\n", Kind::regular},
      {"one character short", id.substr(0, 42), Kind::regular},
      {"empty", "", Kind::regular},
      // 'g' = 32: the two unused low bits of the last character are 0, 'h' sets them.
      {"non-zero unused bits in the last character", id.substr(0, 42) + "h", Kind::regular},
      {"padding in place of the last character", id.substr(0, 42) + "=", Kind::regular},
      {"standard alphabet '+'", withFirst(id, '+'), Kind::regular},
      {"standard alphabet '/'", withFirst(id, '/'), Kind::regular},
      {"a space inside", id.substr(0, 20) + " " + id.substr(21), Kind::regular},
      {"a directory", "", Kind::directory},
      {"a link to a valid file", id, Kind::link},
      {"a device", id, Kind::other},
  };
  for (const auto& c : cases) {
    FakeDisk disk;
    disk.put(kDevicePath, c.content, c.kind);
    auto sys = disk.system();
    auto got = setup::readLoginDevice(kDevicePath, sys);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().text(), "本机登录设备标识无效") << c.name;

    // loginDevice reports the same and never replaces the file.
    auto made = setup::loginDevice(kRoot, sys);
    ASSERT_FALSE(made) << c.name;
    EXPECT_EQ(made.error().text(), "本机登录设备标识无效") << c.name;
    EXPECT_EQ(disk.files[kDevicePath].content, c.content) << c.name;
    EXPECT_EQ(disk.creates, 0) << c.name;
    EXPECT_TRUE(disk.sleeps.empty()) << c.name;
  }

  FakeDisk good;
  // Another last character whose unused bits are 0 is accepted, so the "h" case above is refused
  // for its bits and not for being changed.
  good.put(kDevicePath, id.substr(0, 42) + "g");
  auto sys = good.system();
  EXPECT_EQ(setup::readLoginDevice(kDevicePath, sys).value_or(""), id.substr(0, 42) + "g");
}

TEST(ReadLoginDevice, AFileThatGrowsAfterItsStatusIsInvalid) {
  FakeDisk disk;
  disk.put(kDevicePath, kIdentity);
  auto sys = disk.system();
  // The status still reports 43 bytes while the read has 44 to give. If only 43 were asked for,
  // the line break would be cut off and the file would pass.
  sys.read = [](std::string_view, size_t limit) -> base::Result<std::string> {
    return (std::string(kIdentity) + "\n").substr(0, limit);
  };
  auto got = setup::readLoginDevice(kDevicePath, sys);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "本机登录设备标识无效");
}

TEST(ReadLoginDevice, StatusAndReadErrorsComeBackUnchanged) {
  for (bool inStatus : {true, false}) {
    FakeDisk disk;
    disk.put(kDevicePath, kIdentity);
    base::Error e = denied();
    (inStatus ? disk.statusErrors : disk.readErrors).push_back(e);
    auto sys = disk.system();
    auto got = setup::loginDevice(kRoot, sys);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is(e)) << got.error().text();
    EXPECT_EQ(disk.creates, 0);
  }
}

TEST(AwaitLoginDevice, RetriesABusyFileEvery15Milliseconds) {
  FakeDisk disk;
  disk.put(kDevicePath, kIdentity);
  // Three errors, using both codes that count as busy, so the fourth read succeeds after three
  // waits.
  disk.readErrors = {inUse(), win32(33), inUse()};
  auto sys = disk.system();
  auto got = setup::awaitLoginDevice(kDevicePath, false, sys);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, kIdentity);
  EXPECT_EQ(disk.sleeps, (std::vector<std::chrono::milliseconds>{15ms, 15ms, 15ms}));
}

TEST(AwaitLoginDevice, GivesUpAfter350Milliseconds) {
  FakeDisk disk;
  disk.put(kDevicePath, kIdentity);
  // More errors than the 25 reads use up, so the clock ends the wait and not an empty queue.
  for (int i = 0; i < 100; ++i) disk.readErrors.push_back(inUse());
  auto sys = disk.system();
  auto got = setup::awaitLoginDevice(kDevicePath, false, sys);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(base::kBusy));
  // Reads at 0, 15, ..., 345 ms are inside the time; the one at 360 ms is the last.
  EXPECT_EQ(disk.readCalls, 25);
  EXPECT_EQ(disk.sleeps.size(), 24u);
  for (auto d : disk.sleeps) EXPECT_EQ(d, 15ms);
}

TEST(AwaitLoginDevice, WaitsForAMissingFileOnlyWhenAsked) {
  {
    FakeDisk disk;
    auto sys = disk.system();
    auto got = setup::awaitLoginDevice(kDevicePath, false, sys);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is(base::kNotFound));
    EXPECT_EQ(disk.statusCalls, 1);
  }
  {
    FakeDisk disk;
    disk.onStatus = [&] {
      if (disk.statusCalls == 3) disk.put(kDevicePath, kOtherIdentity);
    };
    auto sys = disk.system();
    auto got = setup::awaitLoginDevice(kDevicePath, true, sys);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, kOtherIdentity);
    EXPECT_EQ(disk.sleeps.size(), 2u);
  }
  {
    FakeDisk disk;
    auto sys = disk.system();
    auto got = setup::awaitLoginDevice(kDevicePath, true, sys);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is(base::kNotFound));
    // A missing file gets the same time as a busy one: queries at 0, 15, ..., 360 ms.
    EXPECT_EQ(disk.statusCalls, 25);
  }
  {
    // Other errors end the wait at once, whatever the flag says.
    FakeDisk disk;
    disk.put(kDevicePath, kIdentity);
    disk.readErrors = {denied()};
    auto sys = disk.system();
    EXPECT_FALSE(setup::awaitLoginDevice(kDevicePath, true, sys));
    EXPECT_TRUE(disk.sleeps.empty());
  }
}

TEST(LoginDevice, ALoserOfTheRaceTakesTheWinnersIdentity) {
  FakeDisk disk;
  // The name is taken by the time publish checks it. loginDevice must then drop its own identity
  // and return the stored one, or two copies would go on with different identities.
  disk.beforePublish = [&] { disk.put(kDevicePath, kOtherIdentity); };
  auto sys = disk.system();
  auto got = setup::loginDevice(kRoot, sys);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, kOtherIdentity);
  EXPECT_EQ(disk.files[kDevicePath].content, kOtherIdentity);
  EXPECT_FALSE(disk.hasTemp());
}

TEST(LoginDevice, WaitsForAWinnerWhoseFileIsNotVisibleYet) {
  for (const base::Error& refusal : {exists(), win32(80), inUse()}) {
    FakeDisk disk;
    // Publishing is refused although no file can be seen yet, so loginDevice has to wait for one
    // to appear.
    disk.publishError = refusal;
    int queriesAfterPublish = 0;
    disk.onStatus = [&] {
      // The counter moves only once a publish was tried, which leaves out the query made before
      // creating; the file shows up on the fourth query after it.
      if (disk.publishes > 0 && ++queriesAfterPublish == 4) disk.put(kDevicePath, kOtherIdentity);
    };
    auto sys = disk.system();
    auto got = setup::loginDevice(kRoot, sys);
    ASSERT_TRUE(got) << refusal.text() << ": " << got.error().text();
    EXPECT_EQ(*got, kOtherIdentity);
    EXPECT_FALSE(disk.hasTemp());
  }
}

TEST(LoginDevice, AFailedRenameWithNoWinnerIsReported) {
  struct Case {
    base::Error refusal;
    size_t sleeps;  // a name taken or busy is waited for; anything else is not
  };
  // 24 waits of 15 ms make 360 ms, the first step past the limit of 350, so those two cases use up
  // the whole wait.
  const Case cases[] = {{denied(), 0}, {exists(), 24}, {inUse(), 24}};
  for (const auto& c : cases) {
    FakeDisk disk;
    disk.publishError = c.refusal;
    auto sys = disk.system();
    auto got = setup::loginDevice(kRoot, sys);
    ASSERT_FALSE(got);
    // After a wait the last thing seen is a missing file, yet the caller gets the rename's own
    // error, which tells why no identity was stored.
    EXPECT_TRUE(got.error().is(c.refusal)) << got.error().text();
    EXPECT_EQ(disk.sleeps.size(), c.sleeps) << c.refusal.text();
    EXPECT_FALSE(disk.hasTemp()) << c.refusal.text();
    EXPECT_FALSE(disk.files.contains(kDevicePath));
  }
}

TEST(LoginDevice, FailuresBeforePublishingLeaveNothingBehind) {
  const base::Error writeErr = win32(112), closeErr = win32(1117), randomErr = base::Error::make("no entropy"),
                    createErr = denied();
  struct Case {
    const char* name;
    std::function<void(FakeDisk&)> arrange;
    std::function<void(const base::Error&)> check;
    int creates;
  };
  const Case cases[] = {
      {"random source", [&](FakeDisk& d) { d.randomError = randomErr; },
       [&](const base::Error& e) { EXPECT_TRUE(e.is(randomErr)); }, 0},
      {"temporary file", [&](FakeDisk& d) { d.createError = createErr; },
       [&](const base::Error& e) { EXPECT_TRUE(e.is(createErr)); }, 0},
      {"write", [&](FakeDisk& d) { d.writeError = writeErr; },
       [&](const base::Error& e) { EXPECT_TRUE(e.is(writeErr)); }, 1},
      {"close", [&](FakeDisk& d) { d.closeError = closeErr; },
       [&](const base::Error& e) { EXPECT_TRUE(e.is(closeErr)); }, 1},
      {"write and close",
       [&](FakeDisk& d) {
         d.writeError = writeErr;
         d.closeError = closeErr;
       },
       [&](const base::Error& e) {
         EXPECT_TRUE(e.is(writeErr));
         // Both failures are told, the write first, and the joined error still matches the write
         // error through is().
         EXPECT_EQ(e.text(), writeErr.text() + "\n" + closeErr.text());
       },
       1},
  };
  for (const auto& c : cases) {
    FakeDisk disk;
    c.arrange(disk);
    auto sys = disk.system();
    auto got = setup::loginDevice(kRoot, sys);
    ASSERT_FALSE(got) << c.name;
    c.check(got.error());
    EXPECT_EQ(disk.creates, c.creates) << c.name;
    // The fake counts refused attempts too, so zero means that publishing was not even tried.
    EXPECT_EQ(disk.publishes, 0) << c.name;
    // Covers both names: neither the temporary file nor a login-device file may be left.
    EXPECT_TRUE(disk.files.empty()) << c.name;
  }
}

// Busy is decided by the code together with its group, and is also found through a wrapped cause.
// The number 32 in another group does not count, nor does the same message without a code.
TEST(LoginDeviceBusy, OnlySharingAndLockViolations) {
  struct Case {
    base::Error e;
    bool busy;
  };
  const Case cases[] = {
      {win32(32), true},
      {win32(33), true},
      {base::Error::withCause("无法读取 login-device：另一个程序正在使用此文件", win32(32)), true},
      {win32(5), false},
      {win32(2), false},
      {win32(183), false},
      // EPIPE is 32 too, but it is no Windows error.
      {base::Error::withCode("Broken pipe", 32, base::kErrno), false},
      {base::Error::make("另一个程序正在使用此文件"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.is(base::kBusy), c.busy) << c.e.text();
}

}  // namespace
