// The real Codex CLI for Windows (the pinned npm package's vendor tree, packed as the
// channel publishes it) installed as a channel package: unpacked into the runtimes
// folder, and its start-up check passed by the real codex.exe. Run by
// tests/e2e/real_codex_test.sh, which fetches and packs it and names it in
// KCS_REAL_CODEX_PACKAGE; skipped without it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/winpath.h"
#include "platform/file.h"
#include "setup/discovery.h"
#include "setup/download.h"
#include "setup/install.h"
#include "support/fake_terminal.h"
#include "support/scratch.h"

namespace {

using base::winpath::join;

TEST(RealCodex, TheChannelPackageInstallsAndPassesItsStartUpCheck) {
  const char* package = std::getenv("KCS_REAL_CODEX_PACKAGE");
  const char* version = std::getenv("KCS_REAL_CODEX_VERSION");
  if (package == nullptr || version == nullptr) GTEST_SKIP() << "KCS_REAL_CODEX_PACKAGE and _VERSION not set";

  testing_support::Scratch scratch;
  auto in = std::make_shared<testing_support::FakeTerminal>();
  auto term = std::make_shared<testing_support::FakeTerminal>();
  auto ui = ui::makeUI(in, term);
  setup::App app;
  app.Home = scratch.path({"Users", "张三"});
  app.Root = join({app.Home, "AppData", "Roaming", "KestruneCodexOrvik"});
  app.CodexHome = join({app.Root, "codex-home"});
  app.UI = ui.get();

  setup::Asset pkg;
  pkg.Platform = "windows-amd64";
  pkg.Version = version;
  pkg.Name = "codex-package-x86_64-pc-windows-msvc.tar.gz";
  pkg.URL = "https://www.kestrune.test/docs/downloads/installers/codex-runtime/" + pkg.Version + "/" + pkg.Name;
  pkg.SHA256 = setup::fileHash(package).value_or("");
  ASSERT_EQ(pkg.SHA256.size(), 64u) << package;
  pkg.Size = static_cast<int64_t>(platform::statusOf(package, platform::Follow::yes).value_or(platform::FileStatus{}).size);

  setup::InstallSteps steps;
  // The transfer has suites of its own; here the package is copied into place.
  steps.download = [&](const base::Context&, const std::string& dest, const ui::UI&, const setup::Asset&) -> base::Status {
    testing_support::copyFile(package, dest);
    return {};
  };
  const auto started = std::chrono::steady_clock::now();
  auto exe = setup::installRuntimeAsset(app, false, pkg, steps);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(exe) << exe.error().text() << "\n" << term->written;
  EXPECT_EQ(*exe, join({app.Root, "runtimes", pkg.Version + "-" + pkg.SHA256.substr(0, 12), "bin", "codex.exe"}));
  EXPECT_NE(term->written.find("Codex CLI 安装完成并通过运行检查"), std::string::npos) << term->written;
  // The version the real program reports is the one the channel named.
  EXPECT_EQ(setup::nativeRuntimeVersion(*exe), pkg.Version);
  std::printf("install of the real package (copy, verification, unpack, start-up check): %.1f s\n",
              std::chrono::duration<double>(took).count());
}

}  // namespace
