/*
 * Makes and removes directory links, trying in turn a symbolic link, a junction and, under Wine,
 * the host's ln. An attempt counts as successful only when the path then shows up as a reparse
 * point, whatever the call reported. A failed junction clears away its directory, so that ln finds
 * the name free and does not put its link inside a leftover folder. Removal first asks for the
 * path's host name and picks the way to delete from the answer.
 */
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/utf.h"
#include "platform/wide.h"
#include "support/dirlink.h"
#include "platform/handles_win32.h"

namespace platform {
namespace {

// The reparse data of a junction ("mount point"), which mingw's headers do not define.
struct MountPointBuffer {
  ULONG tag;
  USHORT data_length;
  USHORT reserved;
  USHORT substitute_offset;
  USHORT substitute_length;
  USHORT print_offset;
  USHORT print_length;
  WCHAR path[1];
};

// A missing path is no link: INVALID_FILE_ATTRIBUTES has all bits set and would pass the reparse
// test alone.
bool isLink(const std::wstring& path) {
  DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool symbolicLink(const std::wstring& link, const std::wstring& target) {
  constexpr DWORD kAllowUnprivileged = 0x2;
  if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | kAllowUnprivileged))
    return false;
  return isLink(link);  // some systems report success without making anything
}

bool junction(const std::wstring& link, const std::wstring& target) {
  // Fails when the name is already taken, so the cleanup below removes only a directory made here.
  if (!::CreateDirectoryW(link.c_str(), nullptr)) return false;
  UniqueFile dir(::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  bool made = false;
  if (dir) {
    std::wstring substitute = L"\\??\\" + target;
    const size_t bytes = substitute.size() * sizeof(WCHAR);
    // For target C:\t the substitute name has 8 characters, 16 bytes: the buffer is 16 + 16 + 4 =
    // 36 bytes, print_offset is 18 and data_length is 36 - 8 = 28, as the first 8 bytes are not
    // counted. The 4 spare bytes stay zero and end both names.
    std::vector<char> buf(offsetof(MountPointBuffer, path) + bytes + 2 * sizeof(WCHAR));
    auto* rp = reinterpret_cast<MountPointBuffer*>(buf.data());
    rp->tag = IO_REPARSE_TAG_MOUNT_POINT;
    rp->substitute_offset = 0;
    rp->substitute_length = static_cast<USHORT>(bytes);
    rp->print_offset = static_cast<USHORT>(bytes + sizeof(WCHAR));
    rp->print_length = 0;
    std::memcpy(rp->path, substitute.c_str(), bytes);
    rp->data_length = static_cast<USHORT>(buf.size() - offsetof(MountPointBuffer, substitute_offset));
    DWORD got = 0;
    made = ::DeviceIoControl(dir.get(), FSCTL_SET_REPARSE_POINT, buf.data(), static_cast<DWORD>(buf.size()), nullptr,
                             0, &got, nullptr) != 0;
  }
  // The handle shares nothing, so it must be closed before the directory can be removed.
  dir.reset();
  if (!made || !isLink(link)) {
    ::RemoveDirectoryW(link.c_str());
    return false;
  }
  return true;
}

// Under Wine the host's file system shows through, and a link made there appears as a
// reparse point. Returns the host's name of path, or nothing outside Wine.
std::string unixPathOf(const std::wstring& path) {
  using UnixNameFn = char*(CDECL*)(LPCWSTR);
  HMODULE k = ::GetModuleHandleW(L"kernel32.dll");
  FARPROC f = k ? ::GetProcAddress(k, "wine_get_unix_file_name") : nullptr;
  if (f == nullptr) return {};
  std::string out;
  // Wine allocates the name on the process heap, so it is copied and then freed here.
  if (char* s = reinterpret_cast<UnixNameFn>(reinterpret_cast<void*>(f))(path.c_str())) {
    out = s;
    ::HeapFree(::GetProcessHeap(), 0, s);
  }
  return out;
}

// Runs a host program under Wine. Its process handle may end before the program does,
// so the caller waits for the program's effect (up to 10 s) rather than for the handle.
template <class Done>
bool runHost(const wchar_t* program, std::wstring cmd, Done done) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(program, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  UniqueKernel process(pi.hProcess), thread(pi.hThread);
  ::WaitForSingleObject(process.get(), 10000);
  // Up to 200 checks 50 ms apart, about 10 s on top of the wait above. The exit code is not read;
  // done alone decides.
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    ::Sleep(50);
  }
  return false;
}

std::wstring inQuotes(const std::string& s) { return L"\"" + platform::widen(s) + L"\""; }

bool hostLink(const std::wstring& link, const std::wstring& target) {
  std::string unix_link = unixPathOf(link), unix_target = unixPathOf(target);
  if (unix_link.empty() || unix_target.empty()) return false;
  return runHost(L"Z:\\bin\\ln", L"/bin/ln -s " + inQuotes(unix_target) + L" " + inQuotes(unix_link),
                 [&] { return isLink(link); });
}

}  // namespace

base::Status makeDirectoryLink(std::string_view link, std::string_view target) {
  std::wstring l = platform::widen(link), t = platform::widen(target);
  if (symbolicLink(l, t) || junction(l, t) || hostLink(l, t)) return {};
  return base::fail("无法创建目录链接 " + std::string(link));
}

base::Status removeDirectoryLink(std::string_view link) {
  std::wstring l = platform::widen(link);
  // A host name exists only under Wine; there a failed rm leads straight to the error, with no
  // fallback to RemoveDirectoryW.
  if (std::string unix_link = unixPathOf(l); !unix_link.empty()) {
    auto gone = [&] { return ::GetFileAttributesW(l.c_str()) == INVALID_FILE_ATTRIBUTES; };
    if (runHost(L"Z:\\bin\\rm", L"/bin/rm -f " + inQuotes(unix_link), gone)) return {};
  } else if (::RemoveDirectoryW(l.c_str())) {
    return {};
  }
  return base::fail("无法删除目录链接 " + std::string(link));
}

}  // namespace platform
