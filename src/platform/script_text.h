// Text of command scripts. The command interpreter reads a script in the console's code
// page (the system's OEM one in a new console window), not in UTF-8, so a script that
// names a folder outside ASCII must be written in that code page.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace platform {

// utf8 in the code page the command interpreter reads scripts in; an error when a
// character has no place in it. Text that is ASCII comes back unchanged.
base::Result<std::string> scriptText(std::string_view utf8);

// The short (8.3) form of an existing path: each component that has a short name in that
// form, the others as they are. A volume that keeps no short names gives the path back
// unchanged. Lets a script name a folder whose long name its code page cannot hold.
base::Result<std::string> shortPathName(std::string_view path);

// The long form of an existing path written with short names; the path unchanged when it
// does not exist or cannot be expanded.
std::string longPathName(std::string_view path);

}  // namespace platform
