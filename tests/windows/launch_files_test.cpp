// The tool's own files on a real file system: replacement by rename with backups, the
// launcher script, the runner copy, and managed-command wrappers.
#include <windows.h>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/winpath.h"
#include "launch/launcher.h"
#include "launch/runner.h"
#include "platform/file.h"
#include "platform/wide.h"
#include "runtime/managed_command.h"
#include "setup/app.h"
#include "support/dirlink.h"
#include "support/fake_terminal.h"
#include "support/scratch.h"

namespace {

using base::winpath::join;
using testing_support::entriesStartingWith;
using testing_support::isDir;
using testing_support::isFile;
using testing_support::readText;
using testing_support::writeText;

// Checks the disk after each call to the setup functions: atomicFile and shortcuts write below a
// scratch folder, copyRunnerFrom fills "programs", and isManagedCommand and resolveCommand only
// get files to judge. The tests share an App whose paths are filled in but not created, so a
// refusal can be shown by a folder that still does not exist. GoogleTest builds a new fixture for
// each test, so no file or backup count carries over. Tests that need a plain ASCII root, or one
// no code page holds, set app_.Root again before the first call.
class OwnFiles : public ::testing::Test {
 protected:
  // Only fills in paths; nothing is made on disk here. CodexHome is joined once, so a test that
  // changes Root later leaves CodexHome under the old root. UI is a borrowed pointer that ui_
  // keeps alive.
  void SetUp() override {
    app_.Home = scratch_.path({"home"});
    app_.Root = scratch_.path({"AppData", "Roaming", "KestruneCodexOrvik"});
    app_.CodexHome = join({app_.Root, "codex-home"});
    app_.Workspace = join({app_.Home, "Documents", "Kestrune Codex"});
    app_.UI = ui_.get();
  }
  // Runs before the fixture's members are destroyed, so the links are gone before scratch_ is.
  // Results are ignored: a link that will not go does not fail the test.
  void TearDown() override {
    for (const std::string& l : links_) (void)platform::removeDirectoryLink(l);
  }
  // Makes the target and the link's parent first: for "...\launchers\profile.json" the parent is
  // "...\launchers", so the path must contain a backslash. A failed ASSERT leaves only this
  // helper, not the calling test. The link is recorded last, so TearDown sees only links that were
  // really made.
  void link(const std::string& at, const std::string& target) {
    ASSERT_TRUE(platform::makeDirs(target, 0700));
    ASSERT_TRUE(platform::makeDirs(at.substr(0, at.find_last_of('\\')), 0700));
    auto made = platform::makeDirectoryLink(at, target);
    ASSERT_TRUE(made) << made.error().text();
    links_.push_back(at);
  }

  testing_support::Scratch scratch_;
  // Order matters: ui_ is built from term_, and members are destroyed in reverse, so app_, which
  // points into ui_, goes before it.
  std::shared_ptr<testing_support::FakeTerminal> term_ = std::make_shared<testing_support::FakeTerminal>();
  std::unique_ptr<ui::UI> ui_ = ui::makeUI(nullptr, term_);
  setup::App app_;
  std::vector<std::string> links_;
};

TEST_F(OwnFiles, AtomicFileCreatesParentsAndMakesNoBackupOfNothing) {
  std::string path = scratch_.path({"a", "b", "配置.json"});
  ASSERT_TRUE(setup::atomicFile(path, "one", 0600, true));
  EXPECT_EQ(readText(path), "one");
  // A backup was asked for, but there was no earlier file to keep.
  EXPECT_TRUE(entriesStartingWith(scratch_.path({"a", "b"}), "配置.json.bak-").empty());
  EXPECT_TRUE(entriesStartingWith(scratch_.path({"a", "b"}), ".write-").empty());
}

TEST_F(OwnFiles, AtomicFileBackupsHoldEachPreviousContent) {
  std::string dir = scratch_.path({"p"});
  std::string path = join({dir, "kestrune-custom.json"});
  ASSERT_TRUE(setup::atomicFile(path, "first", 0600, true));
  ASSERT_TRUE(setup::atomicFile(path, "second", 0600, true));
  EXPECT_EQ(readText(path), "second");
  auto backups = entriesStartingWith(dir, "kestrune-custom.json.bak-");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(readText(join({dir, backups[0]})), "first");
  // The name carries nanoseconds since 1970: 19 digits today.
  std::string digits = backups[0].substr(std::string("kestrune-custom.json.bak-").size());
  // The width holds for clock readings from 10^18 ns (2001) up to 10^19 ns (2286). With equal
  // widths, sorting the names also sorts the backups by age.
  EXPECT_EQ(digits.size(), 19u);
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);

  ASSERT_TRUE(setup::atomicFile(path, "third", 0600, true));
  backups = entriesStartingWith(dir, "kestrune-custom.json.bak-");
  ASSERT_EQ(backups.size(), 2u);
  // Index 1 is the newer backup because its larger number sorts last; index 0 still holds "first".
  EXPECT_EQ(readText(join({dir, backups[1]})), "second");
  // Without backup the old content simply goes.
  ASSERT_TRUE(setup::atomicFile(path, "fourth", 0700, false));
  // Still the two from before: "third" was replaced with backup off and is kept nowhere.
  EXPECT_EQ(entriesStartingWith(dir, "kestrune-custom.json.bak-").size(), 2u);
  EXPECT_EQ(readText(path), "fourth");
  EXPECT_TRUE(entriesStartingWith(dir, ".write-").empty());
}

// A temporary file that a killed save left beside the file goes with the next save; one
// that another write still holds open stays.
TEST_F(OwnFiles, AtomicFileClearsTemporaryFilesOfKilledWrites) {
  const std::string path = scratch_.path({"profiles", "kestrune-custom.json"});
  const std::string dead = scratch_.path({"profiles", ".write-0123456789abcdef"});
  const std::string live = scratch_.path({"profiles", ".write-fedcba9876543210"});
  writeText(dead, "half a profile");
  writeText(live, "being written");
  // The open handle is the only thing that sets this file apart from the dead one, as both names
  // have the same form. It has to stay open until the save below has finished.
  auto held = platform::File::open(live, {.write = true, .shareRead = false});
  ASSERT_TRUE(held) << held.error().text();
  ASSERT_TRUE(setup::atomicFile(path, "{}", 0600, true));
  // Comparing the whole list also shows that the save left no temporary file of its own.
  EXPECT_EQ(entriesStartingWith(scratch_.path({"profiles"}), ".write-"),
            std::vector<std::string>{".write-fedcba9876543210"});
  EXPECT_EQ(readText(path), "{}");
  ASSERT_TRUE(held->close());
}

TEST_F(OwnFiles, AtomicFileRefusesDirectoriesAndLinks) {
  std::string dir = scratch_.path({"launchers"});
  std::string as_dir = join({dir, "Start-Kestrune-Codex.cmd"});
  ASSERT_TRUE(platform::makeDirs(as_dir, 0700));
  auto r = setup::atomicFile(as_dir, "x", 0700, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "拒绝覆盖链接或特殊文件");
  // The refusal leaves the directory in place and must come without side effects: no backup of it
  // and no stray temporary file.
  EXPECT_TRUE(isDir(as_dir));
  EXPECT_TRUE(entriesStartingWith(dir, "Start-Kestrune-Codex.cmd.bak-").empty());
  EXPECT_TRUE(entriesStartingWith(dir, ".write-").empty());

  std::string target = scratch_.path({"elsewhere"});
  std::string as_link = join({dir, "profile.json"});
  link(as_link, target);
  r = setup::atomicFile(as_link, "x", 0600, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "拒绝覆盖链接或特殊文件");
  // Nothing was written through the link into the folder it points to.
  EXPECT_TRUE(entriesStartingWith(target, "").empty());
}

TEST_F(OwnFiles, AtomicFileModeDecidesReadOnly) {
  namespace fs = std::filesystem;
  // On Windows the owner's write permission reflects the file's read-only attribute, the one part
  // of a mode such as 0600 this test looks at.
  auto writable = [](const std::string& p) {
    return (fs::status(testing_support::native(p)).permissions() & fs::perms::owner_write) != fs::perms::none;
  };
  std::string path = scratch_.path({"m", "f"});
  ASSERT_TRUE(setup::atomicFile(path, "x", 0600, false));
  EXPECT_TRUE(writable(path));
  ASSERT_TRUE(setup::atomicFile(path, "y", 0700, false));
  EXPECT_EQ(readText(path), "y");
  EXPECT_TRUE(writable(path));
  std::string read_only = scratch_.path({"m", "r"});
  // 0400 lacks the owner's write bit, which 0600 and 0700 both have, so only this file becomes
  // read-only. The content must be in place before the attribute is set. The mode is put back at
  // the end because Windows refuses to delete a read-only file.
  ASSERT_TRUE(setup::atomicFile(read_only, "z", 0400, false));
  EXPECT_FALSE(writable(read_only));
  EXPECT_EQ(readText(read_only), "z");
  (void)platform::chmod(read_only, 0600);
}

// "blocked" is a regular file, so no folder of that name can be made to hold x.json.
TEST_F(OwnFiles, AtomicFileFailsWhenTheParentCannotBeMade) {
  writeText(scratch_.path({"blocked"}), "a file");
  auto r = setup::atomicFile(scratch_.path({"blocked", "x.json"}), "x", 0600, true);
  EXPECT_FALSE(r);
}

TEST_F(OwnFiles, LauncherScriptIsWrittenByteExactAndKeepsTheOldOneOnASecondSave) {
  app_.Root = scratch_.asciiPath({"Users", "Zhang San", "AppData", "Roaming", "KestruneCodexOrvik"});
  const std::string runner = join({app_.Root, "programs", "1.2.15-0123456789ab", "kestrune-codex-setup.exe"});
  auto paths = setup::shortcuts(app_, runner, "kestrune-custom");
  ASSERT_TRUE(paths) << paths.error().text();
  const std::string script = join({app_.Root, "launchers", "Start-Kestrune-Codex.cmd"});
  ASSERT_EQ(*paths, std::vector<std::string>{script});
  // Delayed expansion is off so that a "!" in a path stays literal, and the quotes keep the space
  // in "Zhang San" inside one value. "if errorlevel 1" means 1 or more, so the last line needs two
  // tests: status 3 pauses at the first, -1 fails it but pauses at "not errorlevel 0", and 0
  // passes both without a pause.
  const std::string want = "@echo off\r\nsetlocal disableDelayedExpansion\r\nset \"KESTRUNE_CODEX_ORVIK_ROOT=" +
                           app_.Root + "\"\r\n\"" + runner +
                           "\" launch kestrune-custom\r\nif errorlevel 1 (pause) else if not errorlevel 0 pause\r\n";
  EXPECT_EQ(readText(script), want);
  EXPECT_NE(want.find("Zhang San\\AppData"), std::string::npos);

  const std::string newer = join({app_.Root, "programs", "1.2.15-ba9876543210", "kestrune-codex-setup.exe"});
  ASSERT_TRUE(setup::shortcuts(app_, newer, "kestrune-custom"));
  EXPECT_NE(readText(script).find(newer), std::string::npos);
  auto backups = entriesStartingWith(join({app_.Root, "launchers"}), "Start-Kestrune-Codex.cmd.bak-");
  ASSERT_EQ(backups.size(), 1u);
  // The backup is the whole earlier script, still naming the earlier runner.
  EXPECT_EQ(readText(join({app_.Root, "launchers", backups[0]})), want);
}

// In a batch file "%" starts a variable reference, so such a path would not reach the runner as
// written. The check comes before the launchers folder is made.
TEST_F(OwnFiles, LauncherRefusesARootWithAPercentSignAndWritesNothing) {
  app_.Root = scratch_.path({"100% 张三", "KestruneCodexOrvik"});
  auto paths = setup::shortcuts(app_, join({app_.Root, "programs", "r.exe"}), "kestrune-custom");
  ASSERT_FALSE(paths);
  EXPECT_EQ(paths.error().text(), "Windows 安装目录包含命令启动入口不支持的字符");
  EXPECT_FALSE(platform::pathExists(join({app_.Root, "launchers"})));
}

// What the command interpreter reads the script as: the console's code page.
TEST_F(OwnFiles, LauncherIsWrittenInTheConsoleCodePage) {
  const std::string runner = join({app_.Root, "programs", "1.2.15-0123456789ab", "kestrune-codex-setup.exe"});
  auto paths = setup::shortcuts(app_, runner, "kestrune-custom");
  const UINT cp = ::GetOEMCP();
  // launcherScript gives the text as UTF-8; shortcuts writes it converted. The test does the same
  // conversion itself and compares bytes.
  auto text = setup::launcherScript(app_.Root, runner, "kestrune-custom");
  ASSERT_TRUE(text);
  std::wstring w = platform::widen(*text);
  BOOL lossy = FALSE;
  // Four bytes for each UTF-16 unit is more than enough; UTF-8 needs at most three.
  std::string want(static_cast<size_t>(w.size() * 4), '\0');
  // WC_NO_BEST_FIT_CHARS stops Windows from quietly putting a lookalike character into a path,
  // which would then name another folder. For CP_UTF8 the call fails unless the flags are 0 and
  // the last argument is null, hence the two conditionals.
  int n = ::WideCharToMultiByte(cp, cp == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS, w.data(), static_cast<int>(w.size()),
                                want.data(), static_cast<int>(want.size()), nullptr, cp == CP_UTF8 ? nullptr : &lossy);
  want.resize(static_cast<size_t>(n));
  if (lossy) {
    // A code page without Chinese (437 in Wine's C locale) cannot name this root.
    ASSERT_FALSE(paths);
    EXPECT_EQ(paths.error().text(), "Windows 安装目录包含命令启动入口不支持的字符");
    EXPECT_FALSE(platform::pathExists(join({app_.Root, "launchers"})));
  } else {
    ASSERT_TRUE(paths) << paths.error().text();
    EXPECT_EQ(readText(paths->at(0)), want);
    if (cp != CP_UTF8) {
      EXPECT_NE(want, *text);  // the same text, not UTF-8
    }
  }
}

TEST_F(OwnFiles, LauncherRefusesAFolderNoCodePageHolds) {
  app_.Root = scratch_.path({"😀", "KestruneCodexOrvik"});
  auto paths = setup::shortcuts(app_, join({app_.Root, "programs", "r.exe"}), "kestrune-custom");
  if (::GetOEMCP() == CP_UTF8) GTEST_SKIP() << "a UTF-8 system holds every character";
  ASSERT_FALSE(paths);
  EXPECT_EQ(paths.error().text(), "Windows 安装目录包含命令启动入口不支持的字符");
  EXPECT_FALSE(platform::pathExists(join({app_.Root, "launchers"})));
}

// A folder no code page but UTF-8 holds is named by its short form when the volume keeps
// one (short forms given here), and refused when it keeps none.
TEST_F(OwnFiles, LauncherNamesARootTheCodePageCannotHoldByItsShortForm) {
  if (::GetOEMCP() == CP_UTF8) GTEST_SKIP() << "a UTF-8 system holds every character";
  const std::string plain = scratch_.asciiPath({"KestruneCodexOrvik"});
  const std::string emoji = "C:\\Users\\😀 user\\AppData\\Roaming\\KestruneCodexOrvik";
  const std::string short_form = "C:\\Users\\__USER~1\\AppData\\Roaming\\KESTRU~1";
  // Captures the answer by value, so the returned function stays valid after this call ends.
  auto gives = [](std::string answer) {
    return [answer](std::string_view) -> base::Result<std::string> { return answer; };
  };
  // Windows itself answers with the long path when a volume keeps no short names, so an unchanged
  // path has to count as "none", not as success.
  auto none = [](std::string_view path) -> base::Result<std::string> { return std::string(path); };
  auto fails = [](std::string_view) -> base::Result<std::string> { return base::fail("not found"); };
  const std::string refused = "Windows 安装目录包含命令启动入口不支持的字符";
  struct Case {
    std::string name, root;
    setup::ShortPathName shortName;
    std::string want;  // the root as the launcher names it, or the refusal
  } cases[] = {
      {"held by the code page: as it is", plain, gives("C:\\PLAIN~1"), plain},
      {"not held: its short form", emoji, gives(short_form), short_form},
      {"no short names on the volume", emoji, none, refused},
      {"no short form found", emoji, fails, refused},
      {"a short form the code page cannot hold either", emoji, gives("C:\\😀~1\\K"), refused},
      {"a short form with a percent sign", emoji, gives("C:\\A%B~1\\K"), refused},
      {"a percent sign in the root itself", "C:\\100% 张三\\K", gives("C:\\100%~1\\K"), refused},
  };
  // The first case offers C:\PLAIN~1 yet expects the plain root: a short form is used only when
  // the root itself does not fit. A short form then has to pass the same checks, so one with an
  // emoji or a "%" is refused as well.
  for (const Case& c : cases) {
    auto got = setup::launcherRoot(c.root, c.shortName);
    // The wanted column holds either a path or the refusal text, so one comparison covers both
    // outcomes.
    EXPECT_EQ(got ? *got : got.error().text(), c.want) << c.name;
  }

  // The script names the runner below the root through the same short form.
  app_.Root = scratch_.path({"😀 user", "KestruneCodexOrvik"});
  const std::string named = scratch_.asciiPath({"S~1"});
  const std::string runner = join({app_.Root, "programs", "1.2.15-0123456789ab", "kestrune-codex-setup.exe"});
  auto paths = setup::shortcuts(app_, runner, "kestrune-custom", gives(named));
  ASSERT_TRUE(paths) << paths.error().text();
  // The file is written under the real root; only the text inside uses the short form. The root at
  // the front of the runner's path is swapped for it, and the rest, from "\programs" on, stays.
  EXPECT_EQ(readText(join({app_.Root, "launchers", "Start-Kestrune-Codex.cmd"})),
            "@echo off\r\nsetlocal disableDelayedExpansion\r\nset \"KESTRUNE_CODEX_ORVIK_ROOT=" + named +
                "\"\r\n\"" + named +
                "\\programs\\1.2.15-0123456789ab\\kestrune-codex-setup.exe\" launch kestrune-custom\r\n"
                "if errorlevel 1 (pause) else if not errorlevel 0 pause\r\n");
}

// The ASCII root passes the code page check, so the refusal here is atomicFile's own, handed on
// unchanged.
TEST_F(OwnFiles, LauncherRefusesADirectoryInItsPlace) {
  app_.Root = scratch_.asciiPath({"KestruneCodexOrvik"});
  ASSERT_TRUE(platform::makeDirs(join({app_.Root, "launchers", "Start-Kestrune-Codex.cmd"}), 0700));
  auto paths = setup::shortcuts(app_, join({app_.Root, "programs", "r.exe"}), "kestrune-custom");
  ASSERT_FALSE(paths);
  EXPECT_EQ(paths.error().text(), "拒绝覆盖链接或特殊文件");
}

TEST_F(OwnFiles, RunnerIsCopiedOncePerBuildAndANewBuildGoesBeside) {
  const std::string build1 = scratch_.path({"dl", "kestrune-codex-setup.exe"});
  writeText(build1, std::string("MZ first build ") + std::string(300000, 'a'));
  auto first = setup::copyRunnerFrom(app_, build1);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_TRUE(first->starts_with(join({app_.Root, "programs", "1.2.15-"})));
  EXPECT_TRUE(first->ends_with("\\kestrune-codex-setup.exe"));
  EXPECT_EQ(readText(*first), readText(build1));

  // The same build again: the existing copy is used as it is, not compared or rewritten.
  writeText(*first, "left alone");
  // The altered copy would come back as the first build if it were written again.
  auto again = setup::copyRunnerFrom(app_, build1);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(readText(*first), "left alone");

  const std::string build2 = scratch_.path({"dl2", "kestrune-codex-setup.exe"});
  writeText(build2, "MZ second build");
  auto second = setup::copyRunnerFrom(app_, build2);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  EXPECT_EQ(readText(*second), "MZ second build");
  // The older build stays, so a launcher script that names it by full path still finds it.
  EXPECT_TRUE(isFile(*first));
  EXPECT_EQ(entriesStartingWith(join({app_.Root, "programs"}), "1.2.15-").size(), 2u);
}

TEST_F(OwnFiles, RunnerNameIsTheContentDigest) {
  const std::string exe = scratch_.path({"dl", "kestrune-codex-setup.exe"});
  // The folder name ends in the first 12 hex digits of this digest, ba7816bf8f01, so equal content
  // gives the same path and other content a new folder.
  writeText(exe, "abc");  // SHA-256 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad
  auto path = setup::copyRunnerFrom(app_, exe);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, join({app_.Root, "programs", "1.2.15-ba7816bf8f01", "kestrune-codex-setup.exe"}));
}

// With no source given, the running program is copied, which here is the test binary itself.
TEST_F(OwnFiles, RunnerOfTheRunningProgram) {
  auto path = setup::copyRunner(app_);
  ASSERT_TRUE(path) << path.error().text();
  auto self = platform::executablePath();
  ASSERT_TRUE(self);
  EXPECT_EQ(readText(*path), readText(*self));
}

TEST_F(OwnFiles, RunnerCopyFailsWhenTheProgramCannotBeRead) {
  auto path = setup::copyRunnerFrom(app_, scratch_.path({"gone.exe"}));
  EXPECT_FALSE(path);
  // The folder name depends on the program's content, so the read comes first and its failure
  // leaves no "programs" folder.
  EXPECT_FALSE(platform::pathExists(join({app_.Root, "programs"})));
}

class Wrappers : public OwnFiles {
 protected:
  const std::string long_marker = "#!/bin/sh\n# Kestrune managed C-end CLI command\n";
  const std::string short_marker = "#!/bin/sh\n# Kestrune managed CLI command\n";
  // Joined on each call, so it follows a test that changes Root.
  std::string record() const { return join({app_.Root, "cli-command.json"}); }
};

// Content decides, not the name: every path here ends in codex.exe. The cut marker keeps 45 of 47
// characters, losing the final "d" and the line break, and that is enough to be refused. A
// directory or a missing path gives false, not an error.
TEST_F(Wrappers, RecognisedOnlyForRegularFilesWithAWholeMarker) {
  struct Case {
    std::string content;
    bool want;
  } cases[] = {
      {long_marker + "exec \"$HOME/.local/bin/codex\" \"$@\"\n", true},
      {short_marker, true},
      {long_marker.substr(0, 45), false},
      {"MZ\x90\x00", false},
      {"", false},
  };
  int i = 0;
  for (const Case& c : cases) {
    std::string path = scratch_.path({"bin" + std::to_string(i++), "codex.exe"});
    writeText(path, c.content);
    EXPECT_EQ(setup::isManagedCommand(path), c.want) << c.content;
  }
  std::string dir = scratch_.path({"dir", "codex.exe"});
  ASSERT_TRUE(platform::makeDirs(dir, 0700));
  EXPECT_FALSE(setup::isManagedCommand(dir));
  EXPECT_FALSE(setup::isManagedCommand(scratch_.path({"missing", "codex.exe"})));
}

TEST_F(Wrappers, ResolvedThroughTheCommandRecord) {
  const std::string wrapper = scratch_.path({"bin", "codex.exe"});
  writeText(wrapper, short_marker + "exec codex\n");
  const std::string real = scratch_.path({"real cli", "codex.exe"});
  writeText(real, "MZ real");
  const std::string other_wrapper = scratch_.path({"bin2", "codex.exe"});
  writeText(other_wrapper, long_marker);

  // No record: the wrapper stands for nothing.
  EXPECT_EQ(setup::resolveCommand(app_, wrapper), "");
  // A real program is returned as it is, record or not.
  EXPECT_EQ(setup::resolveCommand(app_, real), real);

  // The key is accepted as "Executable" or "executable", and unknown keys are ignored. The target
  // must be a full path to a real program: a bare "codex.exe" is refused, and so is another
  // wrapper, so wrappers never chain. One known field of the wrong type, such as Workspace as an
  // array, spoils the whole record even when Executable is good.
  struct Case {
    std::string json;
    std::string want;
  } cases[] = {
      {"{\"Profile\":\"kestrune-custom\",\"Executable\":" + base::json::Value(real).dump() + "}", real},
      {"{\"executable\":" + base::json::Value(real).dump() + ",\"Extra\":1}", real},
      {"{\"Executable\":\"codex.exe\"}", ""},
      {"{\"Executable\":" + base::json::Value(other_wrapper).dump() + "}", ""},
      {"{\"Executable\":5}", ""},
      {"{\"Workspace\":[]," "\"Executable\":" + base::json::Value(real).dump() + "}", ""},
      {"not json", ""},
  };
  for (const Case& c : cases) {
    // The record is replaced for each case while the wrapper stays the same, so a result kept from
    // an earlier call would show up here.
    writeText(record(), c.json);
    EXPECT_EQ(setup::resolveCommand(app_, wrapper), c.want) << c.json;
  }
}

}  // namespace
