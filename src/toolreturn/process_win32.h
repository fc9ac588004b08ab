// Small Win32 helpers of the return path: where this program lies, and starting a program
// in a console window of its own.
#pragma once

#include <string>

#include "base/result.h"

namespace toolreturn {

// The full path of the running executable, however long.
base::Result<std::wstring> selfPath();

// The directory part of a full path, without the trailing separator.
std::wstring dirOf(const std::wstring& path);

// Starts exe with no arguments, in dir, with a new console window, and lets it run on its
// own: the process and thread handles are released at once.
base::Status startInNewConsole(const std::wstring& exe, const std::wstring& dir);

}  // namespace toolreturn
