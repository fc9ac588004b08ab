/*
 * Asks for the sandbox and approval modes and can write the answers into a saved setup before
 * starting it. startConfiguredCLI loads the saved state and calls the App overload of
 * chooseStartupPermissions, which adds two facts: whether a configuration exists and, as a
 * callback, whether automatic approval is supported. The UI overload then asks both questions
 * through choosePermission. An empty string stands for "keep" in the answers.
 */
#include "setup/permissions.h"

#include <vector>

#include "ui/choice.h"
#include "ui/menu.h"

namespace setup {
namespace {

// The first entry is the default when keep is not offered, so reordering a table changes what a
// new setup gets.
constexpr PermissionOption kSandbox[] = {
    {"workspace-write", "工作区沙盒", "日常使用推荐，可在工作区写入文件"},
    {"read-only", "只读沙盒", "沙盒内可读取文件，不能写入"},
    {"danger-full-access", "完全访问", "文件和网络访问由当前系统账号的权限决定"},
};

constexpr PermissionOption kApproval[] = {
    {"ask", "需要时询问", "日常使用推荐，需要审批时由你确认"},
    {"auto", "自动审批", "由 Codex 审查需要审批的请求，可允许或拒绝"},
    {"never", "不请求审批", "受限操作无法执行时，直接向 Codex 返回失败"},
};

}  // namespace

std::span<const PermissionOption> sandboxOptions() { return kSandbox; }
std::span<const PermissionOption> approvalOptions() { return kApproval; }

std::string_view permissionLabel(std::span<const PermissionOption> options, std::string_view value) {
  for (const auto& o : options)
    if (!value.empty() && o.value == value) return o.label;
  return ui::kKeepLabel;
}

base::Result<std::string> choosePermission(const ui::UI& ui, std::string_view title,
                                           std::span<const PermissionOption> options, bool offerKeep,
                                           bool offerAuto) {
  ui::menuState menu;
  menu.title = std::string(title);
  menu.compact = true;
  if (offerKeep) {
    menu.labels.emplace_back(ui::kKeepLabel);
    menu.values.emplace_back(ui::kKeepValue);
  }
  // Labels and values are added in pairs and must stay aligned. For the approval table without
  // keep or auto, the values are "ask" and "never".
  for (const auto& o : options) {
    if (o.value == "auto" && !offerAuto) continue;
    menu.labels.push_back(std::string(o.label) + "\n" + std::string(o.description));
    menu.values.emplace_back(o.value);
  }
  // Copied out first, because menu is moved into the call below. front() needs at least one entry,
  // so options must not be empty when keep is not offered.
  std::string def = menu.values.front();
  std::string chosen = TRY(ui::selectLayout(ui, def, std::move(menu)));
  // The menu's keep marker stays inside this function; callers see it as the empty value.
  if (chosen == ui::kKeepValue) return std::string();
  return chosen;
}

base::Result<Permissions> chooseStartupPermissions(const ui::UI& ui, bool configSaved,
                                                   const std::function<bool()>& autoApproval) {
  if (!ui.interactive) {
    if (configSaved) return Permissions{};
    return Permissions{"workspace-write", "ask"};
  }
  Permissions p;
  p.sandbox = TRY(choosePermission(ui, "沙盒模式", sandboxOptions(), configSaved, true));
  // An empty autoApproval means no; calling it unchecked would throw.
  bool offerAuto = autoApproval && autoApproval();
  p.approval = TRY(choosePermission(ui, "审批方式", approvalOptions(), configSaved, offerAuto));
  return p;
}

}  // namespace setup

#include "base/winpath.h"
#include "configwriter/configwriter.h"
#include "launch/profile.h"
#include "platform/file.h"
#include "platform/process.h"
#include "runtime/channel.h"
#include "runtime/discovery.h"
#include "setup/app.h"

namespace setup {

bool supportsAutoApproval(const App& app, std::string_view path) {
  std::string version = nativeRuntimeVersion(path, {}, app.ctx);
  // Version 0.157.0 itself passes by equality and later ones by isNewerRuntime. An older or
  // unreadable version is not yet a no: the help text decides.
  if (!version.empty() && (version == kAutoApprovalVersion || isNewerRuntime(version, kAutoApprovalVersion)))
    return true;
  platform::Command help;
  help.program = std::string(path);
  help.args = {"--help"};
  help.console = platform::Console::kNone;
  auto done = platform::run(help, app.ctx.withTimeout(kHelpLimit));
  return done && done->code == 0 && done->out.find("--approve-for-me") != std::string::npos;
}

base::Result<Permissions> chooseStartupPermissions(App& app, std::string_view path) {
  bool saved = platform::pathExists(base::winpath::join({app.CodexHome, "config.toml"}));
  std::string program(path);
  // The callback captures by reference, which holds because it is called only before this call
  // returns.
  return chooseStartupPermissions(*app.UI, saved, [&] { return supportsAutoApproval(app, program); });
}

base::Status startConfiguredCLI(App& app) {
  State state = TRY(savedState(app, kProfileName));
  // Both questions come before the write, so cancelling either one leaves the configuration
  // untouched and starts nothing. A failed write also stops the launch.
  Permissions p = TRY(chooseStartupPermissions(app, state.Executable));
  configwriter::Request req;
  req.CodexHome = state.CodexHome;
  req.Mode = "permissions";
  req.Permissions.Sandbox = p.sandbox;
  req.Permissions.Approval = p.approval;
  TRY(configwriter::Apply(req));
  return launch(app, kProfileName);
}

}  // namespace setup
