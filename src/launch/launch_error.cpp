#include "launch/launch_error.h"

#include <string>

namespace setup {
namespace {

constexpr base::ErrorKind kLaunchExitKind{"codex-exit"};

}  // namespace

base::Error launchExitError(int code) {
  std::string text;
  if (code == 130 || code == 131) {
    // Ctrl+C / Ctrl+Break in Codex: the user ended it, nothing went wrong.
    text = "已退出 Codex，配置保留，可随时重新启动";
  } else {
    text = "Codex 已退出（退出码 " + std::to_string(code) + "）。配置保留；可在当前终端重新运行启动入口";
  }
  return base::Error::withCode(std::move(text), code, kLaunchExitKind);
}

std::optional<int> launchExitCode(const base::Error& err) { return err.codeOf(kLaunchExitKind); }

std::optional<base::Error> findLaunchExit(const base::Error& err) { return err.findKind(kLaunchExitKind); }

}  // namespace setup
