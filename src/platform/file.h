// The file layer: every file, folder and name the program touches goes through here.
// One open file, whatever it is for: read, written, or both; created new (never opening
// what already has the name), private to the user from its first moment, shared with
// other processes only as asked. Whole files written so that nobody ever sees them half
// written; bounded reads; folders made and removed; moves that wait while another
// process holds a file.
//
// On Windows every path takes the literal "\\?\" form (paths_win32.h), so names such as
// "NUL", "CON.txt" or "x." are plain names and whatever is created here can be removed.
// A missing file, a name already taken and a file another process holds are told apart
// by the error kinds base::kNotFound, base::kNameTaken and base::kBusy.
#pragma once

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/handle.h"
#include "base/result.h"

namespace platform {

#ifdef _WIN32
struct OsFileTraits {
  using type = void*;
  static type invalid() noexcept { return reinterpret_cast<void*>(static_cast<std::intptr_t>(-1)); }
  static void close(type h) noexcept;
};
#else
struct OsFileTraits {
  using type = int;
  static type invalid() noexcept { return -1; }
  static void close(type fd) noexcept;
};
#endif

// What a name in the file system is.
enum class Kind {
  missing,
  regular,    // a plain file
  directory,
  link,       // a symbolic link, junction or other name for something elsewhere
  other,      // a device, pipe, socket
};
// Whether a link at the path is followed to what it names.
enum class Follow { no, yes };

struct FileStatus {
  Kind kind = Kind::other;
  std::uint64_t size = 0;
};
// What is at path and its size; nothing there (or a link to nothing, when followed) is
// an error of kind base::kNotFound. Followed, a reparse point that is not a link counts
// as other; not followed, a link is reported as a link.
base::Result<FileStatus> statusOf(std::string_view path, Follow follow);
// The same, with nothing there as Kind::missing instead of an error.
base::Result<Kind> kindOf(std::string_view path, Follow follow);
// Whether anything (a link included, not followed) has the name.
bool pathExists(std::string_view path);

// What the user reads when the disk ran out of room while a step wrote below path: the
// system's reason with its code, the disk, and the space the step needs, rounded up
// ("磁盘空间不足（系统错误 112），X: 盘需要 16.5 MB 可用空间"). Nothing when e is not
// such a failure.
std::optional<std::string> diskFullText(const base::Error& e, std::string_view path, std::uint64_t needed);

// Waiting while another process holds a file. Windows refuses a rename, replace or
// delete while a scanner, an indexer or an archive viewer has the file open; that
// passes in moments, so these operations try again with a short back-off.
inline constexpr std::chrono::milliseconds kBusyRetryLimit{10000};
struct BusyRetry {
  base::Context ctx = base::Context::background();  // ends the waiting early
  std::chrono::milliseconds limit = kBusyRetryLimit;
};
// Runs op until it succeeds, fails for another reason than a busy file, or the limit
// or the context ends; the last failure is returned.
base::Status retryWhileBusy(const BusyRetry& retry, const std::function<base::Status()>& op);

// How a file is opened.
struct OpenMode {
  bool write = false;       // also (or, with createNew, only) for writing
  bool read = true;
  bool createNew = false;   // create it; anything already there, a link included, is
                            // base::kNameTaken and is never opened
  bool ownerOnly = false;   // with createNew: private to the user from creation
  bool shareRead = true;    // other processes may read meanwhile
  bool shareWrite = false;  // ... write (false: a writer gets base::kBusy)
  bool shareDelete = false; // ... rename or delete it
  bool noFollow = false;    // a link at the path is opened itself, never followed
  unsigned mode = 0600;     // with createNew: permission bits (Windows: read-only unless 0200)
};

// A new file for writing and reading back, others allowed to read it meanwhile.
inline constexpr OpenMode kCreateReadWrite{.write = true, .read = true, .createNew = true};

class File {
 public:
  static base::Result<File> open(std::string_view path, const OpenMode& how = {});

  File(File&&) noexcept = default;
  File& operator=(File&&) noexcept = default;
  // Closes a file still open, ignoring errors: call close() to see them.
  ~File() = default;

  const std::string& path() const noexcept { return path_; }

  // Up to size bytes from the current position; 0 at the end of the file.
  base::Result<size_t> read(void* buffer, size_t size);
  // Writes all of bytes.
  base::Status write(std::string_view bytes);
  base::Status write(const void* data, size_t size) {
    return write(std::string_view(static_cast<const char*>(data), size));
  }
  enum class From { start, current, end };
  // Moves the position; returns the new one.
  base::Result<int64_t> seek(int64_t offset, From from = From::start);
  // Sets the length; the position stays.
  base::Status truncate(int64_t size);
  base::Result<int64_t> size();
  // Returns once data and metadata have reached the disk.
  base::Status sync();
  // Closes the file; an error here can mean lost data. Closing again does nothing.
  base::Status close();

 private:
  File(base::UniqueHandle<OsFileTraits> h, std::string path) : handle_(std::move(h)), path_(std::move(path)) {}
  base::UniqueHandle<OsFileTraits> handle_;
  std::string path_;
};

// Reading whole files. Each is bounded: a file larger than limit is an error, never a
// short read taken for the whole.
base::Result<std::string> readRest(File& f, size_t limit);
base::Result<std::string> readFile(std::string_view path, size_t limit);
// The same, with a missing file (or folder above it) as nothing instead of an error.
base::Result<std::optional<std::string>> readFileIfPresent(std::string_view path,
                                                           size_t limit = SIZE_MAX);
// The first limit bytes (fewer if the file is shorter) of a file another process may be
// writing to no longer: a writer still holding it makes this base::kBusy instead of a
// half-written read. A link at the path is not followed.
base::Result<std::string> readFileHead(std::string_view path, size_t limit);

// A new file written only by its creator, read by nobody until it is closed. mode as in
// OpenMode.
inline OpenMode newFile(unsigned mode) {
  return {.write = true, .read = false, .createNew = true, .shareRead = false, .mode = mode};
}

// The path of rel, a clean relative path with "/" between its elements, inside dir,
// written with the system's separator.
std::string childPath(std::string_view dir, std::string_view rel);

// Creates path and every missing folder above it; a folder already there is fine.
// mode: permission bits (Windows: a folder without 0200 is marked read-only).
base::Status makeDirs(std::string_view path, unsigned mode);

// The mode of the folders the programs keep to the user: their own data, Codex's home,
// the launcher's folder (owner only; on Windows the folder's ACL says the same).
inline constexpr unsigned kPrivateDirMode = 0700;

// Removes path and, for a folder, everything in it; a link is removed itself, never
// followed. Nothing there is fine. Read-only files go too.
base::Status removeTree(std::string_view path);

// Removes one file.
base::Status removeFile(std::string_view path);

// Sets the permission bits (Windows: only the read-only mark, from 0200).
base::Status chmod(std::string_view path, unsigned mode);

// Gives the file or folder an access list of the local system account, the
// administrators and the current user only, inheriting nothing.
base::Status protectOwnerOnly(std::string_view path);

// The current user's security identifier as text ("S-1-5-21-…"); on other systems a
// stand-in naming the user id.
base::Result<std::string> currentUserSid();

// Moves from onto to, which must not exist (base::kNameTaken if it does): two copies of
// the tool racing for a name cannot both win. Waits while a file is busy.
base::Status renameNoReplace(std::string_view from, std::string_view to, const BusyRetry& retry = {});

// Moves from onto to, replacing what is there, with write-through so that the new
// content is on disk once this returns. Waits while a file is busy.
base::Status replaceFile(std::string_view from, std::string_view to, const BusyRetry& retry = {});

// Names.
base::Result<std::string> realPath(std::string_view path);      // links resolved
base::Result<std::string> absolutePath(std::string_view path);  // joined to the current folder
base::Result<std::vector<std::string>> listDirectory(std::string_view path);
base::Result<std::string> executablePath();  // this program's own file
base::Status changeDirectory(std::string_view path);
base::Result<std::string> tempDir();  // the user's folder for temporary files

// Creates the single directory path. Anything already there, even a directory, is an
// error with the system's own text and code (base::kNameTaken). mode as for makeDirs.
base::Status createDirectory(std::string_view path, unsigned mode);

// Creates the single directory path, or accepts a plain directory already there. A link
// or anything else in that place is an error: the caller would write through it.
base::Status ensureDirectory(std::string_view path, unsigned mode);

// Creates dir (with parents) and proves that entries can be made in it. Only the
// directories it had to create stay behind.
base::Status probeDirectory(std::string_view dir);

// Creates dir for the user alone, and refuses a link or anything but a plain directory in
// its place (never following a link).
base::Status privateDir(std::string_view dir);

// Creates a new file in dir named prefix + random letters that nothing had before.
base::Result<File> createUnique(std::string_view dir, std::string_view prefix, const OpenMode& how);

// Writing a whole file: a temporary file beside the target (private from creation when
// ownerOnly), written, flushed, closed, then moved onto the target with write-through
// (waiting while a file is busy), and removed on every way out where it is not moved.
struct WriteOptions {
  std::string tempPrefix = ".write-";
  bool ownerOnly = false;
  std::optional<unsigned> mode;   // permission bits, set before writing (Windows: read-only unless 0200)
  bool replace = true;            // false: a target already there is base::kNameTaken
  bool keepFailedMove = false;    // the content is worth keeping if the final move fails
  BusyRetry retry;
  // Called before each step with its name ("create", "protect", "write", "flush",
  // "close", "replace"), and after the move with "replaced" (its error is ignored): a
  // crash test may fail the step or stop the process there.
  std::function<base::Status(std::string_view step)> hook;
};
// The writer fills the temporary file (it may also read it back, cut it or start over).
base::Status writeAtomically(std::string_view path, const std::function<base::Status(File&)>& writer,
                             const WriteOptions& options = {});
base::Status writeAtomically(std::string_view path, std::string_view bytes, const WriteOptions& options = {});

}  // namespace platform
