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

// The proxy of the user's Internet settings, when it is switched on. This program reads
// only the environment; a user whose browser goes through a proxy may need to know that.
std::string systemProxy() {
  static constexpr wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  DWORD enabled = 0, size = sizeof enabled;
  if (::RegGetValueW(HKEY_CURRENT_USER, kKey, L"ProxyEnable", RRF_RT_REG_DWORD, nullptr, &enabled, &size) !=
          ERROR_SUCCESS ||
      enabled == 0)
    return {};
  wchar_t server[1024];
  size = sizeof server;
  if (::RegGetValueW(HKEY_CURRENT_USER, kKey, L"ProxyServer", RRF_RT_REG_SZ, nullptr, server, &size) != ERROR_SUCCESS)
    return {};
  return platform::narrow(server);
}

}  // namespace

SystemFacts systemFacts(std::string_view folder) {
  SystemFacts f;
  f.windows = windowsVersion();
  f.systemProxy = systemProxy();
  if (UINT cp = ::GetConsoleCP(); cp != 0) f.inputCodePage = cp;
  if (UINT cp = ::GetConsoleOutputCP(); cp != 0) f.outputCodePage = cp;
  ULARGE_INTEGER free{};
  std::wstring wide = platform::widen(folder);
  if (!wide.empty() && ::GetDiskFreeSpaceExW(wide.c_str(), &free, nullptr, nullptr)) f.freeBytes = free.QuadPart;
  return f;
}

}  // namespace setup
