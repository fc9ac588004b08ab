// The console seam against the real system (run under Wine): errors with their codes and
// timed waits for input records. (Console control events reach the handler in the
// terminal tests, by Ctrl+C in tmux: Wine cannot generate them.)
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>

#include "platform/handles_win32.h"
#include "platform/terminal.h"

namespace {

using namespace std::chrono_literals;

// A console for the tests that need one: the process's own, or one made for it (the test
// program usually runs without a terminal).
bool haveConsole() {
  if (GetConsoleWindow() != nullptr || platform::openConsoleInput()) return true;
  return AllocConsole() != 0 && platform::openConsoleInput() != nullptr;
}

// A scratch file, which is no console.
struct ScratchFile {
  ScratchFile() {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    path = std::wstring(tmp) + L"kcs-console-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
    h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  }
  ~ScratchFile() {
    CloseHandle(h);
    DeleteFileW(path.c_str());
  }
  std::wstring path;
  HANDLE h;
};

TEST(Win32Console, AFileGivesTheSystemsErrorWithItsCode) {
  ScratchFile file;
  ASSERT_NE(file.h, INVALID_HANDLE_VALUE);
  auto f = platform::termFileFromHandle(file.h);
  auto mode = f->consoleMode();
  ASSERT_FALSE(mode);
  auto code = mode.error().codeOf(base::kWin32Error);
  ASSERT_TRUE(code);
  EXPECT_EQ(mode.error().text(), platform::win32Message(static_cast<DWORD>(*code)));
  auto set = f->setConsoleMode(0x0088);
  ASSERT_FALSE(set);
  EXPECT_TRUE(set.error().codeOf(base::kWin32Error));
  auto rec = f->waitInputRecord(10ms);
  ASSERT_FALSE(rec);
  EXPECT_TRUE(rec.error().codeOf(base::kWin32Error));

  EXPECT_EQ(platform::missingConsoleError().codeOf(base::kWin32Error), ERROR_INVALID_HANDLE);
  EXPECT_EQ(platform::missingConsoleError().text(), platform::win32Message(ERROR_INVALID_HANDLE));
}

TEST(Win32Console, WaitsForAnInputRecordAtMostAsLongAsAsked) {
  if (!haveConsole()) GTEST_SKIP() << "no console can be had";
  auto in = platform::openConsoleInput();
  ASSERT_TRUE(in && in->consoleMode());
  HANDLE h = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FlushConsoleInputBuffer(h);

  auto start = std::chrono::steady_clock::now();
  auto none = in->waitInputRecord(50ms);
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_FALSE(*none);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);

  INPUT_RECORD key{};
  key.EventType = KEY_EVENT;
  key.Event.KeyEvent.bKeyDown = TRUE;
  key.Event.KeyEvent.wRepeatCount = 1;
  key.Event.KeyEvent.wVirtualKeyCode = 'Q';
  key.Event.KeyEvent.uChar.UnicodeChar = L'q';
  key.Event.KeyEvent.dwControlKeyState = SHIFT_PRESSED;
  DWORD written = 0;
  ASSERT_TRUE(WriteConsoleInputW(h, &key, 1, &written));
  auto got = in->waitInputRecord(5s);
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->type, platform::InputRecord::Type::kKey);
  EXPECT_EQ((*got)->unit, u'q');
  EXPECT_EQ((*got)->control_state & SHIFT_PRESSED, static_cast<DWORD>(SHIFT_PRESSED));
  CloseHandle(h);
}

}  // namespace
