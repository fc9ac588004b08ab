// The host build's files, for the portable core's tests on Linux.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/winpath.h"
#include "platform/env.h"
#include "platform/errno_posix.h"
#include "platform/file.h"

namespace platform {

// Nothing here can report a failure, so the result of ::close is dropped; File::close is the way
// to learn of one.
void OsFileTraits::close(type fd) noexcept { ::close(fd); }

// Follow::yes describes what a symbolic link leads to, so Kind::link can come only from the lstat
// branch. A dangling link fails under Follow::yes and is reported as a link otherwise.
base::Result<FileStatus> statusOf(std::string_view path, Follow follow) {
  // A string_view need not end in a NUL, which the system calls require, hence the copy here and
  // in the functions below.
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
  // O_NONBLOCK: a pipe put where a file was expected answers at once instead of holding
  // the reader; files ignore the flag.
  int flags = O_CLOEXEC | (how.write ? 0 : O_NONBLOCK);
  // Anything without write falls to O_RDONLY, even when read is not set either.
  flags |= how.write ? (how.read ? O_RDWR : O_WRONLY) : O_RDONLY;
  if (how.createNew) flags |= O_CREAT | O_EXCL;  // O_EXCL: a link in the way is not followed
  // Guards only the last component: a link there fails with ELOOP, while links among the parent
  // directories are still followed.
  if (how.noFollow) flags |= O_NOFOLLOW;
  const std::string p(path);
  // The mode matters only when the file is created, and the process umask narrows it further. With
  // ownerOnly the group and other bits go: 0644 & 0700 gives 0600.
  int fd = ::open(p.c_str(), flags, how.ownerOnly ? (how.mode & 0700) : how.mode);
  if (fd < 0) return base::fail(pathError(how.createNew ? "无法创建" : "无法打开", path, errno));
  return File(base::UniqueHandle<OsFileTraits>(fd), p);
}

// Returns what a single successful read delivered, which may be less than size; zero for a nonzero
// size means end of file. A caller that needs an exact count has to loop.
base::Result<size_t> File::read(void* buffer, size_t size) {
  for (;;) {
    ssize_t r = ::read(handle_.get(), buffer, size);
    if (r >= 0) return static_cast<size_t>(r);
    // EINTR means a signal came before any byte was transferred, so trying again loses nothing.
    if (errno != EINTR) return base::fail(pathError("无法读取", path_, errno));
  }
}

// Success means every byte was accepted. After a failure some of them may already be in the file,
// with the position moved past them.
base::Status File::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t r = ::write(handle_.get(), bytes.data(), bytes.size());
    if (r < 0) {
      if (errno == EINTR) continue;
      return base::fail(pathError("无法写入", path_, errno));
    }
    // The kernel may take less than it was offered: if 4 of 10 bytes went out, the next round
    // starts at byte 4 with 6 left.
    bytes.remove_prefix(static_cast<size_t>(r));
  }
  return {};
}

// The result is counted from the start of the file whatever the origin, so seek(0, From::current)
// reports the position without moving it.
base::Result<int64_t> File::seek(int64_t offset, From from) {
  int whence = from == From::start ? SEEK_SET : from == From::current ? SEEK_CUR : SEEK_END;
  off_t at = ::lseek(handle_.get(), static_cast<off_t>(offset), whence);
  if (at < 0) return base::fail(pathError("无法定位", path_, errno));
  return static_cast<int64_t>(at);
}

// The file position stays where it was, even if it now lies past the end. A size larger than the
// file extends it with zeros.
base::Status File::truncate(int64_t size) {
  if (::ftruncate(handle_.get(), static_cast<off_t>(size)) != 0) return base::fail(pathError("无法截断", path_, errno));
  return {};
}

// Asks the descriptor, not path_, so the answer holds even if the file has been renamed since it
// was opened.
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
  // The handle gives up the descriptor before the call, so it cannot be closed a second time after
  // its number has been reused. A later close() finds the handle empty and succeeds.
  if (::close(handle_.release()) != 0) return base::fail(pathError("无法关闭", path_, errno));
  return {};
}

std::string childPath(std::string_view dir, std::string_view rel) {
  std::string out(dir);
  // An empty dir adds no slash, so "" and "a" give "a" rather than the absolute "/a"; "/" and "a"
  // give "/a".
  if (!out.empty() && out.back() != '/') out += '/';
  out += rel;
  return out;
}

base::Status createDirectory(std::string_view path, unsigned mode) {
  std::string p(path);
  if (::mkdir(p.c_str(), mode) != 0) return base::fail(pathError("无法创建目录", p, errno));
  return {};
}

// Unlike createDirectory, accepts a directory that is already there, whose permissions are left as
// they are.
base::Status ensureDirectory(std::string_view path, unsigned mode) {
  std::string p(path);
  if (::mkdir(p.c_str(), mode) == 0) return {};
  // Kept at once, because the lstat below may overwrite errno.
  int err = errno;
  struct stat st;
  // lstat rather than stat, so a link to a directory is refused instead of being taken for the
  // directory.
  if (err == EEXIST && ::lstat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    err = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
  }
  return base::fail(pathError("无法创建目录", p, err));
}


// --- names, folders, moves ----------------------------------------------------------

base::Status renameNoReplace(std::string_view from, std::string_view to, const BusyRetry& retry) {
  // Nothing on these systems holds a file against a rename.
  (void)retry;
  std::string f(from), t(to);
  if (::renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  // Only these two errors say that the flag or the call is unsupported. Any other, such as EEXIST
  // for a taken name, is the final answer.
  if (err != EINVAL && err != ENOSYS) return base::fail(pathError("无法重命名为", t, err));
  // A file system without RENAME_NOREPLACE: a hard link is just as exclusive.
  if (::link(f.c_str(), t.c_str()) != 0) return base::fail(pathError("无法重命名为", t, errno));
  ::unlink(f.c_str());
  return {};
}

// Removes a link itself, not its target. A missing file is an error here, while removeTree accepts
// it.
base::Status removeFile(std::string_view path) {
  std::string p(path);
  if (::unlink(p.c_str()) != 0) return base::fail(pathError("无法删除", p, errno));
  return {};
}

base::Status replaceFile(std::string_view from, std::string_view to, const BusyRetry& retry) {
  (void)retry;  // nothing on these systems holds a file against a rename
  std::string f(from), t(to);
  // The switch is atomic: whoever opens the target name gets either the old file or the new one.
  if (::rename(f.c_str(), t.c_str()) != 0) return base::fail(pathError("无法替换", t, errno));
  // The rename itself lives in the directory; it is on disk once the directory is.
  int dir = ::open(base::winpath::parent(t).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The rename has already taken effect, so a directory that cannot be opened does not turn it
  // into a failure.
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
  // A directory needs the execute bit to be entered, so it gets 0700 where a file gets 0600.
  if (::chmod(p.c_str(), S_ISDIR(st.st_mode) ? 0700 : 0600) != 0)
    return base::fail(pathError("无法设置访问权限", p, errno));
  return {};
}

// There are no SIDs here; user 1000 becomes "uid-1000".
base::Result<std::string> currentUserSid() { return "uid-" + std::to_string(::getuid()); }

base::Status makeDirs(std::string_view path, unsigned mode) {
  std::string p(path);
  struct stat st;
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::fail(systemError(ENOTDIR));
  }
  std::string parent = base::winpath::parent(p);
  // Parents come first: for "a/b/c" the order is a, a/b, a/b/c. The comparison ends the recursion
  // at a root that is its own parent.
  if (!parent.empty() && parent != p) TRY(makeDirs(parent, mode));
  if (::mkdir(p.c_str(), mode) != 0) {
    int err = errno;
    // Another process may have made the directory since the first stat, which is as good as having
    // made it here.
    if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return base::fail(systemError(err));
  }
  return {};
}

base::Status removeTree(std::string_view path) {
  std::string p(path);
  struct stat st;
  // lstat keeps the walk inside the tree: a link is unlinked below, never entered. A path that is
  // already gone counts as removed.
  if (::lstat(p.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return base::fail(pathError("无法删除", p, errno));
  }
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = ::opendir(p.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        if (auto r = removeTree(p + "/" + std::string(name)); !r) {
          ::closedir(d);
          return r;
        }
      }
      ::closedir(d);
    }
    // A directory that could not be opened also arrives here, and rmdir refuses it unless it is
    // empty.
    if (::rmdir(p.c_str()) != 0) return base::fail(pathError("无法删除", p, errno));
    return {};
  }
  if (::unlink(p.c_str()) != 0) return base::fail(pathError("无法删除", p, errno));
  return {};
}

base::Status chmod(std::string_view path, unsigned mode) {
  std::string p(path);
  // The leading :: is needed, since the plain name would find this function.
  if (::chmod(p.c_str(), mode) != 0) return base::fail(pathError("无法设置权限", p, errno));
  return {};
}

base::Result<std::string> tempDir() {
  if (auto v = getEnv("TMPDIR"); v && !v->empty()) return *v;
  return std::string("/tmp");
}

base::Result<std::string> realPath(std::string_view path) {
  // Given a null buffer, realpath allocates the result with malloc, so it has to be freed below.
  char* p = ::realpath(std::string(path).c_str(), nullptr);
  if (p == nullptr) return base::fail(pathError("无法解析路径", path, errno));
  std::string out(p);
  std::free(p);
  return out;
}

base::Result<std::string> absolutePath(std::string_view path) {
  // Works on the text alone: the path need not exist, and links and ".." stay. In /home/a, "../x"
  // becomes "/home/a/../x".
  if (path.starts_with("/")) return std::string(path);
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return base::fail(systemError(errno));
  return std::string(buf) + "/" + std::string(path);
}

base::Result<std::vector<std::string>> listDirectory(std::string_view path) {
  DIR* d = ::opendir(std::string(path).c_str());
  if (d == nullptr) return base::fail(pathError("无法读取目录", path, errno));
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    // Bare names in whatever order the file system gives them; callers that need an order must
    // sort.
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

// The kernel keeps this link pointing at the running program, however it was started.
base::Result<std::string> executablePath() { return realPath("/proc/self/exe"); }

// The working directory belongs to the whole process, so this changes what relative paths mean in
// every thread.
base::Status changeDirectory(std::string_view path) {
  if (::chdir(std::string(path).c_str()) != 0) return base::fail(pathError("无法进入目录", path, errno));
  return {};
}

}  // namespace platform
