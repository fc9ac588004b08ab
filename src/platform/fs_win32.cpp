/*
 * Makes and removes directory trees, sets the read-only attribute and finds the temporary
 * directory. Both tree operations recurse: mkdirAll goes up to the first existing ancestor and
 * creates on the way back, while removeTree empties a directory before removing it. Permission
 * modes shrink to the single bit 0200, which decides the read-only attribute. Attributes are read
 * from the name itself, so links show up as reparse points rather than as their targets.
 */
#include <windows.h>

#include <string>

#include "base/utf.h"
#include "platform/wide.h"
#include "base/winpath.h"
#include "platform/fs.h"
#include "platform/handles_win32.h"
#include "platform/paths_win32.h"

namespace platform {
namespace {

// Changes just the read-only bit and keeps the other attributes. Failures are ignored, since the
// directory itself has been made by then; chmod does the same work but reports them.
void applyMode(const std::wstring& w, unsigned mode) {
  DWORD attrs = ::GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return;
  DWORD want = (mode & 0200) ? (attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) : (attrs | FILE_ATTRIBUTE_READONLY);
  if (want != attrs) ::SetFileAttributesW(w.c_str(), want);
}

// w is the path given to the system, shown the one used in messages. A name that has vanished
// counts as removed, which also covers entries deleted by others during the walk.
base::Status removeTree(const std::wstring& w, std::string_view shown) {
  DWORD attrs = ::GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    DWORD e = ::GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return {};
    return base::fail(pathError("无法删除", shown, e));
  }
  // Windows refuses to delete anything marked read-only, so the mark goes first.
  if (attrs & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(w.c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    if (!::DeleteFileW(w.c_str())) return base::fail(pathError("无法删除", shown, ::GetLastError()));
    return {};
  }
  // A directory link goes by itself; what it points to is not ours to empty.
  if (!(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW fd;
    UniqueFind h(::FindFirstFileW((w + L"\\*").c_str(), &fd));
    // If the listing cannot start, RemoveDirectoryW below decides: it removes an empty directory
    // or supplies the error.
    if (h) {
      base::Status failed;
      do {
        std::wstring_view name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring child = w + L"\\" + std::wstring(name);
        // A Status is true on success, so this keeps the first failure only. The loop goes on to
        // the siblings, removing as much as it can.
        if (auto r = removeTree(child, platform::narrow(child)); !r && failed) failed = r;
      } while (::FindNextFileW(h.get(), &fd));
      // An open search holds the directory and would get in the way of its removal.
      h.reset();
      if (!failed) return failed;
    }
  }
  if (!::RemoveDirectoryW(w.c_str())) return base::fail(pathError("无法删除", shown, ::GetLastError()));
  return {};
}

}  // namespace

base::Status mkdirAll(std::string_view path, unsigned mode) {
  std::string p(path);
  std::wstring w = wide(p);
  DWORD attrs = ::GetFileAttributesW(w.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {};
    return base::fail(win32Error(ERROR_DIRECTORY));
  }
  std::string parent = base::winpath::parent(p);
  // The parent must be strictly shorter, so each step shrinks the path and the recursion ends at a
  // root.
  if (!parent.empty() && parent.size() < p.size()) TRY(mkdirAll(parent, mode));
  if (!::CreateDirectoryW(w.c_str(), nullptr)) {
    DWORD e = ::GetLastError();
    // Another process may have created the directory in the meantime, which counts as success. The
    // error is saved first because this call can replace it.
    attrs = ::GetFileAttributesW(w.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return {};
    return base::fail(win32Error(e));
  }
  // Reached only for a directory made here, at each level of the recursion; existing ones keep
  // their attributes.
  applyMode(w, mode);
  return {};
}

base::Status removeAll(std::string_view path) { return removeTree(wide(path), path); }

base::Status chmod(std::string_view path, unsigned mode) {
  std::wstring w = wide(path);
  DWORD attrs = ::GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return base::fail(pathError("无法设置权限", path, ::GetLastError()));
  // 0444 lacks 0200 and sets the attribute, 0644 clears it. The remaining mode bits have no
  // effect.
  DWORD want = (mode & 0200) ? (attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) : (attrs | FILE_ATTRIBUTE_READONLY);
  if (want != attrs && !::SetFileAttributesW(w.c_str(), want))
    return base::fail(pathError("无法设置权限", path, ::GetLastError()));
  return {};
}

base::Result<std::string> tempDir() {
  // GetTempPath2W (Windows 11 and recent Windows 10 updates) gives SYSTEM processes their
  // own directory; elsewhere it answers as GetTempPathW does.
  using TempPathFn = DWORD(WINAPI*)(DWORD, LPWSTR);
  // Looked up once, at the first call. Linking to GetTempPath2W directly would keep the program
  // from starting on systems that lack it.
  static const TempPathFn temp_path = [] {
    HMODULE k = ::GetModuleHandleW(L"kernel32.dll");
    FARPROC f = k ? ::GetProcAddress(k, "GetTempPath2W") : nullptr;
    return f ? reinterpret_cast<TempPathFn>(reinterpret_cast<void*>(f)) : &::GetTempPathW;
  }();
  wchar_t buf[MAX_PATH + 2];
  DWORD n = temp_path(MAX_PATH + 1, buf);
  // On success n is the length without the terminator; if the buffer is too small, it is the size
  // needed, which is then above MAX_PATH + 1.
  if (n == 0 || n > MAX_PATH + 1) return base::fail(lastError());
  std::wstring dir(buf, n);
  std::string out = platform::narrow(dir);
  // "C:\Temp\" → "C:\Temp"; a root keeps its separator.
  while (out.size() > 3 && (out.back() == '\\' || out.back() == '/')) out.pop_back();
  return out;
}

}  // namespace platform
