#include "platform/file.h"

#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "base/winpath.h"

namespace platform {
namespace {

// A size as the download panel counts them (1 MB = 1,000,000 bytes), one decimal,
// rounded up: naming less than is needed would send the user back once more.
std::string spaceText(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " 字节";
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes);
  size_t unit = 0;
  for (v /= 1000; v >= 1000 && unit + 1 < std::size(kUnits); v /= 1000) ++unit;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %s", std::ceil(v * 10) / 10, kUnits[unit]);
  return buf;
}

}  // namespace

std::optional<std::string> diskFullText(const base::Error& e, std::string_view path, std::uint64_t needed) {
  if (!e.is(base::kDiskFull)) return std::nullopt;
  // The system's own sentence with its code, without the file name the file layer put
  // in front of it: the disk is what the user has to act on.
  auto system = e.findKind(base::kWin32Error);
  if (!system) system = e.findKind(base::kErrno);
  std::string text = system ? system->text() : e.text();
  const std::string volume = base::winpath::volume(path);
  if (volume.empty()) {
    text += "，" + std::string(path) + " 所在磁盘";
  } else if (volume.size() == 2) {
    text += "，" + volume + " 盘";
  } else {
    text += "，" + volume + " ";
  }
  const std::string size = spaceText(needed);
  return text + "需要 " + size + (needed < 1000 ? "" : " ") + "可用空间";
}

base::Result<Kind> kindOf(std::string_view path, Follow follow) {
  auto st = statusOf(path, follow);
  if (st) return st->kind;
  if (st.error().is(base::kNotFound)) return Kind::missing;
  return base::fail(st.error());
}

bool pathExists(std::string_view path) {
  auto kind = kindOf(path, Follow::no);
  return kind && *kind != Kind::missing;
}

base::Result<std::string> readRest(File& f, size_t limit) {
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    size_t n = TRY(f.read(buf, sizeof buf));
    if (n == 0) return out;
    if (out.size() + n > limit) return base::fail("文件过大：" + f.path());
    out.append(buf, n);
  }
}

base::Result<std::string> readFile(std::string_view path, size_t limit) {
  File f = TRY(File::open(path));
  return readRest(f, limit);
}

base::Result<std::optional<std::string>> readFileIfPresent(std::string_view path, size_t limit) {
  // Others may go on writing, renaming or deleting it meanwhile: this only reads.
  auto f = File::open(path, {.shareWrite = true, .shareDelete = true});
  if (!f) {
    if (f.error().is(base::kNotFound)) return std::nullopt;
    return base::fail(f.error());
  }
  return std::optional<std::string>(TRY(readRest(*f, limit)));
}

base::Result<std::string> readFileHead(std::string_view path, size_t limit) {
  // Readers may share; a writer may not, so a file still being written is "busy"
  // instead of half read.
  File f = TRY(File::open(path, {.shareDelete = true, .noFollow = true}));
  std::string out;
  char buf[4096];
  while (out.size() < limit) {
    size_t got = TRY(f.read(buf, std::min(sizeof buf, limit - out.size())));
    if (got == 0) break;
    out.append(buf, got);
  }
  return out;
}

base::Status retryWhileBusy(const BusyRetry& retry, const std::function<base::Status()>& op) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + retry.limit;
  std::chrono::milliseconds pause{10};
  for (;;) {
    base::Status done = op();
    if (done) return done;
    const base::Error& e = done.error();
    // Access denied is what Windows also answers for a file that a scanner holds open
    // or that is waiting to be deleted; a lasting refusal simply fails at the limit.
    const bool busy = e.is(base::kBusy) || e.codeOf(base::kWin32Error) == 5 /* ERROR_ACCESS_DENIED */;
    const auto now = Clock::now();
    if (!busy || now >= until) return done;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    if (!retry.ctx.wait(std::min(pause, left))) return base::fail(retry.ctx.err().value_or(e));
    pause = std::min(pause * 2, std::chrono::milliseconds(250));
  }
}

base::Result<File> createUnique(std::string_view dir, std::string_view prefix, const OpenMode& how) {
  if (sodium_init() < 0) return base::fail("无法取得随机数");
  OpenMode fresh = how;
  fresh.createNew = true;
  // Either separator: the host build's tests hand in POSIX folders.
  const std::string sep = dir.find('\\') != std::string_view::npos || dir.find('/') == std::string_view::npos ? "\\" : "/";
  std::string base(dir);
  if (!base.empty() && base.back() != '\\' && base.back() != '/') base += sep;
  // Sixteen hex digits of chance: a name already taken is simply drawn again.
  for (int attempt = 0;; ++attempt) {
    unsigned char raw[8];
    randombytes_buf(raw, sizeof raw);
    char hex[2 * sizeof raw + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    auto f = File::open(base + std::string(prefix) + hex, fresh);
    if (f || !f.error().is(base::kNameTaken) || attempt == 100) return f;
  }
}

base::Status writeAtomically(std::string_view path, const std::function<base::Status(File&)>& writer,
                             const WriteOptions& options) {
  auto step = [&](std::string_view name) { return options.hook ? options.hook(name) : base::Status{}; };
  TRY(step("create"));
  // Nobody else opens the temporary file while it is written: a reader would see it half
  // done.
  OpenMode how{.write = true, .read = true, .createNew = true, .ownerOnly = options.ownerOnly, .shareRead = false,
               .mode = options.mode.value_or(0600)};
  File file = TRY(createUnique(base::winpath::parent(path), options.tempPrefix, how));
  const std::string temp = file.path();
  // The temporary file never outlives this call unless it is moved into place, or kept
  // because its content is worth more than the clutter.
  bool keep = false;
  struct Cleanup {
    File& file;
    const std::string& temp;
    const bool& keep;
    ~Cleanup() {
      (void)file.close();
      if (!keep) (void)removeFile(temp);
    }
  } cleanup{file, temp, keep};

  TRY(step("protect"));
  if (options.ownerOnly) TRY(protectOwnerOnly(temp));
  if (options.mode) TRY(chmod(temp, *options.mode));
  TRY(step("write"));
  TRY(writer(file));
  TRY(step("flush"));
  TRY(file.sync());
  TRY(step("close"));
  TRY(file.close());

  TRY(step("replace"));
  base::Status moved = options.replace ? replaceFile(temp, path, options.retry)
                                       : renameNoReplace(temp, path, options.retry);
  if (!moved) {
    keep = options.keepFailedMove;
    return moved;
  }
  keep = true;  // it has the target's name now
  (void)step("replaced");
  return {};
}

base::Status writeAtomically(std::string_view path, std::string_view bytes, const WriteOptions& options) {
  return writeAtomically(path, [bytes](File& f) { return f.write(bytes); }, options);
}

base::Status probeDirectory(std::string_view dir) {
  if (!base::winpath::isAbs(dir)) return base::fail("目录必须为绝对路径");
  TRY(makeDirs(dir, kPrivateDirMode));
  // Creating an entry is the only reliable test: access lists, read-only media, quotas
  // and virtualised folders all defeat a look at permissions.
  std::random_device random;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string check = base::winpath::join({dir, ".kestrune-check-" + std::to_string(random())});
    base::Status created = createDirectory(check, kPrivateDirMode);
    if (!created && created.error().is(base::kNameTaken)) continue;  // a leftover of the same name; draw again
    TRY(created);
    (void)removeTree(check);
    return {};
  }
  return base::fail("无法在 " + std::string(dir) + " 中创建检查目录");
}

base::Status privateDir(std::string_view dir) {
  TRY(makeDirs(dir, kPrivateDirMode));
  FileStatus entry = TRY(statusOf(dir, Follow::no));
  // A link here would send what we write to a place someone else chose.
  if (entry.kind != Kind::directory) return base::fail("目标配置目录不是普通目录");
  return chmod(dir, kPrivateDirMode);
}

}  // namespace platform
