// Stands in for kestrune-codex-setup.exe beside the open tool in the return tests: records
// how it was started in started-PID.txt in its own directory, then ends.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/wide.h"
#include "platform/file.h"
#include "toolreturn/return_win32.h"

int wmain(int argc, wchar_t**) {
  auto self = platform::executablePath();
  if (!self) return 1;
  std::wstring dir = toolreturn::dirOf(platform::widen(*self));
  wchar_t cwd[32768];
  DWORD n = ::GetCurrentDirectoryW(32768, cwd);
  HWND console = ::GetConsoleWindow();
  DWORD processes[8];
  // The return value is the number of processes attached to the console, even when it exceeds the
  // eight slots; the list itself is not used. With no console it is 0.
  DWORD attached = ::GetConsoleProcessList(processes, 8);
  char hwnd[32];
  snprintf(hwnd, sizeof hwnd, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(console)));

  // The raw command line goes in beside the argument count, so quoting that argument parsing would
  // strip stays visible. Without a console, CONSOLE is 0x0 and CONSOLE_VISIBLE is 0.
  std::string text = "ARGC=" + std::to_string(argc) + "\n" +
                     "CMDLINE=" + platform::narrow(::GetCommandLineW()) + "\n" +
                     "CWD=" + platform::narrow(std::wstring_view(cwd, n)) + "\n" +
                     "CONSOLE=" + hwnd + "\n" +
                     "CONSOLE_VISIBLE=" + (console && ::IsWindowVisible(console) ? "1" : "0") + "\n" +
                     "CONSOLE_PROCESSES=" + std::to_string(attached) + "\n";
  // The process ID in the name keeps starts that run at the same time from overwriting each
  // other's report.
  std::wstring file = dir + L"\\started-" + std::to_wstring(::GetCurrentProcessId()) + L".txt";
  // Written under a temporary name and closed before the rename, so a reader waiting for the .txt
  // name cannot open it mid-write.
  std::wstring tmp = file + L".tmp";
  HANDLE h = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 1;
  DWORD wrote = 0;
  ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
  ::CloseHandle(h);
  // Replacing matters when Windows reuses a process ID and an older report still has that name.
  return ::MoveFileExW(tmp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
