// The Win32 helpers of the way back to the wizard, against the real system.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/handles_win32.h"
#include "platform/process.h"
#include "platform/wide.h"
#include "toolreturn/return_win32.h"
#include "toolreturn/toolreturn.h"
#include "support/build_paths.h"

namespace {

namespace fs = std::filesystem;

// What a started program sees: its argv as the system splits its command line.
std::vector<std::wstring> split(const std::wstring& line) {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(line.c_str(), &argc);
  std::vector<std::wstring> out;
  if (argv == nullptr) return out;
  for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
  ::LocalFree(argv);
  return out;
}

TEST(ToolReturnWin32, QuotedArgumentsComeBackWholeFromTheCommandLine) {
  const char* args[] = {
      R"(C:\Program Files\Kestrune\kestrune-codex-setup-open.exe)",
      "C:\\用户\\张 三\\open.exe",
      R"(C:\a b\)",
      R"(C:\a b\\)",
      R"(say "hi" \"there\")",
      "tab\there",
      "",
      R"(\\server\share\x y\)",
  };
  for (const char* a : args) {
    // A first word ahead, since the program name is read by other rules than arguments.
    auto got = split(L"prog " + platform::widen(toolreturn::quoteArg(a)) + L" next");
    ASSERT_EQ(got.size(), 3u) << a;
    EXPECT_EQ(platform::narrow(got[1]), a);
    EXPECT_EQ(got[2], L"next") << a;
  }
}

TEST(ToolReturnWin32, DirOfNamesTheFolderOfAProgram) {
  auto self = platform::executablePath();
  ASSERT_TRUE(self) << self.error().text();
  EXPECT_TRUE(self->ends_with("\\windows_tests.exe")) << *self;
  EXPECT_EQ(::GetFileAttributesW(toolreturn::dirOf(platform::widen(*self)).c_str()) & FILE_ATTRIBUTE_DIRECTORY,
            static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));

  struct Case {
    const wchar_t* in;
    const wchar_t* want;
  } cases[] = {
      {L"C:\\Tools\\x.exe", L"C:\\Tools"},
      {L"C:\\x.exe", L"C:\\"},
      {L"\\\\server\\share\\dir\\x.exe", L"\\\\server\\share\\dir"},
      {L"C:\\a b\\c d\\x.exe", L"C:\\a b\\c d"},
  };
  for (const auto& c : cases) EXPECT_EQ(toolreturn::dirOf(c.in), c.want) << platform::narrow(c.in);
}

// How the open tool starts the setup program: by its full path, no arguments, in its own
// folder, in a console window of its own, left to run on its own.
base::Status startInNewConsole(const std::wstring& exe, const std::wstring& dir) {
  platform::Command setup;
  setup.program = platform::narrow(exe);
  setup.dir = platform::narrow(dir);
  setup.console = platform::Console::kNew;
  setup.descendants = platform::Descendants::kLeaveAlone;
  TRY(platform::start(setup));
  return {};
}

TEST(ToolReturnWin32, StartInNewConsoleRunsTheProgramInItsFolderWithoutArguments) {
  wchar_t tmp[MAX_PATH];
  ASSERT_NE(::GetTempPathW(MAX_PATH, tmp), 0u);
  fs::path dir = fs::path(tmp) / (L"kcs 返回 " + std::to_wstring(::GetCurrentProcessId()));
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  fs::path exe = dir / L"kestrune-codex-setup.exe";
  fs::copy_file(fs::path(KCS_TOOLS_DIR) / "return_started.exe", exe);

  // Started from somewhere else, it still runs in its own folder.
  ASSERT_TRUE(startInNewConsole(exe.wstring(), dir.wstring()));

  fs::path record;
  for (int i = 0; i < 1500 && record.empty(); ++i) {
    for (const auto& e : fs::directory_iterator(dir)) {
      auto name = e.path().filename().wstring();
      if (name.starts_with(L"started-") && name.ends_with(L".txt")) record = e.path();
    }
    if (record.empty()) ::Sleep(20);
  }
  ASSERT_FALSE(record.empty()) << "the program did not start";
  std::string text;
  {
    std::ifstream in(record);
    std::stringstream got;
    got << in.rdbuf();
    text = got.str();
  }
  EXPECT_NE(text.find("ARGC=1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("CMDLINE=\"" + platform::narrow(exe.wstring()) + "\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("CWD=" + platform::narrow(dir.wstring()) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("CONSOLE_PROCESSES=1\n"), std::string::npos) << text;
  // The program may still be on its way out, holding its own file.
  for (int i = 0; i < 250 && (fs::remove_all(dir, ec), ec); ++i) ::Sleep(20);
}

TEST(ToolReturnWin32, StartInNewConsoleReportsAMissingProgram) {
  wchar_t tmp[MAX_PATH];
  ASSERT_NE(::GetTempPathW(MAX_PATH, tmp), 0u);
  std::wstring dir(tmp);
  auto started = startInNewConsole(dir + L"kcs-no-such-program.exe", dir);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().codeOf(base::kWin32Error), ERROR_FILE_NOT_FOUND);
}

}  // namespace
