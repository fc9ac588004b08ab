#include <windows.h>

#include <string>

#include "platform/handles_win32.h"
#include "platform/wide.h"
#include "toolauth/timezone.h"

namespace toolauth {

std::optional<std::string> timeZoneKeyName() {
  platform::UniqueRegKey key;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation", 0,
                      KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
    return std::nullopt;
  // RegGetValueW adds the terminating zero a stored string may lack; the loop covers a
  // value that grows between asking for its size and reading it.
  std::wstring buf(64, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD bytes = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
    LSTATUS rc = ::RegGetValueW(key.get(), nullptr, L"TimeZoneKeyName", RRF_RT_REG_SZ, nullptr, buf.data(), &bytes);
    if (rc == ERROR_MORE_DATA) {
      buf.assign(bytes / sizeof(wchar_t) + 1, L'\0');
      continue;
    }
    if (rc != ERROR_SUCCESS) return std::nullopt;
    // The text ends at the first zero, wherever the stored value ends.
    buf.resize(::wcsnlen(buf.data(), bytes / sizeof(wchar_t)));
    return platform::narrow(buf);
  }
  return std::nullopt;
}

}  // namespace toolauth
