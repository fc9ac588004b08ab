// The saved launch profile: the whole save (runner copy, configuration, profile,
// launcher), the checks of a saved profile, and the managed-runtime question.
#include "launch/profile.h"
#include "setup/app.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/settings.h"
#include "base/winpath.h"
#include "launch/runner.h"
#include "platform/file.h"
#include "support/fake_codex.h"
#include "support/fake_terminal.h"
#include "support/scratch.h"
#include "ui/text.h"

// GCC 12 reports a false overlap in std::string concatenation at -O3 (its bug 105329).
#pragma GCC diagnostic ignored "-Wrestrict"

namespace {

using base::winpath::join;
using testing_support::entriesStartingWith;
using testing_support::isFile;
using testing_support::placeFakeCodex;
using testing_support::readText;
using testing_support::writeText;

// Runs setup::saveWith, savedState and currentManagedRuntime against a scratch data root and
// compares the files, requests and messages that come out. The fixture lays all paths of one App
// under that root, and steps() replaces the two outside actions of a save: the runner copy takes a
// small file, and the configuration writer only records its request. Tests of the save go through
// save() or saveWith and look at the results. Tests of a stored profile put a record straight into
// profileFile() and ask the reader about it. SetUp does not create the data root, so its absence
// shows that a refused save wrote nothing.
class Profile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The data root in plain ASCII: the launcher must be writable in any console code page
    // (a Chinese root needs a Chinese one: tests/launch/launcher_codepage_test.sh). The
    // programs named in profiles lie in a Chinese folder.
    app_.Home = scratch_.asciiPath({"Users", "Zhang San"});
    app_.Root = join({app_.Home, "AppData", "Roaming", "KestruneCodexOrvik"});
    // CodexHome has to be exactly this folder below Root: the refusal and saved-state tests move
    // it or change its letter case, and either is rejected.
    app_.CodexHome = join({app_.Root, "codex-home"});
    app_.Workspace = join({app_.Home, "Documents", "Kestrune Codex"});
    // App gets a bare pointer, while ui_ keeps the ownership. ui_ is declared before app_, so it
    // is destroyed after it.
    app_.UI = ui_.get();
    build_ = scratch_.path({"Downloads", "kestrune-codex-setup.exe"});
    // This file has to exist before a save runs, because the copy step reads it. Its text is
    // recognised again in the runner copy.
    writeText(build_, "MZ this build");
  }

  // The save's outside steps: a runner copy of a file of our own and a recording
  // configuration writer.
  setup::SaveSteps steps() {
    setup::SaveSteps s;
    // The lambdas hold this, so the steps may be used only while the fixture lives.
    s.copyRunner = [this](const setup::Site& app) { return setup::copyRunnerFrom(app, build_); };
    s.apply = [this](const configwriter::Request& r) -> base::Result<configwriter::Result> {
      // Recorded before the error is looked at, so a request that is made to fail is still
      // counted.
      requests_.push_back(r);
      if (apply_error_) return base::fail(*apply_error_);
      // Nothing is written here. The two paths are built from the request only so that the save
      // has something to report on the terminal.
      return configwriter::Result{configwriter::kLineName, join({r.CodexHome, "config.toml"}),
                                  join({r.CodexHome, "kestrune-backups", "20240611-101500"})};
    };
    return s;
  }

  // Fixes the origin, key, sandbox and approval to accepted values, so that a failure comes from
  // the program path, the model or a step the test changed.
  base::Result<setup::Saved> save(std::string_view exe, std::string_view model = "gpt-5.5") {
    return setup::saveWith(app_, steps(), exe, settings::GatewayOrigin, "sk-kestrune-0123456789", model,
                           "workspace-write", "ask");
  }

  std::string profileFile() const { return join({app_.Root, "profiles", "kestrune-custom.json"}); }
  // Goes round saveWith, so a test can store records that no successful save would produce.
  void writeProfile(const setup::State& s) { writeText(profileFile(), setup::encodeState(s)); }

  testing_support::Scratch scratch_;
  std::shared_ptr<testing_support::FakeTerminal> term_ = std::make_shared<testing_support::FakeTerminal>();
  // Built from term_, which therefore has to be declared first: members are initialised in the
  // order of declaration.
  std::unique_ptr<ui::UI> ui_ = ui::makeUI(nullptr, term_);
  setup::App app_;
  std::string build_;
  std::vector<configwriter::Request> requests_;
  // Empty means the writer succeeds; a text becomes the error it returns.
  std::optional<std::string> apply_error_;
};

TEST_F(Profile, SaveWritesRunnerConfigurationProfileAndLauncher) {
  // Nothing creates this program. A save accepts a path that does not exist; its existence is
  // checked when the profile is read back.
  const std::string exe = scratch_.path({"Programs", "codex.exe"});
  auto saved = save(exe);
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(saved->profile, "kestrune-custom");
  const std::string launcher = join({app_.Root, "launchers", "Start-Kestrune-Codex.cmd"});
  EXPECT_EQ(saved->launchers, std::vector<std::string>{launcher});

  // Stops the test here if the count is wrong, since requests_[0] must exist for the next line.
  ASSERT_EQ(requests_.size(), 1u);
  const configwriter::Request& r = requests_[0];
  EXPECT_EQ(r.CodexHome, app_.CodexHome);
  EXPECT_EQ(r.BaseURL, settings::GatewayOrigin);
  EXPECT_EQ(r.APIKey, "sk-kestrune-0123456789");
  EXPECT_EQ(r.Model, "gpt-5.5");
  EXPECT_EQ(r.Mode, "configure");
  EXPECT_EQ(r.Permissions.Sandbox, "workspace-write");
  EXPECT_EQ(r.Permissions.Approval, "ask");

  // Each path whole after its caption, on the caption's line when it fits the 78 cells of
  // an output that is not a console, else alone on the next.
  EXPECT_EQ(term_->written,
            ui::layoutWhole("默认配置：", "", join({app_.CodexHome, "config.toml"}), 78, 2) + "\n" +
                ui::layoutWhole("原配置备份：", "", join({app_.CodexHome, "kestrune-backups", "20240611-101500"}), 78, 2) +
                "\n");
  // Compared byte for byte: key order, two-space indent and no newline at the end. For Executable
  // the literal already ends in the opening quote, so substr(1) drops the one that dump() puts
  // first; the closing quote still comes from dump().
  EXPECT_EQ(readText(profileFile()), "{\n  \"Profile\": \"kestrune-custom\",\n  \"Executable\": \"" +
                                         base::json::Value(exe).dump().substr(1, std::string::npos) +
                                         ",\n  \"CodexHome\": " + base::json::Value(app_.CodexHome).dump() +
                                         ",\n  \"Workspace\": " + base::json::Value(app_.Workspace).dump() +
                                         ",\n  \"KeyFile\": \"\"\n}");
  // The launcher starts the runner copy, which holds this build.
  auto runner = setup::copyRunnerFrom(app_, build_);
  ASSERT_TRUE(runner);
  EXPECT_EQ(readText(*runner), "MZ this build");
  // The path comes from a second copy of the same build, so this holds only if copying again gives
  // the path that the save wrote into the launcher. The line must also end in CR LF.
  EXPECT_NE(readText(launcher).find("\"" + *runner + "\" launch kestrune-custom\r\n"), std::string::npos);
  // The save makes both folders itself; neither the fixture nor the recording writer does.
  EXPECT_TRUE(testing_support::isDir(app_.Workspace));
  EXPECT_TRUE(testing_support::isDir(app_.CodexHome));
}

// The two saves differ only in the program path, which tells the old record from the new one.
TEST_F(Profile, ASecondSaveKeepsThePreviousProfileBeside) {
  ASSERT_TRUE(save(scratch_.path({"old", "codex.exe"})));
  const std::string first = readText(profileFile());
  ASSERT_TRUE(save(scratch_.path({"new", "codex.exe"})));
  auto backups = entriesStartingWith(join({app_.Root, "profiles"}), "kestrune-custom.json.bak-");
  // One backup after two saves: the first save found no profile to keep, the second found one.
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(readText(join({app_.Root, "profiles", backups[0]})), first);
  // Four backslashes in this source are two in the file, which is how JSON writes the single one
  // in the path.
  EXPECT_NE(readText(profileFile()).find("new\\\\codex.exe"), std::string::npos);
  // Both saves copy the same build, so the second must reuse the runner entry and not add another.
  EXPECT_EQ(entriesStartingWith(join({app_.Root, "programs"}), "1.2.15-").size(), 1u);
}

// The cases share one fixture, and after each one the data root must still be absent and no
// request recorded. The checks therefore have to come before the runner copy, the folders and the
// writer. A case that left something behind would make the later ones fail too.
TEST_F(Profile, SaveRefusesBeforeTouchingAnything) {
  struct Case {
    const char* name;
    std::function<base::Result<setup::Saved>()> run;
    const char* want;
  } cases[] = {
      {"model starting with a hyphen", [&] { return save("C:\\x\\codex.exe", "-gpt"); }, "模型 ID 无效"},
      {"empty model", [&] { return save("C:\\x\\codex.exe", ""); }, "模型 ID 无效"},
      {"another origin",
       [&] {
         return setup::saveWith(app_, steps(), "C:\\x\\codex.exe", "https://elsewhere.example", "sk-0123456789",
                                "gpt-5.5", "", "");
       },
       "配置地址或目录无效"},
      {"origin with a trailing slash",
       [&] {
         // The origin is not normalised before it is compared: one slash added to the accepted
         // address is enough for a refusal.
         return setup::saveWith(app_, steps(), "C:\\x\\codex.exe", std::string(settings::GatewayOrigin) + "/",
                                "sk-0123456789", "gpt-5.5", "", "");
       },
       "配置地址或目录无效"},
      {"Codex home elsewhere",
       [&] {
         // A changed copy, so that app_ stays valid for the other cases. Root is the same in both,
         // which keeps the loop's check of app_.Root meaningful.
         setup::App other = app_;
         other.CodexHome = scratch_.path({"other-home"});
         return setup::saveWith(other, steps(), "C:\\x\\codex.exe", settings::GatewayOrigin, "sk-0123456789",
                                "gpt-5.5", "", "");
       },
       "配置地址或目录无效"},
  };
  for (const Case& c : cases) {
    auto r = c.run();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.want) << c.name;
    EXPECT_FALSE(platform::pathExists(app_.Root)) << c.name;
    EXPECT_TRUE(requests_.empty()) << c.name;
  }
}

// The writer fails after the early checks have passed. Root itself is not required to be absent
// here, only the profile and the launchers, which must not be written before the configuration has
// succeeded.
TEST_F(Profile, AFailedConfigurationLeavesNoProfileOrLauncher) {
  apply_error_ = "原 config.toml 格式有误；已停止，原文件保持不变";
  auto r = save("C:\\x\\codex.exe");
  ASSERT_FALSE(r);
  // The writer's text reaches the caller unchanged, with nothing put before or after it.
  EXPECT_EQ(r.error().text(), *apply_error_);
  EXPECT_FALSE(platform::pathExists(profileFile()));
  EXPECT_FALSE(platform::pathExists(join({app_.Root, "launchers"})));
  // The lines naming the configuration and its backup belong to a successful write, so none may
  // appear.
  EXPECT_EQ(term_->written, "");
}

TEST_F(Profile, SaveThroughTheRealConfigurationWriter) {
  setup::SaveSteps s = steps();
  // Only the writer is replaced by the real one; the runner is still copied from build_, and
  // requests_ stays empty.
  s.apply = setup::defaultSaveSteps().apply;
  auto saved = setup::saveWith(app_, s, "C:\\x\\codex.exe", settings::GatewayOrigin, "sk-kestrune-0123456789",
                               "gpt-5.5", "read-only", "never");
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(saved->profile, "kestrune-custom");
  std::string config = readText(join({app_.CodexHome, "config.toml"}));
  EXPECT_NE(config.find("model = 'gpt-5.5'"), std::string::npos) << config;
  EXPECT_NE(config.find("sandbox_mode = 'read-only'"), std::string::npos) << config;
  EXPECT_TRUE(isFile(profileFile()));
}

// All cases use the same profile file, one after another, so each arrange must replace what the
// previous one left. The name "other" is tried while a good record is in place, so the refusal
// comes from the name alone.
TEST_F(Profile, SavedStateChecksEachField) {
  const std::string exe = scratch_.path({"bin", "codex.exe"});
  // Two bytes are enough, so savedState looks for the file but does not start it.
  writeText(exe, "MZ");
  const setup::State good{"kestrune-custom", exe, app_.CodexHome, app_.Workspace, ""};
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string profile;
    const char* want;  // nullptr: accepted
  } cases[] = {
      {"a good profile", [&] { writeProfile(good); }, "kestrune-custom", nullptr},
      {"extra keys and a key file",
       [&] {
         // Workspace is left out and an unknown key holds a nested object; the reader must accept
         // both.
         writeText(profileFile(), "{\"Profile\":\"kestrune-custom\",\"Executable\":" + base::json::Value(exe).dump() +
                                      ",\"CodexHome\":" + base::json::Value(app_.CodexHome).dump() +
                                      ",\"KeyFile\":\"C:\\\\k\",\"Later\":{\"x\":1}}");
       },
       "kestrune-custom", nullptr},
      {"another name", [&] { writeProfile(good); }, "other", "启动线路无效"},
      {"no file", [&] { (void)platform::removeTree(profileFile()); }, "kestrune-custom",
       "找不到这条线路的配置，请重新运行配置向导"},
      {"a directory in its place",
       [&] {
         (void)platform::removeTree(profileFile());
         // ASSERT_TRUE returns from this lambda only; the loop would still go on to savedState.
         ASSERT_TRUE(platform::makeDirs(profileFile(), 0700));
       },
       "kestrune-custom", "找不到这条线路的配置，请重新运行配置向导"},
      {"not JSON",
       [&] {
         (void)platform::removeTree(profileFile());
         // The previous case left a directory under this name, so it is removed before a file can
         // be written. The text breaks off after a colon.
         writeText(profileFile(), "{\"Profile\":");
       },
       "kestrune-custom", "启动配置无效，请重新运行向导"},
      {"a field of the wrong kind", [&] { writeText(profileFile(), "{\"Profile\":\"kestrune-custom\",\"Executable\":1}"); },
       "kestrune-custom", "启动配置无效，请重新运行向导"},
      {"another profile's record",
       [&] {
         // The file name still says kestrune-custom: the name inside the record has to agree with
         // the one asked for.
         setup::State s = good;
         s.Profile = "kestrune-other";
         writeProfile(s);
       },
       "kestrune-custom", "启动配置无效，请重新运行向导"},
      {"copied from another data root",
       [&] {
         setup::State s = good;
         s.CodexHome = scratch_.path({"elsewhere", "codex-home"});
         writeProfile(s);
       },
       "kestrune-custom", "启动配置不在本工具的配置目录，请重新运行配置向导"},
      {"Codex home in other letter case",
       [&] {
         setup::State s = good;
         // Differs from the expected folder in two letters' case only. Windows file names usually
         // ignore case, but this comparison does not.
         s.CodexHome = join({app_.Root, "Codex-Home"});
         writeProfile(s);
       },
       "kestrune-custom", "启动配置不在本工具的配置目录，请重新运行配置向导"},
      {"the program was deleted",
       [&] {
         setup::State s = good;
         s.Executable = scratch_.path({"deleted", "codex.exe"});
         writeProfile(s);
       },
       "kestrune-custom", "Codex 位置已变化，请重新运行配置向导修复入口"},
      {"no program named", [&] { writeText(profileFile(), "{\"Profile\":\"kestrune-custom\",\"CodexHome\":" +
                                                        base::json::Value(app_.CodexHome).dump() + "}"); },
       "kestrune-custom", "Codex 位置已变化，请重新运行配置向导修复入口"},
  };
  for (const Case& c : cases) {
    // Must run before savedState, which reads the file afresh for the case.
    c.arrange();
    auto s = setup::savedState(app_, c.profile);
    if (c.want == nullptr) {
      ASSERT_TRUE(s) << c.name << ": " << s.error().text();
      EXPECT_EQ(s->Executable, exe) << c.name;
    } else {
      ASSERT_FALSE(s) << c.name;
      EXPECT_EQ(s.error().text(), c.want) << c.name;
    }
  }
}

// Begins with a profile that names a runtime below Root, then changes one condition at a time:
// config.toml, the program's place, its start-up check, the Codex home and the record's syntax.
TEST_F(Profile, ManagedRuntimeOnlyForACompatibleRuntimeOfThisTool) {
  const std::string runtime = join({app_.Root, "runtimes", "0.158.0", "bin", "codex.exe"});
  placeFakeCodex(runtime);
  const setup::State state{"kestrune-custom", runtime, app_.CodexHome, app_.Workspace, ""};
  writeProfile(state);
  // No config.toml yet.
  EXPECT_FALSE(setup::currentManagedRuntime(app_).usable);
  writeText(join({app_.CodexHome, "config.toml"}), "model = 'gpt-5.5'\n");
  auto m = setup::currentManagedRuntime(app_);
  EXPECT_TRUE(m.usable);
  EXPECT_EQ(m.state, state);

  // A compatible program found on the system, outside the runtimes: not managed.
  const std::string found = scratch_.path({"Programs", "codex", "codex.exe"});
  placeFakeCodex(found);
  setup::State other = state;
  // The same kind of fake program as before, so only its place outside the runtimes folder can
  // make the answer differ.
  other.Executable = found;
  writeProfile(other);
  EXPECT_FALSE(setup::currentManagedRuntime(app_).usable);

  // A managed runtime that no longer passes the check: not usable.
  writeProfile(state);
  writeText(join({app_.Root, "runtimes", "0.158.0", "bin", "fake-codex.ini"}), "exec_markers=none\n");
  // The profile is the one accepted above; only the file beside the program changed. The check
  // must therefore be made again on each call, and the next two lines show that the answer can
  // turn back.
  EXPECT_FALSE(setup::currentManagedRuntime(app_).usable);
  writeText(join({app_.Root, "runtimes", "0.158.0", "bin", "fake-codex.ini"}), "\n");
  EXPECT_TRUE(setup::currentManagedRuntime(app_).usable);

  // A profile of another data root, or none at all.
  setup::State foreign = state;
  // The program is still the good managed runtime, so the foreign Codex home alone decides.
  foreign.CodexHome = scratch_.path({"elsewhere"});
  writeProfile(foreign);
  EXPECT_FALSE(setup::currentManagedRuntime(app_).usable);
  writeText(profileFile(), "not json");
  EXPECT_FALSE(setup::currentManagedRuntime(app_).usable);
}

}  // namespace
