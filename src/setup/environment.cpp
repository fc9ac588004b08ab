#include "setup/environment.h"

#include <random>
#include <string>

#include "base/winpath.h"
#include "platform/env.h"
#include "platform/file.h"

namespace setup {
namespace {


}  // namespace

base::Status probeDirectory(std::string_view dir) {
  if (!base::winpath::isAbs(dir)) return base::fail("目录必须为绝对路径");
  TRY(platform::makeDirs(dir, platform::kPrivateDirMode));
  // Creating an entry is the only reliable test: access lists, read-only media, quotas
  // and virtualised folders all defeat a look at permissions.
  std::random_device random;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string check = base::winpath::join({dir, ".kestrune-check-" + std::to_string(random())});
    base::Status created = platform::createDirectory(check, platform::kPrivateDirMode);
    if (!created && created.error().is(base::kNameTaken)) continue;  // a leftover of the same name; draw again
    TRY(created);
    (void)platform::removeTree(check);
    return {};
  }
  return base::fail("无法在 " + std::string(dir) + " 中创建检查目录");
}

base::Status privateDir(std::string_view dir) {
  TRY(platform::makeDirs(dir, platform::kPrivateDirMode));
  platform::FileStatus entry = TRY(platform::statusOf(dir, platform::Follow::no));
  // A link here would send what we write to a place someone else chose.
  if (entry.kind != platform::Kind::directory) return base::fail("目标配置目录不是普通目录");
  return platform::chmod(dir, platform::kPrivateDirMode);
}

base::Status prepareEnvironment(App& app) {
  using base::winpath::join;
  const std::string candidates[] = {
      app.Root,
      join({app.Home, ".local", "share", kRootName}),
      join({app.Home, "." + std::string(kRootName)}),
  };
  bool found = false;
  for (const std::string& c : candidates) {
    if (probeDirectory(c)) {
      app.Root = c;
      found = true;
      break;
    }
  }
  if (!found) return base::fail("没有可写且可执行的安装位置，无法保存 CLI");
  app.CodexHome = join({app.Root, "codex-home"});

  for (const std::string& dir : {app.Home, app.CodexHome, app.Workspace, join({app.Home, ".local", "bin"})}) {
    if (auto probed = probeDirectory(dir); !probed) {
      return base::fail(base::Error::withCause("无法保存到 " + dir + "：" + probed.error().text(), probed.error()));
    }
  }
  return prepareTemp(app);
}

base::Status prepareTemp(App& app) {
  if (auto system = platform::tempDir(); system && probeDirectory(*system)) return {};
  std::string dir = base::winpath::join({app.Root, "tmp"});
  TRY(privateDir(dir));
  TRY(probeDirectory(dir));
  // Windows programs, Codex among them, look for their temporary directory in TMP and
  // TEMP; TMPDIR serves those built on POSIX conventions.
  for (std::string_view name : {"TMPDIR", "TMP", "TEMP"}) TRY(platform::setEnv(name, dir));
  return {};
}

}  // namespace setup
