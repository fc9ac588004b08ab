// Directory links, for tests that put a link where the tool expects a plain directory.
#pragma once

#include <string_view>

#include "base/result.h"

namespace platform {

// Makes link a link to the directory target: a symbolic link where this user may make
// one, otherwise a junction. Under Wine, which keeps links in the host's file system,
// a host symbolic link. Fails when none of these can be made.
base::Status makeDirectoryLink(std::string_view link, std::string_view target);

// Removes a link made by makeDirectoryLink, leaving its target alone. (Wine's own
// RemoveDirectoryW would empty the target instead.)
base::Status removeDirectoryLink(std::string_view link);

}  // namespace platform
