// The host build's file system, for the portable core's tests on Linux.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/env.h"
#include "platform/fs.h"

namespace platform {
namespace {

base::Error systemError(int err) { return base::Error::make(std::strerror(err)); }

base::Error pathError(std::string_view what, std::string_view path, int err) {
  return base::Error::make(std::string(what) + " " + std::string(path) + "：" + std::strerror(err));
}

std::string parentOf(const std::string& p) {
  size_t end = p.find_last_not_of('/');
  if (end == std::string::npos) return {};
  size_t slash = p.find_last_of('/', end);
  if (slash == std::string::npos) return {};
  size_t keep = p.find_last_not_of('/', slash);
  return keep == std::string::npos ? std::string("/") : p.substr(0, keep + 1);
}

}  // namespace

base::Status mkdirAll(std::string_view path, unsigned mode) {
  std::string p(path);
  struct stat st;
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::fail(systemError(ENOTDIR));
  }
  std::string parent = parentOf(p);
  if (!parent.empty() && parent != p) TRY(mkdirAll(parent, mode));
  if (::mkdir(p.c_str(), mode) != 0) {
    int err = errno;
    if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return base::fail(systemError(err));
  }
  return {};
}

base::Result<bool> mkdirNew(std::string_view path, unsigned mode) {
  std::string p(path);
  if (::mkdir(p.c_str(), mode) == 0) return true;
  if (errno == EEXIST) return false;
  return base::fail(systemError(errno));
}

base::Status removeAll(std::string_view path) {
  std::string p(path);
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return base::fail(pathError("无法删除", p, errno));
  }
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = ::opendir(p.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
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

base::Result<EntryInfo> lstat(std::string_view path) {
  std::string p(path);
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return base::fail(pathError("无法读取", p, errno));
  return EntryInfo{S_ISDIR(st.st_mode), S_ISLNK(st.st_mode)};
}

base::Status chmod(std::string_view path, unsigned mode) {
  std::string p(path);
  if (::chmod(p.c_str(), mode) != 0) return base::fail(pathError("无法设置权限", p, errno));
  return {};
}

base::Result<std::string> tempDir() {
  if (auto v = getEnv("TMPDIR"); v && !v->empty()) return *v;
  return std::string("/tmp");
}

}  // namespace platform
