// Installing a Codex CLI into the tool's own data root: the package found again or
// downloaded (with retries), unpacked into a staging directory, checked by running it,
// and only then moved to its final name.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/result.h"
#include "platform/clock.h"
#include "runtime/asset.h"
#include "runtime/discovery.h"
#include "runtime/site.h"

namespace setup {

// The outside steps and waits of an installation; tests shorten and replace them.
struct InstallSteps {
  // One download attempt into destination (verified when it succeeds).
  std::function<base::Status(const base::Context&, const std::string& destination, const ui::UI&, const Asset&)>
      download;
  std::chrono::milliseconds attemptLimit{std::chrono::seconds(1800)};
  std::chrono::milliseconds retryPause{std::chrono::seconds(2)};
  ProbeLimits probe;
  // The local time a runtime's name carries when its plain name is taken.
  std::function<platform::LocalTime()> now = platform::localTimeNow;
};
InstallSteps defaultInstallSteps();

inline constexpr int kInstallAttempts = 3;

// Installs the recommended package, falling back to the built-in one; the path of the
// installed codex.exe.
base::Result<std::string> installRuntime(Site& app, const InstallSteps& steps = defaultInstallSteps());

// Installs one package: builtin for the built-in manifest's package (the user may retry
// it), false for a channel package (its failure is returned at once).
base::Result<std::string> installRuntimeAsset(Site& app, bool builtin, const Asset& pkg,
                                              const InstallSteps& steps = defaultInstallSteps());

}  // namespace setup
