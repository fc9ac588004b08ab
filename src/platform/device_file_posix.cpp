// The host build's versions, for the portable core's tests on Linux.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/device_file.h"
#include "platform/errno_posix.h"

namespace platform {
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

base::Status moveNoReplace(std::string_view from, std::string_view to, const BusyRetry& retry) {
  // Nothing on these systems holds a file against a rename.
  (void)retry;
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
