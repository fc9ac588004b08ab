// The host build's version, for the portable core's tests on Linux: mode 0600 stands in
// for the owner-only access list.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/secure_file.h"

namespace platform {
namespace {

base::Error pathError(std::string_view what, std::string_view path, int err) {
  return base::Error::make(std::string(what) + " " + std::string(path) + "：" + std::strerror(err));
}

std::string parentOf(const std::string& p) {
  size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

}  // namespace

base::Result<EntryKind> entryKind(std::string_view path) {
  std::string p(path);
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return EntryKind::missing;
    return base::fail(pathError("无法读取", p, errno));
  }
  if (S_ISLNK(st.st_mode)) return EntryKind::link;
  if (S_ISDIR(st.st_mode)) return EntryKind::directory;
  if (S_ISREG(st.st_mode)) return EntryKind::regular;
  return EntryKind::other;
}

base::Result<std::optional<std::string>> readWholeFile(std::string_view path) {
  std::string p(path);
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return base::fail(pathError("无法读取", p, errno));
  }
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return base::fail(pathError("无法读取", p, err));
    }
    if (got == 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(out));
}

base::Result<std::optional<PrivateNewFile>> PrivateNewFile::create(std::string_view path) {
  std::string p(path);
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return std::nullopt;
    return base::fail(pathError("无法创建", p, errno));
  }
  return std::optional<PrivateNewFile>(PrivateNewFile(fd));
}

PrivateNewFile::PrivateNewFile(PrivateNewFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

PrivateNewFile& PrivateNewFile::operator=(PrivateNewFile&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

PrivateNewFile::~PrivateNewFile() { release(); }

void PrivateNewFile::release() noexcept {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

base::Status PrivateNewFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t wrote = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return base::fail(pathError("无法写入", "", errno));
    }
    bytes.remove_prefix(static_cast<size_t>(wrote));
  }
  return {};
}

base::Status PrivateNewFile::flush() {
  if (::fsync(static_cast<int>(handle_)) != 0) return base::fail(pathError("无法写入", "", errno));
  return {};
}

base::Status PrivateNewFile::close() {
  int fd = static_cast<int>(handle_);
  handle_ = -1;
  if (::close(fd) != 0) return base::fail(pathError("无法写入", "", errno));
  return {};
}

base::Status replaceFile(std::string_view from, std::string_view to) {
  std::string f(from), t(to);
  if (::rename(f.c_str(), t.c_str()) != 0) return base::fail(pathError("无法替换", t, errno));
  // The rename itself lives in the directory; it is on disk once the directory is.
  int dir = ::open(parentOf(t).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

base::Status protectOwnerOnly(std::string_view path) {
  std::string p(path);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return base::fail(pathError("无法设置访问权限", p, errno));
  if (::chmod(p.c_str(), S_ISDIR(st.st_mode) ? 0700 : 0600) != 0)
    return base::fail(pathError("无法设置访问权限", p, errno));
  return {};
}

base::Result<std::string> currentUserSid() { return "uid-" + std::to_string(::getuid()); }

base::Result<AccessList> readAccessList(std::string_view path) {
  return base::fail("无法读取访问权限 " + std::string(path) + "：此系统没有访问列表");
}

base::Result<AccessList> ownerOnlyAccessList() { return base::fail("此系统没有访问列表"); }

}  // namespace platform
