// Installing a runtime from the stand-in's real packages: reuse, retries, the user's
// retry or cancel, staging, the run check and the final names. The download itself is a
// recording stand-in that copies the package (or fails as told); the network path has
// suites of its own.
#include "setup/install.h"

#include <gtest/gtest.h>

#include <deque>
#include <regex>

#include "base/canceled.h"
#include "base/winpath.h"
#include "setup/download.h"
#include "support/fake_terminal.h"
#include "support/packages.h"
#include "support/scratch.h"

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
  ASSERT_EQ(names_.size(), 1u);
  EXPECT_TRUE(std::regex_match(names_[0], std::regex(R"(.*\\downloads\\codex-[0-9a-f]+\.tar\.gz)"))) << names_[0];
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

TEST_F(Install, AnUnpackFailureRemovesTheStagingDirectoryAndNamesTheDisk) {
  setup::Asset wrong = builtin_;
  wrong.Name = "Codex-x64.tar.gz";  // an MSIX read as tar.gz
  testing_support::copyFile(msix_, join({downloads(), wrong.Name}));
  auto path = setup::installRuntimeAsset(app_, true, wrong, steps());
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().text(), "无法解压完整安装包，请检查磁盘空间");
  noLeftovers();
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

}  // namespace
