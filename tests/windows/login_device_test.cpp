// The login device identity against the real file system under Wine: creation, files
// that are not identities, a file held open by someone else, and several copies of the
// tool creating it at the same moment.
#include "setup/login_device.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <thread>

#include "base/json.h"
#include "base/winpath.h"
#include "platform/file.h"
#include "platform/handles_win32.h"
#include "platform/wide.h"
#include "support/dirlink.h"
#include "support/build_paths.h"

namespace {

// id with its first character replaced.
std::string withFirst(std::string id, char c) {
  // The copy is changed, not the caller's string. The string must not be empty, since the
  // character at index 0 is overwritten without a check.
  id[0] = c;
  return id;
}

using base::winpath::join;

// Each test gets its own folder base_, with the data root root_ inside it and the identity
// expected at path_. Anything a test puts in base_ but outside root_ does not show up in
// leftovers(root_).
class LoginDeviceFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    auto temp = platform::tempDir();
    ASSERT_TRUE(temp) << temp.error().text();
    // The random number keeps runs apart, and the Chinese characters put every path of these tests
    // through the conversion to wide characters.
    base_ = join({*temp, "kcs-登录-" + std::to_string(std::random_device()())});
    root_ = join({base_, "KestruneCodexOrvik"});
    path_ = join({root_, "login-device"});
    ASSERT_TRUE(platform::makeDirs(root_, 0700));
  }
  void TearDown() override {
    // Links go before the tree, so that by the time base_ is removed the folder a link points to
    // is no longer reachable through it.
    for (const std::string& link : links_) (void)platform::removeDirectoryLink(link);
    (void)platform::removeTree(base_);
  }

  void write(const std::string& path, std::string_view content) {
    // Share mode 0 shuts out other opens only until f is closed at the end of this function, so
    // the code under test can open the file afterwards. CREATE_ALWAYS empties an existing file, so
    // a shorter content leaves no old tail.
    platform::UniqueFile f(::CreateFileW(platform::widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(f) << path;
    DWORD done = 0;
    ASSERT_TRUE(::WriteFile(f.get(), content.data(), static_cast<DWORD>(content.size()), &done, nullptr));
  }

  // A failed read gives a text that no test writes, so a comparison fails with a visible reason.
  // The limit of 1000 bytes is far above the 43 of an identity, so extra bytes in the file would
  // show too.
  std::string read(const std::string& path) { return platform::readFileHead(path, 1000).value_or("<unreadable>"); }

  // Names in the data root other than the identity: a temporary file left behind shows.
  std::vector<std::string> leftovers(const std::string& dir) {
    std::vector<std::string> names;
    // The iterator gets a wide path because a narrow one would be read in the process's code page
    // rather than as UTF-8. It throws if the folder does not exist.
    for (const auto& e : std::filesystem::directory_iterator(platform::widen(dir))) {
      std::string name = platform::narrow(e.path().filename().wstring());
      if (name != "login-device") names.push_back(name);
    }
    return names;
  }

  std::string base_, root_, path_;
  std::vector<std::string> links_;
};

TEST_F(LoginDeviceFiles, CreatesTheIdentityOnceAndLeavesNoTemporaryFile) {
  auto first = setup::loginDevice(root_);
  ASSERT_TRUE(first) << first.error().text();
  // 32 bytes make 43 characters of unpadded Base64: ten groups of 3 bytes give 40, and the last 2
  // bytes give 3 more.
  ASSERT_EQ(first->size(), 43u);
  auto raw = base::json::decodeBase64URL(*first);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->size(), 32u);
  EXPECT_EQ(read(path_), *first) << "exactly the 43 characters, no line break";
  EXPECT_TRUE(leftovers(root_).empty());

  // The second call has to return what the first one stored; a newly made identity would differ
  // from it.
  auto second = setup::loginDevice(root_);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(setup::readLoginDevice(path_).value_or(""), *first);
}

TEST_F(LoginDeviceFiles, InvalidFilesAreReportedAndKept) {
  const std::string id = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
  struct Case {
    const char* name;
    std::string content;
  };
  // Each entry breaks one rule. 43 characters carry 258 bits for 256 bits of data, so the last has
  // two spare bits, which must be zero; 'h' is 33, binary 100001, and leaves one set. '+' belongs
  // to the standard Base64 alphabet but not to the URL one.
  const Case cases[] = {
      {"identity and a line break", id + "\n"},
      {"42 bytes", id.substr(0, 42)},
      {"non-zero unused bits", id.substr(0, 42) + "h"},
      {"standard alphabet", withFirst(id, '+')},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    write(path_, c.content);
    auto got = setup::loginDevice(root_);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().text(), "本机登录设备标识无效") << c.name;
    // The bad content has to survive the call: an invalid file is neither repaired nor replaced by
    // a new identity.
    EXPECT_EQ(read(path_), c.content) << c.name;
    EXPECT_TRUE(leftovers(root_).empty()) << c.name;
  }
  // The name has to be free before a folder can be made under it.
  ASSERT_TRUE(platform::removeTree(path_));

  // A directory, and a link to a directory that holds a valid identity.
  ASSERT_TRUE(platform::makeDirs(path_, 0700));
  auto dir = setup::loginDevice(root_);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().text(), "本机登录设备标识无效");
  ASSERT_TRUE(platform::removeTree(path_));

  std::string elsewhere = join({base_, "elsewhere"});
  ASSERT_TRUE(platform::makeDirs(elsewhere, 0700));
  // The target holds a well-formed identity, so the refusal below can only come from the link and
  // not from the content behind it.
  write(join({elsewhere, "login-device"}), id);
  auto made = platform::makeDirectoryLink(path_, elsewhere);
  ASSERT_TRUE(made) << made.error().text();
  // Recorded only once the link exists, so that TearDown removes it even if a later check ends the
  // test.
  links_.push_back(path_);
  auto link = setup::loginDevice(root_);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().text(), "本机登录设备标识无效");
}

TEST_F(LoginDeviceFiles, AFileHeldOpenIsWaitedForThenReported) {
  const std::string id = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
  write(path_, id);
  // Another program writing the file: nobody else may read it meanwhile.
  platform::UniqueFile held(::CreateFileW(platform::widen(path_).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(held);
  // The handle stays open during this whole call, so the wait for the file must have an end of its
  // own.
  auto busy = setup::loginDevice(root_);
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().is(base::kBusy)) << busy.error().text();
  // 32 is ERROR_SHARING_VIOLATION, the system's code for an open that conflicts with another
  // handle's share mode.
  EXPECT_EQ(busy.error().codeOf(base::kWin32Error), 32);
  EXPECT_TRUE(leftovers(root_).empty());

  // Released while the reader is still waiting: the reader gets the identity.
  std::thread release([&] {
    // The delay must stay shorter than the time loginDevice keeps trying, or the second call would
    // fail like the first.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    held.reset();
  });
  auto got = setup::loginDevice(root_);
  // The join comes before the assertion, because a failed ASSERT returns at once and destroying a
  // thread that is still joinable ends the program. It also means held is no longer in use by the
  // other thread.
  release.join();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, id);
}

TEST_F(LoginDeviceFiles, AMissingDataRootIsAnErrorAndCreatesNothing) {
  std::string missing = join({base_, "no-such-root"});
  auto got = setup::loginDevice(missing);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(base::kNotFound)) << got.error().text();
  // The root is the caller's to create; loginDevice must not make it on the way to reporting the
  // error.
  EXPECT_FALSE(platform::pathExists(missing));
}

TEST_F(LoginDeviceFiles, PublishingNeverReplacesAnIdentity) {
  // The existing content need not be a valid identity: publishing has to refuse because the name
  // is taken, whatever the file holds.
  write(path_, "theirs");
  std::string temp = join({root_, ".login-device-test"});
  write(temp, "ours");
  auto refused = setup::publishLoginDevice(temp, path_);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(base::kNameTaken)) << refused.error().text();
  EXPECT_EQ(read(path_), "theirs");
  // A refused publish leaves the temporary file in place with its content.
  EXPECT_EQ(read(temp), "ours");
}

// Starts copies of the race tool that all wait at one gate, opens the gate, and returns
// what each printed.
std::vector<std::string> race(const std::string& root, int copies) {
  // The counter and the process id together make the names new for each call, so a gate left open
  // by an earlier round cannot let these copies through.
  static int round = 0;
  std::wstring tag = std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++round);
  std::wstring readyName = L"Local\\kcs-login-ready-" + tag, startName = L"Local\\kcs-login-start-" + tag;
  // The count starts at 0 and has room for one release by each copy, which the waits below collect
  // one at a time.
  platform::UniqueKernel ready(::CreateSemaphoreW(nullptr, 0, copies, readyName.c_str()));
  // A manual-reset event stays set, so one SetEvent lets all copies through; an auto-reset event
  // would release a single one.
  platform::UniqueKernel start(::CreateEventW(nullptr, TRUE, FALSE, startName.c_str()));
  EXPECT_TRUE(ready && start);

  std::wstring exe = platform::widen(std::string(KCS_TOOLS_DIR) + "/login_device_race.exe");
  std::vector<platform::UniqueKernel> procs;
  std::vector<std::string> outPaths;
  for (int i = 0; i < copies; ++i) {
    // The output goes into the parent of the root, where it cannot be taken for a leftover of the
    // identity's creation.
    outPaths.push_back(join({root, "..", "out-" + std::to_string(round) + "-" + std::to_string(i)}));
    // The handle must be inheritable, and CreateProcessW must be told to inherit, for the copy to
    // write to this file. This side's handle closes at the end of the pass, before the next copy
    // starts.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    platform::UniqueFile out(::CreateFileW(platform::widen(outPaths.back()).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                           &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_TRUE(out);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out.get();
    si.hStdError = out.get();
    si.hStdInput = nullptr;
    // CreateProcessW may write into the command line, so it needs a buffer of its own rather than
    // a literal. The quotes keep a path with blanks as one argument.
    std::wstring cmd = L"\"" + exe + L"\" \"" + platform::widen(root) + L"\" \"" + readyName + L"\" \"" + startName + L"\"";
    PROCESS_INFORMATION pi{};
    bool ok = ::CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    EXPECT_TRUE(ok) << "cannot start " << platform::narrow(exe) << ": " << ::GetLastError();
    if (!ok) continue;
    ::CloseHandle(pi.hThread);
    procs.emplace_back(pi.hProcess);
  }
  // Every copy is at the gate before it opens.
  for (size_t i = 0; i < procs.size(); ++i) EXPECT_EQ(::WaitForSingleObject(ready.get(), 60000), WAIT_OBJECT_0);
  ::SetEvent(start.get());

  std::vector<std::string> printed;
  for (size_t i = 0; i < procs.size(); ++i) {
    EXPECT_EQ(::WaitForSingleObject(procs[i].get(), 60000), WAIT_OBJECT_0);
    // If the exit code cannot be read, 99 remains and the check for 0 fails.
    DWORD code = 99;
    ::GetExitCodeProcess(procs[i].get(), &code);
    std::string text = platform::readFileHead(outPaths[i], 1000).value_or("");
    EXPECT_EQ(code, 0u) << text;
    printed.push_back(text);
  }
  return printed;
}

TEST_F(LoginDeviceFiles, CopiesCreatingItAtOnceEndWithOneIdentity) {
  for (int round = 0; round < 4; ++round) {
    // A new root for each round means that the identity is missing again and its creation is
    // contested again.
    std::string root = join({base_, "race-" + std::to_string(round), "KestruneCodexOrvik"});
    ASSERT_TRUE(platform::makeDirs(root, 0700));
    auto printed = race(root, 3);
    ASSERT_EQ(printed.size(), 3u);
    std::string stored = read(join({root, "login-device"}));
    ASSERT_EQ(stored.size(), 43u) << stored;
    // The tool ends its output with a line break that the stored file does not have. Comparing
    // each copy with the file also proves that the copies agree with one another.
    for (const auto& p : printed) EXPECT_EQ(p, stored + "\n") << "round " << round;
    // The text after << is evaluated only when the check fails, so front() is not called for an
    // empty list.
    EXPECT_TRUE(leftovers(root).empty()) << "round " << round << ": " << leftovers(root).front();
  }
}

}  // namespace
