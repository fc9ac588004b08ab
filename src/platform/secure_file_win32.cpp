#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/winpath.h"
#include "platform/handles_win32.h"
#include "platform/paths_win32.h"
#include "platform/secure_file.h"
#include "platform/wide.h"

namespace platform {
namespace {

bool notFound(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

HANDLE asHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

std::string sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return {};
  UniqueLocal owner(text);
  return platform::narrow(text);
}

// Full access for the local system account, the administrators and this user; "P" stops
// the folder's entries from being inherited.
base::Result<UniqueLocal> ownerOnlyDescriptor() {
  const std::string sid = TRY(currentUserSid());
  const std::wstring sddl = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + platform::widen(sid) + L")";
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
    return base::fail(lastError());
  return UniqueLocal(sd);
}

base::Result<PACL> daclOf(PSECURITY_DESCRIPTOR sd) {
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)) return base::fail(lastError());
  if (!present || dacl == nullptr) return base::fail(win32Error(ERROR_INVALID_SECURITY_DESCR));
  return dacl;
}

base::Result<AccessList> listOf(PSECURITY_DESCRIPTOR sd, PACL dacl) {
  AccessList out;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!::GetSecurityDescriptorControl(sd, &control, &revision)) return base::fail(lastError());
  out.isProtected = (control & SE_DACL_PROTECTED) != 0;
  out.present = dacl != nullptr;
  if (dacl == nullptr) return out;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!::GetAce(dacl, i, &raw)) return base::fail(lastError());
    const auto* header = static_cast<const ACE_HEADER*>(raw);
    AccessEntry entry;
    entry.flags = header->AceFlags;
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
      // Both kinds share one layout: header, mask, then the SID.
      auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
      entry.allow = header->AceType == ACCESS_ALLOWED_ACE_TYPE;
      entry.mask = ace->Mask;
      entry.sid = sidText(&ace->SidStart);
    }
    out.entries.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

base::Result<EntryKind> entryKind(std::string_view path) {
  DWORD attrs = ::GetFileAttributesW(wide(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    DWORD e = ::GetLastError();
    if (notFound(e)) return EntryKind::missing;
    return base::fail(pathError("无法读取", path, e));
  }
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::link;
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::directory;
  if (attrs & FILE_ATTRIBUTE_DEVICE) return EntryKind::other;
  return EntryKind::regular;
}

base::Result<std::optional<std::string>> readWholeFile(std::string_view path) {
  UniqueFile f(::CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) {
    DWORD e = ::GetLastError();
    if (notFound(e)) return std::nullopt;
    return base::fail(pathError("无法读取", path, e));
  }
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(f.get(), buf, sizeof buf, &got, nullptr)) return base::fail(pathError("无法读取", path, ::GetLastError()));
    if (got == 0) break;
    out.append(buf, got);
  }
  return std::optional<std::string>(std::move(out));
}

base::Result<std::optional<PrivateNewFile>> PrivateNewFile::create(std::string_view path) {
  // Private from its first moment: a handle another user opened before the access list
  // was narrowed would keep its access and could read what is written later.
  UniqueLocal sd = TRY(ownerOnlyDescriptor());
  SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
  HANDLE h = ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = ::GetLastError();
    if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) return std::nullopt;
    return base::fail(pathError("无法创建", path, e));
  }
  return std::optional<PrivateNewFile>(PrivateNewFile(reinterpret_cast<std::intptr_t>(h)));
}

PrivateNewFile::PrivateNewFile(PrivateNewFile&& other) noexcept : handle_(other.handle_) {
  other.handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
}

PrivateNewFile& PrivateNewFile::operator=(PrivateNewFile&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = other.handle_;
    other.handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
  }
  return *this;
}

PrivateNewFile::~PrivateNewFile() { release(); }

void PrivateNewFile::release() noexcept {
  if (asHandle(handle_) != INVALID_HANDLE_VALUE) ::CloseHandle(asHandle(handle_));
  handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
}

base::Status PrivateNewFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD wrote = 0;
    if (!::WriteFile(asHandle(handle_), bytes.data(), chunk, &wrote, nullptr)) return base::fail(lastError());
    bytes.remove_prefix(wrote);
  }
  return {};
}

base::Status PrivateNewFile::flush() {
  if (!::FlushFileBuffers(asHandle(handle_))) return base::fail(lastError());
  return {};
}

base::Status PrivateNewFile::close() {
  HANDLE h = asHandle(handle_);
  handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
  if (!::CloseHandle(h)) return base::fail(lastError());
  return {};
}

base::Status replaceFile(std::string_view from, std::string_view to) {
  if (!::MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return base::fail(pathError("无法替换", to, ::GetLastError()));
  return {};
}

base::Result<std::string> currentUserSid() {
  // The pseudo-handle of the process's own token needs neither opening nor closing.
  HANDLE token = ::GetCurrentProcessToken();
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return base::fail(lastError());
  std::vector<unsigned char> buf(size);
  if (!::GetTokenInformation(token, TokenUser, buf.data(), size, &size)) return base::fail(lastError());
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buf.data());
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(user->User.Sid, &text)) return base::fail(lastError());
  UniqueLocal owner(text);
  return platform::narrow(text);
}

base::Status protectOwnerOnly(std::string_view path) {
  UniqueLocal sd = TRY(ownerOnlyDescriptor());
  TRY(daclOf(sd.get()));
  // The whole descriptor goes to the file: its access list, and in its control the mark
  // that protects the list from the folder's entries. Owner, group and audit list stay.
  // (SetNamedSecurityInfoW would do the same on Windows, but under Wine it leaves the
  // file readable by every local account.)
  if (!::SetFileSecurityW(wide(path).c_str(), DACL_SECURITY_INFORMATION, sd.get()))
    return base::fail(pathError("无法设置访问权限", path, ::GetLastError()));
  return {};
}

base::Result<AccessList> ownerOnlyAccessList() {
  UniqueLocal sd = TRY(ownerOnlyDescriptor());
  PACL dacl = TRY(daclOf(sd.get()));
  return listOf(sd.get(), dacl);
}

base::Result<AccessList> readAccessList(std::string_view path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::wstring w = wide(path);
  DWORD rc = ::GetNamedSecurityInfoW(w.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                     nullptr, &sd);
  if (rc != ERROR_SUCCESS) return base::fail(pathError("无法读取访问权限", path, rc));
  UniqueLocal sd_owner(sd);
  return listOf(sd, dacl);
}

}  // namespace platform
