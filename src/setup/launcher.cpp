#include "setup/launcher.h"

#include <chrono>

#include "base/winpath.h"
#include "platform/files.h"
#include "platform/fs.h"

namespace setup {
namespace {

constexpr unsigned kDirMode = 0700;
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

base::Status writeBackup(std::string_view path) {
  std::string old = TRY(platform::readFile(path, kBackupLimit));
  std::string name = backupName(path, nowNanos());
  platform::OutputFile f = TRY(platform::createNew(name));
  base::Status written = f.write(old);
  base::Status closed = f.close();
  if (written && closed) written = platform::chmod(name, kBackupMode);
  if (!written || !closed) {
    (void)platform::removeFile(name);  // half a backup is no backup
    return written ? closed : written;
  }
  return {};
}

}  // namespace

std::string backupName(std::string_view path, long long unix_nanos) {
  return std::string(path) + ".bak-" + std::to_string(unix_nanos);
}

base::Status atomicFile(std::string_view path, std::string_view data, unsigned mode, bool backup) {
  const std::string dir = parentOf(path);
  TRY(platform::mkdirAll(dir, kDirMode));

  // Not following a link here is the point: whatever a link or a special file stands
  // for, it is not ours to replace. A failed look-up means there is nothing to keep.
  if (auto kind = platform::entryKind(path)) {
    if (*kind != platform::FileKind::kRegular) return base::fail("拒绝覆盖链接或特殊文件");
    if (backup) TRY(writeBackup(path));
  }

  platform::TempFile temp = TRY(platform::createTemp(dir, ".write-"));
  struct RemoveTemp {
    const std::string& path;
    ~RemoveTemp() { (void)platform::removeFile(path); }  // a no-op after the rename
  } remove_temp{temp.path};

  base::Status written = platform::chmod(temp.path, mode);
  if (written) written = temp.file.write(data);
  base::Status closed = temp.file.close();
  if (!written) return written;
  if (!closed) return closed;
  return platform::renameReplace(temp.path, path);
}

base::Result<std::string> launcherScript(std::string_view root, std::string_view runner, std::string_view profile) {
  // In a command script "%" expands variables even inside quotes, "!" may, a quote ends
  // the quoting and a line break ends the command: none can be written safely.
  for (std::string_view part : {root, runner})
    if (part.find_first_of("\r\n\"%!") != std::string_view::npos)
      return base::fail("Windows 安装目录包含命令启动入口不支持的字符");
  std::string s;
  s.append("@echo off\r\n");
  s.append("setlocal disableDelayedExpansion\r\n");
  s.append("set \"KESTRUNE_CODEX_ORVIK_ROOT=").append(root).append("\"\r\n");
  s.append("\"").append(runner).append("\" launch ").append(profile).append("\r\n");
  s.append("if errorlevel 1 pause\r\n");
  return s;
}

base::Result<std::vector<std::string>> shortcuts(const App& app, std::string_view runner, std::string_view profile) {
  std::string script = TRY(launcherScript(app.Root, runner, profile));
  std::string path = base::winpath::join({app.Root, "launchers", kLauncherName});
  TRY(atomicFile(path, script, 0700, true));
  return std::vector<std::string>{path};
}

}  // namespace setup
