// Path handling shared by the Win32 file services. Only Win32 glue includes this header.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "base/winpath.h"
#include "platform/handles_win32.h"
#include "platform/wide.h"

namespace platform {

// The system's error with the path it concerns; the code stays inspectable, so callers
// can still tell a sharing violation or a missing file from other failures.
inline base::Error pathError(std::string_view what, std::string_view path, DWORD code) {
  return base::Error::withCause(std::string(what) + " " + std::string(path) + "：" + win32Message(code),
                                win32Error(code));
}

// A security descriptor giving full access to the local system account, the
// administrators and this user only, with nothing inherited from the folder above.
base::Result<UniqueLocal> ownerOnlyDescriptor();

// The wide form of a path for every file call: the literal "\\?\" form, in which the
// system takes each name as written, with no device names ("CON", "NUL"), no trailing
// dots or spaces dropped and no length limit. Every call taking the same form is what
// lets the program remove whatever it created. A relative path is made absolute first,
// since the literal form knows no current directory, "." or "..".
inline std::wstring wide(std::string_view path) {
  // No name names nothing: it must not become the current directory.
  if (path.empty() || path.starts_with("\\\\?\\")) return widen(path);
  std::string p = base::winpath::clean(path);
  if (!base::winpath::isAbs(p)) {
    std::wstring w = widen(p);
    DWORD n = ::GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return w;
    std::wstring full(n, L'\0');
    n = ::GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    if (n == 0 || n >= full.size()) return w;
    full.resize(n);
    p = base::winpath::clean(narrow(full));
  }
  if (p.starts_with("\\\\")) return widen("\\\\?\\UNC\\" + p.substr(2));
  return widen("\\\\?\\" + p);
}

}  // namespace platform
