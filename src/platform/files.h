// Reading files and naming them: what a path stands for once links are followed, bounded
// reads, real paths as stored, directory listings, the running program's own file and the
// current directory. (Open files: platform/file.h; writing and replacing files, and
// looking at a name without following a link: secure_file.h and device_file.h.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/file.h"

namespace platform {

// The rest of f from its current position, when that is at most limit bytes.
base::Result<std::string> readRest(File& f, size_t limit);
// The whole file, when it holds at most limit bytes.
base::Result<std::string> readFile(std::string_view path, size_t limit);

// The path with every link resolved and each name spelled as the file system stores it
// (letter case included). Fails when the path does not exist.
base::Result<std::string> realPath(std::string_view path);
// The absolute, cleaned form of path against the current directory.
base::Result<std::string> absolutePath(std::string_view path);

// The names in a directory (without "." and ".."), in no particular order.
base::Result<std::vector<std::string>> listDirectory(std::string_view path);

// The running program's own file.
base::Result<std::string> executablePath();

// Changes the process's current directory.
base::Status changeDirectory(std::string_view path);

}  // namespace platform
