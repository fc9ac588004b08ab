// Reading files and naming them: what a path stands for once links are followed,
// positional and bounded reads, real paths as stored, directory listings, the running
// program's own file and the current directory. (Writing and replacing files, and looking
// at a name without following a link: platform/secure_file.h and device_file.h.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/device_file.h"

namespace platform {

// What path names after every link is followed (a missing path or a broken link is an
// error). Devices, pipes and reparse points that are not links count as other.
base::Result<FileKind> targetKind(std::string_view path);

// A file open for reading. Move-only; closed when dropped.
class InputFile {
 public:
  static base::Result<InputFile> open(std::string_view path);
  InputFile(InputFile&& o) noexcept;
  InputFile& operator=(InputFile&& o) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Reads at the current position; 0 at the end.
  base::Result<size_t> read(void* buf, size_t n);
  // Reads at offset; where the current position is afterwards is unspecified.
  base::Result<size_t> readAt(uint64_t offset, void* buf, size_t n);
  base::Result<uint64_t> size() const;
  base::Status rewind();
  // The rest of the file from the current position, up to limit bytes (more is an error).
  base::Result<std::string> readAll(size_t limit);

 private:
  friend struct FileAccess;
  explicit InputFile(intptr_t h) : h_(h) {}
  void close() noexcept;
  intptr_t h_ = -1;
};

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
