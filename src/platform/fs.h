// File-system services the core needs.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/file.h"

namespace platform {

// Directory creation fails with the system's own error (text and code) and no path:
// callers say which directory they were making.
// Creates path and any missing parents; an existing directory (or a link to one) is
// fine, anything else in the way is an error. mode is applied to the directories made:
// on Windows it only decides the read-only attribute (set when 0200 is missing).
base::Status mkdirAll(std::string_view path, unsigned mode);

// Removes path and, for a directory, everything below it. Links are removed, never
// followed. A path that does not exist is not an error.
base::Status removeAll(std::string_view path);

// Sets the permission bits (Windows: the read-only attribute, from 0200).
base::Status chmod(std::string_view path, unsigned mode);

// The system's directory for temporary files, without a trailing separator.
base::Result<std::string> tempDir();

}  // namespace platform
