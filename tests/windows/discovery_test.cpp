// Finding and checking a Codex CLI against real files and the stand-in program.
#include "runtime/discovery.h"
#include "setup/app.h"

// GCC 12 reports a false overlap in std::string concatenation at -O3 (its bug 105329).
#pragma GCC diagnostic ignored "-Wrestrict"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>

#include "base/json.h"
#include "base/winpath.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/handles_win32.h"
#include "platform/process.h"
#include "support/dirlink.h"
#include "support/fake_codex.h"
#include "support/fake_terminal.h"
#include "support/processes_win32.h"
#include "support/scratch.h"
#include "support/build_paths.h"

namespace {

using namespace std::chrono_literals;
using base::winpath::join;
using testing_support::placeFakeCodex;
using testing_support::writeText;

// Passed where a check is expected to hang: a check that used up both 1.5 s limits would still
// take about 3 s, well inside the 10 s that the hanging test allows.
const setup::ProbeLimits kShort{1500ms, 1500ms};

using testing_support::processEnded;

// Gives the number after each "pid=" in the file, in file order and with duplicates kept; a text
// without the mark gives an empty list. std::stoul stops at the first character that is no digit,
// but throws if no number follows the mark.
std::vector<DWORD> pidsMarked(const std::string& file) {
  std::vector<DWORD> out;
  std::string text = testing_support::readText(file);
  // Moves on by 4, the length of "pid=", so that the same mark is not found again.
  for (size_t at = text.find("pid="); at != std::string::npos; at = text.find("pid=", at + 4))
    out.push_back(static_cast<DWORD>(std::stoul(text.substr(at + 4))));
  return out;
}

// Gives each test an application layout of its own under a scratch directory. PATH, LOCALAPPDATA
// and the current directory belong to the whole process, so whatever a test changes there is put
// back before the next test runs.
class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saves an optional for each variable, so that one that was not set can be told from one set
    // to an empty text and is unset again afterwards.
    for (const char* name : {"PATH", "LOCALAPPDATA"}) saved_.emplace_back(name, platform::getEnv(name));
    app_.Home = scratch_.path({"home"});
    app_.Root = scratch_.path({"AppData", "Roaming", "KestruneCodexOrvik"});
    app_.CodexHome = join({app_.Root, "codex-home"});
    app_.Workspace = join({app_.Home, "Documents", "Kestrune Codex"});
    app_.UI = ui_.get();
    ASSERT_TRUE(platform::makeDirs(app_.Root, 0700));
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        (void)platform::setEnv(name, *value);
      } else {
        (void)platform::unsetEnv(name);
      }
    }
    // Must come before scratch_ is destroyed: Windows does not remove a directory that is the
    // current directory of a process. cwd_ is empty unless enter() was called.
    if (!cwd_.empty()) (void)platform::changeDirectory(cwd_);
    // Takes the links away while the scratch tree still stands, so that its later removal meets no
    // link into another directory.
    for (const std::string& l : links_) (void)platform::removeDirectoryLink(l);
  }
  // Makes the parent directories first, cutting the path at its last backslash, so the link path
  // must be written with backslashes. A link is recorded for TearDown only once it was made. A
  // failed ASSERT here leaves this helper but not the test that called it.
  void link(const std::string& at, const std::string& target) {
    ASSERT_TRUE(platform::makeDirs(at.substr(0, at.find_last_of('\\')), 0700));
    auto made = platform::makeDirectoryLink(at, target);
    ASSERT_TRUE(made) << made.error().text();
    links_.push_back(at);
  }
  void enter(const std::string& dir) {
    // Only the first call records the directory, so several calls in one test still lead back to
    // where the process started.
    if (cwd_.empty()) cwd_ = platform::absolutePath(".").value_or("C:\\");
    ASSERT_TRUE(platform::changeDirectory(dir));
  }
  std::string runtime(std::string_view version) const {
    return join({app_.Root, "runtimes", version, "bin", "codex.exe"});
  }

  // Declared first and therefore destroyed last, after the other members and after TearDown has
  // run.
  testing_support::Scratch scratch_;
  std::unique_ptr<ui::UI> ui_ = ui::makeUI(nullptr, std::make_shared<testing_support::FakeTerminal>());
  setup::App app_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::vector<std::string> links_;
  std::string cwd_;
};

TEST_F(Discovery, CompatibilityFollowsWhatTheProgramAnswers) {
  struct Case {
    std::vector<std::string> side;
    bool want;
  } cases[] = {
      {{}, true},
      {{"version=0.150.0"}, true},
      {{"exec_markers=CONFIG_PROFILE_V2"}, true},
      {{"exec_markers=<name>.config.toml"}, true},
      {{"exec_markers=codex exec"}, true},
      {{"exec_markers=none"}, false},
      {{"version_text=Codex CLI 0.158.0"}, false},
      {{"version_text=codex 0.158.0"}, false},
      {{"stderr=yes"}, false},
      {{"exit=3"}, false},
  };
  int i = 0;
  for (const Case& c : cases) {
    // The file must be called codex.exe in each case, so the counter goes into the directory name:
    // c0, c1 and so on.
    std::string exe = scratch_.path({"c" + std::to_string(i++), "codex.exe"});
    placeFakeCodex(exe, c.side);
    EXPECT_EQ(setup::compatible(exe), c.want) << (c.side.empty() ? "(default)" : c.side[0]);
  }
}

TEST_F(Discovery, GraphicalProgramIsRefusedEvenThoughItAnswers) {
  std::string exe = scratch_.path({"gui", "codex.exe"});
  placeFakeCodex(exe);
  // Checked before the header is changed, so that the refusal at the end can only come from the
  // changed subsystem.
  ASSERT_TRUE(setup::compatible(exe));
  testing_support::setSubsystem(exe, 2);
  platform::Command c;
  c.program = exe;
  c.args = {"--version"};
  // Runs the changed program directly to show that it still starts and prints the right version;
  // the later refusal is thus not a failed start.
  auto answer = platform::run(c, base::Context::background().withTimeout(20s));
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(answer->out, "codex-cli 0.158.0\n");
  EXPECT_FALSE(setup::compatible(exe));
}

TEST_F(Discovery, FilesThatAreNoProgramAreRefused) {
  std::string text = scratch_.path({"t", "codex.exe"});
  // Contains the expected version text but is a script and no Windows executable, so the name and
  // the text alone must not be enough.
  writeText(text, "#!/bin/sh\necho codex-cli 0.158.0\n");
  EXPECT_FALSE(setup::compatible(text));
  EXPECT_FALSE(setup::compatible(scratch_.path({"missing", "codex.exe"})));
  EXPECT_FALSE(setup::compatible(""));
  // A directory that bears the program's name.
  std::string dir = scratch_.path({"d", "codex.exe"});
  ASSERT_TRUE(platform::makeDirs(dir, 0700));
  EXPECT_FALSE(setup::compatible(dir));
}

TEST_F(Discovery, HangingCandidateCostsItsLimitAndLeavesNoProcess) {
  for (const char* which : {"version", "exec"}) {
    std::string dir = scratch_.path({std::string("hang-") + which});
    std::string pids = join({dir, "pids.txt"});
    placeFakeCodex(join({dir, "codex.exe"}), {std::string("hang=") + which, "spawn_child=yes", "pid_file=" + pids});
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(setup::compatible(join({dir, "codex.exe"}), kShort)) << which;
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 10s) << which;  // one or two limits, not the program's whim
    auto started = pidsMarked(pids);
    // The hanging run and the copy it started (plus the --version run for "exec").
    EXPECT_EQ(started.size(), std::string(which) == "exec" ? 3u : 2u) << which;
    // Covers the spawned child too: ending only the process that was started directly would fail
    // here.
    for (DWORD pid : started) EXPECT_TRUE(processEnded(pid)) << which << " pid " << pid;
  }
}

// The two limits at their real values, once each.
TEST_F(Discovery, CompatibilityCheckEndsAHangingRunAfterFifteenSeconds) {
  std::string exe = scratch_.path({"hang15", "codex.exe"});
  placeFakeCodex(exe, {"hang=version"});
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(setup::compatible(exe));
  auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the default limit was really waited out and the run did not fail
  // early; the upper one leaves 10 s for starting and ending processes.
  EXPECT_GE(took, 15s);
  EXPECT_LT(took, 25s);
}

TEST_F(Discovery, VersionQueryEndsAHangingRunAfterTwelveSeconds) {
  std::string exe = scratch_.path({"hang12", "codex.exe"});
  placeFakeCodex(exe, {"hang=version"});
  auto start = std::chrono::steady_clock::now();
  // A run that is cut off gives an empty version, the same result as an unusable answer.
  EXPECT_EQ(setup::nativeRuntimeVersion(exe), "");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 12s);
  EXPECT_LT(took, 22s);
}

TEST_F(Discovery, NativeRuntimeVersionOnlyForThreeNumbers) {
  struct Case {
    std::vector<std::string> side;
    std::string want;
  } cases[] = {
      {{}, "0.158.0"},
      {{"version=0.157.3"}, "0.157.3"},
      {{"version=0.158.0-alpha.2"}, ""},
      {{"version=0.158"}, ""},
      {{"version_text=Codex CLI 0.158.0"}, ""},
      {{"stderr=yes"}, ""},
      {{"exit=1"}, ""},
  };
  int i = 0;
  for (const Case& c : cases) {
    std::string exe = scratch_.path({"v" + std::to_string(i++), "codex.exe"});
    placeFakeCodex(exe, c.side);
    EXPECT_EQ(setup::nativeRuntimeVersion(exe), c.want) << (c.side.empty() ? "(default)" : c.side[0]);
  }
  EXPECT_EQ(setup::nativeRuntimeVersion(scratch_.path({"none", "codex.exe"})), "");
}

TEST_F(Discovery, OwnedRuntimeOnlyForVersionBinCodexExeAsStored) {
  const std::string rt = join({app_.Root, "runtimes"});
  // Two bytes are no runnable program, so ownership has to be decided from the path and the stored
  // names, without starting the file.
  writeText(runtime("0.158.0"), "MZ");
  writeText(join({rt, ".tmp", "bin", "codex.exe"}), "MZ");
  writeText(join({rt, "0.157.0", "codex.exe"}), "MZ");
  writeText(join({rt, "0.156.0", "bin", "CODEX.EXE"}), "MZ");
  writeText(join({rt, "0.155.0", "bin", "sub", "codex.exe"}), "MZ");
  std::string outside = scratch_.path({"outside", "0.159.0"});
  writeText(join({outside, "bin", "codex.exe"}), "MZ");
  link(join({rt, "0.159.0"}), outside);

  // The case of the typed path does not matter, but the stored name does:
  // RUNTIMES\0.158.0\BIN\Codex.Exe is owned because the file is stored as codex.exe, while 0.156.0
  // is refused in either spelling because it is stored as CODEX.EXE. The last path, 0.150.0, does
  // not exist.
  struct Case {
    std::string path;
    bool want;
  } cases[] = {
      {runtime("0.158.0"), true},
      {join({app_.Root, "RUNTIMES", "0.158.0", "BIN", "Codex.Exe"}), true},
      {join({rt, ".tmp", "bin", "codex.exe"}), false},
      {join({rt, "0.157.0", "codex.exe"}), false},
      {join({rt, "0.156.0", "bin", "CODEX.EXE"}), false},
      {join({rt, "0.156.0", "bin", "codex.exe"}), false},  // typed right, stored otherwise
      {join({rt, "0.155.0", "bin", "sub", "codex.exe"}), false},
      {join({rt, "0.159.0", "bin", "codex.exe"}), false},
      {join({outside, "bin", "codex.exe"}), false},
      {join({rt, "0.150.0", "bin", "codex.exe"}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(setup::ownedRuntime(app_, c.path), c.want) << c.path;

  // The runtimes directory itself may be reached through a link: the test is on real
  // paths on both sides.
  setup::App moved = app_;
  // This directory does not exist yet; link() makes it as the parent of the link.
  moved.Root = scratch_.path({"moved root"});
  link(join({moved.Root, "runtimes"}), rt);
  EXPECT_TRUE(setup::ownedRuntime(moved, join({moved.Root, "runtimes", "0.158.0", "bin", "codex.exe"})));
  // The real path is owned as well, although it does not begin with the moved root.
  EXPECT_TRUE(setup::ownedRuntime(moved, runtime("0.158.0")));
}

TEST_F(Discovery, CandidatesComeInTheirOrderAndLinkedRuntimesAreLeftOut) {
  const std::string rt = join({app_.Root, "runtimes"});
  // Written in falling order, while the list is expected in rising order: the result must not
  // follow the order of creation.
  writeText(runtime("0.158.0"), "MZ");
  writeText(runtime("0.157.0"), "MZ");
  writeText(join({rt, ".hidden", "bin", "codex.exe"}), "MZ");
  std::string outside = scratch_.path({"outside", "0.100.0"});
  writeText(join({outside, "bin", "codex.exe"}), "MZ");
  link(join({rt, "0.100.0"}), outside);
  std::string local = scratch_.path({"Local"});
  std::string versions = join({local, "Programs", "Kestrune", "Codex", "versions"});
  writeText(join({versions, "2.0.0", "codex.exe"}), "MZ");
  writeText(join({versions, "1.0.0", "codex.exe"}), "MZ");
  ASSERT_TRUE(platform::makeDirs(join({versions, "3.0.0"}), 0700));  // no program inside

  // The entries ".", "bin" and the two empty ones are dropped as not absolute. The quotes keep
  // "D:\quoted;dir" in one piece and are removed themselves, and a network share counts as
  // absolute. PATH entries are listed without a program having been put there, unlike the version
  // folder 3.0.0, which is left out for having none.
  auto got = setup::codexCandidates(app_, "C:\\张三 test\\bin;.;;bin;\"D:\\quoted;dir\";\\\\server\\share\\x", local);
  std::vector<std::string> want = {
      "C:\\张三 test\\bin\\codex.exe",
      "D:\\quoted;dir\\codex.exe",
      "\\\\server\\share\\x\\codex.exe",
      runtime("0.157.0"),
      runtime("0.158.0"),
      join({versions, "1.0.0", "codex.exe"}),
      join({versions, "2.0.0", "codex.exe"}),
  };
  EXPECT_EQ(got, want);
  // A local application-data folder that is not absolute is not searched.
  got = setup::codexCandidates(app_, "", "Local");
  EXPECT_EQ(got, (std::vector<std::string>{runtime("0.157.0"), runtime("0.158.0")}));
}

TEST_F(Discovery, FindCodexSkipsRelativeAndForeignEntries) {
  // Compatible programs behind relative entries, which must not count.
  std::string cwd = scratch_.path({"cwd"});
  // With cwd as the current directory, the entries "." and "bin" would each lead to a compatible
  // program, so using either would show in the result.
  placeFakeCodex(join({cwd, "codex.exe"}));
  placeFakeCodex(join({cwd, "bin", "codex.exe"}));
  enter(cwd);
  // A console program named codex.exe that is not Codex.
  std::string foreign = scratch_.path({"foreign tools"});
  testing_support::copyFile(testing_support::hostToWindows(std::string(KCS_TOOLS_DIR) + "/proc_probe.exe"),
                            join({foreign, "codex.exe"}));
  std::string good = scratch_.path({"好的 codex"});
  placeFakeCodex(join({good, "codex.exe"}));
  // A second compatible program further down PATH, to show that the first match wins.
  std::string later = scratch_.path({"later"});
  placeFakeCodex(join({later, "codex.exe"}));

  ASSERT_TRUE(platform::setEnv("PATH", ".;bin;;" + foreign + ";" + scratch_.path({"empty"}) + ";" + good + ";" + later));
  // Keeps a program installed on the test machine from being found through the local
  // application-data folder.
  ASSERT_TRUE(platform::unsetEnv("LOCALAPPDATA"));
  EXPECT_EQ(setup::findCodex(app_), join({good, "codex.exe"}));

  ASSERT_TRUE(platform::setEnv("PATH", ".;bin;" + foreign));
  // Only relative entries and the foreign program are left, and finding nothing gives an empty
  // string.
  EXPECT_EQ(setup::findCodex(app_), "");
}

TEST_F(Discovery, AWrapperFirstOnThePathStandsForTheRecordedProgram) {
  std::string wrappers = scratch_.path({"local bin"});
  // A shell script under the program's name: it cannot run as a Windows program itself, so it can
  // only point to the recorded one.
  writeText(join({wrappers, "codex.exe"}), "#!/bin/sh\n# Kestrune managed CLI command\nexec codex \"$@\"\n");
  std::string recorded = scratch_.path({"recorded", "codex.exe"});
  placeFakeCodex(recorded);
  std::string also = scratch_.path({"also"});
  placeFakeCodex(join({also, "codex.exe"}));
  ASSERT_TRUE(platform::setEnv("PATH", wrappers + ";" + also));
  ASSERT_TRUE(platform::unsetEnv("LOCALAPPDATA"));

  // Without a record the wrapper is passed over.
  EXPECT_EQ(setup::findCodex(app_), join({also, "codex.exe"}));
  // The path goes through the JSON writer because its backslashes have to be escaped.
  writeText(join({app_.Root, "cli-command.json"}),
            "{\"Profile\":\"kestrune-custom\",\"Executable\":" + base::json::Value(recorded).dump() + "}");
  // The recorded program lies in no PATH directory, so it can only come from the record, and it
  // wins over the compatible one in the later entry.
  EXPECT_EQ(setup::findCodex(app_), recorded);
}

TEST_F(Discovery, FindCodexFallsBackToOwnRuntimesThenTheProgramFolder) {
  ASSERT_TRUE(platform::setEnv("PATH", scratch_.path({"nothing here"})));
  std::string local = scratch_.path({"Local"});
  ASSERT_TRUE(platform::setEnv("LOCALAPPDATA", local));
  std::string versions = join({local, "Programs", "Kestrune", "Codex", "versions"});
  // Comes first in the version folder but is not compatible, so the search has to go on to 2.0.0.
  placeFakeCodex(join({versions, "1.0.0", "codex.exe"}), {"exec_markers=none"});
  placeFakeCodex(join({versions, "2.0.0", "codex.exe"}));
  EXPECT_EQ(setup::findCodex(app_), join({versions, "2.0.0", "codex.exe"}));

  // Own runtimes are tried before the program folder. This one fails the check, so 0.158.0 is
  // taken, although 2.0.0 in the program folder is still there.
  placeFakeCodex(runtime("0.157.0"), {"version_text=Codex CLI 0.157.0"});
  placeFakeCodex(runtime("0.158.0"));
  EXPECT_EQ(setup::findCodex(app_), runtime("0.158.0"));

  // A compatible runtime reached through a link out of the runtimes folder is not used.
  (void)platform::removeTree(join({app_.Root, "runtimes", "0.158.0"}));
  std::string outside = scratch_.path({"outside", "0.158.0"});
  placeFakeCodex(join({outside, "bin", "codex.exe"}));
  link(join({app_.Root, "runtimes", "0.158.0"}), outside);
  // The runtimes folder now holds only the incompatible 0.157.0 and the link, so the search
  // reaches the program folder again.
  EXPECT_EQ(setup::findCodex(app_), join({versions, "2.0.0", "codex.exe"}));
}

}  // namespace
