// The error that carries a non-zero exit status of Codex up to the entry point.
#pragma once

#include <optional>

#include "base/error.h"

namespace setup {

// Codex ended with code (-1 when its status could not be read).
base::Error launchExitError(int code);

// The code of a launchExitError found anywhere in err's chain of wraps.
std::optional<int> launchExitCode(const base::Error& err);
// That launchExitError itself.
std::optional<base::Error> findLaunchExit(const base::Error& err);

}  // namespace setup
