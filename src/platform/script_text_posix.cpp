// The host build's terminals read UTF-8.
#include "platform/script_text.h"

namespace platform {

base::Result<std::string> scriptText(std::string_view utf8) { return std::string(utf8); }

// No short names here.
base::Result<std::string> shortPathName(std::string_view path) { return std::string(path); }
std::string longPathName(std::string_view path) { return std::string(path); }

}  // namespace platform
