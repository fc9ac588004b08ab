// The browser sign-in as the wizard offers it: the user approves in the browser, then
// picks one of the account's API keys.
#pragma once

#include "base/result.h"
#include "setup/app.h"

namespace setup {

// The key the user chose after signing in through the browser.
base::Result<std::string> browserKey(App& app);

}  // namespace setup
