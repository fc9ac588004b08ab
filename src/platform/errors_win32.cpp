#include <windows.h>

#include <string>

#include "base/utf.h"
#include "platform/wide.h"
#include "platform/handles_win32.h"

namespace platform {

// The system's own sentence (in the language of the user's Windows) with its code after
// it, so that a message still says which error it was when the sentence is vague.
std::string win32Message(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  UniqueLocal owner(buf);
  if (n == 0 || buf == nullptr) return "Windows 错误 " + std::to_string(code);
  std::wstring w(buf, n);
  while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ' || w.back() == L'.'))
    w.pop_back();
  return platform::narrow(w) + "（Windows 错误 " + std::to_string(code) + "）";
}

base::Error win32Error(DWORD code) {
  return base::Error::fromSystem(win32Message(code), static_cast<int>(code), base::kWin32Error);
}

}  // namespace platform
