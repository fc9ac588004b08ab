#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/file.h"
#include "platform/handles_win32.h"
#include "platform/paths_win32.h"

namespace platform {

void OsFileTraits::close(type h) noexcept { ::CloseHandle(h); }

namespace {

// A reparse point that names something elsewhere (symbolic link, junction), as opposed
// to a file that merely carries a filter's data (deduplication, cloud placeholders). A
// tag the system does not report counts as a link, since it cannot be told apart.
bool isNameSurrogate(const std::wstring& w) {
  WIN32_FIND_DATAW fd;
  UniqueFind h(::FindFirstFileW(w.c_str(), &fd));
  if (!h) return true;
  return fd.dwReserved0 == 0 || IsReparseTagNameSurrogate(fd.dwReserved0);
}

base::Result<FileStatus> targetStatus(const std::wstring& w, std::string_view path) {
  UniqueFile h(::CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return base::fail(pathError("无法读取", path, ::GetLastError()));
  if (::GetFileType(h.get()) != FILE_TYPE_DISK) return FileStatus{Kind::other, 0};
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h.get(), &info)) return base::fail(pathError("无法读取", path, ::GetLastError()));
  FileStatus st;
  st.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    st.kind = Kind::other;
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    st.kind = Kind::directory;
  } else {
    st.kind = Kind::regular;
  }
  return st;
}

}  // namespace

base::Result<FileStatus> statusOf(std::string_view path, Follow follow) {
  const std::wstring w = wide(path);
  if (follow == Follow::yes) return targetStatus(w, path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &data))
    return base::fail(pathError("无法读取", path, ::GetLastError()));
  FileStatus st;
  st.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  const DWORD attrs = data.dwFileAttributes;
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) && isNameSurrogate(w)) {
    st.kind = Kind::link;
  } else if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
    st.kind = Kind::directory;
  } else if (attrs & FILE_ATTRIBUTE_DEVICE) {
    st.kind = Kind::other;
  } else {
    st.kind = Kind::regular;
  }
  return st;
}

base::Result<File> File::open(std::string_view path, const OpenMode& how) {
  const DWORD access = (how.read ? GENERIC_READ : 0) | (how.write ? GENERIC_WRITE : 0);
  const DWORD share = (how.shareRead ? FILE_SHARE_READ : 0) | (how.shareWrite ? FILE_SHARE_WRITE : 0) |
                      (how.shareDelete ? FILE_SHARE_DELETE : 0);
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  if (how.createNew && !(how.mode & 0200)) flags = FILE_ATTRIBUTE_READONLY;
  if (how.noFollow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  // Private from its first moment: a handle another user opened before the access list
  // was narrowed would keep its access and could read what is written later.
  UniqueLocal sd;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
  if (how.createNew && how.ownerOnly) {
    sd = TRY(ownerOnlyDescriptor());
    sa.lpSecurityDescriptor = sd.get();
  }
  // CREATE_NEW fails on any existing name, a link included, so nothing is overwritten
  // or followed.
  HANDLE h = ::CreateFileW(wide(path).c_str(), access, share, sd ? &sa : nullptr,
                           how.createNew ? CREATE_NEW : OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return base::fail(pathError(how.createNew ? "无法创建" : "无法打开", path, ::GetLastError()));
  return File(base::UniqueHandle<OsFileTraits>(h), std::string(path));
}

base::Result<size_t> File::read(void* buffer, size_t size) {
  DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  DWORD done = 0;
  if (!::ReadFile(handle_.get(), buffer, chunk, &done, nullptr)) {
    DWORD e = ::GetLastError();
    if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) return size_t{0};
    return base::fail(pathError("无法读取", path_, e));
  }
  return static_cast<size_t>(done);
}

base::Status File::write(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD done = 0;
    if (!::WriteFile(handle_.get(), bytes.data(), chunk, &done, nullptr))
      return base::fail(pathError("无法写入", path_, ::GetLastError()));
    if (done == 0) return base::fail(pathError("无法写入", path_, ERROR_WRITE_FAULT));
    bytes.remove_prefix(done);
  }
  return {};
}

base::Result<int64_t> File::seek(int64_t offset, From from) {
  DWORD method = from == From::start ? FILE_BEGIN : from == From::current ? FILE_CURRENT : FILE_END;
  LARGE_INTEGER distance, at;
  distance.QuadPart = offset;
  if (!::SetFilePointerEx(handle_.get(), distance, &at, method))
    return base::fail(pathError("无法定位", path_, ::GetLastError()));
  return static_cast<int64_t>(at.QuadPart);
}

base::Status File::truncate(int64_t size) {
  // SetEndOfFile cuts at the current position: go there, cut, and come back.
  LARGE_INTEGER zero{}, here{};
  HANDLE h = handle_.get();
  if (!::SetFilePointerEx(h, zero, &here, FILE_CURRENT)) return base::fail(pathError("无法截断", path_, ::GetLastError()));
  LARGE_INTEGER to;
  to.QuadPart = size;
  if (!::SetFilePointerEx(h, to, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)) {
    DWORD e = ::GetLastError();
    ::SetFilePointerEx(h, here, nullptr, FILE_BEGIN);
    return base::fail(pathError("无法截断", path_, e));
  }
  if (!::SetFilePointerEx(h, here, nullptr, FILE_BEGIN)) return base::fail(pathError("无法截断", path_, ::GetLastError()));
  return {};
}

base::Result<int64_t> File::size() {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(handle_.get(), &size)) return base::fail(pathError("无法读取", path_, ::GetLastError()));
  return static_cast<int64_t>(size.QuadPart);
}

base::Status File::sync() {
  if (!::FlushFileBuffers(handle_.get())) return base::fail(pathError("无法写入磁盘", path_, ::GetLastError()));
  return {};
}

base::Status File::close() {
  if (!handle_) return {};
  if (!::CloseHandle(handle_.release())) return base::fail(pathError("无法关闭", path_, ::GetLastError()));
  return {};
}

std::string childPath(std::string_view dir, std::string_view rel) {
  std::string out(dir);
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
  for (char c : rel) out += c == '/' ? '\\' : c;
  return out;
}

base::Status createDirectory(std::string_view path, unsigned mode) {
  std::wstring w = wide(path);
  if (!::CreateDirectoryW(w.c_str(), nullptr)) return base::fail(pathError("无法创建目录", path, ::GetLastError()));
  if (!(mode & 0200)) ::SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
  return {};
}

base::Status ensureDirectory(std::string_view path, unsigned mode) {
  std::wstring w = wide(path);
  if (::CreateDirectoryW(w.c_str(), nullptr)) {
    if (!(mode & 0200)) ::SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
    return {};
  }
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

}  // namespace platform
