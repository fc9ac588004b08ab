/*
 * Answers questions about paths by asking Windows in UTF-16 and handing the result back as a
 * narrow string. Calls that return a path of unknown length are repeated with a larger buffer or
 * sized by a first call, and each has its own way of saying that the buffer was too small. Paths
 * that may come back in the "\\?\" form lose that prefix before they reach the caller. Failures
 * carry the system's last error, which has to be read before another system call replaces it.
 */
#include <windows.h>

#include <string>

#include "base/winpath.h"
#include "platform/files.h"
#include "platform/handles_win32.h"
#include "platform/paths_win32.h"
#include "platform/wide.h"

namespace platform {
namespace {

// "\\?\C:\x" → "C:\x", "\\?\UNC\server\share" → "\\server\share".
std::string withoutVerbatimPrefix(std::wstring w) {
  // The UNC form must be tested first, since it also starts with the shorter prefix. Eight
  // characters go, "\\?\" and "UNC\", and the two leading backslashes of a share are put back.
  if (w.starts_with(L"\\\\?\\UNC\\")) {
    w = L"\\\\" + w.substr(8);
  } else if (w.starts_with(L"\\\\?\\")) {
    w = w.substr(4);
  }
  return narrow(w);
}

}  // namespace

// --- names ---------------------------------------------------------------------------

base::Result<std::string> realPath(std::string_view path) {
  // Backup semantics let a directory be opened as well as a file. Asking only for attributes and
  // sharing everything keeps this from disturbing other users of the file.
  UniqueFile h(::CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return base::fail(pathError("无法解析路径", path, ::GetLastError()));
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetFinalPathNameByHandleW(h.get(), buf.data(), static_cast<DWORD>(buf.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return base::fail(pathError("无法解析路径", path, ::GetLastError()));
    // On success n is the length without the terminator, so it is below the buffer size. Otherwise
    // n is the size needed, and the loop asks again, since the path can change between calls.
    if (n < buf.size()) {
      buf.resize(n);
      return withoutVerbatimPrefix(buf);
    }
    buf.resize(n + 1);
  }
}

base::Result<std::string> absolutePath(std::string_view path) {
  std::wstring w = widen(path);
  // With no buffer the call returns the size including the terminator, with one it returns the
  // length without: for "C:\a" first 5, then 4.
  DWORD n = ::GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return base::fail(pathError("无法解析路径", path, ::GetLastError()));
  std::wstring buf(n, L'\0');
  n = ::GetFullPathNameW(w.c_str(), n, buf.data(), nullptr);
  if (n == 0 || n >= buf.size()) return base::fail(pathError("无法解析路径", path, ::GetLastError()));
  buf.resize(n);
  return base::winpath::clean(narrow(buf));
}

base::Result<std::vector<std::string>> listDirectory(std::string_view path) {
  WIN32_FIND_DATAW fd;
  UniqueFind h(::FindFirstFileW((wide(path) + L"\\*").c_str(), &fd));
  if (!h) return base::fail(pathError("无法读取目录", path, ::GetLastError()));
  std::vector<std::string> names;
  do {
    std::wstring_view name = fd.cFileName;
    if (name != L"." && name != L"..") names.push_back(narrow(name));
  } while (::FindNextFileW(h.get(), &fd));
  // Read before h closes the search, which could replace the code. Only this code tells the normal
  // end of the listing from a failure halfway.
  DWORD e = ::GetLastError();
  if (e != ERROR_NO_MORE_FILES) return base::fail(pathError("无法读取目录", path, e));
  return names;
}

base::Result<std::string> executablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return base::fail(lastError());
    // A path that does not fit is cut off and n equals the buffer size, with no hint of the size
    // needed, so the buffer doubles: 260, 520, 1040.
    if (n < buf.size()) {
      buf.resize(n);
      return withoutVerbatimPrefix(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

base::Status changeDirectory(std::string_view path) {
  if (!::SetCurrentDirectoryW(widen(path).c_str())) return base::fail(pathError("无法进入目录", path, ::GetLastError()));
  return {};
}

}  // namespace platform
