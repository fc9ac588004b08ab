// File services for the tool's own files: whole small files, positional reads, temporary
// files renamed into place, entry kinds with and without following links, real paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace platform {

enum class FileKind {
  kRegular,
  kDirectory,
  // A symbolic link, a junction or another name that stands for something elsewhere.
  kLink,
  // Devices, pipes, sockets and reparse points that are not links (placeholders of
  // cloud or deduplicated storage): nothing the tool should read as or replace by a file.
  kOther,
};

// What is at path, not following a link there (a failed look-up is an error, a missing
// path included: its code tells).
base::Result<FileKind> entryKind(std::string_view path);
// What path names after every link is followed.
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
  // Reads at offset, leaving the position where it was undefined.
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

// A file open for writing. Dropping it closes it; removing it is the caller's business.
class OutputFile {
 public:
  OutputFile(OutputFile&& o) noexcept;
  OutputFile& operator=(OutputFile&& o) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  base::Status write(std::string_view data);
  // Flushes to the disk and closes; the first error of the two. Later calls do nothing.
  base::Status close();

 private:
  friend struct FileAccess;  // the system glue that opens files
  explicit OutputFile(intptr_t h) : h_(h) {}
  intptr_t h_ = -1;
};

// Creates a file that must not exist yet.
base::Result<OutputFile> createNew(std::string_view path);

struct TempFile {
  std::string path;
  OutputFile file;
};
// Creates a new file in dir named prefix followed by random decimal digits.
base::Result<TempFile> createTemp(std::string_view dir, std::string_view prefix);

// Moves from onto to, replacing a file there, and waits until the move is on the disk.
base::Status renameReplace(std::string_view from, std::string_view to);
// Removes a file; a missing one is not an error.
base::Status removeFile(std::string_view path);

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
