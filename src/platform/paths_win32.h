// Path handling shared by the Win32 file services. Only Win32 glue includes this header.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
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

// The wide form of a path for the file calls. Long paths take the "\\?\" form, which in
// turn needs a clean, absolute path.
inline std::wstring wide(std::string_view path) {
  std::string p(path);
  if (p.size() >= 248 && base::winpath::isAbs(p)) {
    p = base::winpath::clean(p);
    if (p.starts_with("\\\\")) {
      if (!p.starts_with("\\\\?\\")) p = "\\\\?\\UNC\\" + p.substr(2);
    } else {
      p = "\\\\?\\" + p;
    }
  }
  return widen(p);
}

}  // namespace platform
