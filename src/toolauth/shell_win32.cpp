// Starting the shell's helper programs (the browser opener, the clipboard) on Windows.
// Each is started from the system folder by its full path, with no console of ours and
// no handle of ours but the ones it needs.
#include <windows.h>

#include <thread>

#include "platform/handles_win32.h"
#include "platform/process.h"
#include "platform/wide.h"
#include "toolauth/terminal_copy.h"

namespace toolauth {
namespace {

base::Result<std::string> systemProgram(const std::string& name) {
  wchar_t dir[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return base::fail(platform::lastError());
  return platform::narrow(std::wstring_view(dir, n)) + "\\" + name;
}

base::Result<platform::Command> helper(const std::string& program, const std::vector<std::string>& args) {
  platform::Command cmd;
  cmd.program = TRY(systemProgram(program));
  cmd.args = args;
  cmd.in = cmd.out = cmd.err = platform::Stdio::kNull;
  // The browser opener may start the browser itself, which is the user's to keep.
  cmd.descendants = platform::Descendants::kLeaveAlone;
  return cmd;
}

bool start(const base::Context& ctx, const std::string& program, const std::vector<std::string>& args) {
  auto cmd = helper(program, args);
  if (!cmd) return false;
  auto process = platform::start(*cmd);
  if (!process) return false;
  std::thread([p = std::move(*process), ctx]() mutable { (void)p.wait(ctx); }).detach();
  return true;
}

base::Status run(const base::Context& ctx, const std::string& program, const std::vector<std::string>& args,
                 std::string_view input) {
  platform::Command cmd = TRY(helper(program, args));
  cmd.in = platform::Stdio::kText;
  cmd.input = std::string(input);
  cmd.console = platform::Console::kNone;
  platform::Finished done = TRY(platform::run(cmd, ctx));
  if (done.code != 0)
    return base::fail(base::Error::withCode(program + " 运行失败（退出码 " + std::to_string(done.code) + "）", done.code,
                                            base::kExitStatus));
  return {};
}

}  // namespace

const Shell& systemShell() {
  static const Shell shell{start, run};
  return shell;
}

}  // namespace toolauth
