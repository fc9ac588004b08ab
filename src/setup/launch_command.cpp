// The "launch" command: Codex started for a saved profile, in its workspace, with its home,
// in this console.
#include "launch/launch.h"
#include "launch/profile.h"
#include "platform/file.h"
#include "platform/process.h"
#include "setup/app.h"
#include "setup/environment.h"

namespace setup {

base::Status launch(App& app, std::string_view profile) {
  State state = TRY(savedState(app, profile));
  if (!platform::makeDirs(state.Workspace, 0700)) return base::fail("工作文件夹无法访问");
  TRY(prepareTemp(app));
  std::vector<std::string> env = replaceEnv(platform::environment(), "CODEX_HOME", state.CodexHome);
  TRY(platform::changeDirectory(state.Workspace));
  if (app.UI) app.UI->say("正在启动 Codex；进入后直接输入需求。");
  return runNative(state.Executable, {state.Executable}, env);
}

}  // namespace setup
