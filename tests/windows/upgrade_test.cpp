// Upgrading a runtime this tool installed: when the offer is made, each answer to it, the
// switch of the saved profile to a new runtime installed beside the old one, and every way
// the upgrade can fail while the old setup keeps working. The runtimes are the stand-in's
// real packages and programs; the download is a recording stand-in that copies the
// package (or fails as told).
#include "setup/upgrade.h"

#include <gtest/gtest.h>

#include <map>

#include "base/canceled.h"
#include "base/winpath.h"
#include "launch/profile.h"
#include "platform/file.h"
#include "runtime/download.h"
#include "setup/app.h"
#include "support/console_test.h"
#include "support/fake_codex.h"
#include "support/fake_terminal.h"
#include "support/scratch.h"
#include "support/build_paths.h"

// GCC 12 reports a false overlap in std::string concatenation at -O3 (its bug 105329).
#pragma GCC diagnostic ignored "-Wrestrict"

namespace {

using base::winpath::join;
using platform::InputRecord;
using testing_support::entriesStartingWith;
using testing_support::FakeTerminal;
using testing_support::isDir;
using testing_support::isFile;
using testing_support::keyDown;
using testing_support::placeFakeCodex;
using testing_support::readText;
using testing_support::reportOf;
using testing_support::writeText;

// Arguments are Windows virtual-key codes (40 down arrow, 13 Enter, 27 Escape), followed by the
// character the key types. The arrow types none, so it passes only the code.
const InputRecord kDown = keyDown(40), kEnter = keyDown(13, u'\r'), kEsc = keyDown(27, 0x1b);

// Ends in its own newline, so the typed question can be compared by appending the prompt straight
// after it. kSwitched has no newline, and the typed upgrade test adds one.
constexpr char kOffer[] = "可升级 Codex CLI：0.158.0 → 0.159.0。升级会保留当前 Key、模型和配置。\n";
constexpr char kSwitched[] = "已切换到 Codex CLI 0.159.0，已有配置已保留。可使用原启动入口。";

// SetUp() hashes and measures this package and the download in steps() copies the same one, so the
// advertised hash and size always match what arrives.
std::string newerPackage() {
  return testing_support::hostToWindows(std::string(KCS_STANDIN_DIR) +
                                        "/installers/codex-runtime/0.159.0/codex-package-x86_64-pc-windows-msvc.tar.gz");
}

// A complete earlier setup: a managed runtime of 0.158.0, its profile, Codex's
// configuration and the launcher; the channel recommends 0.159.0.
class Upgrade : public ::testing::Test {
 protected:
  // Table tests also call this by hand to start each case afresh. It resets the UI, the counters,
  // asset_ and the files it writes, but leaves app_.ctx, scratch_ and files it does not name, such
  // as a start report, as the previous case left them.
  void SetUp() override {
    app_.Home = scratch_.asciiPath({"Users", "Zhang San"});
    app_.Root = join({app_.Home, "AppData", "Roaming", "KestruneCodexOrvik"});
    app_.CodexHome = join({app_.Root, "codex-home"});
    app_.Workspace = join({app_.Home, "Documents", "Kestrune Codex"});
    useUI(false);
    attempts_ = recommended_ = 0;
    outcomes_.clear();
    duringDownload_ = nullptr;

    // The directory name is the version, a dash and twelve characters, the same shape
    // newRuntimeDir() builds from the package hash.
    old_ = join({app_.Root, "runtimes", "0.158.0-0123456789ab", "bin", "codex.exe"});
    oldReport_ = scratch_.path({"old-report.txt"});
    // No version is passed, so the program reports its built-in default. The offer text in kOffer
    // depends on that being 0.158.0.
    placeFakeCodex(old_, {"report=" + oldReport_});
    saved_ = setup::State{"kestrune-custom", old_, app_.CodexHome, app_.Workspace, ""};
    // Kept as bytes as well as in saved_, because a rewrite with equal values must still count as
    // a change in setupUnchanged().
    profileBytes_ = setup::encodeState(saved_);
    writeText(profile(), profileBytes_);
    // Mixed line endings, a single-quoted value and a trailing comment would not survive being
    // parsed and written out again, so a byte comparison also notices a rewrite that keeps every
    // setting.
    config_ = "model_provider = \"kestrune-custom\"\r\nmodel = 'gpt-5.5'  # chosen by hand\n\n[model_providers.kestrune-custom]\n"
              "name = \"Kestrune\"\nbase_url = \"https://api.kestrune.test/v1\"\n";
    writeText(join({app_.CodexHome, "config.toml"}), config_);
    launcher_ = "@echo off\r\n\"C:\\runner\\kestrune-codex-setup.exe\" launch kestrune-custom\r\n";
    writeText(launcherPath(), launcher_);

    const std::string pkg = newerPackage();
    asset_.Platform = "windows-amd64";
    asset_.Version = "0.159.0";
    asset_.Name = "codex-package-x86_64-pc-windows-msvc.tar.gz";
    asset_.URL = "https://www.kestrune.test/docs/downloads/installers/codex-runtime/0.159.0/" + asset_.Name;
    // A package that cannot be hashed becomes an empty string here, which the assertion below
    // turns into a failure naming the path. In a SetUp() called by hand, that assertion leaves
    // only SetUp(), not the calling test.
    asset_.SHA256 = setup::fileHash(pkg).value_or("");
    asset_.Size = static_cast<int64_t>(readText(pkg).size());
    ASSERT_FALSE(asset_.SHA256.empty()) << pkg;
    // Returns asset_ as it is when the channel is asked, not as it was here, so a test can change
    // the version or other fields after SetUp().
    app_.recommend = [this](std::string_view platform) -> base::Result<setup::Asset> {
      ++recommended_;
      EXPECT_EQ(platform, "windows-amd64");
      return asset_;
    };
  }

  // console: the questions as menus on a console; otherwise typed answers.
  void useUI(bool console) {
    // A fresh terminal has no queued input and no output. Call useUI() before setting in_->input
    // or in_->records, or the answers are lost with the old terminal.
    in_ = std::make_shared<FakeTerminal>(console);
    out_ = std::make_shared<FakeTerminal>(false, 80);
    ui_ = ui::makeUI(in_, out_);
    // This is a borrowed pointer into ui_. It has to be set again whenever ui_ is replaced, since
    // the previous UI is destroyed by the line above.
    app_.UI = ui_.get();
  }

  // Each download attempt takes the next outcome: true copies the package, false fails;
  // before copying, the attempt runs the hook (another run at work meanwhile).
  setup::InstallSteps steps() {
    setup::InstallSteps s;
    // Keeps the retries of a failing download from slowing the test.
    s.retryPause = std::chrono::milliseconds(1);
    s.download = [this](const base::Context& ctx, const std::string& dest, const ui::UI&, const setup::Asset&)
        -> base::Status {
      // Counted before the hook and the cancellation check, so an attempt that ends in
      // cancellation still counts as one.
      ++attempts_;
      // Must run before the context is checked: a hook that cancels the run is then noticed by
      // this same attempt, and a hook that edits the profile does so before the package arrives.
      if (duringDownload_) duringDownload_();
      // A download stopped by the run's end passes on why, as the real one does.
      if (auto why = ctx.err()) return base::fail(*why);
      // An empty queue means success. With {false, false, false}, a fourth attempt would copy the
      // package and the upgrade would go through, so the failing test also shows that no more than
      // three attempts are made.
      bool ok = outcomes_.empty() ? true : outcomes_.front();
      if (!outcomes_.empty()) outcomes_.pop_front();
      if (!ok) return base::fail("下载失败：连接中断");
      testing_support::copyFile(newerPackage(), dest);
      return {};
    };
    return s;
  }

  // saved_ stands for the profile as the run read it at its start. The file on disk may differ by
  // the time the new runtime is activated, and the tests of a changed profile rely on that.
  setup::UpgradeOutcome offer() { return setup::offerRuntimeUpgrade(app_, saved_, steps()); }

  std::string profile() const { return join({app_.Root, "profiles", "kestrune-custom.json"}); }
  std::string launcherPath() const { return join({app_.Root, "launchers", "Start-Kestrune-Codex.cmd"}); }
  std::string runtimes() const { return join({app_.Root, "runtimes"}); }
  // Takes the first twelve characters of the package hash. The version is fixed at 0.159.0 and
  // does not follow a test that changes asset_.Version.
  std::string newRuntimeDir() const { return join({runtimes(), "0.159.0-" + asset_.SHA256.substr(0, 12)}); }
  std::string written() const { return out_->written; }

  // Nothing of the setup changed: the profile still names the old runtime, byte for byte,
  // and the configuration and the launcher are as they were.
  void setupUnchanged() {
    EXPECT_EQ(readText(profile()), profileBytes_);
    EXPECT_EQ(readText(join({app_.CodexHome, "config.toml"})), config_);
    EXPECT_EQ(readText(launcherPath()), launcher_);
    // A successful switch leaves a backup under this prefix, so finding one would reveal a write
    // even if the profile's bytes ended up the same.
    EXPECT_TRUE(entriesStartingWith(join({app_.Root, "profiles"}), "kestrune-custom.json.bak-").empty());
    EXPECT_TRUE(isFile(old_));
  }
  void noStaging() { EXPECT_TRUE(entriesStartingWith(runtimes(), ".install-").empty()) << "a staging directory was left"; }

  testing_support::Scratch scratch_;
  std::shared_ptr<FakeTerminal> in_, out_;
  // Owns the UI that app_.UI points to, so it must outlive each use of app_.
  std::unique_ptr<ui::UI> ui_;
  setup::App app_;
  setup::State saved_;
  setup::Asset asset_;
  std::string old_, oldReport_, profileBytes_, config_, launcher_;
  std::deque<bool> outcomes_;
  std::function<void()> duringDownload_;
  int attempts_ = 0, recommended_ = 0;
};

TEST_F(Upgrade, OfferedOnlyWhenTheChannelHasANewerVersionThanTheRuntimeReports) {
  // The cases cover the comparison's edges: 0.100.0 beats 0.99.0 although it sorts lower as text,
  // and 0.158.0-alpha.2 gets no offer although its numbers are below 0.159.0. An unreadable
  // version or an absent channel is passed over silently, not reported as an error.
  struct Case {
    const char* name;
    std::vector<std::string> side;  // the old runtime's side file
    std::function<void(setup::App&, setup::Asset&)> change;
    bool offered;
  } cases[] = {
      {"0.159.0 over 0.158.0", {}, nullptr, true},
      {"numbers compare as numbers", {"version=0.99.0"}, [](setup::App&, setup::Asset& a) { a.Version = "0.100.0"; },
       true},
      {"the same version", {"version=0.159.0"}, nullptr, false},
      {"an older channel", {"version=0.159.1"}, nullptr, false},
      {"a version that cannot be read", {"version_text=Codex CLI (development build)"}, nullptr, false},
      {"a pre-release runtime", {"version=0.158.0-alpha.2"}, nullptr, false},
      {"a channel that cannot be had",
       {},
       [](setup::App& app, setup::Asset&) {
         app.recommend = [](std::string_view) -> base::Result<setup::Asset> { return base::fail("运行包清单暂不可用"); };
       },
       false},
      {"no channel at all", {}, [](setup::App& app, setup::Asset&) { app.recommend = nullptr; }, false},
  };
  for (const Case& c : cases) {
    SetUp();
    placeFakeCodex(old_, c.side);
    // Has to follow SetUp(), which would otherwise restore asset_ and app_.recommend and undo the
    // change.
    if (c.change) c.change(app_, asset_);
    // The same answer is queued for each case. Whether it has been consumed afterwards tells if a
    // question was really asked.
    in_->input = "3\n";  // go on as before
    auto r = offer();
    EXPECT_FALSE(r.handled) << c.name;
    EXPECT_TRUE(r.result) << c.name;
    if (c.offered) {
      EXPECT_NE(written().find("可升级 Codex CLI："), std::string::npos) << c.name << ": " << written();
      EXPECT_EQ(in_->input, "") << c.name << ": the answer was read";
    } else {
      EXPECT_EQ(written(), "") << c.name;
      EXPECT_EQ(in_->input, "3\n") << c.name << ": nothing was asked";
    }
    EXPECT_EQ(attempts_, 0) << c.name;
    setupUnchanged();
  }
}

TEST_F(Upgrade, TheOfferLineAndTheTypedQuestion) {
  in_->input = "3\n";
  auto r = offer();
  EXPECT_FALSE(r.handled);
  // Compares the whole output, so an extra line before the offer or after the answer would fail
  // here too.
  EXPECT_EQ(written(), std::string(kOffer) + "1) 升级并保留配置  2) 直接启动  3) 重新配置服务  0) 取消：");
  EXPECT_EQ(recommended_, 1);
}

TEST_F(Upgrade, TypedAnswersThatDoNotUpgrade) {
  struct Case {
    const char* input;
    bool handled;
    bool canceled;  // the result is the cancellation; otherwise no error
    bool launched;  // the current runtime was started
  } cases[] = {
      {"3\n", false, false, false},      // reconfigure: the wizard goes on with the current runtime
      {"0\n", true, true, false},        // cancel
      {"", true, true, false},           // input closed
      {"7\n3\n", false, false, false},   // a wrong number is asked again
      {"2\n", true, false, true},        // start the current version, no questions
  };
  for (const Case& c : cases) {
    SetUp();
    in_->input = c.input;
    auto r = offer();
    EXPECT_EQ(r.handled, c.handled) << c.input;
    if (c.canceled) {
      ASSERT_FALSE(r.result) << c.input;
      EXPECT_TRUE(r.result.error().is(base::errCanceled())) << c.input;
    } else {
      EXPECT_TRUE(r.result) << c.input << ": " << r.result.error().text();
    }
    EXPECT_EQ(isFile(oldReport_), c.launched) << c.input;
    if (c.launched) {
      EXPECT_EQ(reportOf(oldReport_)["CODEX_HOME"], app_.CodexHome);
    }
    if (std::string(c.input) == "7\n3\n") {
      EXPECT_NE(written().find("编号不正确，请输入 1、2、3、0。"), std::string::npos);
    }
    EXPECT_EQ(attempts_, 0) << c.input;
    EXPECT_FALSE(isDir(newRuntimeDir())) << c.input;
    EXPECT_EQ(written().find("升级未完成"), std::string::npos) << c.input << ": " << written();
    EXPECT_EQ(written().find("已切换到"), std::string::npos) << c.input << ": " << written();
    setupUnchanged();
    (void)platform::removeTree(oldReport_);
  }
}

TEST_F(Upgrade, AnUpgradeInstallsBesideTheOldRuntimeAndOnlyMovesTheProfile) {
  // An empty line takes the default answer, which is the upgrade.
  in_->input = "\n";  // the default is the upgrade
  auto r = offer();
  EXPECT_TRUE(r.handled);
  ASSERT_TRUE(r.result) << r.result.error().text();
  EXPECT_NE(written().find(std::string(kSwitched) + "\n"), std::string::npos) << written();
  EXPECT_EQ(written().find("升级未完成"), std::string::npos) << written();
  EXPECT_EQ(attempts_, 1);

  const std::string fresh = join({newRuntimeDir(), "bin", "codex.exe"});
  ASSERT_TRUE(isFile(fresh));
  EXPECT_TRUE(isFile(old_)) << "the old runtime stays";
  // The expected profile is the saved one with a single field replaced, so comparing the encoded
  // text also proves that the profile name, Codex home and workspace were carried over.
  setup::State now = saved_;
  now.Executable = fresh;
  EXPECT_EQ(readText(profile()), setup::encodeState(now));
  auto backups = entriesStartingWith(join({app_.Root, "profiles"}), "kestrune-custom.json.bak-");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(readText(join({app_.Root, "profiles", backups[0]})), profileBytes_) << "the previous profile is the backup";
  EXPECT_EQ(readText(join({app_.CodexHome, "config.toml"})), config_);
  EXPECT_EQ(readText(launcherPath()), launcher_);
  EXPECT_FALSE(isFile(oldReport_)) << "nothing was started";
  noStaging();

  // The profile the launcher starts now runs the new runtime with the same configuration.
  const std::string report = scratch_.path({"new-report.txt"});
  // Adds a report path to the side file that came with the package. The leading newline keeps it
  // off an unfinished last line, and a later key replaces an earlier one. Only the new runtime
  // reads this file, so a report at this path shows that it ran.
  writeText(join({newRuntimeDir(), "bin", "fake-codex.ini"}),
            readText(join({newRuntimeDir(), "bin", "fake-codex.ini"})) + "\nreport=" + report + "\n");
  auto launched = setup::launch(app_, "kestrune-custom");
  ASSERT_TRUE(launched) << launched.error().text();
  auto seen = reportOf(report);
  // The command line is the quoted program alone, so the launcher passed no arguments.
  EXPECT_EQ(seen["cmdline"], "\"" + fresh + "\"");
  EXPECT_EQ(seen["CODEX_HOME"], app_.CodexHome);
  EXPECT_EQ(seen["model"], "gpt-5.5");
  EXPECT_EQ(readText(join({app_.CodexHome, "config.toml"})), config_);
}

TEST_F(Upgrade, OnAConsoleTheMenuStartsOnTheUpgradeAndEscCancels) {
  useUI(true);
  in_->records = {kEsc};
  auto r = offer();
  EXPECT_TRUE(r.handled);
  ASSERT_FALSE(r.result);
  EXPECT_TRUE(r.result.error().is(base::errCanceled()));
  EXPECT_NE(written().find("更新 Codex CLI"), std::string::npos) << written();
  EXPECT_EQ(attempts_, 0);
  setupUnchanged();

  SetUp();
  // SetUp() went back to typed answers, so the console has to be chosen again before the keys are
  // queued.
  useUI(true);
  // Enter without an arrow key takes the entry the menu starts on, which must therefore be the
  // upgrade.
  in_->records = {kEnter};
  r = offer();
  EXPECT_TRUE(r.handled);
  EXPECT_TRUE(r.result);
  EXPECT_NE(written().find(kSwitched), std::string::npos) << written();
  EXPECT_TRUE(isFile(join({newRuntimeDir(), "bin", "codex.exe"})));
}

TEST_F(Upgrade, OnAConsoleStartingTheCurrentVersionAsksForThePermissionsFirst) {
  useUI(true);
  // "启动当前版本", then both permission questions left at the saved settings.
  in_->records = {kDown, kEnter, kEnter, kEnter};
  auto r = offer();
  EXPECT_TRUE(r.handled);
  ASSERT_TRUE(r.result) << r.result.error().text();
  EXPECT_NE(written().find("沙盒模式"), std::string::npos) << written();
  EXPECT_NE(written().find("审批方式"), std::string::npos) << written();
  ASSERT_TRUE(isFile(oldReport_));
  // Leaving both permission questions at the saved settings adds no options: the old program is
  // started by its path alone.
  EXPECT_EQ(reportOf(oldReport_)["cmdline"], "\"" + old_ + "\"");
  EXPECT_EQ(attempts_, 0);
  EXPECT_FALSE(isDir(newRuntimeDir()));
  EXPECT_EQ(readText(profile()), profileBytes_);
}

TEST_F(Upgrade, AFailedUpgradeLeavesTheOldSetupAndSaysSo) {
  struct Case {
    const char* name;
    // Run after SetUp(), which clears outcomes_ and resets asset_. In the second case the channel
    // promises 0.159.1 while the package still holds a program reporting 0.159.0, so the download
    // succeeds and the check of the new program fails.
    std::function<void()> arrange;
    std::string message;
    bool newRuntimeKept;
  } cases[] = {
      {"the package cannot be downloaded", [&] { outcomes_ = {false, false, false}; },
       "升级未完成：下载失败：连接中断。请使用原启动入口运行现有版本。", false},
      {"the new CLI reports another version than the channel",
       [&] { asset_.Version = "0.159.1"; },
       "升级未完成：Codex 未通过运行检查。请检查系统版本、架构或系统的应用安全提示；不会写入 API "
       "配置。请使用原启动入口运行现有版本。",
       false},
  };
  for (const Case& c : cases) {
    SetUp();
    c.arrange();
    in_->input = "1\n";
    auto r = offer();
    EXPECT_TRUE(r.handled) << c.name;
    EXPECT_TRUE(r.result) << c.name << ": a failed upgrade ends the run normally";
    EXPECT_NE(written().find(c.message + "\n"), std::string::npos) << c.name << ": " << written();
    EXPECT_EQ(written().find("已切换到"), std::string::npos) << c.name;
    EXPECT_EQ(written().find("尚未保存 API 配置"), std::string::npos) << c.name << ": no retry question";
    // The short prefix covers both versions used in the cases, 0.159.0 and 0.159.1, whatever hash
    // follows.
    EXPECT_TRUE(entriesStartingWith(runtimes(), "0.159").empty()) << c.name;
    noStaging();
    setupUnchanged();
  }
}

// Ctrl+C during the upgrade's download is the user's cancellation like any other: it ends
// the run with the cancellation (status 1), not as a finished run that reports a failed
// upgrade.
TEST_F(Upgrade, CtrlCDuringTheDownloadCancelsTheRun) {
  app_.ctx = base::Context::background().withCancel();
  duringDownload_ = [&] { app_.ctx.cancel(base::errCanceled()); };
  in_->input = "1\n";
  auto r = offer();
  EXPECT_TRUE(r.handled);
  ASSERT_FALSE(r.result);
  EXPECT_TRUE(r.result.error().is(base::errCanceled())) << r.result.error().text();
  EXPECT_EQ(attempts_, 1) << "no further attempt after the cancellation";
  EXPECT_EQ(written().find("升级未完成"), std::string::npos) << written();
  EXPECT_EQ(written().find("已切换到"), std::string::npos) << written();
  EXPECT_TRUE(entriesStartingWith(runtimes(), "0.159").empty());
  noStaging();
  setupUnchanged();
}

TEST_F(Upgrade, AProfileChangedDuringTheDownloadIsNotOverwritten) {
  setup::State other = saved_;
  // One changed value that has nothing to do with the runtime is enough to make this another
  // profile.
  other.Workspace = join({app_.Home, "Projects"});
  const std::string changed = setup::encodeState(other);
  // Writes after the offer was made from saved_ but before activation, the window in which another
  // run could save its own choice.
  duringDownload_ = [&] { writeText(profile(), changed); };
  in_->input = "1\n";
  auto r = offer();
  EXPECT_TRUE(r.handled);
  EXPECT_TRUE(r.result);
  EXPECT_NE(written().find("升级未完成：安装期间启动配置已变化，请重新运行向导。请使用原启动入口运行现有版本。\n"),
            std::string::npos)
      << written();
  EXPECT_EQ(readText(profile()), changed) << "the other run's profile stands";
  EXPECT_TRUE(entriesStartingWith(join({app_.Root, "profiles"}), "kestrune-custom.json.bak-").empty());
  // Unlike a failed download or check, the installation had finished before the profile was
  // compared, so the runtime directory remains although no profile names it.
  EXPECT_TRUE(isFile(join({newRuntimeDir(), "bin", "codex.exe"}))) << "the installed runtime is left in place";
  EXPECT_EQ(readText(join({app_.CodexHome, "config.toml"})), config_);
}

TEST_F(Upgrade, ActivationRefusesWhatItCannotVouchFor) {
  // The hash part is made up and matches no package, yet the activation at the end of this test
  // accepts the directory.
  const std::string fresh = join({runtimes(), "0.159.0-abcdef012345", "bin", "codex.exe"});
  placeFakeCodex(fresh, {"version=0.159.0"});
  const std::string outside = scratch_.path({"Programs", "codex", "codex.exe"});
  placeFakeCodex(outside, {"version=0.159.0"});
  // Lies below the runtimes directory like a finished runtime, so checking the parent path alone
  // would let it through.
  const std::string staging = join({runtimes(), ".install-0011223344556677", "bin", "codex.exe"});
  placeFakeCodex(staging, {"version=0.159.0"});
  struct Case {
    const char* name;
    std::string program;
    std::function<void()> arrange;
    const char* want;
  } cases[] = {
      {"a program outside the runtimes", outside, nullptr, "升级后的 CLI 不在 Kestrune 运行包目录"},
      {"a staging directory", staging, nullptr, "升级后的 CLI 不在 Kestrune 运行包目录"},
      {"the profile is gone", fresh, [&] { (void)platform::removeTree(profile()); },
       "安装期间启动配置已变化，请重新运行向导"},
      {"the profile is no longer readable", fresh, [&] { writeText(profile(), "{\"Profile\": 7}"); },
       "安装期间启动配置已变化，请重新运行向导"},
      {"another key file", fresh,
       [&] {
         // Only the key file differs here, so together with the workspace test this shows that the
         // comparison covers more than the program path.
         setup::State s = saved_;
         s.KeyFile = "C:\\keys\\k.txt";
         writeText(profile(), setup::encodeState(s));
       },
       "安装期间启动配置已变化，请重新运行向导"},
  };
  for (const Case& c : cases) {
    // This loop does not call SetUp(), so the profile that the previous case removed or altered
    // has to be put back here.
    writeText(profile(), profileBytes_);
    if (c.arrange) c.arrange();
    // Recorded after the arrangement, so a refusal must leave exactly what it found: a missing
    // profile is not recreated and an unreadable one is not repaired.
    const bool existed = isFile(profile());
    const std::string before = existed ? readText(profile()) : "";
    auto r = setup::activateUpgrade(app_, c.program, saved_);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.want) << c.name;
    EXPECT_EQ(isFile(profile()), existed) << c.name;
    if (existed) {
      EXPECT_EQ(readText(profile()), before) << c.name;
    }
  }
  // The same profile in another spelling of the same values is the same profile.
  writeText(profile(), setup::encodeState(saved_) + "\n");
  // The added newline changes the bytes but not the values, so activation has to compare decoded
  // profiles. A byte comparison would refuse this one.
  ASSERT_TRUE(setup::activateUpgrade(app_, fresh, saved_));
  EXPECT_NE(readText(profile()).find("0.159.0-abcdef012345"), std::string::npos);
}

// Through the wizard: a runtime this tool installed gets the offer before anything else;
// the same program found outside the runtimes does not.
TEST_F(Upgrade, TheWizardOffersOnlyForAManagedRuntime) {
  // configure() is not given steps(), so the recording download plays no part here. The answers
  // have to end the run before an upgrade starts.
  in_->input = "0\n";
  auto r = setup::configure(app_);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(base::errCanceled()));
  EXPECT_NE(written().find(kOffer), std::string::npos) << written();
  EXPECT_EQ(written().find("已找到可用的 Codex CLI"), std::string::npos) << written();

  SetUp();
  const std::string outside = join({app_.Home, "Programs", "codex", "codex.exe"});
  placeFakeCodex(outside, {"report=" + oldReport_});
  setup::State s = saved_;
  // Everything but the program's location stays as saved, so the missing offer can only come from
  // the program lying outside the runtimes.
  s.Executable = outside;
  writeText(profile(), setup::encodeState(s));
  in_->input = "0\n";  // at the sign-in question
  r = setup::configure(app_);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(base::errCanceled()));
  EXPECT_EQ(written().find("可升级"), std::string::npos) << written();
  EXPECT_NE(written().find("已找到可用的 Codex CLI"), std::string::npos) << written();
  EXPECT_EQ(recommended_, 0) << "the channel is not even asked";
  EXPECT_EQ(attempts_, 0);
}

// On a console, "重新配置服务" in the offer goes on with the current runtime, and the
// wizard still asks what to do with the configured setup.
TEST_F(Upgrade, ReconfiguringFromTheOfferStillShowsTheConfiguredSetupMenu) {
  useUI(true);
  // Two steps down reach the third entry, the one typed answers call 3. Enter takes it, and Escape
  // then cancels the menu that follows.
  in_->records = {kDown, kDown, kEnter, kEsc};
  auto r = setup::configure(app_);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(base::errCanceled()));
  const size_t offer = written().find("更新 Codex CLI"), configured = written().find("已配置 Codex CLI");
  ASSERT_NE(offer, std::string::npos) << written();
  ASSERT_NE(configured, std::string::npos) << written();
  // Finding both titles is not enough: their positions show that the offer was printed before the
  // configured setup's menu.
  EXPECT_LT(offer, configured);
  EXPECT_NE(written().find("已找到可用的 Codex CLI"), std::string::npos) << written();
  EXPECT_EQ(attempts_, 0);
  setupUnchanged();
}

}  // namespace
