// Where a run works: the user's and the tool's folders, the platform, the terminal and the
// run's context. The runtime and launch code take this much of the application state and
// nothing of the wizard's own wiring.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "runtime/asset.h"
#include "ui/ui.h"

namespace setup {

inline constexpr std::string_view kRootName = "KestruneCodexOrvik";
inline constexpr std::string_view kProfileName = "kestrune-custom";

struct Site {
  std::string Home;
  std::string Root;
  std::string CodexHome;
  std::string Workspace;
  std::string OS = "windows";
  std::string Arch = "amd64";
  ui::UI* UI = nullptr;
  // The run's root context: Ctrl+C or Ctrl+Break outside a question cancels it, and every
  // step unwinds through its own cleanup.
  base::Context ctx = base::Context::background();

  // The package the release channel recommends for a platform ("windows-amd64");
  // replaceable, and none means the built-in package only.
  std::function<base::Result<Asset>(std::string_view platform)> recommend;
};

}  // namespace setup
