// The setup wizard: one flow from the welcome banner to a running Codex. Every step is
// another part's; this file decides their order, when each runs, the texts between them,
// and that the return registration is released on every way out.
#include <functional>

#include "base/canceled.h"
#include "base/settings.h"
#include "base/winpath.h"
#include "launch/profile.h"
#include "platform/file.h"
#include "runtime/discovery.h"
#include "runtime/install.h"
#include "setup/app.h"
#include "setup/connection.h"
#include "setup/environment.h"
#include "setup/models.h"
#include "setup/permissions.h"
#include "setup/signin.h"
#include "setup/upgrade.h"
#include "toolreturn/toolreturn.h"
#include "ui/choice.h"
#include "ui/menu.h"

namespace setup {
namespace {

// Runs the release exactly once, whichever way the wizard ends.
struct ReleaseOnExit {
  std::function<base::Status()> release;
  ~ReleaseOnExit() {
    if (release) (void)release();
  }
};

// The closing summary: what was chosen and where the files are, paths kept whole.
void showSummary(const App& app, const std::string& chosen, const Permissions& perms, const Saved& done) {
  const ui::UI& ui = *app.UI;
  ui.step(5, "配置完成", "默认配置已保存，可以启动 Codex。");
  ui.status("ok", "已完成 Key 与模型列表检查");
  std::vector<ui::SummaryRow> rows;
  rows.push_back({"模型", chosen});
  rows.push_back({"沙盒", std::string(permissionLabel(sandboxOptions(), perms.sandbox))});
  rows.push_back({"审批", std::string(permissionLabel(approvalOptions(), perms.approval))});
  rows.push_back({"配置", base::winpath::join({app.CodexHome, "config.toml"}), true});
  rows.push_back({"工作目录", app.Workspace, true});
  ui.summaryRows(rows);
  ui.write("\n");
  ui.paragraph("现在启动会在当前窗口进入 Codex。", "90");
  ui.paragraph("以后可使用下方启动脚本。", "90");
  for (const std::string& launcher : done.launchers) ui.pair("启动入口", launcher);
  ui.paragraph("尚未调用模型生成；实际使用按账户额度计费。", "90");
}

base::Status wizard(App& app) {
  const ui::UI& ui = *app.UI;
  ui.welcome(app.OS + " / " + app.Arch);
  ui.paragraph("配置将保存在当前用户的 Kestrune 配置目录。", "90");
  ui.heading("安装 Codex CLI");
  ui.status("busy", "正在检测 Codex CLI…");
  TRY(prepareEnvironment(app));

  std::string cli;
  ManagedRuntime managed = currentManagedRuntime(app);
  if (managed.usable) {
    UpgradeOutcome offer = offerRuntimeUpgrade(app, managed.state);
    if (offer.handled) return offer.result;
    cli = managed.state.Executable;
  }

  auto saved = savedState(app, kProfileName);
  if (cli.empty() && saved && compatible(saved->Executable, {}, app.ctx)) cli = saved->Executable;
  if (cli.empty()) cli = findCodex(app);
  if (!cli.empty()) {
    ui.status("ok", "已找到可用的 Codex CLI");
  } else {
    cli = TRY(installRuntime(app));
  }

  if (ui.interactive && saved && saved->Executable == cli &&
      platform::pathExists(base::winpath::join({saved->CodexHome, "config.toml"}))) {
    auto answer = ui::selectLayout(ui, "1", ui::configuredMenu());
    if (!answer) return base::fail(answer.error());
    if (*answer == "0") return base::fail(base::errCanceled());
    if (*answer == "1") return startConfiguredCLI(app);
  }

  Connection conn = TRY(connection(app, settings::GatewayOrigin));
  std::string chosen = TRY(model(ui, conn.models));
  Permissions perms = TRY(chooseStartupPermissions(app, cli));
  Saved done = TRY(save(app, cli, conn.base, conn.key, chosen, perms.sandbox, perms.approval));

  showSummary(app, chosen, perms, done);
  if (!ui.interactive) ui.write("1) 现在启动  2) 稍后使用启动入口\n");
  std::string next = TRY(ui::choice(ui, "选择下一步 [回车启动]：", "1", {"1", "2"}));
  if (next == "1") return launch(app, done.profile);
  return {};
}

}  // namespace

base::Status configure(App& app) {
  ReleaseOnExit registration;
  if (app.UI->interactive) {
    toolreturn::Registration r = toolreturn::Register();
    app.appReturn = r.registered;
    registration.release = r.release;
  }
  // The sign-ins need the app itself, which lives as long as this run.
  if (!app.selectKey) app.selectKey = [&app] { return browserKey(app); };
  if (!app.selectPhoneKey) app.selectPhoneKey = [&app] { return phoneKey(app); };
  if (!app.scanLogin) app.scanLogin = [&app] { return scanKey(app); };
  return wizard(app);
}

}  // namespace setup
