#include <windows.h>

#include <string>

#include "platform/wide.h"
#include "setup/diagnose.h"

namespace setup {
namespace {

// GetVersionEx reports what the program's manifest claims to support; the kernel's own
// call reports the system as it is.
std::string windowsVersion() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return {};
  auto get = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
  if (get == nullptr) return {};
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  if (get(&v) != 0) return {};
  return std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion) + "." +
         std::to_string(v.dwBuildNumber);
}

}  // namespace

SystemFacts systemFacts(std::string_view folder) {
  SystemFacts f;
  f.windows = windowsVersion();
  if (UINT cp = ::GetConsoleCP(); cp != 0) f.inputCodePage = cp;
  if (UINT cp = ::GetConsoleOutputCP(); cp != 0) f.outputCodePage = cp;
  ULARGE_INTEGER free{};
  std::wstring wide = platform::widen(folder);
  if (!wide.empty() && ::GetDiskFreeSpaceExW(wide.c_str(), &free, nullptr, nullptr)) f.freeBytes = free.QuadPart;
  return f;
}

}  // namespace setup
