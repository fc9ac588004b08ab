/*
 * Settles the data root by probing candidates in order, derives the Codex home from it, then
 * probes the folders written to later. The temporary directory comes last because its fallback
 * lies below the settled root. The first failed step ends the sequence with its error.
 */
#include "setup/environment.h"

#include <string>

#include "base/winpath.h"
#include "platform/env.h"
#include "platform/file.h"

namespace setup {

base::Status prepareEnvironment(App& app) {
  using base::winpath::join;
  const std::string candidates[] = {
      app.Root,
      join({app.Home, ".local", "share", kRootName}),
      join({app.Home, "." + std::string(kRootName)}),
  };
  bool found = false;
  for (const std::string& c : candidates) {
    if (platform::probeDirectory(c)) {
      app.Root = c;
      found = true;
      break;
    }
  }
  if (!found) return base::fail("没有可写且可执行的安装位置，无法保存 CLI");
  // Derived only now, since the loop may have moved the root; a path built earlier could lie below
  // a folder that failed its probe.
  app.CodexHome = join({app.Root, "codex-home"});

  for (const std::string& dir : {app.Home, app.CodexHome, app.Workspace, join({app.Home, ".local", "bin"})}) {
    if (auto probed = platform::probeDirectory(dir); !probed) {
      return base::fail(base::Error::withCause("无法保存到 " + dir + "：" + probed.error().text(), probed.error()));
    }
  }
  return prepareTemp(app);
}

base::Status prepareTemp(App& app) {
  // The launch command calls this without prepareEnvironment, so the fallback uses app.Root as it
  // stands.
  if (auto system = platform::tempDir(); system && platform::probeDirectory(*system)) return {};
  std::string dir = base::winpath::join({app.Root, "tmp"});
  TRY(platform::privateDir(dir));
  TRY(platform::probeDirectory(dir));
  // Windows programs, Codex among them, look for their temporary directory in TMP and
  // TEMP; TMPDIR serves those built on POSIX conventions.
  for (std::string_view name : {"TMPDIR", "TMP", "TEMP"}) TRY(platform::setEnv(name, dir));
  return {};
}

}  // namespace setup
