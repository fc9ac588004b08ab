// The tool's own copy that launchers start, and the managed-command wrappers that stand in
// for a Codex CLI on the search path.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "setup/app.h"

namespace setup {

// Root\programs\<version>-<first 12 hex digits of the SHA-256 of exe>\kestrune-codex-setup.exe.
std::string runnerPath(std::string_view root, std::string_view version, std::string_view sha256_hex);

// Copies the running program into the data root under a name made of its version and
// content, unless that copy exists; returns its path.
base::Result<std::string> copyRunner(const App& app);

// Where copyRunner puts the running program, without copying it.
base::Result<std::string> currentRunnerPath(const App& app);

// The same, for the program file exe (the running one in copyRunner).
base::Result<std::string> copyRunnerFrom(const App& app, std::string_view exe);

// Whether bytes (the start of a file) begin with one of the wrapper markers.
bool hasManagedMarker(std::string_view head);

// Whether path is a regular file (links followed) that starts with a wrapper marker.
bool isManagedCommand(std::string_view path);

// The candidate itself; for a wrapper the Codex CLI recorded in Root\cli-command.json, or
// empty text when that record is missing, unreadable, relative or itself a wrapper.
std::string resolveCommand(const App& app, std::string_view candidate);

}  // namespace setup
