// The tool's own copy that launchers start.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "runtime/site.h"

namespace setup {

// Root\programs\<version>-<first 12 hex digits of the SHA-256 of exe>\kestrune-codex-setup.exe.
std::string runnerPath(std::string_view root, std::string_view version, std::string_view sha256_hex);

// Copies the running program into the data root under a name made of its version and
// content, unless that copy exists; returns its path.
base::Result<std::string> copyRunner(const Site& app);

// Where copyRunner puts the running program, without copying it.
base::Result<std::string> currentRunnerPath(const Site& app);

// The same, for the program file exe (the running one in copyRunner).
base::Result<std::string> copyRunnerFrom(const Site& app, std::string_view exe);

}  // namespace setup
