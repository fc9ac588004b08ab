// Running another program: its arguments, exactly the environment it gets, its working
// folder, standard handles and console; a wait bounded by a context; output captured.
// This is the one place that starts programs.
//
// What the program starts in turn is either ended with it (the default, for programs we
// only ask something: a program that hangs must never outlive the run that started it)
// or left alone, as a shell leaves what it starts, for programs the user works in.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace platform {

enum class Stdio {
  kInherit,  // this process's own standard handle
  kCapture,  // a pipe whose content the result carries (output and error only)
  kNull,     // the null device
  kText,     // standard input only: the command's input text, then its end
};

enum class Console {
  kShared,  // this process's console
  kNone,    // none, so it can neither read the user's keys nor write to the screen
  kNew,     // a console window of its own; its standard handles are that console's
};

enum class Descendants {
  // Everything the program starts is ended when the run ends, however it ends.
  kEndWithRun,
  // What the program starts lives on as it would when started from a shell: the program
  // is put in no job of ours.
  kLeaveAlone,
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
  std::string input;  // what standard input holds with Stdio::kText
  Console console = Console::kShared;
  Descendants descendants = Descendants::kEndWithRun;
  // Captured output beyond this many bytes is read and dropped.
  size_t captureLimit = 1 << 20;
};

struct Finished {
  int code = -1;  // the exit status (-1 when the system could not say)
  std::string out;
  std::string err;
};

// A started program. Dropping it without waiting lets it run on, unless its
// descendants end with the run: then it and its tree are ended.
class Process {
 public:
  struct State;
  explicit Process(std::unique_ptr<State> state);
  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  ~Process();

  // Waits until the program ends or ctx does. When ctx ends first, the program (and its
  // tree, unless left alone) is ended and ctx's error is returned. Once only.
  base::Result<Finished> wait(const base::Context& ctx);

 private:
  std::unique_ptr<State> state_;
};

// Starts the program. One that cannot be started gives the system's error (with its Win32
// code), naming the program.
base::Result<Process> start(const Command& command);

// start and wait; an ended ctx starts nothing.
base::Result<Finished> run(const Command& command, const base::Context& ctx);

// run, and then only a zero status counts: a non-zero one is an error whose code (kind
// base::kExitStatus) is the status.
base::Result<Finished> runChecked(const Command& command, const base::Context& ctx);

// This process's environment as "NAME=value" entries, in the system's order.
std::vector<std::string> environment();

}  // namespace platform
