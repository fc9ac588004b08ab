#include "setup/launcher.h"

#include <chrono>
#include <optional>
#include <random>

#include "base/winpath.h"
#include "platform/device_file.h"
#include "platform/files.h"
#include "platform/fs.h"
#include "platform/script_text.h"
#include "platform/secure_file.h"

namespace setup {
namespace {

constexpr unsigned kDirMode = 0700;
constexpr const char* kUnsupportedCharacters = "Windows 安装目录包含命令启动入口不支持的字符";
constexpr unsigned kBackupMode = 0600;
// The tool's own files are small (the runner copy, never backed up, is the largest).
constexpr size_t kBackupLimit = 256u << 20;

std::string parentOf(std::string_view path) {
  size_t sep = path.find_last_of('\\');
  if (sep == std::string_view::npos) return ".";
  if (sep == 2 && path.size() > 1 && path[1] == ':') return std::string(path.substr(0, 3));
  return std::string(path.substr(0, sep));
}

long long nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Writes data to a new file and makes sure it is on the disk; a partly written file is
// removed.
base::Status writeNew(platform::PrivateNewFile& f, const std::string& path, std::string_view data) {
  base::Status done = f.write(data);
  if (done) done = f.flush();
  base::Status closed = f.close();
  if (done && !closed) done = closed;
  if (!done) (void)platform::removeFile(path);
  return done;
}

base::Status writeBackup(std::string_view path) {
  std::string old = TRY(platform::readFile(path, kBackupLimit));
  // Two saves within the clock's resolution would want the same name; a taken name is
  // never overwritten, the next tick is.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = backupName(path, nowNanos());
    std::optional<platform::PrivateNewFile> f = TRY(platform::PrivateNewFile::create(name));
    if (!f) continue;
    TRY(writeNew(*f, name, old));
    return platform::chmod(name, kBackupMode);
  }
  return base::fail("无法创建备份文件 " + backupName(path, nowNanos()));
}

struct Temp {
  std::string path;
  platform::PrivateNewFile file;
};

// ".write-" and random decimal digits, beside the target.
base::Result<Temp> createTemp(const std::string& dir) {
  std::random_device random;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = base::winpath::join({dir, ".write-" + std::to_string(random())});
    std::optional<platform::PrivateNewFile> f = TRY(platform::PrivateNewFile::create(path));
    if (f) return Temp{path, std::move(*f)};
  }
  return base::fail("无法在 " + dir + " 中创建临时文件");
}

// In a command script "%" expands variables even inside quotes, "!" may, a quote ends
// the quoting and a line break ends the command: none can be written safely.
bool scriptSafe(std::string_view text) { return text.find_first_of("\r\n\"%!") == std::string_view::npos; }

// Whether the interpreter can read the text in the code page it reads scripts in.
bool codePageHolds(std::string_view text) { return static_cast<bool>(platform::scriptText(text)); }

}  // namespace

std::string backupName(std::string_view path, long long unix_nanos) {
  return std::string(path) + ".bak-" + std::to_string(unix_nanos);
}

base::Status atomicFile(std::string_view path, std::string_view data, unsigned mode, bool backup) {
  const std::string dir = parentOf(path);
  TRY(platform::mkdirAll(dir, kDirMode));

  // Not following a link here is the point: whatever a link or a special file stands
  // for, it is not ours to replace. A failed look-up means there is nothing to keep.
  if (auto kind = platform::entryKind(path); kind && *kind != platform::EntryKind::missing) {
    if (*kind != platform::EntryKind::regular) return base::fail("拒绝覆盖链接或特殊文件");
    if (backup) TRY(writeBackup(path));
  }

  Temp temp = TRY(createTemp(dir));
  struct RemoveTemp {
    const std::string& path;
    ~RemoveTemp() { (void)platform::removeFile(path); }  // fails harmlessly after the rename
  } remove_temp{temp.path};

  base::Status written = platform::chmod(temp.path, mode);
  if (written) written = temp.file.write(data);
  if (written) written = temp.file.flush();
  base::Status closed = temp.file.close();
  if (!written) return written;
  if (!closed) return closed;
  return platform::replaceFile(temp.path, path);
}

base::Result<std::string> launcherScript(std::string_view root, std::string_view runner, std::string_view profile) {
  for (std::string_view part : {root, runner})
    if (!scriptSafe(part)) return base::fail(kUnsupportedCharacters);
  std::string s;
  s.append("@echo off\r\n");
  s.append("setlocal disableDelayedExpansion\r\n");
  s.append("set \"KESTRUNE_CODEX_ORVIK_ROOT=").append(root).append("\"\r\n");
  s.append("\"").append(runner).append("\" launch ").append(profile).append("\r\n");
  // "errorlevel 1" holds for 1 and above only; Codex ended by closing its window or by
  // Ctrl+C, or crashed, leaves a negative status, and the window must stay open for that
  // message too.
  s.append("if errorlevel 1 (pause) else if not errorlevel 0 pause\r\n");
  return s;
}

base::Result<std::string> launcherRoot(std::string_view root, const ShortPathName& shortName) {
  if (!scriptSafe(root)) return base::fail(kUnsupportedCharacters);
  // The interpreter reads the script in the console's code page: paths outside ASCII must
  // be written in it, and one it cannot hold would name another folder.
  if (codePageHolds(root)) return std::string(root);
  // A Chinese user name on a Western Windows: the folder's short name, which Windows makes
  // from characters of the code page, still names it.
  if (shortName) {
    if (auto short_form = shortName(root);
        short_form && *short_form != root && scriptSafe(*short_form) && codePageHolds(*short_form))
      return std::move(*short_form);
  }
  return base::fail(kUnsupportedCharacters);
}

base::Result<std::vector<std::string>> shortcuts(const App& app, std::string_view runner, std::string_view profile,
                                                 const ShortPathName& shortName) {
  const std::string root = TRY(launcherRoot(app.Root, shortName));
  std::string named_runner(runner);
  // The runner lies below the root: named through the same form of the root.
  if (root != app.Root && runner.size() > app.Root.size() && runner.starts_with(app.Root) &&
      runner[app.Root.size()] == '\\')
    named_runner = root + std::string(runner.substr(app.Root.size()));
  std::string script = TRY(launcherScript(root, named_runner, profile));
  auto encoded = platform::scriptText(script);
  if (!encoded) return base::fail(kUnsupportedCharacters);
  script = std::move(*encoded);
  std::string path = base::winpath::join({app.Root, "launchers", kLauncherName});
  TRY(atomicFile(path, script, 0700, true));
  return std::vector<std::string>{path};
}

}  // namespace setup
