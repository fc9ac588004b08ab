// The host build's file services, for the portable core's tests on Linux.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/files.h"

namespace platform {

struct FileAccess {
  static InputFile input(int fd) { return InputFile(fd); }
};

namespace {

constexpr intptr_t kNone = -1;

base::Error pathError(std::string_view what, std::string_view path, int err) {
  return base::Error::make(std::string(what) + " " + std::string(path) + "：" + std::strerror(err));
}

FileKind kindOf(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return FileKind::regular;
  if (S_ISDIR(st.st_mode)) return FileKind::directory;
  if (S_ISLNK(st.st_mode)) return FileKind::link;
  return FileKind::other;
}

}  // namespace

base::Result<FileKind> targetKind(std::string_view path) {
  struct stat st;
  if (::stat(std::string(path).c_str(), &st) != 0) return base::fail(pathError("无法读取", path, errno));
  return kindOf(st);
}

base::Result<InputFile> InputFile::open(std::string_view path) {
  int fd = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::fail(pathError("无法打开", path, errno));
  return FileAccess::input(fd);
}

InputFile::InputFile(InputFile&& o) noexcept : h_(std::exchange(o.h_, kNone)) {}
InputFile& InputFile::operator=(InputFile&& o) noexcept {
  if (this != &o) {
    close();
    h_ = std::exchange(o.h_, kNone);
  }
  return *this;
}
InputFile::~InputFile() { close(); }
void InputFile::close() noexcept {
  if (h_ != kNone) ::close(static_cast<int>(h_));
  h_ = kNone;
}

base::Result<size_t> InputFile::read(void* buf, size_t n) {
  ssize_t got = ::read(static_cast<int>(h_), buf, n);
  if (got < 0) return base::fail(base::Error::make(std::strerror(errno)));
  return static_cast<size_t>(got);
}

base::Result<size_t> InputFile::readAt(uint64_t offset, void* buf, size_t n) {
  ssize_t got = ::pread(static_cast<int>(h_), buf, n, static_cast<off_t>(offset));
  if (got < 0) return base::fail(base::Error::make(std::strerror(errno)));
  return static_cast<size_t>(got);
}

base::Result<uint64_t> InputFile::size() const {
  struct stat st;
  if (::fstat(static_cast<int>(h_), &st) != 0) return base::fail(base::Error::make(std::strerror(errno)));
  return static_cast<uint64_t>(st.st_size);
}

base::Status InputFile::rewind() {
  if (::lseek(static_cast<int>(h_), 0, SEEK_SET) < 0) return base::fail(base::Error::make(std::strerror(errno)));
  return {};
}

base::Result<std::string> InputFile::readAll(size_t limit) {
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    size_t n = TRY(read(buf, sizeof buf));
    if (n == 0) return out;
    if (out.size() + n > limit) return base::fail("文件过大");
    out.append(buf, n);
  }
}

base::Result<std::string> readFile(std::string_view path, size_t limit) {
  InputFile f = TRY(InputFile::open(path));
  return f.readAll(limit);
}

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
  if (::getcwd(buf, sizeof buf) == nullptr) return base::fail(base::Error::make(std::strerror(errno)));
  return std::string(buf) + "/" + std::string(path);
}

base::Result<std::vector<std::string>> listDirectory(std::string_view path) {
  DIR* d = ::opendir(std::string(path).c_str());
  if (d == nullptr) return base::fail(pathError("无法读取目录", path, errno));
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

base::Result<std::string> executablePath() { return realPath("/proc/self/exe"); }

base::Status changeDirectory(std::string_view path) {
  if (::chdir(std::string(path).c_str()) != 0) return base::fail(pathError("无法进入目录", path, errno));
  return {};
}

}  // namespace platform
