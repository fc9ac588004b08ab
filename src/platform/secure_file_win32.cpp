#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/winpath.h"
#include "platform/handles_win32.h"
#include "platform/paths_win32.h"
#include "platform/secure_file.h"
#include "platform/wide.h"

namespace platform {
namespace {

bool notFound(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

}  // namespace

// Full access for the local system account, the administrators and this user; "P" stops
// the folder's entries from being inherited.
base::Result<UniqueLocal> ownerOnlyDescriptor() {
  const std::string sid = TRY(currentUserSid());
  const std::wstring sddl = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + platform::widen(sid) + L")";
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
    return base::fail(lastError());
  return UniqueLocal(sd);
}

base::Result<std::optional<std::string>> readWholeFile(std::string_view path) {
  UniqueFile f(::CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) {
    DWORD e = ::GetLastError();
    if (notFound(e)) return std::nullopt;
    return base::fail(pathError("无法读取", path, e));
  }
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(f.get(), buf, sizeof buf, &got, nullptr)) return base::fail(pathError("无法读取", path, ::GetLastError()));
    if (got == 0) break;
    out.append(buf, got);
  }
  return std::optional<std::string>(std::move(out));
}

base::Status replaceFile(std::string_view from, std::string_view to, const BusyRetry& retry) {
  const std::wstring f = wide(from), t = wide(to);
  return retryWhileBusy(retry, [&]() -> base::Status {
    if (!::MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return base::fail(pathError("无法替换", to, ::GetLastError()));
    return {};
  });
}

base::Result<std::string> currentUserSid() {
  // The pseudo-handle of the process's own token needs neither opening nor closing.
  HANDLE token = ::GetCurrentProcessToken();
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return base::fail(lastError());
  std::vector<unsigned char> buf(size);
  if (!::GetTokenInformation(token, TokenUser, buf.data(), size, &size)) return base::fail(lastError());
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buf.data());
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(user->User.Sid, &text)) return base::fail(lastError());
  UniqueLocal owner(text);
  return platform::narrow(text);
}

base::Status protectOwnerOnly(std::string_view path) {
  UniqueLocal sd = TRY(ownerOnlyDescriptor());
  // The whole descriptor goes to the file: its access list, and in its control the mark
  // that protects the list from the folder's entries. Owner, group and audit list stay.
  // (SetNamedSecurityInfoW would do the same on Windows, but under Wine it leaves the
  // file readable by every local account.)
  if (!::SetFileSecurityW(wide(path).c_str(), DACL_SECURITY_INFORMATION, sd.get()))
    return base::fail(pathError("无法设置访问权限", path, ::GetLastError()));
  return {};
}

}  // namespace platform
