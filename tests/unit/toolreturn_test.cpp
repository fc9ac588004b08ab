#include "toolreturn/toolreturn.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(ToolReturn, MutexNameIsTheLocalPrefixAndTheUnsignedDecimalId) {
  struct Case {
    std::uint32_t pid;
    std::u16string want;
  } cases[] = {
      {0, u"Local\\Kestrune.CodexSetup.0"},
      {4, u"Local\\Kestrune.CodexSetup.4"},
      {12345, u"Local\\Kestrune.CodexSetup.12345"},
      {4294967295u, u"Local\\Kestrune.CodexSetup.4294967295"},
  };
  for (const auto& c : cases) EXPECT_EQ(toolreturn::mutexName(c.pid), c.want) << c.pid;
}

TEST(ToolReturn, QuoteArgQuotesOnlyWhatTheCommandLineWouldSplitOrStrip) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {R"(C:\Tools\kestrune-codex-setup-open.exe)", R"(C:\Tools\kestrune-codex-setup-open.exe)"},
      {R"(C:\Program Files\Kestrune\kestrune-codex-setup-open.exe)",
       R"("C:\Program Files\Kestrune\kestrune-codex-setup-open.exe")"},
      {"C:\\用户\\张三\\工具\\open.exe", "C:\\用户\\张三\\工具\\open.exe"},
      {"C:\\用户\\张 三\\open.exe", "\"C:\\用户\\张 三\\open.exe\""},
      {"a\tb", "\"a\tb\""},
      {"", R"("")"},
      // Backslashes matter only before a quote, including the closing one.
      {R"(C:\a b\)", R"("C:\a b\\")"},
      {R"(C:\a b\\)", R"("C:\a b\\\\")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(a\\b)", R"(a\\b)"},
  };
  for (const auto& c : cases) EXPECT_EQ(toolreturn::quoteArg(c.in), c.want) << c.in;
}

TEST(ToolReturn, NoOpenerBesideTheProgramMeansNotRegisteredAndAHarmlessRelease) {
  // Neither test program has the open tool beside it.
  auto reg = toolreturn::Register();
  EXPECT_FALSE(reg.registered);
  ASSERT_TRUE(reg.release);
  EXPECT_TRUE(reg.release());
  EXPECT_TRUE(reg.release());
}

}  // namespace
