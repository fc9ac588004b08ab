// Starting Codex: the environment and folder it gets, its exit status, and the launcher
// script run by the command interpreter, with the stand-in Codex reporting what it saw.
#include "launch/launch.h"
#include "setup/app.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "base/settings.h"
#include "base/winpath.h"
#include "launch/launch_error.h"
#include "launch/profile.h"
#include "launch/runner.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/process.h"
#include "support/fake_codex.h"
#include "support/fake_terminal.h"
#include "support/scratch.h"
#include "support/build_paths.h"

// GCC 12 reports a false overlap in std::string concatenation at -O3 (its bug 105329).
#pragma GCC diagnostic ignored "-Wrestrict"

namespace {

using namespace std::chrono_literals;
using base::winpath::join;
using testing_support::placeFakeCodex;
using testing_support::readText;
using testing_support::reportOf;
using testing_support::writeText;

class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"CODEX_HOME", "TMP", "TEMP", "TMPDIR"}) saved_.emplace_back(name, platform::getEnv(name));
    cwd_ = platform::absolutePath(".").value_or("C:\\");
    app_.Home = scratch_.path({"Users", "张三 test"});
    app_.Root = join({app_.Home, "AppData", "Roaming", "KestruneCodexOrvik"});
    app_.CodexHome = join({app_.Root, "codex-home"});
    app_.Workspace = join({app_.Home, "Documents", "Kestrune Codex"});
    app_.UI = ui_.get();
    codex_ = join({app_.Root, "runtimes", "0.158.0", "bin", "codex.exe"});
    report_ = scratch_.path({"report.txt"});
  }
  void TearDown() override {
    (void)platform::changeDirectory(cwd_);
    for (const auto& [name, value] : saved_) {
      if (value) {
        (void)platform::setEnv(name, *value);
      } else {
        (void)platform::unsetEnv(name);
      }
    }
  }
  void saveProfile(std::vector<std::string> side = {}) {
    side.push_back("report=" + report_);
    placeFakeCodex(codex_, side);
    writeText(join({app_.Root, "profiles", "kestrune-custom.json"}),
              setup::encodeState({"kestrune-custom", codex_, app_.CodexHome, app_.Workspace, ""}));
  }

  testing_support::Scratch scratch_;
  std::shared_ptr<testing_support::FakeTerminal> term_ = std::make_shared<testing_support::FakeTerminal>();
  std::unique_ptr<ui::UI> ui_ = ui::makeUI(nullptr, term_);
  setup::App app_;
  std::string codex_, report_, cwd_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(Launch, CodexGetsTheProfileHomeOnceInTheRecreatedWorkspace) {
  saveProfile();
  ASSERT_TRUE(platform::setEnv("codex_home", "C:\\somewhere else"));
  ASSERT_FALSE(testing_support::isDir(app_.Workspace));
  auto r = setup::launch(app_, "kestrune-custom");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(term_->written, "正在启动 Codex；进入后直接输入需求。\n");
  auto report = reportOf(report_);
  EXPECT_EQ(report["CODEX_HOME"], app_.CodexHome);
  EXPECT_EQ(report["CODEX_HOME entries"], "1");
  EXPECT_EQ(report["cwd"], app_.Workspace);
  EXPECT_EQ(report["cmdline"], "\"" + codex_ + "\"");  // no arguments
  EXPECT_TRUE(testing_support::isDir(app_.Workspace));
  // The tool stays in the workspace.
  EXPECT_EQ(platform::absolutePath(".").value_or(""), app_.Workspace);
}

TEST_F(Launch, AnUnusableSystemTemporaryFolderIsReplacedForCodex) {
  saveProfile();
  writeText(scratch_.path({"blocked"}), "a file where a folder should be");
  for (const char* name : {"TMP", "TEMP"}) ASSERT_TRUE(platform::setEnv(name, scratch_.path({"blocked", "Temp"})));
  auto r = setup::launch(app_, "kestrune-custom");
  ASSERT_TRUE(r) << r.error().text();
  auto report = reportOf(report_);
  const std::string private_tmp = join({app_.Root, "tmp"});
  EXPECT_EQ(report["TMP"], private_tmp);
  EXPECT_EQ(report["TEMP"], private_tmp);
  EXPECT_EQ(report["TMPDIR"], private_tmp);
}

TEST_F(Launch, ExitStatusesOfCodex) {
  struct Case {
    int status;
    std::string text;
  } cases[] = {
      {130, "已退出 Codex，配置保留，可随时重新启动"},
      {131, "已退出 Codex，配置保留，可随时重新启动"},
      {2, "Codex 已退出（退出码 2）。配置保留；可在当前终端重新运行启动入口"},
      {-1, "Codex 已退出（退出码 -1）。配置保留；可在当前终端重新运行启动入口"},
  };
  for (const Case& c : cases) {
    saveProfile({"run_exit=" + std::to_string(c.status)});
    auto r = setup::launch(app_, "kestrune-custom");
    ASSERT_FALSE(r) << c.status;
    EXPECT_EQ(setup::launchExitCode(r.error()), c.status);
    EXPECT_EQ(r.error().text(), c.text);
  }
}

TEST_F(Launch, FailuresBeforeCodexStarts) {
  // A profile whose program is gone stops at the profile check.
  saveProfile();
  std::filesystem::remove(testing_support::native(codex_));
  auto r = setup::launch(app_, "kestrune-custom");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Codex 位置已变化，请重新运行配置向导修复入口");
  EXPECT_FALSE(setup::launchExitCode(r.error()));

  // A workspace that cannot be made.
  saveProfile();
  writeText(join({app_.Home, "Documents"}), "a file where a folder should be");
  r = setup::launch(app_, "kestrune-custom");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "工作文件夹无法访问");
  EXPECT_FALSE(testing_support::isFile(report_));
}

TEST_F(Launch, RunNativeReturnsTheStartErrorAsItIs) {
  const std::string missing = scratch_.path({"gone", "codex.exe"});
  auto r = setup::runNative(missing, {missing}, platform::environment());
  ASSERT_FALSE(r);
  EXPECT_FALSE(setup::launchExitCode(r.error()));
  EXPECT_TRUE(r.error().codeOf(base::kWin32Error).has_value()) << r.error().text();
}

TEST_F(Launch, RunNativeGivesExactlyTheEnvironment) {
  placeFakeCodex(codex_, {"report=" + report_});
  std::vector<std::string> env = {"SystemRoot=C:\\windows", "CODEX_HOME=C:\\first", "Codex_Home=C:\\张三 test\\home"};
  ASSERT_TRUE(setup::runNative(codex_, {codex_}, env));
  auto report = reportOf(report_);
  EXPECT_EQ(report["CODEX_HOME"], "C:\\张三 test\\home");
  EXPECT_EQ(report["CODEX_HOME entries"], "1");
  EXPECT_EQ(report["TMP"], "(unset)");
}

// The script the save leaves behind, run by the command interpreter: it must reach the
// runner, which starts Codex with the saved profile.
class SavedLauncher : public Launch {
 protected:
  void useRoot(const std::string& home) {
    app_.Home = home;
    app_.Root = join({app_.Home, "AppData", "Roaming", "KestruneCodexOrvik"});
    app_.CodexHome = join({app_.Root, "codex-home"});
    app_.Workspace = join({app_.Home, "Documents", "Kestrune Codex"});
    codex_ = join({app_.Root, "runtimes", "0.158.0", "bin", "codex.exe"});
  }

  // Saves the setup with the stand-in Codex as its program; the launcher's path.
  std::string saveLauncher(setup::SaveSteps steps = {}) {
    placeFakeCodex(codex_, {"report=" + report_, "run_exit=3"});
    const std::string build = testing_support::hostToWindows(std::string(KCS_STANDIN_DIR) + "/../bin/kestrune-codex-setup.exe");
    steps.copyRunner = [build](const setup::Site& app) { return setup::copyRunnerFrom(app, build); };
    steps.apply = [](const configwriter::Request& r) -> base::Result<configwriter::Result> {
      return configwriter::Result{configwriter::kLineName, join({r.CodexHome, "config.toml"}), ""};
    };
    auto saved = setup::saveWith(app_, steps, codex_, settings::GatewayOrigin, "sk-kestrune-0123456789", "gpt-5.5",
                                 "", "");
    EXPECT_TRUE(saved) << saved.error().text();
    if (!saved || saved->launchers.size() != 1) return {};
    return saved->launchers[0];
  }

  // The command interpreter runs the script, as a double click does; the input answers
  // a "pause".
  platform::Finished runScript(const std::string& script) {
    platform::Command cmd;
    cmd.program = "C:\\windows\\system32\\cmd.exe";
    cmd.args = {"/c", script};
    // The script itself tells the runner where the data is.
    cmd.env = setup::replaceEnv(platform::environment(), "KESTRUNE_CODEX_ORVIK_ROOT", "C:\\not the root");
    cmd.in = platform::Stdio::kText;
    cmd.input = "\r\n";
    cmd.out = platform::Stdio::kCapture;
    cmd.err = platform::Stdio::kCapture;
    auto done = platform::run(cmd, base::Context::background().withTimeout(60s));
    EXPECT_TRUE(done) << done.error().text();
    return done.value_or(platform::Finished{});
  }

  void saveAndRun() {
    const std::string script = saveLauncher();
    ASSERT_FALSE(script.empty());
    platform::Finished done = runScript(script);
    auto report = reportOf(report_);
    EXPECT_EQ(report["CODEX_HOME"], app_.CodexHome) << done.out << done.err;
    EXPECT_EQ(report["cwd"], app_.Workspace);
    // Codex's status 3 went through the runner to the script, which then waits ("pause",
    // here answered by the input).
    EXPECT_NE(done.err.find("Codex 已退出（退出码 3）"), std::string::npos) << done.err;
    EXPECT_NE(done.out.find("正在启动 Codex"), std::string::npos) << done.out;
  }
};

TEST_F(SavedLauncher, StartsCodexThroughTheRunner) {
  useRoot(scratch_.asciiPath({"Users", "Zhang San"}));
  saveAndRun();
}

TEST_F(SavedLauncher, StartsCodexFromAChineseUserFolder) {
  // The script names the folder in the console's code page; one without Chinese cannot.
  // tests/launch/launcher_codepage_test.sh runs this under a Chinese code page.
  if (::GetOEMCP() != 936) GTEST_SKIP() << "needs the Chinese console code page 936, not " << ::GetOEMCP();
  useRoot(scratch_.path({"Users", "张三 test"}));
  saveAndRun();
}

// Whatever status ends Codex other than 0 keeps the window open for its message: a
// negative one too, as Codex ended by closing its window or Ctrl+C (0xC000013A), crashed,
// or with no status to give leaves.
TEST_F(SavedLauncher, PausesOnEveryStatusButZero) {
  useRoot(scratch_.asciiPath({"Users", "Zhang San"}));
  const std::string script = saveLauncher();
  ASSERT_FALSE(script.empty());
  // What "pause" says here, in this system's language.
  const std::string pause_script = scratch_.asciiPath({"pause.cmd"});
  writeText(pause_script, "@echo off\r\npause\r\n");
  const std::string prompt = runScript(pause_script).out;
  ASSERT_FALSE(prompt.empty());

  struct Case {
    std::string status;
    bool pauses;
  } cases[] = {{"0", false}, {"2", true}, {"-1", true}, {"-1073741510", true}, {"-1073740791", true}};
  for (const Case& c : cases) {
    placeFakeCodex(codex_, {"report=" + report_, "run_exit=" + c.status});
    platform::Finished done = runScript(script);
    EXPECT_EQ(reportOf(report_)["exit"], c.status) << "Codex did not run";
    EXPECT_EQ(done.out.find(prompt) != std::string::npos, c.pauses) << c.status << ": " << done.out << done.err;
    if (c.status != "0") {
      EXPECT_NE(done.err.find("退出码 " + c.status), std::string::npos) << done.err;
    }
  }
}

// A user folder the console's code page cannot hold (a Chinese user name on a Western
// Windows; here a character no code page but UTF-8 has): the launcher names it by its
// short form and still reaches Codex with the profile's real folders.
TEST_F(SavedLauncher, ReachesCodexThroughTheShortFormOfAFolderTheCodePageCannotHold) {
  if (::GetOEMCP() == CP_UTF8) GTEST_SKIP() << "a UTF-8 system holds every character";
  useRoot(scratch_.path({"Users", "😀 test"}));
  const std::string script = saveLauncher();
  ASSERT_FALSE(script.empty());
  const std::string text = readText(script);
  EXPECT_EQ(text.find("😀"), std::string::npos) << text;
  EXPECT_NE(text.find('~'), std::string::npos) << text;
  platform::Finished done = runScript(script);
  auto report = reportOf(report_);
  EXPECT_EQ(report["CODEX_HOME"], app_.CodexHome) << done.out << done.err;
  EXPECT_EQ(report["cwd"], app_.Workspace);
  EXPECT_NE(done.err.find("Codex 已退出（退出码 3）"), std::string::npos) << done.err;
}

// Where the volume keeps no short names, such a folder is refused before anything is
// saved: no runner copy, no configuration, no profile, no launcher.
TEST_F(SavedLauncher, AFolderNoScriptCanNameIsRefusedBeforeAnythingIsSaved) {
  if (::GetOEMCP() == CP_UTF8) GTEST_SKIP() << "a UTF-8 system holds every character";
  useRoot(scratch_.path({"Users", "😀 test"}));
  bool copied = false, applied = false;
  setup::SaveSteps steps;
  steps.copyRunner = [&](const setup::Site&) -> base::Result<std::string> {
    copied = true;
    return join({app_.Root, "programs", "r.exe"});
  };
  steps.apply = [&](const configwriter::Request& r) -> base::Result<configwriter::Result> {
    applied = true;
    return configwriter::Result{configwriter::kLineName, join({r.CodexHome, "config.toml"}), ""};
  };
  steps.shortName = [](std::string_view path) -> base::Result<std::string> { return std::string(path); };
  auto saved = setup::saveWith(app_, steps, codex_, settings::GatewayOrigin, "sk-kestrune-0123456789", "gpt-5.5",
                               "", "");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(), "Windows 安装目录包含命令启动入口不支持的字符");
  EXPECT_FALSE(copied);
  EXPECT_FALSE(applied);
  EXPECT_FALSE(platform::pathExists(join({app_.Root, "profiles"})));
  EXPECT_FALSE(platform::pathExists(join({app_.Root, "launchers"})));
  EXPECT_FALSE(platform::pathExists(app_.CodexHome));
}

}  // namespace
