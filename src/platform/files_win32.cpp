#include <windows.h>

#include <utility>
#include <string>

#include "base/winpath.h"
#include "platform/files.h"
#include "platform/handles_win32.h"
#include "platform/wide.h"

namespace platform {

struct FileAccess {
  static InputFile input(HANDLE h) { return InputFile(reinterpret_cast<intptr_t>(h)); }
};

namespace {

HANDLE native(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
constexpr intptr_t kNone = -1;  // INVALID_HANDLE_VALUE's bits

// The system's error with the path it concerns; the code stays inspectable.
base::Error pathError(std::string_view what, std::string_view path, DWORD code) {
  return base::Error::withCause(std::string(what) + " " + std::string(path) + "：" + win32Message(code),
                                win32Error(code));
}

// Long paths take the "\\?\" form, which needs a clean absolute path.
std::wstring wide(std::string_view path) {
  std::string p(path);
  if (p.size() >= 248 && base::winpath::isAbs(p)) {
    p = base::winpath::clean(p);
    if (p.starts_with("\\\\")) {
      if (!p.starts_with("\\\\?\\")) p = "\\\\?\\UNC\\" + p.substr(2);
    } else {
      p = "\\\\?\\" + p;
    }
  }
  return widen(p);
}

// "\\?\C:\x" → "C:\x", "\\?\UNC\server\share" → "\\server\share".
std::string withoutVerbatimPrefix(std::wstring w) {
  if (w.starts_with(L"\\\\?\\UNC\\")) {
    w = L"\\\\" + w.substr(8);
  } else if (w.starts_with(L"\\\\?\\")) {
    w = w.substr(4);
  }
  return narrow(w);
}

}  // namespace

base::Result<FileKind> targetKind(std::string_view path) {
  UniqueFile h(::CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return base::fail(pathError("无法读取", path, ::GetLastError()));
  if (::GetFileType(h.get()) != FILE_TYPE_DISK) return FileKind::other;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h.get(), &info)) return base::fail(pathError("无法读取", path, ::GetLastError()));
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return FileKind::other;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::directory;
  return FileKind::regular;
}

// --- reading -------------------------------------------------------------------------

base::Result<InputFile> InputFile::open(std::string_view path) {
  HANDLE h = ::CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::fail(pathError("无法打开", path, ::GetLastError()));
  return FileAccess::input(h);
}

InputFile::InputFile(InputFile&& o) noexcept : h_(std::exchange(o.h_, kNone)) {}
InputFile& InputFile::operator=(InputFile&& o) noexcept {
  if (this != &o) {
    close();
    h_ = std::exchange(o.h_, kNone);
  }
  return *this;
}
InputFile::~InputFile() { close(); }
void InputFile::close() noexcept {
  if (h_ != kNone) ::CloseHandle(native(h_));
  h_ = kNone;
}

base::Result<size_t> InputFile::read(void* buf, size_t n) {
  DWORD want = n > 1u << 30 ? 1u << 30 : static_cast<DWORD>(n), got = 0;
  if (!::ReadFile(native(h_), buf, want, &got, nullptr)) {
    DWORD e = ::GetLastError();
    if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) return size_t{0};
    return base::fail(win32Error(e));
  }
  return size_t{got};
}

base::Result<size_t> InputFile::readAt(uint64_t offset, void* buf, size_t n) {
  DWORD want = n > 1u << 30 ? 1u << 30 : static_cast<DWORD>(n), got = 0;
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  if (!::ReadFile(native(h_), buf, want, &got, &at)) {
    DWORD e = ::GetLastError();
    if (e == ERROR_HANDLE_EOF) return size_t{0};
    return base::fail(win32Error(e));
  }
  return size_t{got};
}

base::Result<uint64_t> InputFile::size() const {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(native(h_), &size)) return base::fail(lastError());
  return static_cast<uint64_t>(size.QuadPart);
}

base::Status InputFile::rewind() {
  LARGE_INTEGER zero{};
  if (!::SetFilePointerEx(native(h_), zero, nullptr, FILE_BEGIN)) return base::fail(lastError());
  return {};
}

base::Result<std::string> InputFile::readAll(size_t limit) {
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    size_t n = TRY(read(buf, sizeof buf));
    if (n == 0) return out;
    if (out.size() + n > limit) return base::fail("文件过大");
    out.append(buf, n);
  }
}

base::Result<std::string> readFile(std::string_view path, size_t limit) {
  InputFile f = TRY(InputFile::open(path));
  auto data = f.readAll(limit);
  if (!data) return base::fail(base::Error::withCause("无法读取 " + std::string(path) + "：" + data.error().text(), data.error()));
  return data;
}

// --- names ---------------------------------------------------------------------------

base::Result<std::string> realPath(std::string_view path) {
  UniqueFile h(::CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return base::fail(pathError("无法解析路径", path, ::GetLastError()));
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetFinalPathNameByHandleW(h.get(), buf.data(), static_cast<DWORD>(buf.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return base::fail(pathError("无法解析路径", path, ::GetLastError()));
    if (n < buf.size()) {
      buf.resize(n);
      return withoutVerbatimPrefix(buf);
    }
    buf.resize(n + 1);
  }
}

base::Result<std::string> absolutePath(std::string_view path) {
  std::wstring w = widen(path);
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
  DWORD e = ::GetLastError();
  if (e != ERROR_NO_MORE_FILES) return base::fail(pathError("无法读取目录", path, e));
  return names;
}

base::Result<std::string> executablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return base::fail(lastError());
    if (n < buf.size()) {
      buf.resize(n);
      return withoutVerbatimPrefix(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

base::Status changeDirectory(std::string_view path) {
  if (!::SetCurrentDirectoryW(wide(path).c_str())) return base::fail(pathError("无法进入目录", path, ::GetLastError()));
  return {};
}

}  // namespace platform
