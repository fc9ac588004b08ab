#include <windows.h>

#include <random>
#include <utility>
#include <string>

#include "base/winpath.h"
#include "platform/files.h"
#include "platform/handles_win32.h"
#include "platform/wide.h"

namespace platform {

struct FileAccess {
  static InputFile input(HANDLE h) { return InputFile(reinterpret_cast<intptr_t>(h)); }
  static OutputFile output(HANDLE h) { return OutputFile(reinterpret_cast<intptr_t>(h)); }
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

bool nameSurrogate(const std::wstring& w) {
  WIN32_FIND_DATAW fd;
  UniqueFind h(::FindFirstFileW(w.c_str(), &fd));
  if (!h) return true;  // a tag we cannot read cannot be told apart from a link
  return fd.dwReserved0 == 0 || IsReparseTagNameSurrogate(fd.dwReserved0);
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

base::Result<FileKind> entryKind(std::string_view path) {
  std::wstring w = wide(path);
  DWORD attrs = ::GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return base::fail(pathError("无法读取", path, ::GetLastError()));
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return nameSurrogate(w) ? FileKind::kLink : FileKind::kOther;
  if (attrs & FILE_ATTRIBUTE_DEVICE) return FileKind::kOther;
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return FileKind::kDirectory;
  return FileKind::kRegular;
}

base::Result<FileKind> targetKind(std::string_view path) {
  UniqueFile h(::CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return base::fail(pathError("无法读取", path, ::GetLastError()));
  if (::GetFileType(h.get()) != FILE_TYPE_DISK) return FileKind::kOther;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h.get(), &info)) return base::fail(pathError("无法读取", path, ::GetLastError()));
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return FileKind::kOther;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::kDirectory;
  return FileKind::kRegular;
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

// --- writing -------------------------------------------------------------------------

OutputFile::OutputFile(OutputFile&& o) noexcept : h_(std::exchange(o.h_, kNone)) {}
OutputFile& OutputFile::operator=(OutputFile&& o) noexcept {
  if (this != &o) {
    (void)close();
    h_ = std::exchange(o.h_, kNone);
  }
  return *this;
}
OutputFile::~OutputFile() { (void)close(); }

base::Status OutputFile::write(std::string_view data) {
  while (!data.empty()) {
    DWORD want = data.size() > 1u << 30 ? 1u << 30 : static_cast<DWORD>(data.size()), done = 0;
    if (!::WriteFile(native(h_), data.data(), want, &done, nullptr)) return base::fail(lastError());
    data.remove_prefix(done);
  }
  return {};
}

base::Status OutputFile::close() {
  if (h_ == kNone) return {};
  HANDLE h = native(std::exchange(h_, kNone));
  DWORD err = ::FlushFileBuffers(h) ? 0 : ::GetLastError();
  if (!::CloseHandle(h) && err == 0) err = ::GetLastError();
  if (err != 0) return base::fail(win32Error(err));
  return {};
}

base::Result<OutputFile> createNew(std::string_view path) {
  HANDLE h = ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::fail(pathError("无法创建", path, ::GetLastError()));
  return FileAccess::output(h);
}

base::Result<TempFile> createTemp(std::string_view dir, std::string_view prefix) {
  std::random_device random;
  DWORD last = 0;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = base::winpath::join({dir, std::string(prefix) + std::to_string(random())});
    HANDLE h =
        ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return TempFile{path, FileAccess::output(h)};
    last = ::GetLastError();
    if (last != ERROR_FILE_EXISTS && last != ERROR_ALREADY_EXISTS) break;
  }
  return base::fail(pathError("无法在目录中创建临时文件", dir, last));
}

base::Status renameReplace(std::string_view from, std::string_view to) {
  if (!::MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return base::fail(pathError("无法替换", to, ::GetLastError()));
  return {};
}

base::Status removeFile(std::string_view path) {
  std::wstring w = wide(path);
  if (::DeleteFileW(w.c_str())) return {};
  DWORD e = ::GetLastError();
  if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return {};
  DWORD attrs = ::GetFileAttributesW(w.c_str());
  if (e == ERROR_ACCESS_DENIED && attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY)) {
    ::SetFileAttributesW(w.c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    if (::DeleteFileW(w.c_str())) return {};
    e = ::GetLastError();
  }
  return base::fail(pathError("无法删除", path, e));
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
