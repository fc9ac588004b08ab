// Running another program: its arguments, exactly the environment it gets, its working
// folder and standard handles; a wait bounded by a context; output captured. Everything
// the program starts goes with it when the wait ends early, so a program that hangs never
// outlives the run that started it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace platform {

enum class Stdio {
  kInherit,  // this process's own standard handle
  kCapture,  // a pipe whose content the result carries
  kNull,     // the null device
};

struct Command {
  std::string program;            // path of the program file; no search is made
  std::vector<std::string> args;  // the arguments after the program's own name
  // "NAME=value" entries; nothing means this process's environment. Names that differ
  // only in letter case count as one, and the last entry wins.
  std::optional<std::vector<std::string>> env;
  std::string dir;  // working folder; empty means this process's current one
  Stdio in = Stdio::kNull;
  Stdio out = Stdio::kCapture;
  Stdio err = Stdio::kNull;
  // Runs the program without the console of this process, so it can neither read the
  // user's keys nor write to the screen.
  bool detached = false;
  // Captured output beyond this many bytes is read and dropped.
  size_t captureLimit = 1 << 20;
};

struct Finished {
  int code = -1;  // the exit status (-1 when the system could not say)
  std::string out;
  std::string err;
};

// Starts the program and waits until it ends or ctx does. When ctx ends first, the
// program and everything it started are ended and ctx's error is returned. A program
// that cannot be started gives the system's error (with its Win32 code).
base::Result<Finished> run(const Command& command, const base::Context& ctx);

// run, and then only a zero status counts: a non-zero one is an error whose code (kind
// base::kExitStatus) is the status.
base::Result<Finished> runChecked(const Command& command, const base::Context& ctx);

// This process's environment as "NAME=value" entries, in the system's order.
std::vector<std::string> environment();

}  // namespace platform
