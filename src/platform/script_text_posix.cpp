// The host build's terminals read UTF-8.
#include "platform/script_text.h"

namespace platform {

base::Result<std::string> scriptText(std::string_view utf8) { return std::string(utf8); }

}  // namespace platform
