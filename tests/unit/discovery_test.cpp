// The pure parts of finding a Codex CLI: splitting PATH, the runtime-directory shape, and
// reading the programs' answers.
#include "runtime/discovery.h"

#include <gtest/gtest.h>

namespace {

TEST(SplitPathList, WindowsRules) {
  struct Case {
    std::string in;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {"C:\\a", {"C:\\a"}},
      {"C:\\a;;C:\\b;", {"C:\\a", "", "C:\\b", ""}},
      {"\"C:\\a;b\";C:\\c", {"C:\\a;b", "C:\\c"}},
      {"C:\\Program Files\\x;.;bin", {"C:\\Program Files\\x", ".", "bin"}},
      {"C:\\\"quoted\"\\part", {"C:\\quoted\\part"}},
  };
  for (const Case& c : cases) EXPECT_EQ(setup::splitPathList(c.in), c.want) << c.in;
}

TEST(RuntimeBelow, OnlyVersionBinCodexExe) {
  const std::string rt = "C:\\Users\\张三\\AppData\\Roaming\\KestruneCodexOrvik\\runtimes";
  struct Case {
    std::string program;
    bool want;
  } cases[] = {
      {rt + "\\0.158.0\\bin\\codex.exe", true},
      {"c:\\users\\张三\\AppData\\Roaming\\KestruneCodexOrvik\\runtimes\\0.158.0\\bin\\codex.exe", true},
      {rt + "\\.tmp\\bin\\codex.exe", false},
      {rt + "\\..\\bin\\codex.exe", false},
      {rt + "\\0.158.0\\codex.exe", false},
      {rt + "\\0.158.0\\bin\\CODEX.EXE", false},
      {rt + "\\0.158.0\\BIN\\codex.exe", false},
      {rt + "\\0.158.0\\bin\\x\\codex.exe", false},
      {rt + "\\\\bin\\codex.exe", false},
      {rt + "x\\0.158.0\\bin\\codex.exe", false},
      {rt, false},
      {"D:\\runtimes\\0.158.0\\bin\\codex.exe", false},
  };
  for (const Case& c : cases) EXPECT_EQ(setup::runtimeBelow(c.program, rt), c.want) << c.program;
  EXPECT_TRUE(setup::runtimeBelow("D:\\v\\bin\\codex.exe", "D:\\"));
}

TEST(ProgramAnswers, VersionOutput) {
  struct Case {
    std::string out;
    bool identifies;
    std::string version;
  } cases[] = {
      {"codex-cli 0.158.0\n", true, "0.158.0"},
      {"  codex-cli 0.158.0\r\n", true, "0.158.0"},
      {"codex-cli 1.0.0", true, "1.0.0"},
      {"codex-cli 0.158.0-alpha.2\n", true, ""},
      {"codex-cli 0.158\n", true, ""},
      {"codex-cli 01.2.3\n", true, ""},
      {"codex-cli 0.158.0 (build 5)\n", true, ""},
      {"Codex CLI 0.158.0\n", false, ""},
      {"codex 0.158.0\n", false, ""},
      {"CODEX-CLI 0.158.0\n", false, ""},
      {"codex-cli\n", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(setup::identifiesAsCodex(c.out), c.identifies) << c.out;
    EXPECT_EQ(setup::versionFromOutput(c.out), c.version) << c.out;
  }
}

TEST(ProgramAnswers, ExecHelpMarkers) {
  EXPECT_TRUE(setup::offersExec("Usage: codex exec [OPTIONS]"));
  EXPECT_TRUE(setup::offersExec("-p, --profile <CONFIG_PROFILE_V2>"));
  EXPECT_TRUE(setup::offersExec("read from <name>.config.toml"));
  EXPECT_FALSE(setup::offersExec("Usage: [OPTIONS] [PROMPT]"));
  EXPECT_FALSE(setup::offersExec("codex  exec"));
  EXPECT_FALSE(setup::offersExec(""));
}

}  // namespace
