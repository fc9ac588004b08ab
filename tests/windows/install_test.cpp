// Installing a runtime from the stand-in's real packages: reuse, retries, the user's
// retry or cancel, staging, the run check and the final names. The download itself is a
// recording stand-in that copies the package (or fails as told); the network path has
// suites of its own.
#include "runtime/install.h"
#include "setup/app.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <regex>

#include "base/canceled.h"
#include "base/winpath.h"
#include "edgeclient/save.h"
#include "platform/file.h"
#include "platform/handles_win32.h"
#include "runtime/download.h"
#include "support/fake_terminal.h"
#include "support/packages.h"
#include "support/scratch.h"
#include "support/build_paths.h"

namespace {

using base::winpath::join;
using testing_support::entriesStartingWith;
using testing_support::isFile;
using testing_support::readText;
using testing_support::writeText;

std::string standinPackage(std::string_view rel) {
  return testing_support::hostToWindows(std::string(KCS_STANDIN_DIR) + "/installers/codex-runtime/" + std::string(rel));
}

setup::Asset assetOf(const std::string& file, std::string name, std::string version) {
  setup::Asset a;
  a.Platform = "windows-amd64";
  a.Version = std::move(version);
  a.Name = std::move(name);
  a.URL = "https://www.kestrune.test/docs/downloads/installers/codex-runtime/" + a.Name;
  a.SHA256 = setup::fileHash(file).value_or("");
  a.Size = static_cast<int64_t>(readText(file).size());
  return a;
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.Home = scratch_.path({"Users", "张三"});
    app_.Root = join({app_.Home, "AppData", "Roaming", "KestruneCodexOrvik"});
    app_.CodexHome = join({app_.Root, "codex-home"});
    app_.UI = ui_.get();
    msix_ = standinPackage("windows-26.1013.3656.0/Codex-x64.msix");
    tar_ = standinPackage("0.158.0/codex-package-x86_64-pc-windows-msvc.tar.gz");
    builtin_ = assetOf(msix_, "Codex-x64.msix", "26.1013.3656.0");
    channel_ = assetOf(tar_, "codex-package-x86_64-pc-windows-msvc.tar.gz", "0.158.0");
    ASSERT_FALSE(builtin_.SHA256.empty()) << msix_;
    ASSERT_FALSE(channel_.SHA256.empty()) << tar_;
  }

  // Each attempt takes the next outcome: true copies the package, false fails.
  setup::InstallSteps steps() {
    setup::InstallSteps s;
    s.retryPause = std::chrono::milliseconds(1);
    s.download = [this](const base::Context&, const std::string& dest, const ui::UI&, const setup::Asset& pkg)
        -> base::Status {
      ++attempts_;
      names_.push_back(dest);
      bool ok = outcomes_.empty() ? true : outcomes_.front();
      if (!outcomes_.empty()) outcomes_.pop_front();
      if (!ok) return base::fail("下载失败：连接中断");
      testing_support::copyFile(pkg.Name.ends_with(".msix") ? msix_ : tar_, dest);
      return {};
    };
    return s;
  }

  std::string out() const { return term_->written; }
  std::string runtimes() const { return join({app_.Root, "runtimes"}); }
  std::string downloads() const { return join({app_.Root, "downloads"}); }
  int count(std::string_view what) const {
    int n = 0;
    for (size_t at = out().find(what); at != std::string::npos; at = out().find(what, at + 1)) ++n;
    return n;
  }
  void noLeftovers() {
    EXPECT_TRUE(entriesStartingWith(runtimes(), ".install-").empty()) << "a staging directory was left";
    EXPECT_TRUE(entriesStartingWith(downloads(), "codex-").empty()) << "a download name was left";
    std::string channelDir = join({downloads(), channel_.Version + "-" + channel_.SHA256.substr(0, 12)});
    EXPECT_TRUE(entriesStartingWith(channelDir, "codex-").empty() ||
                entriesStartingWith(channelDir, "codex-package").size() == entriesStartingWith(channelDir, "codex-").size())
        << "a download name was left beside the channel package";
  }

  testing_support::Scratch scratch_;
  std::shared_ptr<testing_support::FakeTerminal> in_ = std::make_shared<testing_support::FakeTerminal>();
  std::shared_ptr<testing_support::FakeTerminal> term_ = std::make_shared<testing_support::FakeTerminal>();
  std::unique_ptr<ui::UI> ui_ = ui::makeUI(in_, term_);
  setup::App app_;
  std::string msix_, tar_;
  setup::Asset builtin_, channel_;
  std::deque<bool> outcomes_;
  int attempts_ = 0;
  std::vector<std::string> names_;
};

TEST_F(Install, BuiltinPackageIsDownloadedUnpackedCheckedAndNamed) {
  auto path = setup::installRuntimeAsset(app_, true, builtin_, steps());
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(*path, join({runtimes(), "26.1013.3656.0-" + builtin_.SHA256.substr(0, 12), "bin", "codex.exe"}));
  for (const char* c : {"codex.exe", "codex-command-runner.exe", "codex-windows-sandbox-setup.exe", "rg.exe"})
    EXPECT_TRUE(isFile(join({runtimes(), "26.1013.3656.0-" + builtin_.SHA256.substr(0, 12), "bin", c}))) << c;
  EXPECT_TRUE(isFile(join({downloads(), "Codex-x64.msix"}))) << "the package is kept for reuse";
  // The download goes to the package's own name (its partial file lives beside it).
  ASSERT_EQ(names_.size(), 1u);
  EXPECT_EQ(names_[0], join({downloads(), "Codex-x64.msix"}));
  EXPECT_EQ(count("Codex CLI 安装完成并通过运行检查"), 1);
  noLeftovers();
}

TEST_F(Install, ACompletePackageOnDiskIsReusedWithoutTheDownloadAndADamagedOneIsReplaced) {
  testing_support::copyFile(msix_, join({downloads(), "Codex-x64.msix"}));
  ASSERT_TRUE(setup::installRuntimeAsset(app_, true, builtin_, steps()));
  EXPECT_EQ(attempts_, 0);
  EXPECT_EQ(count("发现完整且校验通过的安装包，直接复用。"), 1);
  EXPECT_EQ(out().find("下载"), std::string::npos) << "no panel: " << out();

  term_->written.clear();
  writeText(join({downloads(), "Codex-x64.msix"}), "damaged");
  ASSERT_TRUE(setup::installRuntimeAsset(app_, true, builtin_, steps()));
  EXPECT_EQ(attempts_, 1);
  EXPECT_EQ(count("直接复用"), 0);
  EXPECT_EQ(setup::fileHash(join({downloads(), "Codex-x64.msix"})).value_or(""), builtin_.SHA256);
}

TEST_F(Install, AFailedFirstAttemptIsRetriedOnceWithTheRetryLine) {
  outcomes_ = {false, true};
  ASSERT_TRUE(setup::installRuntimeAsset(app_, true, builtin_, steps()));
  EXPECT_EQ(attempts_, 2);
  EXPECT_EQ(count("下载未完成，正在自动重试（2/3）……"), 1);
  EXPECT_EQ(count("（3/3）"), 0);
  noLeftovers();
}

TEST_F(Install, ThreeFailuresOfTheBuiltinPackageLeaveTheChoiceToTheUser) {
  outcomes_ = {false, false, false, false, false, false};
  in_->input = "1\n0\n";
  auto path = setup::installRuntimeAsset(app_, true, builtin_, steps());
  ASSERT_FALSE(path);
  EXPECT_TRUE(path.error().is(base::errCanceled()));
  EXPECT_EQ(attempts_, 6) << "\"1\" starts a new series of three";
  EXPECT_EQ(count("下载失败：连接中断。尚未保存 API 配置。"), 2);
  EXPECT_EQ(count("1) 重试（回车）  0) 取消："), 2);
  noLeftovers();
}

TEST_F(Install, AChannelPackageFailsAtOnceAndTheBuiltinOneTakesOver) {
  outcomes_ = {false, false, false};
  auto channel = setup::installRuntimeAsset(app_, false, channel_, steps());
  ASSERT_FALSE(channel);
  EXPECT_EQ(attempts_, 3);
  EXPECT_EQ(count("尚未保存 API 配置"), 0) << "no question for a channel package";

  // The same through installRuntime, with a channel package whose CLI reports another
  // version than the channel says.
  setup::Asset lying = channel_;
  lying.Version = "0.157.5";
  app_.recommend = [&](std::string_view) -> base::Result<setup::Asset> { return lying; };
  term_->written.clear();
  // The built-in package of this build's own manifest is the stand-in's MSIX.
  auto path = setup::installRuntime(app_, steps());
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(count("Kestrune 推荐版本：Codex CLI 0.157.5"), 1);
  EXPECT_EQ(count("推荐版本暂未安装成功，正在使用 Kestrune 随包保留的可用版本。"), 1);
  EXPECT_NE(path->find("26.1013.3656.0-"), std::string::npos) << *path;
  EXPECT_TRUE(entriesStartingWith(runtimes(), "0.157.5").empty()) << "the failed runtime is not kept";
  noLeftovers();
}

TEST_F(Install, TheSamePackageTwiceGoesBesideTheFirstUnderAStampedName) {
  auto first = setup::installRuntimeAsset(app_, false, channel_, steps());
  ASSERT_TRUE(first) << first.error().text();
  auto second = setup::installRuntimeAsset(app_, false, channel_, steps());
  ASSERT_TRUE(second) << second.error().text();
  std::string plain = "0.158.0-" + channel_.SHA256.substr(0, 12);
  EXPECT_EQ(*first, join({runtimes(), plain, "bin", "codex.exe"}));
  EXPECT_TRUE(std::regex_match(*second, std::regex(".*\\\\" + plain + R"(-\d{14}\\bin\\codex\.exe)"))) << *second;
  EXPECT_TRUE(isFile(*first)) << "the first stays";
  EXPECT_EQ(attempts_, 1) << "the second reuses the package";
  EXPECT_TRUE(isFile(join({downloads(), plain, channel_.Name})));
}

// A package refused for what it holds says what was refused; a failure of the disk says
// so with the system's reason and code. Neither leaves a staging directory.
TEST_F(Install, AnUnpackFailureSaysWhatWasRefusedOrNamesTheDisk) {
  const std::string rg = "app/resources/rg.exe";
  struct Case {
    const char* what;
    std::string name;
    std::function<void(const std::string&)> write;  // makes the package at that path
    std::string message;                            // the whole message, or its start
    bool prefixOnly = false;
  } cases[] = {
      {"a path out of the staging directory", "Codex-path.tar.gz",
       [](const std::string& p) { testpkg::writeTarGz(testpkg::native(p), {testpkg::file("bin/../../escaped", "x")}); },
       "安装包含有不安全的路径：bin/../../escaped"},
      {"a symbolic link", "Codex-link.tar.gz",
       [](const std::string& p) {
         testpkg::writeTarGz(testpkg::native(p), {{"bin/link", '2', {}, 0, 0777, "../../escaped"}});
       },
       "安装包含有不支持的链接或特殊文件：bin/link"},
      {"an app package without rg.exe", "Codex-norg.msix",
       [](const std::string& p) {
         testpkg::writeZip(testpkg::native(p), {{"app/resources/codex.exe", "MZ"},
                                                {"app/resources/codex-command-runner.exe", "MZ"},
                                                {"app/resources/codex-windows-sandbox-setup.exe", "MZ"}});
       },
       "安装包缺少必需的 Windows CLI 组件：rg.exe"},
      {"an app package read as tar.gz", "Codex-x64.tar.gz",
       [this](const std::string& p) { testing_support::copyFile(msix_, p); }, "安装包已损坏，无法解压"},
      // The second copy of a file cannot be created where the first is: the system's
      // refusal, in Chinese, with its code.
      {"a file the disk refuses", "Codex-twice.tar.gz",
       [](const std::string& p) {
         testpkg::writeTarGz(testpkg::native(p), {testpkg::file("bin/codex.exe", "MZ"), testpkg::file("bin/codex.exe", "MZ")});
       },
       "无法解压完整安装包，请检查磁盘空间：无法创建 ", true},
  };
  for (const Case& c : cases) {
    const std::string pkg = join({scratch_.dir(), c.name});
    c.write(pkg);
    setup::Asset a = assetOf(pkg, c.name, builtin_.Version);
    testing_support::copyFile(pkg, join({downloads(), a.Name}));
    auto path = setup::installRuntimeAsset(app_, true, a, steps());
    ASSERT_FALSE(path) << c.what;
    if (c.prefixOnly) {
      EXPECT_EQ(path.error().text().rfind(c.message, 0), 0u) << c.what << ": " << path.error().text();
      EXPECT_TRUE(std::regex_search(path.error().text(), std::regex("：[^A-Za-z]+（系统错误 [0-9]+）$")))
          << c.what << ": " << path.error().text();
    } else {
      EXPECT_EQ(path.error().text(), c.message) << c.what;
    }
    noLeftovers();
  }
  EXPECT_EQ(attempts_, 0) << "every package on disk was complete";
}

TEST_F(Install, AFailedUnpackOfNamesPlainPathsMisreadLeavesNoStagingDirectory) {
  // Names a plain Win32 path takes for devices or trims, then an entry that is refused:
  // the staging directory holding the first ones must still go.
  const std::string pkg = join({scratch_.dir(), "Codex-names.tar.gz"});
  testpkg::writeTarGz(testpkg::native(pkg), {
                                                testpkg::file("NUL", "x"),
                                                testpkg::file("bin/CON.txt", "x"),
                                                testpkg::file("bin/aux", "x"),
                                                testpkg::file("bin/trailing-dot.", "x"),
                                                testpkg::file("bin/trailing-space ", "x"),
                                                testpkg::file("../escaped", "x"),
                                            });
  setup::Asset named = assetOf(pkg, "Codex-names.tar.gz", builtin_.Version);
  testing_support::copyFile(pkg, join({downloads(), named.Name}));
  auto path = setup::installRuntimeAsset(app_, true, named, steps());
  ASSERT_FALSE(path);
  EXPECT_EQ(attempts_, 0) << "the package on disk was complete";
  EXPECT_TRUE(testing_support::isDir(runtimes()));
  noLeftovers();
}

// Staging directories left by installations that were killed go when the next one
// starts, with their locks; one whose installation still runs (its lock held) stays.
TEST_F(Install, StagingLeftByAKilledInstallationGoesAndARunningOneStays) {
  const std::string dead = join({runtimes(), ".install-0123456789abcdef"});
  const std::string deadLocked = join({runtimes(), ".install-1111111111111111"});
  const std::string live = join({runtimes(), ".install-2222222222222222"});
  const std::string lockOnly = join({runtimes(), ".install-3333333333333333.lock"});
  writeText(join({dead, "bin", "codex.exe"}), "half unpacked");
  writeText(join({deadLocked, "bin", "rg.exe"}), "half unpacked");
  writeText(deadLocked + ".lock", "");
  writeText(join({live, "bin", "codex.exe"}), "being unpacked");
  writeText(live + ".lock", "");
  writeText(lockOnly, "");
  auto held = platform::File::open(live + ".lock", {.write = true, .shareRead = false});
  ASSERT_TRUE(held) << held.error().text();

  ASSERT_TRUE(setup::installRuntimeAsset(app_, true, builtin_, steps()));
  EXPECT_EQ(entriesStartingWith(runtimes(), ".install-"),
            (std::vector<std::string>{".install-2222222222222222", ".install-2222222222222222.lock"}));
  EXPECT_TRUE(isFile(join({live, "bin", "codex.exe"}))) << "a running installation's files stay";
  ASSERT_TRUE(held->close());
}

// Partial downloads of other packages (an older version, an abandoned one) go when a
// download starts; afterwards the folder holds the installed package alone.
TEST_F(Install, AStalePartialOfAnotherVersionIsRemovedWhenTheDownloadStarts) {
  const std::string otherSha(64, 'a');
  writeText(join({downloads(), ".kestrune-installer-" + otherSha + "-123.partial"}), "old bytes");
  writeText(join({downloads(), ".kestrune-installer-" + otherSha + "-123.versions"}), "dl.kestrune.test\t\"x\"\n");
  writeText(join({downloads(), ".kestrune-installer-4242.partial"}), "from an earlier program");
  writeText(join({downloads(), "codex-0123456789abcdef.tar.gz"}), "an old attempt's name");
  const std::string oldChannel = join({downloads(), "0.157.0-aaaaaaaaaaaa"});
  writeText(join({oldChannel, ".kestrune-installer-" + otherSha + "-9.partial"}), "older channel bytes");
  writeText(join({downloads(), "notes.txt"}), "not ours");  // what the tool did not make stays

  ASSERT_TRUE(setup::installRuntimeAsset(app_, true, builtin_, steps()));
  auto names = platform::listDirectory(downloads());
  ASSERT_TRUE(names);
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"0.157.0-aaaaaaaaaaaa", "Codex-x64.msix", "notes.txt"}));
  EXPECT_TRUE(entriesStartingWith(oldChannel, ".kestrune-").empty());
}

// The published file does not match its record on two hosts: no second attempt, and the
// built-in package takes over at once with the usual line.
TEST_F(Install, AWrongSourceStopsTheAttemptsAndFallsBackAtOnce) {
  auto s = steps();
  auto copy = s.download;
  int wrong = 0;
  s.download = [&](const base::Context& ctx, const std::string& dest, const ui::UI& w, const setup::Asset& pkg)
      -> base::Status {
    if (pkg.Name == channel_.Name) {
      ++wrong;
      return base::fail(base::Error::withCause("安装包下载或校验失败: 两条下载线路送来的完整安装包都与发布的 SHA-256 不一致",
                                               edgeclient::errWrongSource()));
    }
    return copy(ctx, dest, w, pkg);
  };
  app_.recommend = [&](std::string_view) -> base::Result<setup::Asset> { return channel_; };
  auto path = setup::installRuntime(app_, s);
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(wrong, 1) << "no retry of a package whose source is wrong";
  EXPECT_EQ(count("下载未完成，正在自动重试"), 0);
  EXPECT_EQ(count("推荐版本暂未安装成功，正在使用 Kestrune 随包保留的可用版本。"), 1);
  EXPECT_NE(path->find("26.1013.3656.0-"), std::string::npos) << *path;
}

// A full disk is no fault of the line or of the package: no second attempt, and no
// built-in package in its place (it needs the room as well); the message is the
// download's own.
TEST_F(Install, AFullDiskEndsTheAttemptsWithoutFallingBack) {
  auto s = steps();
  int tried = 0;
  s.download = [&](const base::Context&, const std::string&, const ui::UI&, const setup::Asset&) -> base::Status {
    ++tried;
    return base::fail(base::Error::withCause("安装包下载或校验失败: 磁盘空间不足（系统错误 112），C: 盘需要 4.0 MB 可用空间",
                                             platform::win32Error(ERROR_DISK_FULL)));
  };
  app_.recommend = [&](std::string_view) -> base::Result<setup::Asset> { return channel_; };
  auto path = setup::installRuntime(app_, s);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().text(), "安装包下载或校验失败: 磁盘空间不足（系统错误 112），C: 盘需要 4.0 MB 可用空间");
  EXPECT_EQ(tried, 1) << "no retry on a full disk";
  EXPECT_EQ(count("下载未完成，正在自动重试"), 0);
  EXPECT_EQ(count("推荐版本暂未安装成功"), 0);
  EXPECT_TRUE(entriesStartingWith(runtimes(), "26.1013.3656.0").empty()) << "no built-in package installed";
}

// The same package installed again and again within one second: the plain name, then
// the time of installation, then a count after it. Every runtime keeps its own folder.
TEST_F(Install, InstallsOfOnePackageWithinOneSecondEachGetANameOfTheirOwn) {
  auto s = steps();
  s.now = [] { return platform::LocalTime{2026, 12, 18, 6, 2, 34, 500}; };
  const std::string plain = "0.158.0-" + channel_.SHA256.substr(0, 12);
  const std::string names[] = {plain, plain + "-20261218060234", plain + "-20261218060234-2",
                               plain + "-20261218060234-3"};
  for (const std::string& name : names) {
    auto path = setup::installRuntimeAsset(app_, false, channel_, s);
    ASSERT_TRUE(path) << name << ": " << path.error().text();
    EXPECT_EQ(*path, join({runtimes(), name, "bin", "codex.exe"}));
  }
  for (const std::string& name : names) EXPECT_TRUE(isFile(join({runtimes(), name, "bin", "codex.exe"}))) << name;
  EXPECT_EQ(attempts_, 1) << "later installations reuse the package";
  noLeftovers();
}

}  // namespace
