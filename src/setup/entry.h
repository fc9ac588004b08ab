#pragma once

#include <string>
#include <vector>

namespace setup {

// Runs the program with its arguments (without the program name) and returns the
// process exit status.
int runMain(const std::vector<std::string>& args);

}  // namespace setup
