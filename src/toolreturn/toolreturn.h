// The way back to a running setup wizard: the setup program registers a per-user URL
// scheme whose handler is the small open tool beside it, and marks its console window;
// the open tool, started by Windows for that scheme, finds the marked window and brings it
// forward, or starts a new setup when no wizard is running.
//
// Both programs share the names below; nothing else passes between them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace toolreturn {

// The URL scheme, and the registry key under HKEY_CURRENT_USER that declares it.
inline constexpr std::string_view kScheme = "kestrune-codex-setup";
inline constexpr std::string_view kSchemeKey = "Software\\Classes\\kestrune-codex-setup";
inline constexpr std::string_view kCommandKey = "Software\\Classes\\kestrune-codex-setup\\shell\\open\\command";
// What Windows shows for the scheme (the key's default value and FriendlyTypeName).
inline constexpr std::string_view kSchemeTitle = "Kestrune Codex CLI 部署工具";

// The two programs, always side by side in one directory.
inline constexpr std::string_view kSetupExe = "kestrune-codex-setup.exe";
inline constexpr std::string_view kOpenerExe = "kestrune-codex-setup-open.exe";

// The window property on the wizard's window; its value is the wizard's process id.
inline constexpr std::string_view kWindowProperty = "Kestrune.CodexSetup.ReturnWindow";

// The mutex that proves the process named in the property is still alive: it exists
// exactly as long as that process holds its handle.
std::u16string mutexName(std::uint32_t pid);

// One argument quoted by the rules CommandLineToArgvW and the C runtime read back: in
// double quotes when it is empty or holds a space, tab or quote; backslashes doubled
// only where they precede a quote.
std::string quoteArg(std::string_view arg);

struct Registration {
  // All four registry values were written.
  bool registered = false;
  // Undoes the window mark; does nothing when no mark was made. Its result is only that
  // of closing the liveness mutex. Always present; calling it again does nothing.
  std::function<base::Status()> release;
};

// Registers the URL scheme for the current user and marks this process's terminal window.
// Never fails: a failure leaves the scheme unregistered, or registered without a mark.
Registration Register();

// The open tool's whole behaviour: bring the first live marked window forward, or start
// kestrune-codex-setup.exe from this program's directory in a console of its own.
base::Status Open();

}  // namespace toolreturn
