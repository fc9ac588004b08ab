/*
 * Saves a launch setup and reads it back. Saving checks its inputs, prepares the folders, copies
 * the runner, applies the configuration and then writes the profile and the launcher; a failing
 * step ends the save and leaves the results of earlier ones in place. Reading goes through the
 * same path and decoder in two ways: savedState turns a mismatch into a message for the user,
 * while currentManagedRuntime answers with an unusable result.
 */
#include "launch/profile.h"

#include "base/settings.h"
#include "base/winpath.h"
#include "launch/launcher.h"
#include "launch/runner.h"
#include "platform/file.h"
#include "runtime/discovery.h"
#include "runtime/patterns.h"

namespace setup {
namespace {

constexpr unsigned kProfileMode = 0600;

bool exists(std::string_view path) { return static_cast<bool>(platform::statusOf(path, platform::Follow::yes)); }

}  // namespace

std::string profilePath(const Site& app, std::string_view profile) {
  return base::winpath::join({app.Root, "profiles", std::string(profile) + ".json"});
}

SaveSteps defaultSaveSteps() { return SaveSteps{copyRunner, configwriter::Apply}; }

base::Result<Saved> save(Site& app, std::string_view exe, std::string_view origin, std::string_view key,
                         std::string_view model, std::string_view sandbox, std::string_view approval) {
  return saveWith(app, defaultSaveSteps(), exe, origin, key, model, sandbox, approval);
}

base::Result<Saved> saveWith(Site& app, const SaveSteps& steps, std::string_view exe, std::string_view origin,
                             std::string_view key, std::string_view model, std::string_view sandbox,
                             std::string_view approval) {
  if (origin != settings::GatewayOrigin || app.CodexHome != base::winpath::join({app.Root, "codex-home"}))
    return base::fail("配置地址或目录无效");
  if (!matchModel(model)) return base::fail("模型 ID 无效");

  TRY(platform::privateDir(app.Root));
  // A root the launcher cannot name is refused before anything is written below it: a
  // configuration saved without its launcher would be left half done on every run.
  TRY(launcherRoot(app.Root, steps.shortName));
  TRY(platform::makeDirs(app.CodexHome, platform::kPrivateDirMode));
  TRY(platform::makeDirs(app.Workspace, platform::kPrivateDirMode));

  // Copied first because the launcher written at the end needs the path this returns.
  std::string runner = TRY(steps.copyRunner(app));
  configwriter::Result config = TRY(steps.apply(configwriter::Request{
      app.CodexHome, std::string(origin), std::string(key), std::string(model), "configure",
      configwriter::StartupPermissions{std::string(sandbox), std::string(approval)}}));
  if (app.UI) {
    app.UI->sayWhole("默认配置：", config.ConfigPath);
    app.UI->sayWhole("原配置备份：", config.BackupDir);
  }

  Saved saved;
  // The name comes from the configuration writer's result, not from a parameter, and goes into the
  // file name, the state and the launcher. savedState accepts kProfileName alone, so any other
  // name would be saved but refused at launch.
  saved.profile = config.Line;
  State state{saved.profile, std::string(exe), app.CodexHome, app.Workspace, ""};
  TRY(atomicFile(profilePath(app, saved.profile), encodeState(state), kProfileMode, true));
  saved.launchers = TRY(shortcuts(app, runner, saved.profile, steps.shortName));
  return saved;
}

base::Result<State> savedState(const Site& app, std::string_view profile) {
  // Checked before the name becomes part of a path, so a text such as "..\x" never reaches the
  // file system.
  if (profile != kProfileName) return base::fail("启动线路无效");
  auto text = platform::readFile(profilePath(app, profile), kProfileLimit);
  if (!text) return base::fail("找不到这条线路的配置，请重新运行配置向导");
  auto state = decodeState(*text);
  // The name inside the file must match as well: a profile copied over from another name is
  // refused.
  if (!state || state->Profile != profile) return base::fail("启动配置无效，请重新运行向导");
  if (state->CodexHome != app.CodexHome) return base::fail("启动配置不在本工具的配置目录，请重新运行配置向导");
  if (!exists(state->Executable)) return base::fail("Codex 位置已变化，请重新运行配置向导修复入口");
  return state;
}

ManagedRuntime currentManagedRuntime(const Site& app) {
  auto text = platform::readFile(profilePath(app, kProfileName), kProfileLimit);
  if (!text) return {};
  auto state = decodeState(*text);
  if (!state || state->Profile != kProfileName || state->CodexHome != app.CodexHome) return {};
  if (!ownedRuntime(app, state->Executable)) return {};
  if (!exists(base::winpath::join({app.CodexHome, "config.toml"}))) return {};
  // The state is returned even when the compatibility check says no, so callers must look at
  // usable first.
  return ManagedRuntime{compatible(state->Executable, {}, app.ctx), *state};
}

}  // namespace setup
