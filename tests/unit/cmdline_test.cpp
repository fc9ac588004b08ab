// Command lines and environment blocks for child processes.
#include "platform/cmdline.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// The C runtime's splitting of the arguments after the program name (the rules
// CommandLineToArgvW follows too), written out plainly to check the quoting against.
std::vector<std::string> splitArguments(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  for (;;) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i == s.size()) return out;
    std::string arg;
    bool quoted = false;
    while (i < s.size()) {
      if (!quoted && (s[i] == ' ' || s[i] == '\t')) break;
      size_t backslashes = 0;
      while (i < s.size() && s[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < s.size() && s[i] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2) {
          arg += '"';
          ++i;
        } else if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
          arg += '"';  // "" inside quotes is a literal quote
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg.append(backslashes, '\\');
        if (i < s.size() && !(!quoted && (s[i] == ' ' || s[i] == '\t'))) arg += s[i++];
      }
    }
    out.push_back(arg);
  }
}

TEST(QuoteArgument, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\tx", "\"tab\tx\""},
      {"a\"b", "\"a\\\"b\""},
      {"C:\\dir\\", "C:\\dir\\"},
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"张三", "张三"},
      {"张 三", "\"张 三\""},
      {"%PATH%", "%PATH%"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::quoteArgument(c.in), c.want) << c.in;
}

TEST(QuoteArgument, RandomArgumentsSplitBackExactly) {
  std::mt19937 rng(99);
  const char alphabet[] = {'a', ' ', '\t', '"', '\\', 'b'};
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::string> args(rng() % 5);
    for (auto& a : args)
      for (size_t k = rng() % 9; k > 0; --k) a += alphabet[rng() % 6];
    std::string line = platform::commandLine("C:\\Program Files\\x.exe", args);
    const std::string head = "\"C:\\Program Files\\x.exe\"";
    ASSERT_TRUE(line.starts_with(head));
    ASSERT_EQ(splitArguments(std::string_view(line).substr(head.size())), args) << line;
  }
}

TEST(MergeEnvironment, LastEntryOfEachNameWinsLetterCaseAside) {
  struct Case {
    std::vector<std::string> in, want;
  } cases[] = {
      {{}, {}},
      {{"A=1", "B=2"}, {"A=1", "B=2"}},
      {{"CODEX_HOME=old", "PATH=x", "codex_home=mid", "CODEX_HOME=new"}, {"PATH=x", "CODEX_HOME=new"}},
      {{"Path=a", "PATH=b"}, {"PATH=b"}},
      // Per-drive folders are names of their own that start with "=".
      {{"=C:=C:\\a", "=D:=D:\\b", "=c:=C:\\c"}, {"=D:=D:\\b", "=c:=C:\\c"}},
      {{"X=a=b", "x=c"}, {"x=c"}},
      {{"EMPTY=", "OTHER=1"}, {"EMPTY=", "OTHER=1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::mergeEnvironment(c.in), c.want);
}

}  // namespace
