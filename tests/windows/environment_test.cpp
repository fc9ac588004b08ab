// Environment preparation against the real file system: probes, fallbacks, links and the
// temporary directory.
#include "setup/environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "base/winpath.h"
#include "support/dirlink.h"
#include "platform/env.h"
#include "platform/file.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using base::winpath::join;
using testing_support::isDir;
using testing_support::native;

// Puts a plain file where a directory is expected, so nothing can be created there.
void block(const std::string& p) {
  // The parent is everything before the last backslash, so a blocked "...\Documents" first gets
  // its "..." created; the stream below does not create missing directories.
  ASSERT_TRUE(platform::makeDirs(p.substr(0, p.find_last_of('\\')), 0700));
  std::ofstream(native(p)) << "not a directory";
  ASSERT_TRUE(fs::is_regular_file(native(p)));
}

// Finds what a probe left behind by name prefix. A directory that cannot be opened ends the loop
// at once through the error_code overload, so an empty result does not prove that the directory
// exists; callers that need this check isDir as well.
std::vector<std::string> checkEntries(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(native(dir), ec)) {
    // The name is taken as UTF-8 rather than in the active code page, which may have no form for
    // the Chinese names used here. The char8_t units are then copied one by one into a
    // std::string.
    std::u8string name = e.path().filename().u8string();
    if (name.starts_with(u8".kestrune-check-")) found.emplace_back(name.begin(), name.end());
  }
  return found;
}

// A user profile of its own below the system's temporary directory, with a Chinese user
// name; the temporary-directory variables are restored afterwards.
class Environment : public ::testing::Test {
 protected:
  void SetUp() override {
    // An unset variable is kept as nullopt, so TearDown can unset it again instead of leaving it
    // empty. DataRootFallsBackInTheHomeDirectory runs SetUp repeatedly and appends here each time;
    // that is harmless because TearDown has restored the values before they are read again.
    for (const char* name : {"TMP", "TEMP", "TMPDIR"}) saved_.emplace_back(name, platform::getEnv(name));
    auto temp = platform::tempDir();
    ASSERT_TRUE(temp) << temp.error().text();
    base_ = join({*temp, "kcs-env-" + std::to_string(std::random_device()())});
    // Only strings are built from here on. Nothing below base_ exists until a test or the code
    // under test creates it.
    app_.Home = join({base_, "Users", "张三"});
    app_.Root = join({app_.Home, "AppData", "Roaming", "KestruneCodexOrvik"});
    app_.CodexHome = join({app_.Root, "codex-home"});
    app_.Workspace = join({app_.Home, "Documents", "Kestrune Codex"});
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        (void)platform::setEnv(name, *value);
      } else {
        (void)platform::unsetEnv(name);
      }
    }
    // Links go before the tree, so that removeTree does not meet them. Results are ignored because
    // a test may have failed before creating anything.
    for (const std::string& link : links_) (void)platform::removeDirectoryLink(link);
    (void)platform::removeTree(base_);
  }

  // Points the system's temporary directory at a place that cannot be created.
  void breakSystemTemp() {
    // A directory cannot be created below a plain file, so "blocked\Temp" fails whatever rights
    // the user has. TMPDIR is not touched; tests that look at it afterwards unset it first.
    std::string blocker = join({base_, "blocked"});
    block(blocker);
    for (const char* name : {"TMP", "TEMP"}) ASSERT_TRUE(platform::setEnv(name, join({blocker, "Temp"})));
  }

  // The link is recorded only once it exists, so TearDown removes just those that were really
  // made.
  void link(const std::string& at, const std::string& target) {
    auto made = platform::makeDirectoryLink(at, target);
    ASSERT_TRUE(made) << made.error().text();
    links_.push_back(at);
  }

  std::string base_;
  setup::App app_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
  std::vector<std::string> links_;
};

TEST_F(Environment, ProbeCreatesTheDirectoryAndLeavesNoCheckEntry) {
  // Not even the home directory exists yet, so the probe has to create the whole chain, with
  // non-ASCII names at several levels.
  std::string dir = join({app_.Home, "深", "层", "目录"});
  auto probed = platform::probeDirectory(dir);
  ASSERT_TRUE(probed) << probed.error().text();
  EXPECT_TRUE(isDir(dir)) << "parents included";
  EXPECT_TRUE(checkEntries(dir).empty());
  // A second probe of the same directory works the same and leaves nothing either.
  ASSERT_TRUE(platform::probeDirectory(dir));
  EXPECT_TRUE(checkEntries(dir).empty());
  // Catches leftovers under other names too, which the prefix search in checkEntries would miss.
  EXPECT_TRUE(fs::is_empty(native(dir)));
}

TEST_F(Environment, ProbeRefusesARelativePathAndAFileInTheWay) {
  // Four ways of not being absolute: a bare name, a relative path with a separator, a rooted path
  // without a drive, and a drive without a backslash, which Windows resolves against that drive's
  // current directory.
  for (const char* relative : {"codex-home", "Users\\张三", "\\Users\\张三", "C:relative"}) {
    auto probed = platform::probeDirectory(relative);
    ASSERT_FALSE(probed) << relative;
    EXPECT_EQ(probed.error().text(), "目录必须为绝对路径");
  }
  // The file stands in the way twice: as the directory asked for, and as the parent of one.
  std::string file = join({app_.Home, "file"});
  block(file);
  EXPECT_FALSE(platform::probeDirectory(file));
  EXPECT_FALSE(platform::probeDirectory(join({file, "below"})));
}

TEST_F(Environment, DataRootFallsBackInTheHomeDirectory) {
  struct Case {
    int blocked;  // how many of the candidates cannot be created
    std::string root;  // empty: preparation fails
  } cases[] = {
      {0, "AppData\\Roaming\\KestruneCodexOrvik"},
      {1, ".local\\share\\KestruneCodexOrvik"},
      {2, ".KestruneCodexOrvik"},
      {3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blocked);
    // Each case needs a fresh base_, or the files that blocked candidates in the previous case
    // would still be there. It also resets app_, whose Root and CodexHome are changed by a
    // fallback.
    TearDown();
    SetUp();
    const std::string candidates[] = {app_.Root, join({app_.Home, ".local", "share", "KestruneCodexOrvik"}),
                                      join({app_.Home, ".KestruneCodexOrvik"})};
    // Blocks the candidates in order of preference. With blocked = 1 only the AppData path is a
    // file, so ".local\share\KestruneCodexOrvik" is expected; with 3 no candidate is left and
    // preparation must fail.
    for (int i = 0; i < c.blocked; ++i) block(candidates[i]);
    auto prepared = setup::prepareEnvironment(app_);
    if (c.root.empty()) {
      ASSERT_FALSE(prepared);
      EXPECT_EQ(prepared.error().text(), "没有可写且可执行的安装位置，无法保存 CLI");
      continue;
    }
    ASSERT_TRUE(prepared) << prepared.error().text();
    // prepareEnvironment writes its choice back into app_. CodexHome has to move together with
    // Root, or the two would point into different data directories.
    EXPECT_EQ(app_.Root, join({app_.Home, c.root}));
    EXPECT_EQ(app_.CodexHome, join({app_.Home, c.root, "codex-home"}));
    for (const std::string& dir : {app_.Root, app_.CodexHome, app_.Workspace, join({app_.Home, ".local", "bin"})}) {
      EXPECT_TRUE(isDir(dir)) << dir;
      EXPECT_TRUE(checkEntries(dir).empty()) << dir;
    }
  }
}

TEST_F(Environment, NamesTheDirectoryThatCannotBeWritten) {
  // Blocking the parent of Workspace leaves the data root usable, so preparation gets past that
  // step and fails at the workspace.
  block(join({app_.Home, "Documents"}));
  auto prepared = setup::prepareEnvironment(app_);
  ASSERT_FALSE(prepared);
  const std::string prefix = "无法保存到 " + app_.Workspace + "：";
  EXPECT_TRUE(prepared.error().text().starts_with(prefix)) << prepared.error().text();
  auto cause = prepared.error().cause();
  ASSERT_TRUE(cause) << "the probe's error stays reachable";
  // The outer text is exactly the prefix plus the cause's text. The search below starts after the
  // prefix, so it finds the path only if the cause repeats it.
  EXPECT_EQ(prepared.error().text(), prefix + cause->text());
  EXPECT_EQ(prepared.error().text().find(app_.Workspace, prefix.size()), std::string::npos)
      << "the path is named once: " << prepared.error().text();
  EXPECT_TRUE(prepared.error().codeOf(base::kWin32Error)) << "the system's code survives the wrapping";
  EXPECT_TRUE(isDir(app_.CodexHome)) << "directories made before the failure stay";
}

TEST_F(Environment, UsableSystemTempIsLeftAlone) {
  // With TMPDIR unset beforehand, a value found after preparation could only have been put there
  // by it.
  ASSERT_TRUE(platform::unsetEnv("TMPDIR"));
  auto before = platform::tempDir();
  ASSERT_TRUE(before);
  ASSERT_TRUE(setup::prepareEnvironment(app_));
  EXPECT_FALSE(platform::getEnv("TMPDIR"));
  EXPECT_EQ(platform::tempDir().value_or(""), *before);
  // The private directory is made only when the system's one fails, so its absence shows that the
  // fallback was not taken.
  EXPECT_FALSE(platform::pathExists(join({app_.Root, "tmp"})));
  EXPECT_TRUE(checkEntries(*before).empty());
}

TEST_F(Environment, UnusableSystemTempMovesBelowTheDataRoot) {
  breakSystemTemp();
  auto prepared = setup::prepareEnvironment(app_);
  ASSERT_TRUE(prepared) << prepared.error().text();
  const std::string tmp = join({app_.Root, "tmp"});
  EXPECT_TRUE(isDir(tmp));
  EXPECT_TRUE(checkEntries(tmp).empty());
  // Windows programs look at TMP and TEMP; TMPDIR is for those with POSIX habits.
  for (const char* name : {"TMPDIR", "TMP", "TEMP"}) EXPECT_EQ(platform::getEnv(name), tmp) << name;
  EXPECT_EQ(platform::tempDir().value_or(""), tmp) << "the system now reports the private directory";

  // The launch runs the same step again: the private directory now passes at once.
  ASSERT_TRUE(setup::prepareTemp(app_));
  // The value is the same path as before, not a further "tmp" nested below the first.
  EXPECT_EQ(platform::getEnv("TMPDIR"), tmp);
}

TEST_F(Environment, ALinkInPlaceOfThePrivateTempIsRefused) {
  breakSystemTemp();
  // Lets the check after the refusal show that a failed prepareTemp sets no variable.
  ASSERT_TRUE(platform::unsetEnv("TMPDIR"));
  const std::string elsewhere = join({base_, "其他目录"});
  ASSERT_TRUE(platform::makeDirs(elsewhere, 0700));
  // prepareTemp is called on its own here, without the step that chooses and creates the data
  // root, so the test makes Root itself.
  ASSERT_TRUE(platform::makeDirs(app_.Root, 0700));
  const std::string tmp = join({app_.Root, "tmp"});
  link(tmp, elsewhere);

  auto prepared = setup::prepareTemp(app_);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().text(), "目标配置目录不是普通目录");
  EXPECT_FALSE(platform::getEnv("TMPDIR"));
  EXPECT_TRUE(fs::is_empty(native(elsewhere))) << "nothing was written through the link";

  // Asked directly, privateDir gives the same refusal, so it does not depend on anything
  // prepareTemp does first.
  auto direct = platform::privateDir(tmp);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().text(), "目标配置目录不是普通目录");
}

TEST_F(Environment, PrivateDirTakesAPlainDirectoryAndRefusesAFile) {
  const std::string dir = join({app_.Root, "profiles"});
  ASSERT_TRUE(platform::privateDir(dir));
  ASSERT_TRUE(platform::privateDir(dir)) << "an existing plain directory is fine";
  EXPECT_TRUE(isDir(dir));

  const std::string file = join({app_.Root, "tmp"});
  block(file);
  auto refused = platform::privateDir(file);
  ASSERT_FALSE(refused);
  // A file and a link are told apart: the link gets the fixed message, while the file yields the
  // error of the failed creation.
  EXPECT_NE(refused.error().text(), "目标配置目录不是普通目录") << "the file stops the creation itself";
  // The system's own error, its code kept (ERROR_DIRECTORY).
  EXPECT_EQ(refused.error().codeOf(base::kWin32Error), 267) << refused.error().text();
}

}  // namespace
