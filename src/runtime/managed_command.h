// The managed-command wrappers that stand in for a Codex CLI on the search path: told apart
// from a Codex CLI by the marker they start with, and followed to the Codex CLI that the
// data root's command record names.
#pragma once

#include <string>
#include <string_view>

#include "runtime/site.h"

namespace setup {

// Whether bytes (the start of a file) begin with one of the wrapper markers.
bool hasManagedMarker(std::string_view head);

// Whether path is a regular file (links followed) that starts with a wrapper marker.
bool isManagedCommand(std::string_view path);

// The candidate itself; for a wrapper the Codex CLI recorded in Root\cli-command.json, or
// empty text when that record is missing, unreadable, relative or itself a wrapper.
std::string resolveCommand(const Site& app, std::string_view candidate);

}  // namespace setup
