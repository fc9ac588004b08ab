#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "platform/terminal.h"

namespace setup {

// Runs the program with its arguments (without the program name) and returns the
// process exit status.
int runMain(const std::vector<std::string>& args);

// Turns the outcome of the program into its message on err and the exit status: a
// Codex exit status travels through unchanged, anything else is "未完成：" and 1.
int reportOutcome(const base::Status& outcome, platform::TermFile& err);

}  // namespace setup
