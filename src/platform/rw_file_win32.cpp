// Read-write files on Windows.
#include <windows.h>

#include <string>

#include "base/winpath.h"
#include "platform/device_file.h"
#include "platform/rw_file.h"
#include "platform/handles_win32.h"
#include "platform/wide.h"

namespace platform {
namespace {

HANDLE handle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Keeps the system's code beside the text, so callers can still tell a name already
// taken from other failures.
base::Error fileError(std::string_view what, std::string_view path, DWORD code) {
  return base::Error::withCause(std::string(what) + " " + std::string(path) + "：" + win32Message(code),
                                win32Error(code));
}

// Long paths take the "\\?\" form, which in turn needs a clean, absolute path.
std::wstring widePath(std::string_view path) {
  std::string p(path);
  // Shorter or relative paths go on unchanged. The length counts UTF-8 bytes, so 83 Chinese
  // characters of three bytes each (249) already get here.
  if (p.size() >= 248 && base::winpath::isAbs(p)) {
    p = base::winpath::clean(p);
    if (p.starts_with("\\\\")) {
      // A network path swaps its two leading backslashes for the prefix: \\server\share\a becomes
      // \\?\UNC\server\share\a. One that already has the prefix is left alone.
      if (!p.starts_with("\\\\?\\")) p = "\\\\?\\UNC\\" + p.substr(2);
    } else {
      p = "\\\\?\\" + p;
    }
  }
  return widen(p);
}

}  // namespace

ReadWriteFile::ReadWriteFile(ReadWriteFile&& o) noexcept : h_(o.h_), path_(std::move(o.path_)) { o.h_ = -1; }
ReadWriteFile& ReadWriteFile::operator=(ReadWriteFile&& o) noexcept {
  // Without this test a self-move would close the handle and then keep -1.
  if (this != &o) {
    (void)close();
    h_ = o.h_;
    path_ = std::move(o.path_);
    o.h_ = -1;
  }
  return *this;
}
ReadWriteFile::~ReadWriteFile() { (void)close(); }

base::Result<size_t> ReadWriteFile::read(char* buf, size_t n) {
  // ReadFile takes a 32-bit count. Cast without the cap, an n of exactly 4 GiB would become 0 and
  // look like the end of the file; callers get at most 1 GiB per call.
  DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
  DWORD got = 0;
  if (!::ReadFile(handle(h_), buf, want, &got, nullptr)) {
    DWORD e = ::GetLastError();
    // Both codes mean that no more data will come, which callers are told as 0 bytes, not as an
    // error.
    if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) return size_t{0};
    return base::fail(fileError("无法读取", path_, e));
  }
  return static_cast<size_t>(got);
}

base::Status ReadWriteFile::write(const char* buf, size_t n) {
  while (n > 0) {
    // Large buffers go out in pieces of at most 1 GiB, so 2.5 GiB takes at least three rounds.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    DWORD done = 0;
    if (!::WriteFile(handle(h_), buf, chunk, &done, nullptr)) return base::fail(fileError("无法写入", path_, ::GetLastError()));
    buf += done;
    n -= done;
  }
  return {};
}

base::Status ReadWriteFile::seek(int64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = offset;
  if (!::SetFilePointerEx(handle(h_), to, nullptr, FILE_BEGIN)) return base::fail(fileError("无法定位", path_, ::GetLastError()));
  return {};
}

base::Status ReadWriteFile::truncate(int64_t size) {
  // SetEndOfFile cuts at the current position: go there, cut, and come back.
  LARGE_INTEGER zero{}, here{};
  // Moving by zero from the current position changes nothing but reports that position in here.
  if (!::SetFilePointerEx(handle(h_), zero, &here, FILE_CURRENT)) return base::fail(fileError("无法截断", path_, ::GetLastError()));
  LARGE_INTEGER to;
  to.QuadPart = size;
  if (!::SetFilePointerEx(handle(h_), to, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle(h_))) {
    // Taken before the position is put back, since that call may overwrite the last error.
    DWORD e = ::GetLastError();
    ::SetFilePointerEx(handle(h_), here, nullptr, FILE_BEGIN);
    return base::fail(fileError("无法截断", path_, e));
  }
  // The old position returns even when it now lies past the end: at 100 with size 40, the next
  // write still starts at 100 unless the caller seeks first.
  if (!::SetFilePointerEx(handle(h_), here, nullptr, FILE_BEGIN)) return base::fail(fileError("无法截断", path_, ::GetLastError()));
  return {};
}

base::Status ReadWriteFile::sync() {
  if (!::FlushFileBuffers(handle(h_))) return base::fail(fileError("无法写入磁盘", path_, ::GetLastError()));
  return {};
}

base::Status ReadWriteFile::close() {
  if (h_ == -1) return {};
  HANDLE h = handle(h_);
  // Given up before CloseHandle, so neither a second close() nor the destructor can close a handle
  // value that Windows may have reused.
  h_ = -1;
  if (!::CloseHandle(h)) return base::fail(fileError("无法关闭", path_, ::GetLastError()));
  return {};
}

base::Result<ReadWriteFile> ReadWriteFile::createNew(std::string_view path, unsigned mode) {
  ReadWriteFile f;
  f.path_ = std::string(path);
  // Windows has no permission bits here; the folder's inherited access list applies.
  (void)mode;
  // While the file is open others may open it for reading, but not for writing or deleting.
  // CREATE_NEW makes an existing name fail.
  HANDLE h = ::CreateFileW(widePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::fail(fileError("无法创建", path, ::GetLastError()));
  f.h_ = reinterpret_cast<intptr_t>(h);
  return f;
}

}  // namespace platform
