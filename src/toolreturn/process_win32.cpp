#include "toolreturn/process_win32.h"

#include <windows.h>

#include <vector>

#include "platform/handles_win32.h"
#include "platform/wide.h"
#include "toolreturn/toolreturn.h"

namespace toolreturn {

base::Result<std::wstring> selfPath() {
  // GetModuleFileNameW truncates silently (returning the buffer size) when the path does
  // not fit, so grow until it does; long-path-aware programs may live past MAX_PATH.
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return base::fail(platform::lastError());
    if (n < buf.size() && ::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::wstring(buf.data(), n);
    if (buf.size() >= 32768) return base::fail(platform::win32Error(ERROR_INSUFFICIENT_BUFFER));
    buf.resize(buf.size() * 2);
  }
}

std::wstring dirOf(const std::wstring& path) {
  auto cut = path.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return L".";
  // A drive root keeps its separator ("C:\"), as the working-directory argument needs it.
  if (cut == 2 && path.size() > 1 && path[1] == L':') return path.substr(0, 3);
  return path.substr(0, cut);
}

base::Status startInNewConsole(const std::wstring& exe, const std::wstring& dir) {
  // The program is named by its full path so that nothing is searched for; its command
  // line is just that path, quoted, so it sees no arguments.
  std::wstring cmd = platform::widen(quoteArg(platform::narrow(exe)));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                        dir.c_str(), &si, &pi)) {
    return base::fail(platform::lastError());
  }
  platform::UniqueKernel process(pi.hProcess);
  platform::UniqueKernel thread(pi.hThread);
  return {};
}

}  // namespace toolreturn
