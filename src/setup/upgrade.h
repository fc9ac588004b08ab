// Upgrading a Codex CLI this tool installed: the offer at the start of the wizard, and
// pointing the saved profile at the new runtime.
#pragma once

#include <string_view>

#include "base/result.h"
#include "launch/profile.h"
#include "runtime/install.h"
#include "setup/app.h"

namespace setup {

// Offers a newer recommended runtime for the saved setup. handled: the wizard ends now
// with the returned error (nothing for a normal end); otherwise it goes on. The new
// runtime is installed with steps, as any recommended package.
struct UpgradeOutcome {
  bool handled = false;
  base::Status result;
};
UpgradeOutcome offerRuntimeUpgrade(App& app, const State& saved, const InstallSteps& steps = defaultInstallSteps());

// Points the saved profile at the new runtime, if nothing else changed it meanwhile.
base::Status activateUpgrade(App& app, std::string_view program, const State& saved);

}  // namespace setup
