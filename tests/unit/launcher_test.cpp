// The tool's own file contents: the launcher script, the profile record, backup and
// runner names, wrapper markers and the environment handed to Codex.
#include <gtest/gtest.h>

#include "launch/launch.h"
#include "launch/launcher.h"
#include "launch/profile.h"
#include "launch/runner.h"
#include "runtime/managed_command.h"

namespace {

TEST(LauncherScript, FiveLinesWithCarriageReturnsAndTheRunnerQuoted) {
  auto s = setup::launcherScript("C:\\Users\\张三 test\\AppData\\Roaming\\KestruneCodexOrvik",
                                 "C:\\Users\\张三 test\\AppData\\Roaming\\KestruneCodexOrvik\\programs\\1.2.15-0123456789ab\\"
                                 "kestrune-codex-setup.exe",
                                 "kestrune-custom");
  ASSERT_TRUE(s) << s.error().text();
  // In cmd "if errorlevel n" holds for n and anything above it. Exit code 3 therefore meets the
  // first test and -1 the second, while 0 meets neither, so the window waits after any non-zero
  // exit and closes after success.
  EXPECT_EQ(*s,
            "@echo off\r\n"
            "setlocal disableDelayedExpansion\r\n"
            "set \"KESTRUNE_CODEX_ORVIK_ROOT=C:\\Users\\张三 test\\AppData\\Roaming\\KestruneCodexOrvik\"\r\n"
            "\"C:\\Users\\张三 test\\AppData\\Roaming\\KestruneCodexOrvik\\programs\\1.2.15-0123456789ab\\"
            "kestrune-codex-setup.exe\" launch kestrune-custom\r\n"
            "if errorlevel 1 (pause) else if not errorlevel 0 pause\r\n");
}

TEST(LauncherScript, RefusesCharactersACommandLineCannotHold) {
  // Ampersand, caret and parentheses mean something to cmd outside quotes; they are accepted
  // because the script puts both paths inside quotes.
  const std::string ok_root = "C:\\Users\\a & b^(x)";
  const std::string ok_runner = ok_root + "\\programs\\r.exe";
  // The baseline has to pass first, otherwise the refusals below could come from these paths and
  // not from the added character.
  ASSERT_TRUE(setup::launcherScript(ok_root, ok_runner, "kestrune-custom"));
  for (std::string bad : {"%", "!", "\"", "\r", "\n"}) {
    for (int where = 0; where < 2; ++where) {
      // Fresh copies each round, so just one of the two paths carries a bad character and each
      // argument is shown to be checked.
      std::string root = ok_root, runner = ok_runner;
      (where == 0 ? root : runner) += bad + "x";
      auto s = setup::launcherScript(root, runner, "kestrune-custom");
      ASSERT_FALSE(s) << "character " << int(bad[0]) << " in " << (where == 0 ? "root" : "runner");
      EXPECT_EQ(s.error().text(), "Windows 安装目录包含命令启动入口不支持的字符");
    }
  }
}

TEST(ProfileRecord, WrittenWithTwoSpacesAndNoFinalLineBreak) {
  setup::State s{"kestrune-custom", "C:\\Users\\张三 test\\codex.exe", "C:\\root\\codex-home",
                 "C:\\Users\\张三 test\\Documents\\Kestrune Codex", ""};
  EXPECT_EQ(setup::encodeState(s),
            "{\n"
            "  \"Profile\": \"kestrune-custom\",\n"
            "  \"Executable\": \"C:\\\\Users\\\\张三 test\\\\codex.exe\",\n"
            "  \"CodexHome\": \"C:\\\\root\\\\codex-home\",\n"
            "  \"Workspace\": \"C:\\\\Users\\\\张三 test\\\\Documents\\\\Kestrune Codex\",\n"
            "  \"KeyFile\": \"\"\n"
            "}");
  // Quotes and control characters are escaped; what a path may hold otherwise is kept.
  s.Executable = "a\"b\tc&<>";
  EXPECT_NE(setup::encodeState(s).find("\"Executable\": \"a\\\"b\\tc&<>\""), std::string::npos);
}

TEST(ProfileRecord, ReadsBackWhatItWrites) {
  setup::State s{"kestrune-custom", "C:\\x\\codex.exe", "C:\\r\\codex-home", "C:\\w", "k"};
  auto back = setup::decodeState(setup::encodeState(s));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, s);
}

// A missing member or a null leaves its field empty, names match without regard to case, and an
// unknown member is skipped whatever it holds. A known member of the wrong type fails the whole
// record, as does a top level that is neither an object nor null, or text that is empty or cut
// off.
TEST(ProfileRecord, DecodingRules) {
  struct Case {
    const char* text;
    bool ok;
    setup::State want;
  } cases[] = {
      {R"({"Profile":"p","Executable":"e","CodexHome":"h","Workspace":"w","KeyFile":"k","Extra":[1,{}]})", true,
       {"p", "e", "h", "w", "k"}},
      {R"({"profile":"p","EXECUTABLE":"e"})", true, {"p", "e", "", "", ""}},
      {R"({"Profile":null})", true, {}},
      {"null", true, {}},
      {"{}", true, {}},
      {R"({"Profile":1})", false, {}},
      {R"({"KeyFile":true})", false, {}},
      {"[]", false, {}},
      {"\"text\"", false, {}},
      {"{", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    auto s = setup::decodeState(c.text);
    ASSERT_EQ(static_cast<bool>(s), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*s, c.want) << c.text;
    }
  }
}

// The backup name is the full file name plus the number given. The runner's directory joins the
// version to the first 12 of the 64 hex digits, so two runners of one version share a directory
// only if those 12 agree.
TEST(FileNames, BackupAndRunnerNames) {
  EXPECT_EQ(setup::backupName("C:\\r\\profiles\\kestrune-custom.json", 1718000000123456789LL),
            "C:\\r\\profiles\\kestrune-custom.json.bak-1718000000123456789");
  EXPECT_EQ(setup::runnerPath("C:\\Users\\张三 test\\root", "1.2.15",
                              "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"),
            "C:\\Users\\张三 test\\root\\programs\\1.2.15-0123456789ab\\kestrune-codex-setup.exe");
}

// The closing line break belongs to the marker: 46 of the long one's 47 characters, or 40 of the
// short one's 41, are not enough. Text after a whole marker changes nothing, and CR LF in place of
// LF does not match.
TEST(ManagedCommand, MarkersMustBeWhole) {
  const std::string long_marker = "#!/bin/sh\n# Kestrune managed C-end CLI command\n";
  const std::string short_marker = "#!/bin/sh\n# Kestrune managed CLI command\n";
  ASSERT_EQ(long_marker.size(), 47u);
  ASSERT_EQ(short_marker.size(), 41u);
  struct Case {
    std::string head;
    bool want;
  } cases[] = {
      {long_marker, true},
      {long_marker + "exec codex \"$@\"\n", true},
      {short_marker, true},
      {short_marker + "x", true},
      {long_marker.substr(0, 45), false},
      {long_marker.substr(0, 46), false},
      {short_marker.substr(0, 40), false},
      {"MZ\x90", false},
      {"", false},
      {"#!/bin/sh\r\n# Kestrune managed CLI command\r\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(setup::hasManagedMarker(c.head), c.want) << c.head;
}

// The name is compared up to the "=" and with its case, so codex_home and CODEX_HOMEX stay. Both
// old CODEX_HOME entries go, the rest keep their order and the new entry comes last.
TEST(ReplaceEnv, DropsExactNameEntriesAndAppendsTheValue) {
  std::vector<std::string> env = {"PATH=C:\\x", "CODEX_HOME=old", "codex_home=other", "CODEX_HOMEX=keep",
                                  "CODEX_HOME=again"};
  EXPECT_EQ(setup::replaceEnv(env, "CODEX_HOME", "C:\\张三 test\\codex-home"),
            (std::vector<std::string>{"PATH=C:\\x", "codex_home=other", "CODEX_HOMEX=keep",
                                      "CODEX_HOME=C:\\张三 test\\codex-home"}));
  // An empty value still yields an entry; it does not remove the variable.
  EXPECT_EQ(setup::replaceEnv({}, "CODEX_HOME", ""), (std::vector<std::string>{"CODEX_HOME="}));
}

}  // namespace
