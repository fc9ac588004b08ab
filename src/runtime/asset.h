#pragma once

#include <cstdint>
#include <string>

namespace setup {

// One installable Codex CLI package.
struct Asset {
  std::string Platform;
  std::string Version;
  std::string Name;
  std::string URL;
  std::string SHA256;
  int64_t Size = 0;
};

}  // namespace setup
