/*
 * Carries out the portable file operations with Win32 calls: opening and moving files, walking
 * directories and resolving names. Paths arrive as narrow strings, are widened for the system, and
 * come back narrowed; a failing call's GetLastError is put into the returned result, so it has to
 * be read before another call replaces it. An open File keeps its handle and its path, the path
 * for error messages, and its reads, writes and seeks share the handle's one position. Of a POSIX
 * mode only the owner's write bit (0200) counts, mapped to the read-only attribute. Owner-only
 * access is built from the current user's SID, for new and existing files alike.
 */
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/utf.h"
#include "base/winpath.h"
#include "platform/file.h"
#include "platform/handles_win32.h"
#include "platform/paths_win32.h"
#include "platform/wide.h"

namespace platform {

// The result is dropped because there is nowhere to report it; File::close does report it.
void OsFileTraits::close(type h) noexcept { ::CloseHandle(h); }

namespace {

// A reparse point that names something elsewhere (symbolic link, junction), as opposed
// to a file that merely carries a filter's data (deduplication, cloud placeholders). A
// tag the system does not report counts as a link, since it cannot be told apart.
bool isNameSurrogate(const std::wstring& w) {
  WIN32_FIND_DATAW fd;
  // The attributes say only that there is a reparse point; the find data also carries its tag, in
  // dwReserved0.
  UniqueFind h(::FindFirstFileW(w.c_str(), &fd));
  // An entry that cannot be looked up counts as a link too, so it is not mistaken for an ordinary
  // file.
  if (!h) return true;
  return fd.dwReserved0 == 0 || IsReparseTagNameSurrogate(fd.dwReserved0);
}

base::Result<FileStatus> targetStatus(const std::wstring& w, std::string_view path) {
  // Without FILE_FLAG_OPEN_REPARSE_POINT the open goes through links to their target. Asking only
  // for attributes and sharing everything avoids clashes with other users of the file, and
  // FILE_FLAG_BACKUP_SEMANTICS is required to open a directory.
  UniqueFile h(::CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return base::fail(pathError("无法读取", path, ::GetLastError()));
  // Devices such as NUL and pipes are settled here, before a query that is meant for files on
  // disk.
  if (::GetFileType(h.get()) != FILE_TYPE_DISK) return FileStatus{Kind::other, 0};
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h.get(), &info)) return base::fail(pathError("无法读取", path, ::GetLastError()));
  FileStatus st;
  // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301. The high half is
  // widened first, since a 32-bit value cannot be shifted by 32.
  st.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // Tested before the directory flag, because one entry can carry both.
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
  // Describes the entry itself, so a link is not followed on this path.
  if (!::GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &data))
    return base::fail(pathError("无法读取", path, ::GetLastError()));
  FileStatus st;
  st.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  const DWORD attrs = data.dwFileAttributes;
  // The link test comes first, since a junction also has the directory attribute. A reparse point
  // that is not a link falls through and is classed as the directory or file it is. The extra
  // lookup is made only for reparse points.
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
  // What others may do while this handle is open; a sharing flag left out makes their matching
  // open fail with a sharing violation.
  const DWORD share = (how.shareRead ? FILE_SHARE_READ : 0) | (how.shareWrite ? FILE_SHARE_WRITE : 0) |
                      (how.shareDelete ? FILE_SHARE_DELETE : 0);
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  // Mode 0444 lacks the 0200 bit and makes the new file read-only. The handle returned by this
  // call can still write to it; the attribute stops later opens for writing.
  if (how.createNew && !(how.mode & 0200)) flags = FILE_ATTRIBUTE_READONLY;
  // Opens a reparse point itself rather than what it leads to.
  if (how.noFollow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  // Private from its first moment: a handle another user opened before the access list
  // was narrowed would keep its access and could read what is written later.
  UniqueLocal sd;
  // FALSE keeps child processes from inheriting the handle.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
  if (how.createNew && how.ownerOnly) {
    sd = TRY(ownerOnlyDescriptor());
    // The structure only borrows the descriptor, so sd is declared outside this block to stay
    // alive until CreateFileW has run.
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
  // ReadFile counts in 32 bits. Without the cap a request for 4 GiB would be cut to 0 and look
  // like end of file; with it a large request just gives a short read, which callers must expect
  // anyway.
  DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  DWORD done = 0;
  if (!::ReadFile(handle_.get(), buffer, chunk, &done, nullptr)) {
    DWORD e = ::GetLastError();
    // A pipe whose writer has closed reports an error rather than zero bytes; both cases are
    // turned into the usual end of file.
    if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) return size_t{0};
    return base::fail(pathError("无法读取", path_, e));
  }
  return static_cast<size_t>(done);
}

base::Status File::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // Capped at 1 GiB to fit the 32-bit count, so 2.5 GiB takes at least three rounds.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD done = 0;
    if (!::WriteFile(handle_.get(), bytes.data(), chunk, &done, nullptr))
      return base::fail(pathError("无法写入", path_, ::GetLastError()));
    // A write that succeeds without taking a byte would keep this loop going forever, so it
    // becomes an error.
    if (done == 0) return base::fail(pathError("无法写入", path_, ERROR_WRITE_FAULT));
    bytes.remove_prefix(done);
  }
  return {};
}

base::Result<int64_t> File::seek(int64_t offset, From from) {
  DWORD method = from == From::start ? FILE_BEGIN : from == From::current ? FILE_CURRENT : FILE_END;
  LARGE_INTEGER distance, at;
  distance.QuadPart = offset;
  // The position handed back is counted from the start of the file whichever origin was used, so a
  // zero move from From::current just asks for it.
  if (!::SetFilePointerEx(handle_.get(), distance, &at, method))
    return base::fail(pathError("无法定位", path_, ::GetLastError()));
  return static_cast<int64_t>(at.QuadPart);
}

base::Status File::truncate(int64_t size) {
  // SetEndOfFile cuts at the current position: go there, cut, and come back.
  LARGE_INTEGER zero{}, here{};
  HANDLE h = handle_.get();
  // Moving by zero from the current position changes nothing and stores that position in here.
  if (!::SetFilePointerEx(h, zero, &here, FILE_CURRENT)) return base::fail(pathError("无法截断", path_, ::GetLastError()));
  LARGE_INTEGER to;
  to.QuadPart = size;
  if (!::SetFilePointerEx(h, to, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)) {
    // Read before the seek back, which could replace the error that matters.
    DWORD e = ::GetLastError();
    ::SetFilePointerEx(h, here, nullptr, FILE_BEGIN);
    return base::fail(pathError("无法截断", path_, e));
  }
  // The old position is restored even when it lies past the new end: after cutting to 10 bytes
  // from position 100 it is 100 again, and a read there finds end of file.
  if (!::SetFilePointerEx(h, here, nullptr, FILE_BEGIN)) return base::fail(pathError("无法截断", path_, ::GetLastError()));
  return {};
}

base::Result<int64_t> File::size() {
  LARGE_INTEGER size;
  // Asks the open handle, so neither the file position nor a later rename of the path matters.
  if (!::GetFileSizeEx(handle_.get(), &size)) return base::fail(pathError("无法读取", path_, ::GetLastError()));
  return static_cast<int64_t>(size.QuadPart);
}

base::Status File::sync() {
  // FlushFileBuffers needs a handle opened for writing.
  if (!::FlushFileBuffers(handle_.get())) return base::fail(pathError("无法写入磁盘", path_, ::GetLastError()));
  return {};
}

base::Status File::close() {
  if (!handle_) return {};
  // The handle is emptied before the call, so it is not closed twice even when this fails. A
  // second close() returns success at the check above.
  if (!::CloseHandle(handle_.release())) return base::fail(pathError("无法关闭", path_, ::GetLastError()));
  return {};
}

std::string childPath(std::string_view dir, std::string_view rel) {
  std::string out(dir);
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
  // Only rel is converted; dir stays as given. "C:/a" and "b/c" give "C:/a\b\c".
  for (char c : rel) out += c == '/' ? '\\' : c;
  return out;
}

base::Status createDirectory(std::string_view path, unsigned mode) {
  std::wstring w = wide(path);
  if (!::CreateDirectoryW(w.c_str(), nullptr)) return base::fail(pathError("无法创建目录", path, ::GetLastError()));
  // CreateDirectoryW takes no mode, so the attribute is set in a second step whose failure is not
  // reported. On a directory it does not stop files from being created inside.
  if (!(mode & 0200)) ::SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
  return {};
}

base::Status ensureDirectory(std::string_view path, unsigned mode) {
  std::wstring w = wide(path);
  if (::CreateDirectoryW(w.c_str(), nullptr)) {
    if (!(mode & 0200)) ::SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
    return {};
  }
  // Saved before the attribute query, so a name taken by a file is still reported as already
  // existing.
  DWORD err = ::GetLastError();
  // The same error comes back for a file, a link or a directory of that name; the attributes tell
  // which.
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


// --- names, folders, moves ----------------------------------------------------------

base::Status renameNoReplace(std::string_view from, std::string_view to, const BusyRetry& retry) {
  // Converted once, outside the lambda, which retryWhileBusy may run more than once.
  const std::wstring f = wide(from), t = wide(to);
  return retryWhileBusy(retry, [&]() -> base::Status {
    // MoveFileW without MOVEFILE_REPLACE_EXISTING refuses an existing target, and without
    // MOVEFILE_COPY_ALLOWED it never falls back to copy and delete.
    if (!::MoveFileW(f.c_str(), t.c_str())) return base::fail(pathError("无法重命名为", to, ::GetLastError()));
    return {};
  });
}

base::Status removeFile(std::string_view path) {
  // DeleteFileW refuses directories and read-only files. removeTree clears the read-only attribute
  // first; this function does not.
  if (!::DeleteFileW(wide(path).c_str())) return base::fail(pathError("无法删除", path, ::GetLastError()));
  return {};
}


// Full access for the local system account, the administrators and this user; "P" stops
// the folder's entries from being inherited.
base::Result<UniqueLocal> ownerOnlyDescriptor() {
  const std::string sid = TRY(currentUserSid());
  // Each group allows (A) full file access (FA) to one account. With the SID S-1-5-18 the last one
  // reads (A;;FA;;;S-1-5-18).
  const std::wstring sddl = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + platform::widen(sid) + L")";
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
    return base::fail(lastError());
  // The conversion allocates the descriptor with LocalAlloc, and the returned owner frees it.
  return UniqueLocal(sd);
}

base::Status replaceFile(std::string_view from, std::string_view to, const BusyRetry& retry) {
  const std::wstring f = wide(from), t = wide(to);
  return retryWhileBusy(retry, [&]() -> base::Status {
    // Write-through makes the call wait until the move is on disk. Without MOVEFILE_COPY_ALLOWED a
    // move to another volume fails instead of becoming a copy.
    if (!::MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return base::fail(pathError("无法替换", to, ::GetLastError()));
    return {};
  });
}

base::Result<std::string> currentUserSid() {
  // The pseudo-handle of the process's own token needs neither opening nor closing.
  HANDLE token = ::GetCurrentProcessToken();
  // The first query has no buffer and is expected to fail; it is made only to learn the size, so
  // its result is ignored and a size still at zero is the sign of a real error.
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return base::fail(lastError());
  // The SID that user points to lies inside this buffer, which therefore has to live until the
  // conversion to text is done.
  std::vector<unsigned char> buf(size);
  if (!::GetTokenInformation(token, TokenUser, buf.data(), size, &size)) return base::fail(lastError());
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buf.data());
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(user->User.Sid, &text)) return base::fail(lastError());
  // The text was allocated with LocalAlloc; owner frees it once the return value has been built
  // from it.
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

namespace {

// Called after a directory has been made, so failures are ignored. Only the read-only bit changes
// and other attributes, such as hidden, are kept: 0555 sets it, 0755 clears it.
void applyMode(const std::wstring& w, unsigned mode) {
  DWORD attrs = ::GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return;
  DWORD want = (mode & 0200) ? (attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) : (attrs | FILE_ATTRIBUTE_READONLY);
  if (want != attrs) ::SetFileAttributesW(w.c_str(), want);
}

// w is the path used for the calls, shown the form put into messages. A path that is already gone
// counts as removed, so a removal can be repeated.
base::Status removeTreeAt(const std::wstring& w, std::string_view shown) {
  DWORD attrs = ::GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    DWORD e = ::GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return {};
    return base::fail(pathError("无法删除", shown, e));
  }
  // Windows refuses to delete a read-only file or directory, so the attribute goes first.
  if (attrs & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(w.c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    if (!::DeleteFileW(w.c_str())) return base::fail(pathError("无法删除", shown, ::GetLastError()));
    return {};
  }
  // A directory link goes by itself; what it points to is not ours to empty.
  if (!(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW fd;
    UniqueFind h(::FindFirstFileW((w + L"\\*").c_str(), &fd));
    if (h) {
      // Starts out as success and keeps the first failure. The loop goes on to the remaining
      // entries, so as much as possible is removed even when one child resists.
      base::Status failed;
      do {
        std::wstring_view name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring child = w + L"\\" + std::wstring(name);
        if (auto r = removeTreeAt(child, platform::narrow(child)); !r && failed) failed = r;
      } while (::FindNextFileW(h.get(), &fd));
      // An open search keeps the directory in use, so it has to end before RemoveDirectoryW.
      h.reset();
      // Returns the child's own error; going on would replace it with a less useful complaint that
      // the directory is not empty.
      if (!failed) return failed;
    }
  }
  if (!::RemoveDirectoryW(w.c_str())) return base::fail(pathError("无法删除", shown, ::GetLastError()));
  return {};
}

}  // namespace

base::Status makeDirs(std::string_view path, unsigned mode) {
  std::string p(path);
  std::wstring w = wide(p);
  DWORD attrs = ::GetFileAttributesW(w.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {};
    return base::fail(win32Error(ERROR_DIRECTORY));
  }
  std::string parent = base::winpath::parent(p);
  // A parent is always made before its child. The recursion ends when the parent is empty or no
  // shorter than the path, as at a root.
  if (!parent.empty() && parent.size() < p.size()) TRY(makeDirs(parent, mode));
  if (!::CreateDirectoryW(w.c_str(), nullptr)) {
    DWORD e = ::GetLastError();
    // Another process may have created the directory since the first check. If one is there now,
    // the goal is met; otherwise the saved error is reported.
    attrs = ::GetFileAttributesW(w.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return {};
    return base::fail(win32Error(e));
  }
  // Reached only for directories made by this call; existing ones keep their attributes.
  applyMode(w, mode);
  return {};
}

// The caller's spelling of the path is passed along for the error messages.
base::Status removeTree(std::string_view path) { return removeTreeAt(wide(path), path); }

base::Status chmod(std::string_view path, unsigned mode) {
  std::wstring w = wide(path);
  DWORD attrs = ::GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return base::fail(pathError("无法设置权限", path, ::GetLastError()));
  DWORD want = (mode & 0200) ? (attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) : (attrs | FILE_ATTRIBUTE_READONLY);
  // Nothing is written when the attribute already fits. Unlike applyMode, a failure here reaches
  // the caller.
  if (want != attrs && !::SetFileAttributesW(w.c_str(), want))
    return base::fail(pathError("无法设置权限", path, ::GetLastError()));
  return {};
}

base::Result<std::string> tempDir() {
  // GetTempPath2W (Windows 11 and recent Windows 10 updates) gives SYSTEM processes their
  // own directory; elsewhere it answers as GetTempPathW does.
  using TempPathFn = DWORD(WINAPI*)(DWORD, LPWSTR);
  // Looked up once, on the first call, and by name, because a direct import would keep the program
  // from starting on systems without the function.
  static const TempPathFn temp_path = [] {
    HMODULE k = ::GetModuleHandleW(L"kernel32.dll");
    FARPROC f = k ? ::GetProcAddress(k, "GetTempPath2W") : nullptr;
    return f ? reinterpret_cast<TempPathFn>(reinterpret_cast<void*>(f)) : &::GetTempPathW;
  }();
  wchar_t buf[MAX_PATH + 2];
  DWORD n = temp_path(MAX_PATH + 1, buf);
  // On success n is the length without the NUL; a larger value is the room that would have been
  // needed, and then buf holds no usable path.
  if (n == 0 || n > MAX_PATH + 1) return base::fail(lastError());
  std::wstring dir(buf, n);
  std::string out = platform::narrow(dir);
  // "C:\Temp\" → "C:\Temp"; a root keeps its separator.
  while (out.size() > 3 && (out.back() == '\\' || out.back() == '/')) out.pop_back();
  return out;
}

namespace {

// "\\?\C:\x" → "C:\x", "\\?\UNC\server\share" → "\\server\share".
std::string withoutVerbatimPrefix(std::wstring w) {
  // Tested first, since a UNC path also begins with the shorter prefix. The 8 characters of
  // "\\?\UNC\" are replaced by two backslashes; the other form just loses its 4.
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
  // Opening the target lets the system resolve every link, so the path must exist.
  // FILE_FLAG_BACKUP_SEMANTICS lets directories through as well.
  UniqueFile h(::CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return base::fail(pathError("无法解析路径", path, ::GetLastError()));
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetFinalPathNameByHandleW(h.get(), buf.data(), static_cast<DWORD>(buf.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return base::fail(pathError("无法解析路径", path, ::GetLastError()));
    // When the path fits, n is its length without the NUL and so less than the buffer size;
    // otherwise n is the size required. The loop asks again after growing, as a rename in between
    // may have made the path longer.
    if (n < buf.size()) {
      buf.resize(n);
      return withoutVerbatimPrefix(buf);
    }
    buf.resize(n + 1);
  }
}

base::Result<std::string> absolutePath(std::string_view path) {
  std::wstring w = widen(path);
  // With no buffer the call returns the room needed including the NUL, and the second call the
  // length without it: for "C:\a" first 5, then 4. Only the text is worked on, so the file need
  // not exist and links stay unresolved.
  DWORD n = ::GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return base::fail(pathError("无法解析路径", path, ::GetLastError()));
  std::wstring buf(n, L'\0');
  n = ::GetFullPathNameW(w.c_str(), n, buf.data(), nullptr);
  // The working directory can change between the two calls and make the result longer than the
  // buffer, which is treated as a failure.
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
  // FindNextFileW returns false both at the end and on an error, and only this code tells them
  // apart. It must be read straight after the loop, so that a partial list is not returned as
  // complete.
  DWORD e = ::GetLastError();
  if (e != ERROR_NO_MORE_FILES) return base::fail(pathError("无法读取目录", path, e));
  return names;
}

base::Result<std::string> executablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return base::fail(lastError());
    // A path that does not fit is cut off and n equals the buffer size, with no hint of the length
    // needed. Hence the doubling: 260, 520, 1040 characters and so on.
    if (n < buf.size()) {
      buf.resize(n);
      return withoutVerbatimPrefix(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

base::Status changeDirectory(std::string_view path) {
  // Applies to the whole process, so relative paths change their meaning in every thread.
  if (!::SetCurrentDirectoryW(widen(path).c_str())) return base::fail(pathError("无法进入目录", path, ::GetLastError()));
  return {};
}

}  // namespace platform
