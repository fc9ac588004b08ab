#include <windows.h>

#include <string>

#include "base/winpath.h"
#include "platform/device_file.h"
#include "platform/handles_win32.h"
#include "platform/paths_win32.h"
#include "platform/wide.h"

namespace platform {
base::Result<std::string> readFileHead(std::string_view path, size_t limit) {
  // Readers may share; a writer may not, so a file still being written is "busy"
  // instead of half read. OPEN_REPARSE_POINT: a link put in place is not followed.
  UniqueFile f(::CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!f) return base::fail(pathError("无法读取", path, ::GetLastError()));
  std::string out;
  char buf[4096];
  while (out.size() < limit) {
    size_t want = limit - out.size();
    DWORD chunk = want < sizeof buf ? static_cast<DWORD>(want) : static_cast<DWORD>(sizeof buf);
    DWORD got = 0;
    if (!::ReadFile(f.get(), buf, chunk, &got, nullptr)) return base::fail(pathError("无法读取", path, ::GetLastError()));
    if (got == 0) break;
    out.append(buf, got);
  }
  return out;
}

base::Status moveNoReplace(std::string_view from, std::string_view to, const BusyRetry& retry) {
  const std::wstring f = wide(from), t = wide(to);
  return retryWhileBusy(retry, [&]() -> base::Status {
    // MoveFileW without MOVEFILE_REPLACE_EXISTING refuses an existing target, and without
    // MOVEFILE_COPY_ALLOWED it never falls back to copy and delete.
    if (!::MoveFileW(f.c_str(), t.c_str())) return base::fail(pathError("无法重命名为", to, ::GetLastError()));
    return {};
  });
}

base::Status removeFile(std::string_view path) {
  if (!::DeleteFileW(wide(path).c_str())) return base::fail(pathError("无法删除", path, ::GetLastError()));
  return {};
}

}  // namespace platform
