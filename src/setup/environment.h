// Making sure every directory the tool writes to exists and can really be written.
#pragma once

#include <string_view>

#include "base/result.h"
#include "setup/app.h"

namespace setup {

// Settles the data root (falling back to the home directory when it cannot be written),
// checks the other directories the setup writes to, and then the temporary directory.
base::Status prepareEnvironment(App& app);

// Makes sure programs started from here have a usable temporary directory: the system's,
// or a private one below the data root exported through the environment.
base::Status prepareTemp(App& app);

}  // namespace setup
