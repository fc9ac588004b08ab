#include <windows.h>

#include "platform/handles_win32.h"
#include "platform/script_text.h"
#include "platform/wide.h"

namespace platform {
namespace {

// The code page a new console window starts in, which is what the command interpreter
// reads a double-clicked script in: the OEM code page of the system's locale. GetOEMCP()
// cannot say: this program's manifest makes UTF-8 its own code page, and inside such a
// process GetOEMCP() answers 65001 whatever the consoles use. (The system's record of the
// code pages in the registry is no better under Wine, which rewrites it with the code
// pages of whichever program first starts after a change of locale, ours included.)
UINT consoleScriptCodePage() {
  DWORD cp = 0;
  if (::GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTCODEPAGE | LOCALE_RETURN_NUMBER,
                      reinterpret_cast<LPWSTR>(&cp), sizeof cp / sizeof(wchar_t)) > 0 &&
      cp > 1 && ::IsValidCodePage(cp))
    return cp;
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

namespace {

// GetShortPathNameW and GetLongPathNameW: called once to learn the size, again to fill.
template <class Call>
base::Result<std::wstring> pathForm(const std::wstring& in, Call call) {
  DWORD need = call(in.c_str(), nullptr, 0);
  for (int attempt = 0; attempt < 4 && need > 0; ++attempt) {
    std::wstring out(need, L'\0');
    DWORD n = call(in.c_str(), out.data(), need);
    if (n == 0) break;
    if (n < need) {
      out.resize(n);
      return out;
    }
    need = n;  // the name changed in between; try again with the new size
  }
  return base::fail(lastError());
}

}  // namespace

base::Result<std::string> shortPathName(std::string_view path) {
  std::wstring w = TRY(pathForm(widen(path), ::GetShortPathNameW));
  return narrow(w);
}

std::string longPathName(std::string_view path) {
  auto w = pathForm(widen(path), ::GetLongPathNameW);
  return w ? narrow(*w) : std::string(path);
}

}  // namespace platform
