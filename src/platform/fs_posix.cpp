// The host build's file system, for the portable core's tests on Linux.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/winpath.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/errno_posix.h"

namespace platform {
// Works from the top down by recursion: with only "/a" present, "/a/b/c" first makes "/a/b", then
// "c". stat follows links, so a link to a directory counts as one.
base::Status mkdirAll(std::string_view path, unsigned mode) {
  std::string p(path);
  struct stat st;
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::fail(systemError(ENOTDIR));
  }
  std::string parent = base::winpath::parent(p);
  // Stops the recursion where there is no parent or the path is its own parent, as a root can be.
  if (!parent.empty() && parent != p) TRY(mkdirAll(parent, mode));
  if (::mkdir(p.c_str(), mode) != 0) {
    int err = errno;
    // Someone else may have made the directory since the first look, and that is just as good. The
    // error was saved because this stat can overwrite it.
    if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return base::fail(systemError(err));
  }
  return {};
}

base::Status removeAll(std::string_view path) {
  std::string p(path);
  struct stat st;
  // lstat sees a link as a link, so it goes to unlink below and its target is not entered.
  if (::lstat(p.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return base::fail(pathError("无法删除", p, errno));
  }
  if (S_ISDIR(st.st_mode)) {
    // A directory that cannot be listed still goes to rmdir, which removes it if empty and
    // otherwise gives the error.
    if (DIR* d = ::opendir(p.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        // The first failure ends the walk, leaving the remaining entries in place; the listing
        // must be closed on this way out too.
        if (auto r = removeAll(p + "/" + std::string(name)); !r) {
          ::closedir(d);
          return r;
        }
      }
      ::closedir(d);
    }
    if (::rmdir(p.c_str()) != 0) return base::fail(pathError("无法删除", p, errno));
    return {};
  }
  if (::unlink(p.c_str()) != 0) return base::fail(pathError("无法删除", p, errno));
  return {};
}

base::Status chmod(std::string_view path, unsigned mode) {
  std::string p(path);
  // The leading :: picks the system call rather than this function.
  if (::chmod(p.c_str(), mode) != 0) return base::fail(pathError("无法设置权限", p, errno));
  return {};
}

base::Result<std::string> tempDir() {
  // An empty variable counts as unset.
  if (auto v = getEnv("TMPDIR"); v && !v->empty()) return *v;
  return std::string("/tmp");
}

}  // namespace platform
