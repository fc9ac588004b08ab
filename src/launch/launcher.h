// The tool's own files: written whole beside the target and renamed over it, optionally
// keeping what was there; and the command script that starts a saved profile again.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/script_text.h"
#include "runtime/site.h"

namespace setup {

inline constexpr std::string_view kLauncherName = "Start-Kestrune-Codex.cmd";

// Writes data to path through a temporary file in the same directory and a rename, so a
// reader sees the old or the new content, never part of one. mode decides only the
// read-only attribute (set when 0200 is missing). With backup, an existing file is first
// copied to path + ".bak-" + nanoseconds since 1970. A directory, link or special file at
// path is refused. A disk that runs out is named with the room the file takes.
base::Status atomicFile(std::string_view path, std::string_view data, unsigned mode, bool backup);

// The name a backup of path takes at the given time.
std::string backupName(std::string_view path, long long unix_nanos);

// The launcher script's content (as text), or the refusal when root or runner holds a
// character that cannot stand safely in a command-script line.
base::Result<std::string> launcherScript(std::string_view root, std::string_view runner, std::string_view profile);

// The short (8.3) form of an existing path, or the path itself where the volume keeps
// none; replaceable in tests.
using ShortPathName = std::function<base::Result<std::string>(std::string_view)>;

// The data root as the launcher names it: the root itself when the code page the command
// interpreter reads scripts in holds it, else its short form when that one is held; a
// root that neither names, or that holds a character refused above, is refused with the
// same message. The root must exist for its short form to be found.
base::Result<std::string> launcherRoot(std::string_view root,
                                       const ShortPathName& shortName = platform::shortPathName);

// The launcher's bytes as shortcuts writes them.
base::Result<std::string> launcherContent(const Site& app, std::string_view runner, std::string_view profile,
                                          const ShortPathName& shortName = platform::shortPathName);

// Writes Root\launchers\Start-Kestrune-Codex.cmd to start the profile through runner, in
// the code page the command interpreter reads it in, naming the root (and the runner
// below it) as launcherRoot does; returns the paths written (the one script).
base::Result<std::vector<std::string>> shortcuts(const Site& app, std::string_view runner, std::string_view profile,
                                                 const ShortPathName& shortName = platform::shortPathName);

}  // namespace setup
