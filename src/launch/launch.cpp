#include "launch/launch.h"

#include "base/context.h"
#include "launch/launch_error.h"
#include "platform/interrupt.h"
#include "platform/process.h"

namespace setup {

std::vector<std::string> replaceEnv(const std::vector<std::string>& env, std::string_view name,
                                    std::string_view value) {
  const std::string prefix = std::string(name) + "=";
  std::vector<std::string> out;
  for (const std::string& entry : env)
    if (!entry.starts_with(prefix)) out.push_back(entry);
  // An entry spelled in other letter case stays, but the process starter keeps only the
  // last of the names Windows treats as one: this one.
  out.push_back(prefix + std::string(value));
  return out;
}

base::Status runNative(std::string_view program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env) {
  platform::Command cmd;
  cmd.program = std::string(program);
  cmd.args.assign(args.begin() + (args.empty() ? 0 : 1), args.end());
  cmd.env = env;
  cmd.in = cmd.out = cmd.err = platform::Stdio::kInherit;
  // What the user starts from inside Codex (a dev server, an editor, a browser) is theirs
  // and outlives Codex, as it would when Codex is started from a shell.
  cmd.descendants = platform::Descendants::kLeaveAlone;
  // Codex shares the console: Ctrl+C is its own to handle, and this process waits on.
  platform::ChildOwnsConsole child_owns_console;
  // Nothing but Codex itself ends Codex: the run's context, which Ctrl+C would cancel, is
  // not the program's limit.
  platform::Finished done = TRY(platform::run(cmd, base::Context::background()));
  if (done.code != 0) return base::fail(launchExitError(done.code));
  return {};
}

}  // namespace setup
