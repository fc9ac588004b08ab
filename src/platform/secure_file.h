// File services for saving files that must never be seen half written or readable by
// other users: whole reads, exclusive creation of a new file, durable replacement, and
// an owner-only access list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/file.h"

namespace platform {

// The whole content of a file; nothing when the file does not exist. Other programs may
// keep reading, writing or renaming the file meanwhile.
base::Result<std::optional<std::string>> readWholeFile(std::string_view path);

// Moves from onto to, replacing a file already there, and returns only after the move
// has been written through to the disk. Waits while a file is busy (retryWhileBusy of
// device_file.h);
// from is never removed when the move fails.
base::Status replaceFile(std::string_view from, std::string_view to, const BusyRetry& retry = {});

// Limits a file (or directory) to full access for the current user, the local system
// account and the administrators, with nothing inherited from the folder above.
base::Status protectOwnerOnly(std::string_view path);

// The security identifier of the user this process runs as ("S-1-5-21-...").
base::Result<std::string> currentUserSid();

}  // namespace platform
