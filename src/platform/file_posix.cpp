// The host build's files, for the portable core's tests on Linux.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/errno_posix.h"
#include "platform/file.h"

namespace platform {

void OsFileTraits::close(type fd) noexcept { ::close(fd); }

base::Result<FileStatus> statusOf(std::string_view path, Follow follow) {
  const std::string p(path);
  struct stat st;
  int rc = follow == Follow::yes ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st);
  if (rc != 0) return base::fail(pathError("无法读取", p, errno));
  FileStatus out;
  out.size = static_cast<std::uint64_t>(st.st_size);
  if (S_ISREG(st.st_mode)) {
    out.kind = Kind::regular;
  } else if (S_ISDIR(st.st_mode)) {
    out.kind = Kind::directory;
  } else if (S_ISLNK(st.st_mode)) {
    out.kind = Kind::link;
  } else {
    out.kind = Kind::other;
  }
  return out;
}

base::Result<File> File::open(std::string_view path, const OpenMode& how) {
  // Sharing is a Windows notion; descriptors here never lock others out.
  int flags = O_CLOEXEC;
  flags |= how.write ? (how.read ? O_RDWR : O_WRONLY) : O_RDONLY;
  if (how.createNew) flags |= O_CREAT | O_EXCL;  // O_EXCL: a link in the way is not followed
  if (how.noFollow) flags |= O_NOFOLLOW;
  const std::string p(path);
  int fd = ::open(p.c_str(), flags, how.ownerOnly ? (how.mode & 0700) : how.mode);
  if (fd < 0) return base::fail(pathError(how.createNew ? "无法创建" : "无法打开", path, errno));
  return File(base::UniqueHandle<OsFileTraits>(fd), p);
}

base::Result<size_t> File::read(void* buffer, size_t size) {
  for (;;) {
    ssize_t r = ::read(handle_.get(), buffer, size);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) return base::fail(pathError("无法读取", path_, errno));
  }
}

base::Status File::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t r = ::write(handle_.get(), bytes.data(), bytes.size());
    if (r < 0) {
      if (errno == EINTR) continue;
      return base::fail(pathError("无法写入", path_, errno));
    }
    bytes.remove_prefix(static_cast<size_t>(r));
  }
  return {};
}

base::Result<int64_t> File::seek(int64_t offset, From from) {
  int whence = from == From::start ? SEEK_SET : from == From::current ? SEEK_CUR : SEEK_END;
  off_t at = ::lseek(handle_.get(), static_cast<off_t>(offset), whence);
  if (at < 0) return base::fail(pathError("无法定位", path_, errno));
  return static_cast<int64_t>(at);
}

base::Status File::truncate(int64_t size) {
  if (::ftruncate(handle_.get(), static_cast<off_t>(size)) != 0) return base::fail(pathError("无法截断", path_, errno));
  return {};
}

base::Result<int64_t> File::size() {
  struct stat st;
  if (::fstat(handle_.get(), &st) != 0) return base::fail(pathError("无法读取", path_, errno));
  return static_cast<int64_t>(st.st_size);
}

base::Status File::sync() {
  if (::fsync(handle_.get()) != 0) return base::fail(pathError("无法写入磁盘", path_, errno));
  return {};
}

base::Status File::close() {
  if (!handle_) return {};
  if (::close(handle_.release()) != 0) return base::fail(pathError("无法关闭", path_, errno));
  return {};
}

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

base::Status ensureDirectory(std::string_view path, unsigned mode) {
  std::string p(path);
  if (::mkdir(p.c_str(), mode) == 0) return {};
  int err = errno;
  struct stat st;
  if (err == EEXIST && ::lstat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    err = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
  }
  return base::fail(pathError("无法创建目录", p, err));
}

}  // namespace platform
