// File services for saving files that must never be seen half written or readable by
// other users: whole reads, exclusive creation of a new file, durable replacement, and
// an owner-only access list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/device_file.h"

namespace platform {

// What a name in the file system is, looked at without following a link.
enum class EntryKind {
  missing,
  regular,    // a plain file
  directory,
  link,       // a symbolic link, a junction or any other reparse point
  other,      // a device or anything else that is not a plain file
};
base::Result<EntryKind> entryKind(std::string_view path);

// The whole content of a file; nothing when the file does not exist. Other programs may
// keep reading, writing or renaming the file meanwhile.
base::Result<std::optional<std::string>> readWholeFile(std::string_view path);

// A file this process has just created, open for writing until close().
class PrivateNewFile {
 public:
  // Creates path, private to the user (as protectOwnerOnly leaves it) from the start;
  // nothing (and no error) when something already has that name.
  static base::Result<std::optional<PrivateNewFile>> create(std::string_view path);

  PrivateNewFile(PrivateNewFile&& other) noexcept;
  PrivateNewFile& operator=(PrivateNewFile&& other) noexcept;
  PrivateNewFile(const PrivateNewFile&) = delete;
  PrivateNewFile& operator=(const PrivateNewFile&) = delete;
  ~PrivateNewFile();

  base::Status write(std::string_view bytes);
  // Returns only once the content has reached the disk.
  base::Status flush();
  base::Status close();

 private:
  explicit PrivateNewFile(std::intptr_t handle) : handle_(handle) {}
  void release() noexcept;
  std::intptr_t handle_;
};

// Removing one file: removeFile in platform/device_file.h.

// Moves from onto to, replacing a file already there, and returns only after the move
// has been written through to the disk.
base::Status replaceFile(std::string_view from, std::string_view to);

// Limits a file (or directory) to full access for the current user, the local system
// account and the administrators, with nothing inherited from the folder above.
base::Status protectOwnerOnly(std::string_view path);

// The security identifier of the user this process runs as ("S-1-5-21-...").
base::Result<std::string> currentUserSid();

// A file's access list as stored, for checking what protectOwnerOnly left behind.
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
// The list protectOwnerOnly gives a file, before it is applied.
base::Result<AccessList> ownerOnlyAccessList();

// The rights of "full access" to a file, as an access entry grants them.
inline constexpr std::uint32_t kFullFileAccess = 0x1F01FF;
// Set on an entry that came from the folder above.
inline constexpr std::uint8_t kInheritedEntry = 0x10;

}  // namespace platform
