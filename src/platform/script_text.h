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

}  // namespace platform
