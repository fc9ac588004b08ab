// Looks at the way back to the setup wizard from outside, as the open tool would, and moves
// windows about for the return tests.
//
//   return_probe marks              every top-level window carrying the mark, one per line:
//                                   "HWND pid=N live=0|1 iconic=0|1 visible=0|1"
//   return_probe window HWND        "property=N iconic=0|1 visible=0|1 foreground=0|1"
//   return_probe foreground         the foreground window, "0x0" when none
//   return_probe minimize HWND      minimises the window, then prints "iconic=0|1"
//   return_probe activate HWND      asks for HWND to be the foreground window
//   return_probe mutex PID          "1" when the liveness mutex of PID can be opened, else "0"
//   return_probe reg                the scheme's four registry values: "NAME TYPE HEX" or
//                                   "NAME absent"
//   return_probe clear-reg          deletes the scheme's registry keys
//   return_probe running NAME       how many processes run from an executable called NAME
//   return_probe terminal-host FILE END
//                                   shows a window of the Windows Terminal host's class, writes
//                                   its handle to FILE and keeps it until the file END exists
#include <windows.h>
#include <tlhelp32.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/handles_win32.h"
#include "platform/terminal.h"
#include "platform/wide.h"
#include "toolreturn/return_win32.h"
#include "toolreturn/toolreturn.h"

namespace {

void say(const std::string& text) { (void)platform::standardOutput()->write(text + "\n"); }

std::string hex(const void* p) {
  char buf[32];
  snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return buf;
}

HWND parseWindow(const wchar_t* text) {
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(wcstoull(text, nullptr, 16)));
}

uintptr_t property(HWND w) { return reinterpret_cast<uintptr_t>(::GetPropW(w, toolreturn::kWindowPropertyW)); }

bool mutexOpen(DWORD pid) {
  auto name = toolreturn::mutexName(pid);
  platform::UniqueKernel h(::OpenMutexW(SYNCHRONIZE, FALSE, reinterpret_cast<const wchar_t*>(name.c_str())));
  return h.valid();
}

BOOL CALLBACK listMark(HWND w, LPARAM) {
  uintptr_t pid = property(w);
  if (pid == 0) return TRUE;
  say(hex(w) + " pid=" + std::to_string(pid) + " live=" + (mutexOpen(static_cast<DWORD>(pid)) ? "1" : "0") +
      " iconic=" + (::IsIconic(w) ? "1" : "0") + " visible=" + (::IsWindowVisible(w) ? "1" : "0"));
  return TRUE;
}

void dumpValue(const char* key, const wchar_t* name, const char* label) {
  platform::UniqueRegKey k;
  std::wstring path = platform::widen(key);
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, k.put()) != ERROR_SUCCESS) {
    say(std::string(label) + " absent");
    return;
  }
  DWORD type = 0, size = 0;
  if (::RegQueryValueExW(k.get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
    say(std::string(label) + " absent");
    return;
  }
  std::string bytes(size, '\0');
  ::RegQueryValueExW(k.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size);
  std::string out = std::string(label) + " " + (type == REG_SZ ? "REG_SZ" : "type" + std::to_string(type)) + " ";
  for (unsigned char c : bytes.substr(0, size)) {
    char b[3];
    snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  say(out);
}

int terminalHost(const wchar_t* report, const wchar_t* end) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = ::DefWindowProcW;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"CASCADIA_HOSTING_WINDOW_CLASS";
  if (!::RegisterClassW(&wc)) return 1;
  HWND w = ::CreateWindowExW(0, wc.lpszClassName, L"Terminal", WS_OVERLAPPEDWINDOW, 40, 40, 400, 300, nullptr, nullptr,
                             wc.hInstance, nullptr);
  if (w == nullptr) return 1;
  ::ShowWindow(w, SW_SHOWNORMAL);
  ::SetForegroundWindow(w);
  std::string text = hex(w) + "\n";
  std::wstring tmp = std::wstring(report) + L".tmp";
  HANDLE h = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 1;
  DWORD wrote = 0;
  ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
  ::CloseHandle(h);
  ::MoveFileExW(tmp.c_str(), report, MOVEFILE_REPLACE_EXISTING);
  while (::GetFileAttributesW(end) == INVALID_FILE_ATTRIBUTES) {
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
  }
  ::DestroyWindow(w);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring cmd = argc > 1 ? argv[1] : L"";
  if (cmd == L"marks") {
    ::EnumWindows(listMark, 0);
    return 0;
  }
  if (cmd == L"window" && argc > 2) {
    HWND w = parseWindow(argv[2]);
    if (!::IsWindow(w)) {
      say("gone");
      return 1;
    }
    say("property=" + std::to_string(property(w)) + " iconic=" + (::IsIconic(w) ? "1" : "0") +
        " visible=" + (::IsWindowVisible(w) ? "1" : "0") + " foreground=" + (::GetForegroundWindow() == w ? "1" : "0"));
    return 0;
  }
  if (cmd == L"foreground") {
    say(hex(::GetForegroundWindow()));
    return 0;
  }
  if (cmd == L"minimize" && argc > 2) {
    HWND w = parseWindow(argv[2]);
    ::ShowWindow(w, SW_MINIMIZE);
    for (int i = 0; i < 100 && !::IsIconic(w); ++i) ::Sleep(20);
    say(std::string("iconic=") + (::IsIconic(w) ? "1" : "0"));
    return 0;
  }
  if (cmd == L"activate" && argc > 2) {
    HWND w = parseWindow(argv[2]);
    ::SetForegroundWindow(w);
    for (int i = 0; i < 100 && ::GetForegroundWindow() != w; ++i) ::Sleep(20);
    say(std::string("foreground=") + (::GetForegroundWindow() == w ? "1" : "0"));
    return 0;
  }
  if (cmd == L"mutex" && argc > 2) {
    say(mutexOpen(static_cast<DWORD>(wcstoul(argv[2], nullptr, 10))) ? "1" : "0");
    return 0;
  }
  if (cmd == L"reg") {
    std::string scheme(toolreturn::kSchemeKey), command(toolreturn::kCommandKey);
    dumpValue(command.c_str(), nullptr, "command");
    dumpValue(scheme.c_str(), nullptr, "default");
    dumpValue(scheme.c_str(), L"FriendlyTypeName", "FriendlyTypeName");
    dumpValue(scheme.c_str(), L"URL Protocol", "URL-Protocol");
    return 0;
  }
  if (cmd == L"clear-reg") {
    std::wstring scheme = platform::widen(toolreturn::kSchemeKey);
    LSTATUS s = ::RegDeleteTreeW(HKEY_CURRENT_USER, scheme.c_str());
    return s == ERROR_SUCCESS || s == ERROR_FILE_NOT_FOUND ? 0 : 1;
  }
  if (cmd == L"running" && argc > 2) {
    platform::UniqueFile snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap) return 1;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    int count = 0;
    for (BOOL more = ::Process32FirstW(snap.get(), &e); more; more = ::Process32NextW(snap.get(), &e)) {
      if (::lstrcmpiW(e.szExeFile, argv[2]) == 0) ++count;
    }
    say(std::to_string(count));
    return 0;
  }
  if (cmd == L"terminal-host" && argc > 3) return terminalHost(argv[2], argv[3]);
  say("usage: return_probe marks | window HWND | foreground | minimize HWND | activate HWND | mutex PID | reg | clear-reg | running NAME | terminal-host FILE END");
  return 2;
}
