// What this program creates on the Windows file system it can remove again: names that
// plain Win32 paths read as devices or trim (NUL, aux, CON.txt, "x.", "x "), and paths
// longer than MAX_PATH, made through each creating service and removed as a tree.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "platform/file.h"
#include "platform/handles_win32.h"
#include "platform/wide.h"
#include "support/scratch.h"
#include "support/build_paths.h"


namespace {

// Whether anything has the name, asked in the literal form so nothing is translated.
bool present(const std::string& path) {
  return ::GetFileAttributesW(platform::widen("\\\\?\\" + path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string deepName() {
  std::string deep;
  for (int i = 0; i < 8; ++i) deep += (i ? "\\" : "") + std::string("a-folder-with-a-rather-long-name-") + std::to_string(i);
  return deep;
}

TEST(RemoveTree, RemovesWhateverWasCreatedWhateverItIsNamed) {
  const std::string names[] = {"NUL", "aux", "CON.txt", "x.", "x ", deepName()};
  for (const std::string& name : names) {
    testing_support::Scratch scratch;
    const std::string root = scratch.path({"tree"});
    const std::string top = root + "\\" + name;
    ASSERT_TRUE(platform::makeDirs(top, 0700)) << name;
    // One file through each service that creates files, a folder through each that
    // makes folders, all under the awkward name (the deep path is awkward at the top).
    const std::string leaf = name.find('\\') == std::string::npos ? name : "leaf";
    const std::string inner = top + "\\" + leaf + "\\" + leaf;
    ASSERT_TRUE(platform::createDirectory(top + "\\" + leaf, 0700)) << name;
    ASSERT_TRUE(platform::ensureDirectory(inner, 0700)) << name;
    auto plain = platform::File::open(inner + "\\" + leaf, platform::newFile(0600));
    ASSERT_TRUE(plain) << name << ": " << plain.error().text();
    ASSERT_TRUE(plain->close());
    auto rw = platform::File::open(top + "\\rw-" + leaf, platform::kCreateReadWrite);
    ASSERT_TRUE(rw) << name << ": " << rw.error().text();
    ASSERT_TRUE(rw->close());
    auto priv = platform::File::open(top + "\\private-" + leaf,
                                     {.write = true, .createNew = true, .ownerOnly = true, .shareRead = false});
    ASSERT_TRUE(priv) << name << ": " << priv.error().text();
    ASSERT_TRUE(priv->close());
    auto unique = platform::createUnique(top, leaf, platform::newFile(0600));
    ASSERT_TRUE(unique) << name << ": " << unique.error().text();
    ASSERT_TRUE(unique->close());
    ASSERT_TRUE(platform::writeAtomically(top + "\\atomic-" + leaf, "x"));
    ASSERT_TRUE(present(inner + "\\" + leaf)) << name;
    ASSERT_TRUE(present(top + "\\rw-" + leaf)) << name;

    base::Status removed = platform::removeTree(root);
    EXPECT_TRUE(removed) << name << ": " << removed.error().text();
    EXPECT_FALSE(present(root)) << name << " left something behind";
  }
}

TEST(RemoveTree, RemovesAnAwkwardNameGivenDirectly) {
  for (const std::string& name : {std::string("NUL"), std::string("x."), std::string("x ")}) {
    testing_support::Scratch scratch;
    const std::string path = scratch.path({name});
    auto f = platform::File::open(path, platform::newFile(0600));
    ASSERT_TRUE(f) << name;
    ASSERT_TRUE(f->close());
    EXPECT_TRUE(platform::pathExists(path)) << name;
    base::Status removed = platform::removeTree(path);
    EXPECT_TRUE(removed) << name << ": " << removed.error().text();
    EXPECT_FALSE(present(path)) << name;
    EXPECT_TRUE(present(scratch.dir())) << "the folder around " << name << " went too";
  }
}

// Another process holding a file open with no sharing, the way scanners do, for ms
// milliseconds. The constructor returns once the file is held.
class Holder {
 public:
  Holder(const std::string& path, int ms) {
    const std::wstring event = L"kcs-hold-" + std::to_wstring(std::random_device()());
    ready_.reset(::CreateEventW(nullptr, TRUE, FALSE, event.c_str()));
    std::wstring cmd = L"\"" + platform::widen(testing_support::hostToWindows(std::string(KCS_TOOLS_DIR) + "/hold_file.exe")) +
                       L"\" \"" + platform::widen(path) + L"\" " + std::to_wstring(ms) + L" " + event;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    EXPECT_TRUE(::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    process_.reset(pi.hProcess);
    platform::UniqueKernel thread(pi.hThread);
    // Either the file is held, or the holder gave up (its exit status says why).
    HANDLE either[] = {ready_.get(), process_.get()};
    EXPECT_EQ(::WaitForMultipleObjects(2, either, FALSE, INFINITE), WAIT_OBJECT_0) << "the holder could not hold";
  }
  ~Holder() { ::WaitForSingleObject(process_.get(), INFINITE); }

 private:
  platform::UniqueKernel ready_, process_;
};

class BusyTarget : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::writeText(source_, "verified");
    testing_support::writeText(target_, "old");
  }
  testing_support::Scratch scratch_;
  const std::string source_ = scratch_.path({"codex.tar.gz.partial"});
  const std::string target_ = scratch_.path({"codex.tar.gz"});
};

TEST_F(BusyTarget, AReplaceWaitsForTheHolderToLetGo) {
  // The real limit: the holder lets go after about a second, well within it.
  Holder holder(target_, 1000);
  base::Status replaced = platform::replaceFile(source_, target_);
  ASSERT_TRUE(replaced) << replaced.error().text();
  EXPECT_EQ(testing_support::readText(target_), "verified");
  EXPECT_FALSE(present(source_));
}

TEST_F(BusyTarget, HeldPastTheLimitTheReplaceFailsAndKeepsTheSource) {
  Holder holder(target_, 3000);
  base::Status replaced =
      platform::replaceFile(source_, target_, {.limit = std::chrono::milliseconds(200)});
  ASSERT_FALSE(replaced);
  // The system's own error, with its code.
  EXPECT_TRUE(replaced.error().codeOf(base::kWin32Error)) << replaced.error().text();
  EXPECT_NE(replaced.error().text().find(target_), std::string::npos) << replaced.error().text();
  EXPECT_EQ(testing_support::readText(source_), "verified");
}

TEST_F(BusyTarget, AnEndedContextStopsTheWaiting) {
  Holder holder(target_, 3000);
  base::Context ctx = base::Context::background().withCancel();
  ctx.cancel();
  base::Status replaced = platform::replaceFile(source_, target_, {.ctx = ctx});
  ASSERT_FALSE(replaced);
  EXPECT_FALSE(replaced.error().codeOf(base::kWin32Error)) << replaced.error().text();
  EXPECT_EQ(testing_support::readText(source_), "verified");
}

}  // namespace
