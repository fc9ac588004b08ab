// A file this process creates new and then both writes and reads back: written in
// sequence, cut back, read again from its start, flushed to stable storage. (Moving it
// into place is replaceFile of secure_file.h; removing it, removeFile of device_file.h.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace platform {

class ReadWriteFile {
 public:
  // Creates path for reading and writing; an existing file (or anything else) of that
  // name is an error (isExist of device_file.h), never opened. mode: permission bits
  // where the system has them (0600 for a file only its owner may read).
  static base::Result<ReadWriteFile> createNew(std::string_view path, unsigned mode);

  ReadWriteFile(ReadWriteFile&& o) noexcept;
  ReadWriteFile& operator=(ReadWriteFile&& o) noexcept;
  ReadWriteFile(const ReadWriteFile&) = delete;
  ReadWriteFile& operator=(const ReadWriteFile&) = delete;
  ~ReadWriteFile();  // closes the file if still open (errors are lost; call close() to see them)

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
  ReadWriteFile() = default;
  intptr_t h_ = -1;  // a file descriptor, or a Win32 HANDLE (INVALID_HANDLE_VALUE is -1 too)
  std::string path_;
};

}  // namespace platform
