#include "toolreturn/return_win32.h"

#include <cstdint>
#include <memory>
#include <string>

#include "platform/file.h"
#include "platform/handles_win32.h"
#include "platform/process.h"
#include "platform/wide.h"
#include "toolreturn/toolreturn.h"

namespace toolreturn {
namespace {

static_assert(std::wstring_view(kWindowPropertyW).size() == kWindowProperty.size());

const wchar_t* wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

Registration notMarked(bool registered) {
  return Registration{registered, [] { return base::Status{}; }};
}

bool isRegularFile(const std::wstring& path) {
  DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

bool setString(HKEY key, const wchar_t* name, std::string_view value) {
  std::wstring data = platform::widen(value);
  // REG_SZ data carries its terminating NUL, as every reader of the key expects.
  auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
  return ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()), bytes) ==
         ERROR_SUCCESS;
}

platform::UniqueRegKey createKey(std::string_view path) {
  platform::UniqueRegKey key;
  std::wstring wpath = platform::widen(path);
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, wpath.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(),
                        nullptr) != ERROR_SUCCESS) {
    key.reset();
  }
  return key;
}

bool registerScheme(const std::wstring& opener) {
  // Both keys come straight from HKEY_CURRENT_USER: a parent opened for setting values
  // only may not create the command key below it.
  auto scheme = createKey(kSchemeKey);
  if (!scheme) return false;
  auto command = createKey(kCommandKey);
  if (!command) return false;
  // The command names the opener only; the link itself is never handed to it.
  return setString(command.get(), nullptr, quoteArg(platform::narrow(opener))) &&
         setString(scheme.get(), nullptr, kSchemeTitle) &&
         setString(scheme.get(), L"FriendlyTypeName", kSchemeTitle) &&
         setString(scheme.get(), L"URL Protocol", "");
}

// The mark this process made: its window, its id in the property, and the mutex handle
// that keeps the mark believable.
struct Mark {
  HWND window = nullptr;
  DWORD pid = 0;
  platform::UniqueKernel mutex;
  bool released = false;
};

}  // namespace

std::wstring dirOf(const std::wstring& path) {
  auto cut = path.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return L".";
  // A drive root keeps its separator ("C:\\"), as the working-directory argument needs it.
  if (cut == 2 && path.size() > 1 && path[1] == L':') return path.substr(0, 3);
  return path.substr(0, cut);
}

HWND terminalWindow() {
  if (HWND console = ::GetConsoleWindow(); console != nullptr && ::IsWindowVisible(console)) return console;
  // Windows Terminal hides the console window; the terminal's own window is the one in
  // front when the program starts from it.
  HWND front = ::GetForegroundWindow();
  if (front == nullptr) return nullptr;
  wchar_t cls[96];
  int n = ::GetClassNameW(front, cls, static_cast<int>(std::size(cls)));
  if (n > 0 && std::wstring_view(cls, n) == L"CASCADIA_HOSTING_WINDOW_CLASS") return front;
  return nullptr;
}

Registration Register() {
  auto self = platform::executablePath();
  if (!self) return notMarked(false);
  std::wstring opener = dirOf(platform::widen(*self)) + L"\\" + platform::widen(kOpenerExe);
  if (!isRegularFile(opener)) return notMarked(false);
  if (!registerScheme(opener)) return notMarked(false);

  HWND window = terminalWindow();
  if (window == nullptr) return notMarked(true);

  auto mark = std::make_shared<Mark>();
  mark->window = window;
  mark->pid = ::GetCurrentProcessId();
  ::SetLastError(ERROR_SUCCESS);
  mark->mutex.reset(::CreateMutexW(nullptr, FALSE, wide(mutexName(mark->pid))));
  // A mutex of our name that already exists has another holder, so closing our handle
  // would not end the mark: better no mark than one that outlives this wizard.
  if (!mark->mutex || ::GetLastError() == ERROR_ALREADY_EXISTS) return notMarked(true);
  if (!::SetPropW(window, kWindowPropertyW, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(mark->pid)))) {
    return notMarked(true);
  }

  return Registration{true, [mark]() -> base::Status {
                        if (mark->released) return {};
                        mark->released = true;
                        // A later setup in another tab of the same terminal window may have
                        // put its own id there; its mark is not ours to remove.
                        if (reinterpret_cast<uintptr_t>(::GetPropW(mark->window, kWindowPropertyW)) == mark->pid) {
                          ::RemovePropW(mark->window, kWindowPropertyW);
                        }
                        HANDLE mutex = mark->mutex.release();
                        if (!::CloseHandle(mutex)) return base::fail(platform::lastError());
                        return {};
                      }};
}

namespace {

// EnumWindows callback: stops at the first window whose marking process is still alive.
BOOL CALLBACK bringForward(HWND window, LPARAM found) {
  auto value = reinterpret_cast<uintptr_t>(::GetPropW(window, kWindowPropertyW));
  if (value == 0) return TRUE;
  auto pid = static_cast<std::uint32_t>(value);
  // Only the live marking process holds the mutex open; the handle is proof enough.
  platform::UniqueKernel alive(::OpenMutexW(SYNCHRONIZE, FALSE, wide(mutexName(pid))));
  if (!alive) return TRUE;
  alive.reset();
  if (::IsIconic(window)) ::ShowWindowAsync(window, SW_RESTORE);
  // Windows may refuse to hand over the foreground; a flash still shows where to go.
  if (!::SetForegroundWindow(window)) ::FlashWindow(window, TRUE);
  *reinterpret_cast<bool*>(found) = true;
  return FALSE;
}

}  // namespace

base::Status Open() {
  bool found = false;
  if (!::EnumWindows(bringForward, reinterpret_cast<LPARAM>(&found))) {
    if (found) return {};
    // The enumeration itself failed: whether a wizard runs is unknown, so start none.
    return base::fail(platform::lastError());
  }
  std::wstring dir = dirOf(platform::widen(TRY(platform::executablePath())));
  // The setup program is named by its full path, so nothing is searched for, and gets no
  // arguments; it runs on its own in a console window of its own.
  platform::Command setup;
  setup.program = platform::narrow(dir + L"\\" + platform::widen(kSetupExe));
  setup.dir = platform::narrow(dir);
  setup.console = platform::Console::kNew;
  setup.descendants = platform::Descendants::kLeaveAlone;
  TRY(platform::start(setup));
  return {};
}

}  // namespace toolreturn
