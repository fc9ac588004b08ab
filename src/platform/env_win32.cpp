#include <windows.h>
#include <shlobj.h>

#include <string>

#include "base/utf.h"
#include "platform/wide.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/handles_win32.h"
#include "platform/paths_win32.h"

namespace platform {
namespace {

// The known folder, or the error the shell gave for it.
base::Result<std::string> knownFolder(REFKNOWNFOLDERID id) {
  UniqueCoTaskMem path;
  HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, path.put());
  std::string out;
  if (SUCCEEDED(hr) && path) out = platform::narrow(path.get());
  if (FAILED(hr)) return base::fail(win32Error(static_cast<DWORD>(hr)));
  if (out.empty()) return base::fail(win32Error(ERROR_PATH_NOT_FOUND));
  return out;
}

// The session's variable first (it is what every other program of the user sees, and it
// follows redirected profiles), then the shell's own record of the folder.
base::Result<std::string> userFolder(std::string_view var, REFKNOWNFOLDERID id) {
  if (auto v = getEnv(var); v && !v->empty()) return *v;
  return knownFolder(id);
}

}  // namespace

std::optional<std::string> getEnv(std::string_view name) {
  std::wstring wname = platform::widen(name);
  ::SetLastError(ERROR_SUCCESS);
  DWORD n = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring buf(n, L'\0');
  DWORD got = ::GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
  if (got >= n) return std::nullopt;  // changed under us; treat as absent
  buf.resize(got);
  return platform::narrow(buf);
}

base::Status setEnv(std::string_view name, std::string_view value) {
  if (!::SetEnvironmentVariableW(platform::widen(name).c_str(), platform::widen(value).c_str())) return base::fail(lastError());
  return {};
}

base::Status unsetEnv(std::string_view name) {
  if (!::SetEnvironmentVariableW(platform::widen(name).c_str(), nullptr) && ::GetLastError() != ERROR_ENVVAR_NOT_FOUND)
    return base::fail(lastError());
  return {};
}

base::Result<std::string> userHomeDir() { return userFolder("USERPROFILE", FOLDERID_Profile); }
base::Result<std::string> userConfigDir() { return userFolder("APPDATA", FOLDERID_RoamingAppData); }

}  // namespace platform
