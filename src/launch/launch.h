// Starting Codex in this console and waiting until the user leaves it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace setup {

// env without the entries that begin with name + "=", then name=value as the last entry.
std::vector<std::string> replaceEnv(const std::vector<std::string>& env, std::string_view name,
                                    std::string_view value);

// Runs program with args[1:] and exactly env, on this process's own standard handles, and
// waits. A non-zero exit status becomes a launchExitError; a start failure is returned as
// it is.
base::Status runNative(std::string_view program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env);

}  // namespace setup
