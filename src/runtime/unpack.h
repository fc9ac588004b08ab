// Unpacking a Codex CLI package into a fresh staging directory: a channel package
// (gzip-compressed tar) whole, or the CLI components of a Windows app package (MSIX).
//
// Both write only new files and directories below the destination, and stream every
// file through a fixed buffer. On failure the files already written stay: the caller
// removes the staging directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace setup {

// The largest sizes taken from a package.
struct UnpackLimits {
  int64_t file = 629'145'600;        // one file of a tar.gz package (600 MiB)
  int64_t total = 2'147'483'648;     // all files of a tar.gz package together (2 GiB)
  int64_t component = 314'572'800;   // one component of a Windows app package (300 MiB)
};

// Where unpacked entries go. rel is always a clean relative path with "/" between its
// elements, never empty, "." or leading out of the destination. Files come one at a
// time: createFile, any number of writes, closeFile.
class UnpackSink {
 public:
  virtual ~UnpackSink() = default;
  // The directory rel and any missing parents. With must_be_new, rel itself must not
  // exist yet.
  virtual base::Status makeDir(std::string_view rel, bool must_be_new) = 0;
  // A new file rel (its parents are made as needed); mode 0700 or 0600.
  virtual base::Status createFile(std::string_view rel, unsigned mode) = 0;
  virtual base::Status write(const void* data, size_t size) = 0;
  virtual base::Status closeFile() = 0;
};

// Writes below dir, which must exist: directories with mode 0700, files as asked, each
// created new, never through or over anything that was there.
std::unique_ptr<UnpackSink> directorySink(std::string_view dir);

// A gzip-compressed tar package: every regular file and directory, nothing else.
base::Status unpack(std::string_view archive, std::string_view destination);
// The CLI components of a Windows app package (a ZIP archive), into destination\bin.
base::Status unpackWindowsCLI(std::string_view package, std::string_view destination);

// The same two, writing to sink under the given limits.
base::Status unpackTo(std::string_view archive, UnpackSink& sink, const UnpackLimits& limits);
base::Status unpackWindowsCLITo(std::string_view package, UnpackSink& sink, const UnpackLimits& limits);

// The bytes unpacking the package writes: the sizes its tar headers declare (or, for a
// Windows app package, its CLI components), within the limits unpacking keeps to. Reads
// the headers only, writes nothing.
base::Result<int64_t> unpackedBytes(std::string_view package, bool windowsApp);

// Marks a package refused for what it holds (a path, a link, a size, a missing part),
// as opposed to a failure of the disk while unpacking it.
inline constexpr base::ErrorKind kPackageRefused{"package-refused"};
// The user's sentence for a refused package, naming what was refused ("安装包含有不安全的
// 路径：../x"); nothing when the error is not a refusal.
std::optional<std::string> refusalMessage(const base::Error& e);

// A tar entry's name, cleaned lexically with "/" as separator; "安装包路径无效" when it
// has a backslash or a colon, is absolute, or leads out of the destination.
base::Result<std::string> entryPath(std::string_view raw);

}  // namespace setup
