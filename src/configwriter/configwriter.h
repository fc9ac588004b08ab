// Every write to Codex's configuration: the Kestrune provider, the model and the startup
// permissions go into config.toml (and the provider's own line file beside it), and the
// files are saved together, with backups, conflict detection and rollback.
#pragma once

#include <string>

#include "base/result.h"

namespace configwriter {

// A parsed config.toml; its contents are private to this package.
struct Tree;

// The sandbox mode and approval policy Codex starts with. An empty field keeps what the
// configuration already has.
struct StartupPermissions {
  std::string Sandbox;   // "read-only", "workspace-write", "danger-full-access" or empty
  std::string Approval;  // "ask", "auto", "never" or empty

  // Writes the chosen values into tree (top-level keys); an unknown value fails and
  // leaves the tree to be thrown away.
  base::Status apply(Tree& tree) const;
};

struct Request {
  std::string CodexHome;  // absolute; config.toml lies directly in it
  std::string BaseURL;    // origin of the API service (not used for "permissions")
  std::string APIKey;     // (not used for "permissions")
  std::string Model;      // (not used for "permissions")
  std::string Mode;       // "configure" (full save) or "permissions"
  StartupPermissions Permissions;
};

// What a save did.
struct Result {
  std::string Line;        // "kestrune-custom" after a full save, empty otherwise
  std::string ConfigPath;  // config.toml
  std::string BackupDir;   // this save's backups; empty when nothing was written
};

// The name of the one API line this tool configures; also its provider id in Codex.
inline constexpr const char* kLineName = "kestrune-custom";

// Reads config.toml, changes only the keys this tool owns, and saves all its files or
// none of them.
base::Result<Result> Apply(const Request& request);

}  // namespace configwriter
