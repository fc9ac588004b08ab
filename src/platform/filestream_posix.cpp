// The host build's file streams, for the portable core's tests on Linux.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/filestream.h"

namespace platform {
namespace {

// Takes the error number as an argument, so a caller can pass one it saved earlier or chose
// itself. The number ends up only as text in the message.
base::Error pathError(std::string_view what, std::string_view path, int err) {
  return base::Error::make(std::string(what) + " " + std::string(path) + "：" + std::strerror(err));
}

}  // namespace

// Adds a separator only where one is missing: "/" and "a" give "/a", "out" and "a/b" give
// "out/a/b". An empty dir yields rel alone, not a path at the root.
std::string childPath(std::string_view dir, std::string_view rel) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out += rel;
  return out;
}

base::Status createDirectory(std::string_view path, unsigned mode) {
  std::string p(path);
  if (::mkdir(p.c_str(), mode) != 0) return base::fail(pathError("无法创建目录", p, errno));
  return {};
}

// Tries mkdir first and looks at the name only after a refusal, so there is no gap between a check
// and the creation. The mode of a directory that was already there is left alone.
base::Status ensureDirectory(std::string_view path, unsigned mode) {
  std::string p(path);
  if (::mkdir(p.c_str(), mode) == 0) return {};
  // Saved before lstat can overwrite it.
  int err = errno;
  struct stat st;
  // lstat looks at the name itself; stat would follow a link and take a link to a directory for a
  // directory. If lstat fails, the EEXIST from mkdir is what gets reported.
  if (err == EEXIST && ::lstat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    // Replaces "already exists" with the reason the entry is unusable: ELOOP for a link, ENOTDIR
    // for anything else.
    err = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
  }
  return base::fail(pathError("无法创建目录", p, err));
}

// ---- NewFile ---------------------------------------------------------------------------

base::Result<NewFile> NewFile::create(std::string_view path, unsigned mode) {
  std::string p(path);
  // O_EXCL refuses any existing name, a dangling link included; O_NOFOLLOW says so twice.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return base::fail(pathError("无法创建", p, errno));
  return NewFile(fd, std::move(p));
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
NewFile::NewFile(NewFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  // Without this test a self-assignment would close the very file it is meant to keep.
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

NewFile::~NewFile() { release(); }

// Can run any number of times, since the handle is -1 afterwards. Both the destructor and move
// assignment rely on that.
void NewFile::release() noexcept {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

base::Status NewFile::write(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  // One write may take fewer bytes than offered: of 10 bytes it may accept 4, and the next round
  // offers the other 6. A size of 0 succeeds without a system call.
  while (size > 0) {
    ssize_t n = ::write(static_cast<int>(handle_), p, size);
    if (n < 0) {
      // A signal arrived before anything was written, so the same bytes are offered again.
      if (errno == EINTR) continue;
      return base::fail(pathError("无法写入", path_, errno));
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

base::Status NewFile::close() {
  // The handle is given up before closing, even if closing then fails. Linux frees the number in
  // either case, and a second close could hit a file opened since. Calling close twice therefore
  // reports EBADF.
  int fd = static_cast<int>(std::exchange(handle_, -1));
  if (fd < 0) return base::fail(pathError("无法关闭", path_, EBADF));
  if (::close(fd) != 0) return base::fail(pathError("无法关闭", path_, errno));
  return {};
}

// ---- InputFile -------------------------------------------------------------------------

base::Result<InputFile> InputFile::open(std::string_view path) {
  std::string p(path);
  // Links are followed here, unlike in NewFile::create.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::fail(pathError("无法打开", p, errno));
  return InputFile(fd, std::move(p));
}

InputFile::InputFile(InputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

InputFile::~InputFile() { release(); }

void InputFile::release() noexcept {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

base::Result<size_t> InputFile::read(void* buffer, size_t size) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
    // May be less than size before the end of the file, so callers that need a full buffer must
    // loop. Only an interrupted call is repeated.
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return base::fail(pathError("无法读取", path_, errno));
  }
}

base::Result<int64_t> InputFile::seek(int64_t offset, From from) {
  int whence = from == From::start ? SEEK_SET : from == From::current ? SEEK_CUR : SEEK_END;
  // In a file of 100 bytes, an offset of -10 from the end gives 90. A position past the end is
  // accepted, and reads there return 0; one before the start fails.
  off_t at = ::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), whence);
  if (at < 0) return base::fail(pathError("无法读取", path_, errno));
  return static_cast<int64_t>(at);
}

base::Result<int64_t> InputFile::size() {
  struct stat st;
  // Asks the descriptor, so the read position does not move.
  if (::fstat(static_cast<int>(handle_), &st) != 0) return base::fail(pathError("无法读取", path_, errno));
  return static_cast<int64_t>(st.st_size);
}

}  // namespace platform
