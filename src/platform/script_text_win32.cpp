#include <windows.h>

#include <cwchar>

#include "platform/handles_win32.h"
#include "platform/script_text.h"
#include "platform/wide.h"

namespace platform {
namespace {

// The code page a new console window starts in, which is what the command interpreter
// reads a double-clicked script in: the system's OEM code page as the system records it.
// GetOEMCP() cannot say: this program's manifest makes UTF-8 its own code page, and
// inside such a process GetOEMCP() answers 65001 whatever the consoles use.
UINT consoleScriptCodePage() {
  wchar_t value[16] = {};
  DWORD size = sizeof value;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", L"OEMCP",
                     RRF_RT_REG_SZ, nullptr, value, &size) == ERROR_SUCCESS) {
    wchar_t* end = nullptr;
    unsigned long cp = std::wcstoul(value, &end, 10);
    if (end != value && *end == L'\0' && cp > 0 && cp <= 65535 && ::IsValidCodePage(static_cast<UINT>(cp)))
      return static_cast<UINT>(cp);
  }
  return ::GetOEMCP();
}

}  // namespace

base::Result<std::string> scriptText(std::string_view utf8) {
  const UINT cp = consoleScriptCodePage();
  // Systems set to UTF-8 throughout read scripts as they are.
  if (cp == CP_UTF8) return std::string(utf8);
  std::wstring w = widen(utf8);
  if (w.empty()) return std::string();
  BOOL lossy = FALSE;
  // No best fit: a character the code page lacks must not turn into a look-alike, which
  // would name another folder.
  int n = ::WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                                &lossy);
  if (n <= 0) return base::fail(lastError());
  if (lossy) return base::fail("code page " + std::to_string(cp) + " cannot hold the text");
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                        &lossy);
  if (lossy) return base::fail("code page " + std::to_string(cp) + " cannot hold the text");
  return out;
}

}  // namespace platform
