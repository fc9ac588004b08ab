/*
 * Reads the access list of a file, or of the descriptor the program builds for its owner-only
 * files, into plain values that tests can compare. Both ways end in listOf, so the two results
 * have the same form. The list is a pointer into its security descriptor, so the descriptor must
 * stay alive until listOf has copied the entries.
 */
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "platform/handles_win32.h"
#include "platform/paths_win32.h"
#include "platform/wide.h"
#include "support/access_list.h"

namespace testing_support {
namespace {

using platform::UniqueLocal;
using platform::lastError;
using platform::win32Error;

std::string sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return {};
  UniqueLocal owner(text);
  return platform::narrow(text);
}


// Finds the list inside sd without copying it. An absent or null list becomes an error here, so
// ownerOnlyAccessList never returns one with present false.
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
    // An entry of another kind keeps mask 0 and an empty sid but is still added, so the count and
    // order match the stored list.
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

base::Result<AccessList> ownerOnlyAccessList() {
  UniqueLocal sd = TRY(platform::ownerOnlyDescriptor());
  PACL dacl = TRY(daclOf(sd.get()));
  return listOf(sd.get(), dacl);
}

base::Result<AccessList> readAccessList(std::string_view path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::wstring w = platform::wide(path);
  DWORD rc = ::GetNamedSecurityInfoW(w.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                     nullptr, &sd);
  if (rc != ERROR_SUCCESS) return base::fail(platform::pathError("无法读取访问权限", path, rc));
  // Only the descriptor is freed: dacl points into it and is not an allocation of its own.
  UniqueLocal sd_owner(sd);
  return listOf(sd, dacl);
}

}  // namespace testing_support
