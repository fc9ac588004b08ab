// The Win32 side of the window mark, for the two programs and their tests.
#pragma once

#include <windows.h>

#include <string>

namespace toolreturn {

// The property name in the form SetPropW and GetPropW take; one constant for the process.
inline constexpr wchar_t kWindowPropertyW[] = L"Kestrune.CodexSetup.ReturnWindow";

// The window the user sees this program in: its own console window when that is visible
// (a classic console host), or else the foreground window when it is a Windows Terminal
// host window. nullptr when neither.
HWND terminalWindow();

// The directory part of a full path, without the trailing separator (a drive root keeps
// its own: "C:\\").
std::wstring dirOf(const std::wstring& path);

}  // namespace toolreturn
