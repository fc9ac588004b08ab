#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/terminal.h"
#include "setup/app.h"

namespace setup {

// Runs the program with its arguments (without the program name) and returns the
// process exit status.
int runMain(const std::vector<std::string>& args);

// What a run does once the terminal and the application state are made.
using Dispatch = std::function<base::Status(App& app, const std::vector<std::string>& args)>;

// One run around dispatch: the terminal handle, the application state and the run's root
// context; Ctrl+C and Ctrl+Break cancel that context (a second one ends the process at
// once); an exception that reaches the top ends the run as an internal error. The
// console is restored before the outcome becomes the message and the exit status.
int runEntry(const std::vector<std::string>& args, const Dispatch& dispatch);

// Turns the outcome of the program into its message on err and the exit status: a
// Codex exit status travels through unchanged, anything else is "未完成：" and 1.
int reportOutcome(const base::Status& outcome, platform::TermFile& err);

// The text of a run that ended on an exception.
inline constexpr std::string_view kInternalError = "程序内部错误";

}  // namespace setup
