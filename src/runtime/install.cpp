#include "runtime/install.h"

#include <sodium.h>

#include <cstdio>
#include <optional>

#include "base/canceled.h"
#include "base/winpath.h"
#include "edgeclient/save.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "runtime/channel.h"
#include "runtime/download.h"
#include "runtime/phases.h"
#include "runtime/download_view.h"
#include "runtime/unpack.h"
#include "ui/choice.h"

namespace setup {
namespace {

using base::winpath::join;

std::string randomPart() {
  unsigned char bytes[8];
  randombytes_buf(bytes, sizeof bytes);
  std::string out;
  for (unsigned char b : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b);
    out += hex;
  }
  return out;
}

std::string stamp14(const platform::LocalTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return buf;
}

// A series of attempts; the first success ends it.
base::Status attemptSeries(Site& app, const Asset& pkg, const std::string& name, const InstallSteps& steps) {
  base::Status last;
  for (int attempt = 1; attempt <= kInstallAttempts; ++attempt) {
    last = steps.download(app.ctx.withTimeout(steps.attemptLimit), name, *app.UI, pkg);
    if (last) return last;
    if (last.error().is(base::errCanceled()) || app.ctx.done()) return last;
    // The published file itself does not match its record: another attempt would only
    // download it again.
    if (last.error().is(edgeclient::errWrongSource())) return last;
    // Nor can it make room on a full disk.
    if (last.error().is(base::kDiskFull)) return last;
    if (attempt < kInstallAttempts) {
      app.UI->say("下载未完成，正在自动重试（" + std::to_string(attempt + 1) + "/3）……");
      if (!app.ctx.wait(steps.retryPause)) return base::fail(*app.ctx.err());
    }
  }
  return last;
}

// Partial downloads in the downloads folder and its package folders that belong to any
// other package than pkg.
void removeStalePartials(const std::string& downloads, const std::string& packageDir, const Asset& pkg) {
  const edgeclient::Artifact keep{pkg.URL, pkg.Size, pkg.SHA256};
  edgeclient::removeOtherPartials(downloads, downloads == packageDir ? &keep : nullptr);
  auto names = platform::listDirectory(downloads);
  if (!names) return;
  for (const std::string& name : *names) {
    std::string dir = join({downloads, name});
    auto kind = platform::kindOf(dir, platform::Follow::no);
    if (!kind || *kind != platform::Kind::directory) continue;
    edgeclient::removeOtherPartials(dir, dir == packageDir ? &keep : nullptr);
  }
}

// What the user is told when unpacking failed: a package refused for what it holds says
// what it was; a failure of the disk names the system's reason and code, and a disk that
// ran out also the room the package's content takes (all of it: what was written goes
// with the staging directory).
base::Error unpackFailure(const base::Error& e, const std::string& package, bool windowsApp,
                          const std::string& runtimes) {
  if (auto refused = refusalMessage(e)) return base::Error::withCause(*refused, e);
  if (e.is(base::kDiskFull))
    if (auto size = unpackedBytes(package, windowsApp))
      if (auto full = platform::diskFullText(e, runtimes, static_cast<uint64_t>(*size)))
        return base::Error::withCause("无法解压完整安装包：" + *full, e);
  if (e.is(base::kWin32Error) || e.is(base::kErrno))
    return base::Error::withCause("无法解压完整安装包，请检查磁盘空间：" + e.text(), e);
  return base::Error::withCause("无法解压完整安装包，请检查磁盘空间", e);
}

// A staging directory's lock: a file beside it, held open without delete sharing for as
// long as its installation runs. A staging directory whose lock can be deleted (or that
// has none) was left by an installation that was killed.
std::string stagingLock(const std::string& staging) { return staging + ".lock"; }

// Removes the staging directories that killed installations left behind (each can hold a
// whole unpacked runtime), with their locks; those of installations still running stay.
void removeAbandonedStaging(const std::string& runtimes) {
  auto names = platform::listDirectory(runtimes);
  if (!names) return;
  for (const std::string& name : *names) {
    if (!name.starts_with(".install-") || name.ends_with(".lock")) continue;
    const std::string path = join({runtimes, name});
    auto freed = platform::removeFile(stagingLock(path));
    if (!freed && !freed.error().is(base::kNotFound)) continue;  // held: in use
    (void)platform::removeTree(path);
  }
  // Locks whose directory is gone (killed between the two removals, or before the
  // directory was made).
  for (const std::string& name : *names) {
    if (!name.starts_with(".install-") || !name.ends_with(".lock")) continue;
    const std::string path = join({runtimes, name});
    if (!platform::pathExists(path.substr(0, path.size() - 5))) (void)platform::removeFile(path);
  }
}

// The staging directory and its lock, removed on every way out of the installation (the
// directory only until it has taken its final name).
struct StagingGuard {
  std::string path;
  std::string lockPath;
  std::optional<platform::File> lock;
  ~StagingGuard() {
    if (!path.empty()) (void)platform::removeTree(path);
    if (lock) {
      (void)lock->close();
      (void)platform::removeFile(lockPath);
    }
  }
};

}  // namespace

InstallSteps defaultInstallSteps() {
  InstallSteps s;
  s.download = [](const base::Context& ctx, const std::string& destination, const ui::UI& w, const Asset& pkg) {
    return download(ctx, destination, w, pkg);
  };
  return s;
}

namespace {

// The recommended package from the channel, else the built-in one.
base::Result<std::string> installFromChannel(Site& app, const InstallSteps& steps) {
  std::string platformKey = app.OS + "-" + app.Arch;
  Asset builtin = TRY(assetFor(platformKey));
  if (app.recommend) {
    const auto asked = phases::Clock::now();
    auto recommended = app.recommend(platformKey);
    phases::add("channel", phases::Clock::now() - asked);
    if (recommended) {
      app.UI->say("Kestrune 推荐版本：Codex CLI " + recommended->Version);
      auto installed = installRuntimeAsset(app, false, *recommended, steps);
      if (installed) return installed;
      // The user's own cancellation is not a reason to try another package. Nor is a
      // full disk: the built-in package needs the room as well, and starting it would
      // drop the bytes of this one already held.
      if (installed.error().is(base::errCanceled()) || app.ctx.done()) return installed;
      if (installed.error().is(base::kDiskFull)) return installed;
      app.UI->say("推荐版本暂未安装成功，正在使用 Kestrune 随包保留的可用版本。");
    }
  }
  return installRuntimeAsset(app, true, builtin, steps);
}

}  // namespace

base::Result<std::string> installRuntime(Site& app, const InstallSteps& steps) {
  const auto start = phases::Clock::now();
  auto installed = installFromChannel(app, steps);
  phases::add("install", phases::Clock::now() - start);
  phases::writeReport();
  return installed;
}

base::Result<std::string> installRuntimeAsset(Site& app, bool builtin, const Asset& pkg, const InstallSteps& steps) {
  const ui::UI& ui = *app.UI;
  std::string downloads = join({app.Root, "downloads"});
  TRY(platform::privateDir(downloads));
  std::string digest12 = pkg.SHA256.substr(0, 12);
  std::string packageDir = downloads;
  if (!builtin) {
    packageDir = join({downloads, pkg.Version + "-" + digest12});
    TRY(platform::privateDir(packageDir));
  }
  std::string packagePath = join({packageDir, pkg.Name});

  auto hash = fileHash(packagePath);
  if (hash && *hash == pkg.SHA256) {
    ui.say("发现完整且校验通过的安装包，直接复用。");
  } else {
    // The download goes straight to the package's name: its partial file beside it
    // carries over from attempt to attempt and from run to run. Partial files of other
    // packages (an older version, one given up) go now.
    removeStalePartials(downloads, packageDir, pkg);
    downloadPanel(ui, pkg.Size);
    for (;;) {
      base::Status got = attemptSeries(app, pkg, packagePath, steps);
      if (got) break;
      if (!builtin || got.error().is(base::errCanceled()) || app.ctx.done()) return base::fail(got.error());
      std::string why = got.error().text();
      why.append("。尚未保存 API 配置。");
      ui.say(why);
      auto answer = ui::choice(ui, "1) 重试（回车）  0) 取消：", "1", {"1", "0"});
      if (!answer) return base::fail(answer.error());
      if (*answer == "0") return base::fail(base::errCanceled());
    }
  }

  std::string runtimes = join({app.Root, "runtimes"});
  TRY(platform::privateDir(runtimes));
  removeAbandonedStaging(runtimes);
  StagingGuard staging;
  for (int tries = 0; staging.path.empty(); ++tries) {
    std::string candidate = join({runtimes, ".install-" + randomPart()});
    // The lock first: a staging directory is never seen without its lock held.
    auto lock = platform::File::open(stagingLock(candidate), {.write = true, .createNew = true, .shareRead = false});
    if (!lock) {
      if (!lock.error().is(base::kNameTaken) || tries >= 100) return base::fail(lock.error());
      continue;
    }
    auto made = platform::createDirectory(candidate, 0700);
    if (made) {
      staging.path = candidate;
      staging.lockPath = stagingLock(candidate);
      staging.lock = std::move(*lock);
      continue;
    }
    (void)lock->close();
    (void)platform::removeFile(stagingLock(candidate));
    if (!made.error().is(base::kNameTaken) || tries >= 100) return base::fail(made.error());
  }

  ui.status("busy", "正在安装 Codex CLI…");
  const bool windowsApp = pkg.Name.ends_with(".msix");
  base::Status unpacked = [&] {
    phases::Timer t("unpack");
    return windowsApp ? unpackWindowsCLI(packagePath, staging.path) : unpack(packagePath, staging.path);
  }();
  if (!unpacked) return base::fail(unpackFailure(unpacked.error(), packagePath, windowsApp, runtimes));

  std::string staged = join({staging.path, "bin", "codex.exe"});
  bool ok = [&] {
    phases::Timer t("check");
    bool ok = compatible(staged, steps.probe, app.ctx);
    if (ok && !builtin) ok = nativeRuntimeVersion(staged, steps.probe, app.ctx) == pkg.Version;
    return ok;
  }();
  if (!ok) {
    if (auto why = app.ctx.err()) return base::fail(*why);
    return base::fail("Codex 未通过运行检查。请检查系统版本、架构或系统的应用安全提示；不会写入 API 配置");
  }

  // The plain name, as every runtime of this package was named; when that is taken, the
  // time of installation after it; when that is taken too (the same package installed
  // again within the same second), a count after the time. A name another installation
  // takes meanwhile is simply passed over.
  const std::string plain = join({runtimes, pkg.Version + "-" + digest12});
  std::string final;
  {
    phases::Timer t("rename");
    std::string stamp;
    for (int n = 1; final.empty(); ++n) {
      std::string candidate = plain;
      if (n >= 2) {
        if (stamp.empty()) stamp = stamp14(steps.now());
        candidate += "-" + stamp;
      }
      if (n >= 3) candidate += "-" + std::to_string(n - 1);
      auto moved = platform::renameNoReplace(staging.path, candidate, {.ctx = app.ctx});
      if (moved) {
        final = candidate;
      } else if (!moved.error().is(base::kNameTaken) || n >= 100) {
        return base::fail(moved.error());
      }
    }
  }
  staging.path.clear();
  ui.status("ok", "Codex CLI 安装完成并通过运行检查");
  return join({final, "bin", "codex.exe"});
}

}  // namespace setup
