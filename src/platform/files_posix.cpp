// The host build's file services, for the portable core's tests on Linux.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/errno_posix.h"

namespace platform {

// With a null buffer realpath allocates the result itself, so it is copied into a string and then
// freed here.
base::Result<std::string> realPath(std::string_view path) {
  char* p = ::realpath(std::string(path).c_str(), nullptr);
  if (p == nullptr) return base::fail(pathError("无法解析路径", path, errno));
  std::string out(p);
  std::free(p);
  return out;
}

base::Result<std::string> absolutePath(std::string_view path) {
  if (path.starts_with("/")) return std::string(path);
  char buf[PATH_MAX];
  // The directory is asked for at each call with a relative path: in "/w", "a" gives "/w/a", and
  // after changeDirectory the same "a" gives something else.
  if (::getcwd(buf, sizeof buf) == nullptr) return base::fail(systemError(errno));
  return std::string(buf) + "/" + std::string(path);
}

base::Result<std::vector<std::string>> listDirectory(std::string_view path) {
  DIR* d = ::opendir(std::string(path).c_str());
  if (d == nullptr) return base::fail(pathError("无法读取目录", path, errno));
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    // The name is copied at once because the next readdir may reuse the entry's storage.
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

// On Linux this entry is a link to the running binary, so resolving it gives the binary's real
// path.
base::Result<std::string> executablePath() { return realPath("/proc/self/exe"); }

base::Status changeDirectory(std::string_view path) {
  if (::chdir(std::string(path).c_str()) != 0) return base::fail(pathError("无法进入目录", path, errno));
  return {};
}

}  // namespace platform
