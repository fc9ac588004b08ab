// The host build's version, for the portable core's tests on Linux: mode 0600 stands in
// for the owner-only access list.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/winpath.h"
#include "platform/secure_file.h"
#include "platform/errno_posix.h"

namespace platform {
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

base::Status replaceFile(std::string_view from, std::string_view to, const BusyRetry& retry) {
  (void)retry;  // nothing on these systems holds a file against a rename
  std::string f(from), t(to);
  if (::rename(f.c_str(), t.c_str()) != 0) return base::fail(pathError("无法替换", t, errno));
  // The rename itself lives in the directory; it is on disk once the directory is.
  int dir = ::open(base::winpath::parent(t).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

}  // namespace platform
