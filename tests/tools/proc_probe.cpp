// A program for the process-runner tests: shows what it was given and behaves as asked.
//   proc_probe args ARG...      prints each argument on its own line, as UTF-8
//   proc_probe env NAME         prints every environment entry whose name is NAME in any
//                               letter case, one per line
//   proc_probe cwd              prints the working folder
//   proc_probe exit N           exits with status N
//   proc_probe stderr TEXT      writes TEXT to standard error, "out" to standard output
//   proc_probe big N            writes N bytes of "x" to standard output
//   proc_probe stdin            prints how many bytes standard input held
//   proc_probe tree PIDFILE     starts a copy of itself that sleeps, writes both process
//                               ids to PIDFILE (one per line), then sleeps
//   proc_probe sleep            sleeps until it is ended
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

void put(DWORD which, const std::string& s) {
  DWORD done = 0;
  WriteFile(GetStdHandle(which), s.data(), static_cast<DWORD>(s.size()), &done, nullptr);
}

void sleepForever() {
  for (;;) Sleep(INFINITE);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 100;
  std::wstring mode = argv[1];
  if (mode == L"args") {
    for (int i = 2; i < argc; ++i) put(STD_OUTPUT_HANDLE, narrow(argv[i]) + "\n");
    return 0;
  }
  if (mode == L"env" && argc == 3) {
    std::wstring name = argv[2];
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
      std::wstring entry = p;
      size_t eq = entry.find(L'=', 1);
      if (eq != std::wstring::npos &&
          CompareStringOrdinal(entry.c_str(), static_cast<int>(eq), name.c_str(), static_cast<int>(name.size()),
                               TRUE) == CSTR_EQUAL)
        put(STD_OUTPUT_HANDLE, narrow(entry) + "\n");
    }
    FreeEnvironmentStringsW(block);
    return 0;
  }
  if (mode == L"cwd") {
    wchar_t buf[32768];
    DWORD n = GetCurrentDirectoryW(32768, buf);
    put(STD_OUTPUT_HANDLE, narrow(std::wstring(buf, n)) + "\n");
    return 0;
  }
  if (mode == L"exit" && argc == 3) return _wtoi(argv[2]);
  if (mode == L"stderr" && argc == 3) {
    put(STD_ERROR_HANDLE, narrow(argv[2]));
    put(STD_OUTPUT_HANDLE, "out");
    return 0;
  }
  if (mode == L"big" && argc == 3) {
    std::string chunk(65536, 'x');
    long long left = std::wcstoll(argv[2], nullptr, 10);
    while (left > 0) {
      long long k = left < 65536 ? left : 65536;
      put(STD_OUTPUT_HANDLE, chunk.substr(0, static_cast<size_t>(k)));
      left -= k;
    }
    return 0;
  }
  if (mode == L"stdin") {
    char buf[4096];
    DWORD got = 0;
    long long total = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr) && got > 0) total += got;
    put(STD_OUTPUT_HANDLE, std::to_string(total) + "\n");
    return 0;
  }
  if (mode == L"tree" && argc == 3) {
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    std::wstring cmd = L"\"" + self + L"\" sleep";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // The child inherits our standard handles, pipes included: it keeps them open.
    if (!CreateProcessW(self.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 101;
    std::string pids = std::to_string(GetCurrentProcessId()) + "\n" + std::to_string(pi.dwProcessId) + "\n";
    HANDLE f = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD done = 0;
    WriteFile(f, pids.data(), static_cast<DWORD>(pids.size()), &done, nullptr);
    CloseHandle(f);
    put(STD_OUTPUT_HANDLE, "started\n");
    sleepForever();
  }
  if (mode == L"sleep") sleepForever();
  return 100;
}
