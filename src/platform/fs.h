// File-system services the core needs.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace platform {

// Whether anything (file, directory or link, not followed) exists at path.
bool pathExists(std::string_view path);

}  // namespace platform
