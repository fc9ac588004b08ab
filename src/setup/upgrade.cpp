#include "setup/upgrade.h"

#include "base/canceled.h"
#include "base/strings.h"
#include "launch/launcher.h"
#include "platform/file.h"
#include "runtime/channel.h"
#include "runtime/discovery.h"
#include "runtime/install.h"
#include "setup/permissions.h"
#include "ui/choice.h"
#include "ui/menu.h"

namespace setup {

UpgradeOutcome offerRuntimeUpgrade(App& app, const State& saved, const InstallSteps& steps) {
  if (!app.recommend) return {};
  auto asset = app.recommend(app.OS + "-" + app.Arch);
  if (!asset) return {};
  std::string current = nativeRuntimeVersion(saved.Executable, {}, app.ctx);
  // A version that cannot be read is never older.
  if (current.empty() || !isNewerRuntime(asset->Version, current)) return {};

  const ui::UI& ui = *app.UI;
  ui.say("可升级 Codex CLI：" + current + " → " + asset->Version + "。升级会保留当前 Key、模型和配置。");
  base::Result<std::string> answer =
      ui.interactive ? ui::selectLayout(ui, "1", ui::upgradeMenu())
                     : ui::choice(ui, "1) 升级并保留配置  2) 直接启动  3) 重新配置服务  0) 取消：", "1",
                                  {"1", "2", "3", "0"});
  if (!answer) return {true, base::fail(answer.error())};
  if (*answer == "0") return {true, base::fail(base::errCanceled())};
  if (*answer == "2") {
    if (ui.interactive) return {true, startConfiguredCLI(app)};
    return {true, launch(app, kProfileName)};
  }
  if (*answer == "3") return {};

  base::Status done;
  auto program = installRuntimeAsset(app, false, *asset, steps);
  if (!program) {
    // The user's own Ctrl+C during the download ends the run as any cancellation does
    // (status 1); only a real failure becomes the note below, after a normal end.
    if (program.error().is(base::errCanceled()) || app.ctx.done()) return {true, base::fail(program.error())};
    done = base::fail(program.error());
  } else {
    done = activateUpgrade(app, *program, saved);
  }
  if (!done) {
    ui.say("升级未完成：" + done.error().text() + "。请使用原启动入口运行现有版本。");
  } else {
    ui.say("已切换到 Codex CLI " + asset->Version + "，已有配置已保留。可使用原启动入口。");
  }
  return {true, {}};
}

base::Status activateUpgrade(App& app, std::string_view program, const State& saved) {
  if (!ownedRuntime(app, program)) return base::fail("升级后的 CLI 不在 Kestrune 运行包目录");
  std::string path = profilePath(app, kProfileName);
  auto text = platform::readFile(path, kProfileLimit);
  base::Result<State> current = text ? decodeState(*text) : base::Result<State>(base::fail(text.error()));
  if (!current || !(*current == saved)) return base::fail("安装期间启动配置已变化，请重新运行向导");
  State next = *current;
  next.Executable = std::string(program);
  std::string encoded = encodeState(next);
  // The bytes once more, right before the write: a failure to read them now is reported
  // as it is.
  TRY(platform::readFile(path, kProfileLimit));
  return atomicFile(path, encoded, 0600, true);
}

}  // namespace setup
