// A file's access list as stored, for checking what the program's owner-only files
// really carry. Windows tests only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace testing_support {

struct AccessEntry {
  bool allow = false;       // an allow entry (otherwise deny or another kind)
  std::uint32_t mask = 0;   // the access rights granted or denied
  std::uint8_t flags = 0;   // inheritance flags of the entry
  std::string sid;          // whom the entry is for
};
struct AccessList {
  bool present = false;      // a missing list grants everyone everything
  bool isProtected = false;  // nothing is inherited from the folder above
  std::vector<AccessEntry> entries;
};
base::Result<AccessList> readAccessList(std::string_view path);
// The list the program gives its owner-only files, before it is applied.
base::Result<AccessList> ownerOnlyAccessList();

// The rights of "full access" to a file, as an access entry grants them.
inline constexpr std::uint32_t kFullFileAccess = 0x1F01FF;
// Set on an entry that came from the folder above.
inline constexpr std::uint8_t kInheritedEntry = 0x10;

}  // namespace testing_support
