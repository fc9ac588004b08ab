// Read-write files of the host build, for the portable core's tests on Linux.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/device_file.h"
#include "platform/rw_file.h"

namespace platform {
namespace {

// Keeps errno as the code, so callers can tell a name already taken from other failures.
base::Error fileError(std::string_view what, std::string_view path, int err) {
  return base::Error::withCode(std::string(what) + " " + std::string(path) + "：" + std::strerror(err), err, kErrno);
}

}  // namespace

// The source's h_ becomes -1, so its destructor's close() returns at once; otherwise two objects
// would close the same descriptor.
ReadWriteFile::ReadWriteFile(ReadWriteFile&& o) noexcept : h_(o.h_), path_(std::move(o.path_)) { o.h_ = -1; }
ReadWriteFile& ReadWriteFile::operator=(ReadWriteFile&& o) noexcept {
  // Moving an object onto itself must skip close(), which would close the very file being kept.
  if (this != &o) {
    (void)close();
    h_ = o.h_;
    path_ = std::move(o.path_);
    o.h_ = -1;
  }
  return *this;
}
ReadWriteFile::~ReadWriteFile() { (void)close(); }

base::Result<size_t> ReadWriteFile::read(char* buf, size_t n) {
  for (;;) {
    ssize_t r = ::read(static_cast<int>(h_), buf, n);
    if (r >= 0) return static_cast<size_t>(r);
    // A signal that interrupts the call before any byte came just repeats it. A short read goes
    // back as it is, so callers loop until 0.
    if (errno != EINTR) return base::fail(fileError("无法读取", path_, errno));
  }
}

base::Status ReadWriteFile::write(const char* buf, size_t n) {
  while (n > 0) {
    ssize_t r = ::write(static_cast<int>(h_), buf, n);
    if (r < 0) {
      if (errno == EINTR) continue;
      return base::fail(fileError("无法写入", path_, errno));
    }
    // The system may take fewer bytes than asked: with n at 10 and r at 4, buf moves on by 4 and 6
    // bytes remain.
    buf += r;
    n -= static_cast<size_t>(r);
  }
  return {};
}

base::Status ReadWriteFile::seek(int64_t offset) {
  if (::lseek(static_cast<int>(h_), static_cast<off_t>(offset), SEEK_SET) < 0)
    return base::fail(fileError("无法定位", path_, errno));
  return {};
}

base::Status ReadWriteFile::truncate(int64_t size) {
  if (::ftruncate(static_cast<int>(h_), static_cast<off_t>(size)) != 0)
    return base::fail(fileError("无法截断", path_, errno));
  return {};
}

base::Status ReadWriteFile::sync() {
  if (::fsync(static_cast<int>(h_)) != 0) return base::fail(fileError("无法写入磁盘", path_, errno));
  return {};
}

base::Status ReadWriteFile::close() {
  if (h_ == -1) return {};
  int fd = static_cast<int>(h_);
  // Cleared before the call, so a failed close is not tried again by the destructor, when the
  // number may already belong to another file.
  h_ = -1;
  if (::close(fd) != 0) return base::fail(fileError("无法关闭", path_, errno));
  return {};
}

base::Result<ReadWriteFile> ReadWriteFile::createNew(std::string_view path, unsigned mode) {
  ReadWriteFile f;
  f.path_ = std::string(path);
  // O_EXCL makes a taken name fail with EEXIST, even if it is a symbolic link. The process's umask
  // can still remove bits from mode.
  int fd = ::open(f.path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
  if (fd < 0) return base::fail(fileError("无法创建", path, errno));
  f.h_ = fd;
  return f;
}


}  // namespace platform
