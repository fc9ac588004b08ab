// Files read as streams, and files and directories that must be new: the unpacker
// writes only names it makes itself, never through or over anything already there.
//
// On Windows paths are made absolute and names are taken literally (the "\\?\"
// form): a name such as "CON" or "bin." means a file of that name, not a device or
// "bin", so what is created is exactly what was asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace platform {

// The path of rel, a clean relative path with "/" between its elements, inside dir,
// written with the system's separator.
std::string childPath(std::string_view dir, std::string_view rel);

// Creates the single directory path. Anything already there, even a directory, is an
// error with the system's own text and code. mode as for mkdirAll (fs.h).
base::Status createDirectory(std::string_view path, unsigned mode);

// Creates the single directory path, or accepts a plain directory already there. A link
// or anything else in that place is an error: the caller would write through it.
base::Status ensureDirectory(std::string_view path, unsigned mode);

// A file this process has just created and is the only writer of.
class NewFile {
 public:
  // Creates path; fails when anything, a link included, already has that name. mode
  // chooses the permission bits (Windows: the read-only attribute, set when 0200 is
  // missing).
  static base::Result<NewFile> create(std::string_view path, unsigned mode);

  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  // Closes a file that was not closed by close(), ignoring errors.
  ~NewFile();

  // Writes all of data.
  base::Status write(const void* data, size_t size);
  // Closes the file; an error here can mean lost data.
  base::Status close();

 private:
  NewFile(intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void release() noexcept;
  intptr_t handle_ = -1;
  std::string path_;
};

// A file read from start to end, or at chosen places.
class InputFile {
 public:
  static base::Result<InputFile> open(std::string_view path);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Up to size bytes from the current position; 0 at the end of the file.
  base::Result<size_t> read(void* buffer, size_t size);
  enum class From { start, current, end };
  // Moves the position; returns the new one.
  base::Result<int64_t> seek(int64_t offset, From from);
  base::Result<int64_t> size();
  const std::string& path() const noexcept { return path_; }

 private:
  InputFile(intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void release() noexcept;
  intptr_t handle_ = -1;
  std::string path_;
};

}  // namespace platform
