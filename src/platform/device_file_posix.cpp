// The host build's versions, for the portable core's tests on Linux.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/device_file.h"

namespace platform {
namespace {

base::Error pathError(std::string_view what, std::string_view path, int err) {
  return base::Error::withCause(std::string(what) + " " + std::string(path) + "：" + std::strerror(err),
                                base::Error::withCode(std::strerror(err), err, kErrno));
}

class PosixExclusiveFile final : public ExclusiveFile {
 public:
  PosixExclusiveFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~PosixExclusiveFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  const std::string& path() const override { return path_; }

  base::Status write(std::string_view data) override {
    if (fd_ < 0) return base::fail(pathError("无法写入", path_, EBADF));
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::fail(pathError("无法写入", path_, errno));
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  base::Status close() override {
    if (fd_ < 0) return {};
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return base::fail(pathError("无法关闭", path_, errno));
    return {};
  }

 private:
  std::string path_;
  int fd_;
};

}  // namespace

base::Result<FileStatus> fileStatus(std::string_view path) {
  std::string p(path);
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return base::fail(pathError("无法读取", p, errno));
  FileStatus out;
  out.size = static_cast<std::uint64_t>(st.st_size);
  if (S_ISREG(st.st_mode)) {
    out.kind = FileKind::regular;
  } else if (S_ISDIR(st.st_mode)) {
    out.kind = FileKind::directory;
  } else if (S_ISLNK(st.st_mode)) {
    out.kind = FileKind::link;
  } else {
    out.kind = FileKind::other;
  }
  return out;
}

base::Result<std::string> readFileHead(std::string_view path, size_t limit) {
  std::string p(path);
  int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return base::fail(pathError("无法读取", p, errno));
  std::string out;
  char buf[4096];
  while (out.size() < limit) {
    size_t want = limit - out.size();
    ssize_t n = ::read(fd, buf, want < sizeof buf ? want : sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return base::fail(pathError("无法读取", p, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

base::Result<std::unique_ptr<ExclusiveFile>> createUniqueFile(std::string_view dir, std::string_view prefix) {
  if (sodium_init() < 0) return base::fail("无法取得随机数");
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char raw[8];
    randombytes_buf(raw, sizeof raw);
    char hex[2 * sizeof raw + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    std::string path = std::string(dir) + "/" + std::string(prefix) + hex;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return std::unique_ptr<ExclusiveFile>(new PosixExclusiveFile(std::move(path), fd));
    if (errno != EEXIST) return base::fail(pathError("无法创建", path, errno));
  }
  return base::fail(pathError("无法创建", std::string(dir) + "/" + std::string(prefix) + "*", EEXIST));
}

base::Status moveNoReplace(std::string_view from, std::string_view to) {
  std::string f(from), t(to);
  if (::renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return base::fail(pathError("无法重命名为", t, err));
  // A file system without RENAME_NOREPLACE: a hard link is just as exclusive.
  if (::link(f.c_str(), t.c_str()) != 0) return base::fail(pathError("无法重命名为", t, errno));
  ::unlink(f.c_str());
  return {};
}

base::Status removeFile(std::string_view path) {
  std::string p(path);
  if (::unlink(p.c_str()) != 0) return base::fail(pathError("无法删除", p, errno));
  return {};
}

}  // namespace platform
