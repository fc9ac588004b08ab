// The shell helpers as Windows starts them: programs from the system folder only, the
// text on standard input, exit statuses, the time limit that ends a program, and the
// clipboard when there is no clip.exe (Wine has none).
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "toolauth/terminal_copy.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Shell, RunFeedsTheTextAndReportsTheExitStatus) {
  const auto& shell = toolauth::systemShell();
  // find.exe exits 0 when its standard input holds the text, 1 when not.
  EXPECT_TRUE(shell.run(base::Context::background(), "find.exe", {"ABCD2345"}, "code: ABCD2345\r\n"));
  auto missing = shell.run(base::Context::background(), "find.exe", {"ZZZZ"}, "code: ABCD2345\r\n");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().codeOf(base::kExitStatus), 1) << missing.error().text();
  // An argument with a blank and a quote arrives as one argument.
  EXPECT_TRUE(shell.run(base::Context::background(), "find.exe", {"a \"b\" c"}, "x a \"b\" c y\r\n"));
}

TEST(Shell, AProgramStillRunningWhenTheContextEndsIsEnded) {
  const auto& shell = toolauth::systemShell();
  auto begin = Clock::now();
  auto r = shell.run(base::Context::background().withTimeout(300ms), "ping.exe", {"-n", "30", "127.0.0.1"}, "");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(base::Context::deadlineError())) << r.error().text();
  EXPECT_LT(Clock::now() - begin, 10s);
}

TEST(Shell, OnlyTheSystemFoldersProgramsStart) {
  const auto& shell = toolauth::systemShell();
  EXPECT_TRUE(shell.start(base::Context::background(), "hostname.exe", {}));
  EXPECT_FALSE(shell.start(base::Context::background(), "no-such-program.exe", {}));
  EXPECT_FALSE(shell.run(base::Context::background(), "no-such-program.exe", {}, "x"));
}

TEST(Shell, WithoutClipExeTheClipboardIsUnavailableAtOnce) {
  wchar_t dir[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
  ASSERT_GT(n, 0u);
  if (std::filesystem::exists(std::filesystem::path(std::wstring(dir, n)) / L"clip.exe"))
    GTEST_SKIP() << "this system has clip.exe";
  auto begin = Clock::now();
  auto r = toolauth::copyText(base::Context::background(), "ABCD2345");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "clipboard unavailable");
  EXPECT_LT(Clock::now() - begin, 2s);
}

}  // namespace
