// Small files that several copies of the tool may create at the same time: status
// without following links, reading a bounded head, exclusive creation under a fresh
// name, and a rename that never replaces what is already there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace platform {

// errno values of the host build's file calls (Windows errors carry base::kWin32Error).
inline constexpr base::ErrorKind kErrno{"errno"};

enum class FileKind {
  regular,
  directory,
  link,   // a symbolic link, junction or other name for something elsewhere
  other,  // a device, pipe, socket
};

struct FileStatus {
  FileKind kind = FileKind::other;
  std::uint64_t size = 0;
};

// The status of path itself; a link is reported as a link, never followed.
base::Result<FileStatus> fileStatus(std::string_view path);

// At most limit bytes from the start of the file at path. The file is opened without
// following a link and without letting anyone write it meanwhile: while another process
// holds it open for writing, this fails with a sharing violation.
base::Result<std::string> readFileHead(std::string_view path, size_t limit);

// A file this process has just created and alone holds open for writing.
class ExclusiveFile {
 public:
  virtual ~ExclusiveFile() = default;
  virtual const std::string& path() const = 0;
  virtual base::Status write(std::string_view data) = 0;
  // Closes the file; a failure may mean that data written before was lost. Closing
  // again does nothing.
  virtual base::Status close() = 0;
};

// Creates a file in dir named prefix + a random suffix that did not exist before (an
// existing name is never opened), readable and writable by the owner only where the
// system has modes, and open to nobody else until it is closed.
base::Result<std::unique_ptr<ExclusiveFile>> createUniqueFile(std::string_view dir, std::string_view prefix);

// Renames from to to within one volume; fails when anything already has the name to,
// which is left as it was.
base::Status moveNoReplace(std::string_view from, std::string_view to);

// Removes the file at path (not a directory).
base::Status removeFile(std::string_view path);

// What a failure of the calls above means, on either kind of system.
bool isNotExist(const base::Error& e);  // no such file, or a missing directory on the way
bool isExist(const base::Error& e);     // the name is already taken

}  // namespace platform
