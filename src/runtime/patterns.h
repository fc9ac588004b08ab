// Text patterns shared across the setup tool. Each must match the whole text.
#pragma once

#include <string_view>

namespace setup {

// Three dot-separated numbers, each 0 or up to six digits without a leading zero.
bool matchVersion(std::string_view s);
// A SHA-256 digest in lower-case hexadecimal.
bool matchDigest(std::string_view s);
// A model identifier of 1 to 128 characters.
bool matchModel(std::string_view s);
// The file name of a Codex CLI component.
bool matchComponent(std::string_view s);

}  // namespace setup
