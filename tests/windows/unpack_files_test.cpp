// Unpacking on the Windows file system: names that mean something else to Win32 paths,
// links already in the destination, long paths, and the new-file services under it.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>

#include "platform/file.h"
#include "platform/handles_win32.h"
#include "platform/wide.h"
#include "runtime/unpack.h"
#include "support/dirlink.h"
#include "support/packages.h"
#include "support/scratch.h"
#include "support/build_paths.h"

namespace {

namespace fs = std::filesystem;
using testpkg::file;
using testing_support::native;
using testpkg::utf8;

// The names in dir as the system lists them, read through the literal "\\?\" form so
// that nothing is translated on the way.
std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> out;
  WIN32_FIND_DATAW fd;
  platform::UniqueFind h(::FindFirstFileW(platform::widen("\\\\?\\" + dir + "\\*").c_str(), &fd));
  // A folder that cannot be listed gives an empty set, the same as an empty one.
  if (!h) return out;
  // FindFirstFileW has already delivered the first entry, so it is handled before the next is
  // asked for.
  do {
    std::string name = platform::narrow(fd.cFileName);
    if (name == "." || name == "..") continue;
    // Folders are marked with a trailing backslash, so a file "bin" and a folder "bin" compare as
    // different.
    out.insert((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? name + "\\" : name);
  } while (::FindNextFileW(h.get(), &fd));
  return out;
}

// Gives each test a new folder with an empty destination, stage_, and a separate pkg folder for
// the archives, so that a listing of stage_ shows only what unpacking put there.
class UnpackOnWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    auto temp = platform::tempDir();
    ASSERT_TRUE(temp) << temp.error().text();
    // The Chinese part sends every test through a path that is not ASCII; the random number keeps
    // runs apart.
    root_ = *temp + "\\kcs-unpack-测试-" + std::to_string(std::random_device()());
    stage_ = root_ + "\\runtimes\\.install-1";
    ASSERT_TRUE(platform::makeDirs(stage_, 0700));
    ASSERT_TRUE(platform::makeDirs(root_ + "\\pkg", 0700));
  }
  void TearDown() override {
    base::Status removed = platform::removeTree(root_);
    EXPECT_TRUE(removed) << removed.error().text();
    // Asked through the literal form, so the answer concerns exactly this name and not a
    // translated one.
    EXPECT_EQ(::GetFileAttributesW(platform::widen("\\\\?\\" + root_).c_str()), INVALID_FILE_ATTRIBUTES)
        << "the test's folder was left behind";
  }
  std::string pkg(const std::string& name) const { return root_ + "\\pkg\\" + name; }

  std::string root_, stage_;
};

TEST_F(UnpackOnWindows, DeviceNamesAndTrailingDotsAreJustNames) {
  testpkg::writeTarGz(native(pkg("p.tar.gz")), {
                                                   file("CON", "not the console"),
                                                   file("NUL", "not the null device"),
                                                   file("aux.txt", "not a device either"),
                                                   file("bin./codex.exe", "in a folder whose name ends in a dot"),
                                                   file("bin/codex.exe", "the real one"),
                                                   file("space ", "trailing space"),
                                               });
  base::Status got = setup::unpack(pkg("p.tar.gz"), stage_);
  ASSERT_TRUE(got) << got.error().text();
  // In ordinary Win32 paths CON and NUL lead to devices, and a dot or blank at the end is dropped,
  // which would make "bin." and "bin" one folder. Here each must exist under its full name.
  EXPECT_EQ(namesIn(stage_), (std::set<std::string>{"CON", "NUL", "aux.txt", "bin.\\", "bin\\", "space "}));
  EXPECT_EQ(namesIn(stage_ + "\\bin."), std::set<std::string>{"codex.exe"});
  // Had the two folders fallen together, both codex.exe entries would have had the same path, so
  // the content is checked as well as the name.
  EXPECT_EQ(testpkg::readFile(native(stage_ + "\\bin\\codex.exe")), "the real one");
}

// The link stands where the package expects its own bin folder. Both a file and a folder below it
// are tried, and each must be refused with nothing created in the link's target.
TEST_F(UnpackOnWindows, AJunctionInTheDestinationIsNotFollowed) {
  std::string elsewhere = root_ + "\\elsewhere";
  ASSERT_TRUE(platform::makeDirs(elsewhere, 0700));
  auto linked = platform::makeDirectoryLink(stage_ + "\\bin", elsewhere);
  ASSERT_TRUE(linked) << linked.error().text();
  testpkg::writeTarGz(native(pkg("p.tar.gz")), {file("bin/codex.exe", "MZ", 0755)});
  EXPECT_FALSE(setup::unpack(pkg("p.tar.gz"), stage_));
  testpkg::writeTarGz(native(pkg("d.tar.gz")), {testpkg::dir("bin/sub/")});
  EXPECT_FALSE(setup::unpack(pkg("d.tar.gz"), stage_));
  EXPECT_TRUE(namesIn(elsewhere).empty());
  // Takes away the link itself, so that TearDown removes a tree without a junction in it.
  EXPECT_TRUE(platform::removeDirectoryLink(stage_ + "\\bin"));
}

TEST_F(UnpackOnWindows, PathsLongerThanMaxPath) {
  std::string deep;
  // Each round adds 26 characters, the slash included, so nine rounds give 234 and the file name
  // brings it to 243. With stage_ in front, the total passes the 260 of MAX_PATH.
  for (int i = 0; i < 9; ++i) deep += "folder-with-a-long-name-" + std::to_string(i) + "/";
  deep += "codex.exe";
  ASSERT_GT(stage_.size() + deep.size(), static_cast<size_t>(MAX_PATH));
  testpkg::writeTarGz(native(pkg("p.tar.gz")), {file(deep, "deep")});
  base::Status got = setup::unpack(pkg("p.tar.gz"), stage_);
  ASSERT_TRUE(got) << got.error().text();
  std::string where = stage_ + "\\" + deep;
  // The archive separates names with '/', but a "\\?\" path is passed on without translation and
  // needs backslashes.
  std::replace(where.begin(), where.end(), '/', '\\');
  platform::UniqueFile h(::CreateFileW(platform::widen("\\\\?\\" + where).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                       nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_TRUE(h);
}

// An msix is a zip archive. The four programs lie in app/resources inside it and must end up side
// by side in bin.
TEST_F(UnpackOnWindows, ComponentsLandInBinOfAChinesePath) {
  std::vector<testpkg::ZipFile> files;
  for (const char* c : {"codex.exe", "codex-command-runner.exe", "codex-windows-sandbox-setup.exe", "rg.exe"})
    files.push_back({std::string("app/resources/") + c, std::string("MZ ") + c, 0, 0755});
  testpkg::writeZip(native(pkg("Codex-x64.msix")), files);
  base::Status got = setup::unpackWindowsCLI(pkg("Codex-x64.msix"), stage_);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(namesIn(stage_ + "\\bin"), (std::set<std::string>{"codex.exe", "codex-command-runner.exe",
                                                               "codex-windows-sandbox-setup.exe", "rg.exe"}));
  DWORD attrs = ::GetFileAttributesW(platform::widen(stage_ + "\\bin\\codex.exe").c_str());
  // The entries carry mode 0755, which includes the owner's write bit, so the read-only attribute
  // must be off.
  EXPECT_FALSE(attrs & FILE_ATTRIBUTE_READONLY);
}

TEST_F(UnpackOnWindows, NewFilesAndDirectoriesFailWithTheSystemsCode) {
  auto made = platform::File::open(stage_ + "\\a.txt", platform::newFile(0600));
  ASSERT_TRUE(made) << made.error().text();
  ASSERT_TRUE(made->write("abc", 3));
  ASSERT_TRUE(made->close());
  // newFile only creates: a second open of the same name fails with the system's code, and the
  // content written before stays.
  auto again = platform::File::open(stage_ + "\\a.txt", platform::newFile(0600));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().codeOf(base::kWin32Error), ERROR_FILE_EXISTS);
  EXPECT_EQ(testpkg::readFile(native(stage_ + "\\a.txt")), "abc");

  // Without 0200 the file is read-only; with it, it is not.
  auto read_only = platform::File::open(stage_ + "\\r.txt", platform::newFile(0400));
  ASSERT_TRUE(read_only);
  ASSERT_TRUE(read_only->close());
  EXPECT_TRUE(::GetFileAttributesW(platform::widen(stage_ + "\\r.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(::GetFileAttributesW(platform::widen(stage_ + "\\a.txt").c_str()) & FILE_ATTRIBUTE_READONLY);

  ASSERT_TRUE(platform::createDirectory(stage_ + "\\d", 0700));
  // An existing folder is an error for createDirectory, with another code than an existing file
  // gives above. ensureDirectory accepts the folder but refuses a file of that name.
  auto twice = platform::createDirectory(stage_ + "\\d", 0700);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().codeOf(base::kWin32Error), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(platform::ensureDirectory(stage_ + "\\d", 0700));
  auto over_file = platform::ensureDirectory(stage_ + "\\a.txt", 0700);
  EXPECT_FALSE(over_file);
}

TEST_F(UnpackOnWindows, TheStandInPackagesUnpackAsPublished) {
  fs::path runtime = native(testing_support::hostToWindows(std::string(KCS_STANDIN_DIR) + "/installers/codex-runtime"));
  fs::path fake = native(testing_support::hostToWindows(std::string(KCS_TOOLS_DIR) + "/fake-codex.exe"));
  std::error_code ec;
  if (!fs::is_directory(runtime, ec) || !fs::exists(fake, ec)) GTEST_SKIP() << "no stand-in data (build standin_data)";
  // The executables checked in the packages are expected to be copies of this one program, so its
  // bytes are the reference for them.
  const std::string program = testpkg::readFile(fake);
  int channel = 0, app = 0;
  for (const auto& folder : fs::directory_iterator(runtime)) {
    // One destination for each folder, named after it, so that files of different packages do not
    // mix.
    std::string stage = stage_ + "\\" + utf8(folder.path().filename());
    ASSERT_TRUE(platform::makeDirs(stage, 0700));
    fs::path tar = folder.path() / "codex-package-x86_64-pc-windows-msvc.tar.gz";
    if (fs::exists(tar)) {
      SCOPED_TRACE(utf8(tar));
      base::Status got = setup::unpack(utf8(tar), stage);
      ASSERT_TRUE(got) << got.error().text();
      // Compared inside EXPECT_TRUE, so a mismatch prints the short name in p and not two whole
      // programs.
      for (const char* p : {"bin\\codex.exe", "codex-resources\\codex-command-runner.exe",
                            "codex-resources\\codex-windows-sandbox-setup.exe", "codex-path\\rg.exe"})
        EXPECT_TRUE(testpkg::readFile(native(stage + "\\" + p)) == program) << p;
      EXPECT_NE(testpkg::readFile(native(stage + "\\codex-package.json")).find("\"version\""), std::string::npos);
      ++channel;
    }
    for (const char* name : {"Codex-x64.msix", "Codex-arm64.msix"}) {
      fs::path msix = folder.path() / name;
      if (!fs::exists(msix)) continue;
      SCOPED_TRACE(utf8(msix));
      // Each msix gets a destination of its own, because both unpack the same names into bin.
      std::string into = stage + "\\" + name;
      ASSERT_TRUE(platform::makeDirs(into, 0700));
      base::Status got = setup::unpackWindowsCLI(utf8(msix), into);
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(namesIn(into + "\\bin"), (std::set<std::string>{"codex.exe", "codex-command-runner.exe",
                                                                  "codex-windows-sandbox-setup.exe", "rg.exe"}));
      EXPECT_TRUE(testpkg::readFile(native(into + "\\bin\\codex.exe")) == program);
      ++app;
    }
  }
  // Missing packages are passed over in the loop, so these totals are what notices them: two
  // channel archives and two msix files must have been unpacked.
  EXPECT_EQ(channel, 2);
  EXPECT_EQ(app, 2);
}

}  // namespace
