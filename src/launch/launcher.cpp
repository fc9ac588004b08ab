#include "launch/launcher.h"

#include <chrono>
#include <optional>

#include "base/winpath.h"
#include "platform/file.h"
#include "platform/script_text.h"

namespace setup {
namespace {

constexpr const char* kUnsupportedCharacters = "Windows 安装目录包含命令启动入口不支持的字符";
constexpr unsigned kBackupMode = 0600;
// The tool's own files are small (the runner copy, never backed up, is the largest).
constexpr size_t kBackupLimit = 256u << 20;

long long nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

base::Status writeBackup(std::string_view path) {
  std::string old = TRY(platform::readFile(path, kBackupLimit));
  // Two saves within the clock's resolution would want the same name; a taken name is
  // never overwritten, the next tick is.
  platform::WriteOptions options;
  options.ownerOnly = true;
  options.mode = kBackupMode;
  options.replace = false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    base::Status saved = platform::writeAtomically(backupName(path, nowNanos()), old, options);
    if (saved || !saved.error().is(base::kNameTaken)) return saved;
  }
  return base::fail("无法创建备份文件 " + backupName(path, nowNanos()));
}

// In a command script "%" expands variables even inside quotes, "!" may, a quote ends
// the quoting and a line break ends the command: none can be written safely.
bool scriptSafe(std::string_view text) { return text.find_first_of("\r\n\"%!") == std::string_view::npos; }

// Whether the interpreter can read the text in the code page it reads scripts in.
bool codePageHolds(std::string_view text) { return static_cast<bool>(platform::scriptText(text)); }

// Temporary files of writes that a killed run never finished. The folder holds only this
// tool's own files, and a write still going on holds its temporary file open, so that
// one stays.
void removeAbandonedTemps(const std::string& dir) {
  const std::string prefix = platform::WriteOptions{}.tempPrefix;
  auto names = platform::listDirectory(dir);
  if (!names) return;
  for (const std::string& name : *names)
    if (name.starts_with(prefix)) (void)platform::removeFile(base::winpath::join({dir, name}));
}

}  // namespace

std::string backupName(std::string_view path, long long unix_nanos) {
  return std::string(path) + ".bak-" + std::to_string(unix_nanos);
}

namespace {

base::Status writeOwnFile(std::string_view path, std::string_view data, unsigned mode, bool backup) {
  const std::string dir = base::winpath::parent(path);
  TRY(platform::makeDirs(dir, platform::kPrivateDirMode));
  removeAbandonedTemps(dir);

  // Not following a link here is the point: whatever a link or a special file stands
  // for, it is not ours to replace. A failed look-up means there is nothing to keep.
  if (auto kind = platform::kindOf(path, platform::Follow::no); kind && *kind != platform::Kind::missing) {
    if (*kind != platform::Kind::regular) return base::fail("拒绝覆盖链接或特殊文件");
    if (backup) TRY(writeBackup(path));
  }

  platform::WriteOptions options;
  options.ownerOnly = true;
  options.mode = mode;
  return platform::writeAtomically(path, data, options);
}

}  // namespace

base::Status atomicFile(std::string_view path, std::string_view data, unsigned mode, bool backup) {
  base::Status written = writeOwnFile(path, data, mode, backup);
  // A full disk: which file, the disk and the room it takes, instead of the temporary
  // file's name.
  if (!written)
    if (auto full = platform::diskFullText(written.error(), path, data.size()))
      return base::fail(base::Error::withCause("无法保存 " + std::string(path) + "：" + *full, written.error()));
  return written;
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

base::Result<std::string> launcherContent(const Site& app, std::string_view runner, std::string_view profile,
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
  return std::move(*encoded);
}

base::Result<std::vector<std::string>> shortcuts(const Site& app, std::string_view runner, std::string_view profile,
                                                 const ShortPathName& shortName) {
  const std::string script = TRY(launcherContent(app, runner, profile, shortName));
  std::string path = base::winpath::join({app.Root, "launchers", kLauncherName});
  TRY(atomicFile(path, script, 0700, true));
  return std::vector<std::string>{path};
}

}  // namespace setup
