// Installer addresses on the stand-in site, as the downloads tests ask for them.
#pragma once

#include <string>

namespace testing_support {

// The Windows desktop package of the runtime.
inline const std::string kMsix = "/docs/downloads/installers/codex-runtime/windows-26.1013.3656.0/Codex-x64.msix";

}  // namespace testing_support
