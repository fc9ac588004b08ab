/*
 * Creates directories and new files and reads existing ones through Win32 handles. Each path goes
 * through literal() on its way to the system, while messages keep the spelling the caller gave.
 * Both stream classes own one handle, stored as an integer with -1 for none; moving passes it on,
 * and release() closes it at most once. A NewFile shares its file with nobody, so it has to be
 * closed before an InputFile can open the same path.
 */
#include <windows.h>

#include <string>
#include <utility>

#include "base/winpath.h"
#include "platform/filestream.h"
#include "platform/handles_win32.h"
#include "platform/wide.h"

namespace platform {
namespace {

// Keeps the Win32 error as the cause besides putting its text in the message, so the code is not
// lost to callers.
base::Error pathError(std::string_view what, std::string_view path, DWORD code) {
  return base::Error::withCause(std::string(what) + " " + std::string(path) + "：" + win32Message(code),
                                win32Error(code));
}

// The "\\?\" form of an absolute path: the system takes every name in it as written,
// with no device names ("CON", "NUL"), no trailing dots or spaces dropped, and no
// length limit. A relative path is made absolute first.
std::wstring literal(std::string_view path) {
  // Behind the "\\?\" prefix the system no longer resolves "." and ".." or turns "/" into "\", so
  // the path must have its final form before the prefix goes on.
  std::string p = base::winpath::clean(path);
  if (!base::winpath::isAbs(p)) {
    std::wstring w = widen(p);
    // The first call gives the size with the terminator, the second the length without it; the
    // resize then drops the spare character. For "C:\w\a" that is 7, then 6.
    DWORD n = ::GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return w;
    std::wstring full(n, L'\0');
    n = ::GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    full.resize(n);
    p = base::winpath::clean(narrow(full));
  }
  // A share needs its own form: "\\srv\data\f" loses its two leading backslashes and becomes
  // "\\?\UNC\srv\data\f".
  if (p.starts_with("\\\\")) return widen("\\\\?\\UNC\\" + p.substr(2));
  return widen("\\\\?\\" + p);
}

// These two casts convert between the system's handle type and the integer the classes store,
// which spares the header windows.h.
HANDLE raw(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
intptr_t own(HANDLE h) { return reinterpret_cast<intptr_t>(h); }
constexpr intptr_t kNone = -1;  // INVALID_HANDLE_VALUE

}  // namespace

std::string childPath(std::string_view dir, std::string_view rel) {
  std::string out(dir);
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
  // Only rel has its separators changed; dir stays as given. "C:\out" and "a/b" give "C:\out\a\b".
  for (char c : rel) out += c == '/' ? '\\' : c;
  return out;
}

base::Status createDirectory(std::string_view path, unsigned mode) {
  std::wstring w = literal(path);
  if (!::CreateDirectoryW(w.c_str(), nullptr)) return base::fail(pathError("无法创建目录", path, ::GetLastError()));
  // 0555 lacks the 0200 bit and sets the attribute, 0755 does not. On a directory Windows does not
  // let this attribute stop files from being created inside.
  if (!(mode & 0200)) ::SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
  return {};
}

base::Status ensureDirectory(std::string_view path, unsigned mode) {
  std::wstring w = literal(path);
  if (::CreateDirectoryW(w.c_str(), nullptr)) {
    // Only a directory made by this call gets the attribute; one that was already there keeps its
    // own.
    if (!(mode & 0200)) ::SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
    return {};
  }
  // Saved before GetFileAttributesW can replace it. A file or a link in the way is thus reported
  // as "already exists".
  DWORD err = ::GetLastError();
  if (err == ERROR_ALREADY_EXISTS) {
    DWORD attrs = ::GetFileAttributesW(w.c_str());
    // Any reparse point counts as a link here: nothing of that kind belongs in a
    // directory this program is filling.
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) &&
        !(attrs & FILE_ATTRIBUTE_REPARSE_POINT))
      return {};
  }
  return base::fail(pathError("无法创建目录", path, err));
}

// ---- NewFile ---------------------------------------------------------------------------

base::Result<NewFile> NewFile::create(std::string_view path, unsigned mode) {
  // The read-only attribute applies to later opens; this handle can still write the file's
  // contents.
  DWORD attrs = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  // CREATE_NEW fails on any existing name, a link included, so nothing is overwritten
  // or followed. No sharing: nobody reads a half-written file.
  HANDLE h = ::CreateFileW(literal(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attrs, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::fail(pathError("无法创建", path, ::GetLastError()));
  return NewFile(own(h), std::string(path));
}

// The source is left without a handle, so only one object closes it.
NewFile::NewFile(NewFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone)), path_(std::move(other.path_)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  // Releasing first would otherwise close the object's own file on self-assignment.
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, kNone);
    path_ = std::move(other.path_);
  }
  return *this;
}

NewFile::~NewFile() { release(); }

void NewFile::release() noexcept {
  if (handle_ != kNone) ::CloseHandle(raw(handle_));
  handle_ = kNone;
}

base::Status NewFile::write(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // WriteFile takes a 32-bit count, so large data goes in pieces of at most 1 GiB: 2.5 GiB takes
    // at least three calls. A plain cast would turn exactly 4 GiB into 0.
    DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD done = 0;
    if (!::WriteFile(raw(handle_), p, chunk, &done, nullptr))
      return base::fail(pathError("无法写入", path_, ::GetLastError()));
    // A call that succeeds without writing anything would otherwise keep this loop running
    // forever.
    if (done == 0) return base::fail(pathError("无法写入", path_, ERROR_WRITE_FAULT));
    p += done;
    size -= done;
  }
  return {};
}

base::Status NewFile::close() {
  // The handle is cleared before it is closed, so the destructor cannot close it again whatever
  // the result. A second close() reports an invalid handle.
  intptr_t h = std::exchange(handle_, kNone);
  if (h == kNone) return base::fail(pathError("无法关闭", path_, ERROR_INVALID_HANDLE));
  if (!::CloseHandle(raw(h))) return base::fail(pathError("无法关闭", path_, ::GetLastError()));
  return {};
}

// ---- InputFile -------------------------------------------------------------------------

base::Result<InputFile> InputFile::open(std::string_view path) {
  // Other readers are allowed, writers are not: the open fails while someone has the file open for
  // writing, and nobody can start writing or delete it until this handle closes. The sequential
  // flag is only a caching hint, so seek still works.
  HANDLE h = ::CreateFileW(literal(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::fail(pathError("无法打开", path, ::GetLastError()));
  return InputFile(own(h), std::string(path));
}

InputFile::InputFile(InputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone)), path_(std::move(other.path_)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, kNone);
    path_ = std::move(other.path_);
  }
  return *this;
}

InputFile::~InputFile() { release(); }

void InputFile::release() noexcept {
  if (handle_ != kNone) ::CloseHandle(raw(handle_));
  handle_ = kNone;
}

base::Result<size_t> InputFile::read(void* buffer, size_t size) {
  // The cap keeps the count within 32 bits. A larger request simply returns less than size, as a
  // short read may in any case, so only 0 means the end.
  DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  DWORD done = 0;
  if (!::ReadFile(raw(handle_), buffer, chunk, &done, nullptr))
    return base::fail(pathError("无法读取", path_, ::GetLastError()));
  return static_cast<size_t>(done);
}

base::Result<int64_t> InputFile::seek(int64_t offset, From from) {
  DWORD method = from == From::start ? FILE_BEGIN : from == From::current ? FILE_CURRENT : FILE_END;
  LARGE_INTEGER distance, at;
  distance.QuadPart = offset;
  // The position may lie past the end, but a move to before the start fails.
  if (!::SetFilePointerEx(raw(handle_), distance, &at, method))
    return base::fail(pathError("无法读取", path_, ::GetLastError()));
  return static_cast<int64_t>(at.QuadPart);
}

base::Result<int64_t> InputFile::size() {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(raw(handle_), &size)) return base::fail(pathError("无法读取", path_, ::GetLastError()));
  return static_cast<int64_t>(size.QuadPart);
}

}  // namespace platform
