// Open files for the download code: a new file created exclusively, written in sequence,
// read back, flushed to stable storage, and moved into place by rename.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace platform {

class File {
 public:
  File() = default;
  File(File&& o) noexcept;
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();  // closes the file if still open (errors are lost; call close() to see them)

  bool isOpen() const { return h_ != -1; }
  const std::string& path() const { return path_; }

  // Bytes read into buf (at most n); 0 at the end of the file.
  base::Result<size_t> read(char* buf, size_t n);
  // Writes all n bytes.
  base::Status write(const char* buf, size_t n);
  // Moves the position to offset bytes from the start.
  base::Status seek(int64_t offset);
  // Sets the file's length (the position is not moved).
  base::Status truncate(int64_t size);
  // Flushes data and metadata to stable storage.
  base::Status sync();
  base::Status close();

 private:
  friend base::Result<File> createNew(std::string_view path, unsigned mode);
  friend base::Result<File> openRead(std::string_view path);
  intptr_t h_ = -1;  // a file descriptor, or a Win32 HANDLE (INVALID_HANDLE_VALUE is -1 too)
  std::string path_;
};

// Creates path for reading and writing; an existing file (or anything else) of that name
// is an error, never opened. mode: permission bits where the system has them (0600 for a
// file only its owner may read).
base::Result<File> createNew(std::string_view path, unsigned mode);
// Whether an error of createNew says the name was taken.
bool alreadyExists(const base::Error& e);
base::Result<File> openRead(std::string_view path);

// Renames from to to, replacing a file already there; on Windows the move is written
// through before it returns.
base::Status renameReplace(std::string_view from, std::string_view to);
// Removing a file: removeFile in platform/device_file.h.

}  // namespace platform
