#pragma once

#include <string>
#include <vector>

namespace setup {

// The outcome of checking an API key against the model list.
struct Access {
  bool OK = false;
  std::string Kind;
  std::vector<std::string> Models;
};

}  // namespace setup
