// Starting the shell's helper programs (the browser opener, the clipboard) on Windows.
// Each is started from the system folder by its full path, with a command line built by
// the C runtime's quoting rules, and with no handle of ours but the ones it needs.
#include <windows.h>

#include <thread>

#include "platform/handles_win32.h"
#include "platform/wide.h"
#include "toolauth/terminal_copy.h"

namespace toolauth {
namespace {

using platform::UniqueFile;
using platform::UniqueKernel;

base::Result<std::wstring> systemProgram(const std::string& name) {
  wchar_t dir[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return base::fail(platform::lastError());
  return std::wstring(dir, n) + L"\\" + platform::widen(name);
}

// One argument as the C runtime splits a command line back into arguments.
void appendArgument(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += c;
    backslashes = 0;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

struct StdHandles {
  HANDLE in = nullptr, out = nullptr, err = nullptr;
};

base::Result<UniqueKernel> startProcess(const std::string& program, const std::vector<std::string>& args,
                                        const StdHandles* std, DWORD flags) {
  std::wstring path = TRY(systemProgram(program));
  std::wstring line;
  appendArgument(line, path);
  for (const auto& a : args) appendArgument(line, platform::widen(a));

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  std::vector<char> attributes;
  HANDLE inherit[3] = {};
  BOOL inheritHandles = FALSE;
  if (std != nullptr) {
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = std->in;
    si.StartupInfo.hStdOutput = std->out;
    si.StartupInfo.hStdError = std->err;
    // Only these handles reach the child, not every inheritable handle of ours.
    inherit[0] = std->in;
    inherit[1] = std->out;
    DWORD count = std->err == std->out ? 2 : 3;
    inherit[2] = std->err;
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return base::fail(platform::lastError());
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, count * sizeof(HANDLE),
                                     nullptr, nullptr)) {
      auto e = platform::lastError();
      ::DeleteProcThreadAttributeList(list);
      return base::fail(e);
    }
    si.lpAttributeList = list;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
    inheritHandles = TRUE;
  }
  PROCESS_INFORMATION pi{};
  BOOL ok = ::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, inheritHandles, flags, nullptr, nullptr,
                             &si.StartupInfo, &pi);
  DWORD error = ok ? 0 : ::GetLastError();
  if (si.lpAttributeList != nullptr) ::DeleteProcThreadAttributeList(si.lpAttributeList);
  if (!ok) return base::fail(platform::win32Error(error));
  ::CloseHandle(pi.hThread);
  return UniqueKernel(pi.hProcess);
}

// Waits for the process to end; ends it when ctx ends first. True when it ended by
// itself.
bool waitOrEnd(HANDLE process, const base::Context& ctx) {
  UniqueKernel ended(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!ended) {
    ::WaitForSingleObject(process, INFINITE);
    return true;
  }
  HANDLE e = ended.get();
  auto registration = ctx.onDone([e] { ::SetEvent(e); });
  HANDLE handles[2] = {process, e};
  if (::WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0) return true;
  ::TerminateProcess(process, 1);
  ::WaitForSingleObject(process, 5000);
  return false;
}

bool start(const base::Context& ctx, const std::string& program, const std::vector<std::string>& args) {
  auto process = startProcess(program, args, nullptr, 0);
  if (!process) return false;
  std::thread([p = std::move(*process), ctx] { (void)waitOrEnd(p.get(), ctx); }).detach();
  return true;
}

base::Status run(const base::Context& ctx, const std::string& program, const std::vector<std::string>& args,
                 std::string_view input) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  UniqueKernel readEnd, writeEnd;
  // Room for the whole input, so writing it never waits for the child to read.
  DWORD room = static_cast<DWORD>(std::max<size_t>(input.size() + 1, 4096));
  if (!::CreatePipe(readEnd.put(), writeEnd.put(), &inheritable, room)) return base::fail(platform::lastError());
  if (!::SetHandleInformation(writeEnd.get(), HANDLE_FLAG_INHERIT, 0)) return base::fail(platform::lastError());
  UniqueFile nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                               OPEN_EXISTING, 0, nullptr));
  if (!nul) return base::fail(platform::lastError());
  StdHandles std{readEnd.get(), nul.get(), nul.get()};
  UniqueKernel process = TRY(startProcess(program, args, &std, CREATE_NO_WINDOW));
  readEnd.reset();
  nul.reset();

  const char* p = input.data();
  size_t left = input.size();
  while (left > 0) {
    DWORD wrote = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 1 << 16));
    if (!::WriteFile(writeEnd.get(), p, chunk, &wrote, nullptr)) break;
    p += wrote;
    left -= wrote;
  }
  writeEnd.reset();

  if (!waitOrEnd(process.get(), ctx)) return base::fail(ctx.err().value_or(base::Context::canceledError()));
  DWORD code = 1;
  if (!::GetExitCodeProcess(process.get(), &code)) return base::fail(platform::lastError());
  if (code != 0)
    return base::fail(base::Error::withCode(program + " exited with status " + std::to_string(code),
                                            static_cast<int>(code), base::kExitStatus));
  return {};
}

}  // namespace

const Shell& systemShell() {
  static const Shell shell{start, run};
  return shell;
}

}  // namespace toolauth
