// Registers the way back to this program as the setup wizard does, shows what it did, and
// holds the mark until told to let go, so that the return tests can look at the real
// registry, window property and mutex from outside.
//
//   return_demo                    waits for Enter before releasing, and again before exiting
//   return_demo [--report FILE] [--go FILE] [--end FILE] [--no-release] [--spawn ARGS]
//
//   --report FILE   also writes every state line to FILE (replaced whole at each step)
//   --go FILE       waits for FILE to exist instead of the first Enter
//   --end FILE      waits for FILE to exist instead of the second Enter
//   --no-release    ends without releasing (the process's end still closes the mutex)
//   --spawn ARGS    after registering, starts another return_demo with ARGS in this same
//                   console, as a second setup in another tab of one terminal window would be
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/terminal.h"
#include "platform/wide.h"
#include "platform/file.h"
#include "toolreturn/return_win32.h"
#include "toolreturn/toolreturn.h"

namespace {

struct Options {
  std::wstring report, go, end, spawn;
  bool release = true;
};

std::string hex(const void* p) {
  char buf[32];
  snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return buf;
}

bool mutexOpen(DWORD pid) {
  auto name = toolreturn::mutexName(pid);
  HANDLE h = ::OpenMutexW(SYNCHRONIZE, FALSE, reinterpret_cast<const wchar_t*>(name.c_str()));
  if (h == nullptr) return false;
  ::CloseHandle(h);
  return true;
}

class Reporter {
 public:
  explicit Reporter(std::wstring file) : file_(std::move(file)) {}
  void line(const std::string& text) {
    lines_ += text + "\n";
    (void)platform::standardOutput()->write(text + "\n");
    if (file_.empty()) return;
    // Whole file at once under a temporary name, so a reader never sees half a step.
    std::wstring tmp = file_ + L".tmp";
    HANDLE h = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD wrote = 0;
    ::WriteFile(h, lines_.data(), static_cast<DWORD>(lines_.size()), &wrote, nullptr);
    ::CloseHandle(h);
    ::MoveFileExW(tmp.c_str(), file_.c_str(), MOVEFILE_REPLACE_EXISTING);
  }

 private:
  std::wstring file_;
  std::string lines_;
};

void waitFor(const std::wstring& file) {
  if (file.empty()) {
    char buf[256];
    (void)platform::standardInput()->read(buf, sizeof buf);
    return;
  }
  while (::GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) ::Sleep(20);
}

std::string property(HWND w) {
  if (w == nullptr) return "0";
  return std::to_string(reinterpret_cast<uintptr_t>(::GetPropW(w, toolreturn::kWindowPropertyW)));
}

DWORD spawn(const std::wstring& args) {
  auto exe = platform::executablePath();
  if (!exe) return 0;
  std::wstring self = platform::widen(*exe);
  std::wstring cmd = platform::widen(toolreturn::quoteArg(*exe)) + L" " + args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // No console flags: the child shares this console, and so this window.
  if (!::CreateProcessW(self.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 0;
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return pi.dwProcessId;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::wstring a = argv[i];
    auto value = [&]() -> std::wstring { return i + 1 < argc ? argv[++i] : L""; };
    if (a == L"--report") o.report = value();
    else if (a == L"--go") o.go = value();
    else if (a == L"--end") o.end = value();
    else if (a == L"--spawn") o.spawn = value();
    else if (a == L"--no-release") o.release = false;
  }
  Reporter out(o.report);
  DWORD pid = ::GetCurrentProcessId();
  HWND window = toolreturn::terminalWindow();

  auto reg = toolreturn::Register();
  out.line("PID=" + std::to_string(pid));
  out.line("REGISTERED=" + std::string(reg.registered ? "1" : "0"));
  out.line("WINDOW=" + hex(window));
  out.line("PROPERTY=" + property(window));
  out.line("MUTEX=" + std::string(mutexOpen(pid) ? "1" : "0"));
  if (!o.spawn.empty()) out.line("CHILD=" + std::to_string(spawn(o.spawn)));
  out.line("READY=1");

  waitFor(o.go);
  if (o.release) {
    auto r = reg.release();
    out.line("RELEASE=" + (r ? std::string("ok") : r.error().text()));
    out.line("PROPERTY_AFTER=" + property(window));
    out.line("MUTEX_AFTER=" + std::string(mutexOpen(pid) ? "1" : "0"));
    auto again = reg.release();
    out.line("RELEASE_AGAIN=" + (again ? std::string("ok") : again.error().text()));
  }
  out.line("WAITING=1");
  waitFor(o.end);
  return 0;
}
