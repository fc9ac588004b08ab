// The process environment and the user's known directories.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace platform {

// The value of an environment variable; nothing when it is not set (an empty value
// is set).
std::optional<std::string> getEnv(std::string_view name);
base::Status setEnv(std::string_view name, std::string_view value);
base::Status unsetEnv(std::string_view name);

// The user's profile directory (home).
base::Result<std::string> userHomeDir();
// The per-user roaming application-data directory.
base::Result<std::string> userConfigDir();

}  // namespace platform
