// The application state: one per run, owned by the entry point.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "runtime/asset.h"
#include "setup/access.h"
#include "ui/ui.h"

namespace setup {

inline constexpr std::string_view kRootName = "KestruneCodexOrvik";
inline constexpr std::string_view kProfileName = "kestrune-custom";

struct App {
  std::string Home;
  std::string Root;
  std::string CodexHome;
  std::string Workspace;
  std::string OS = "windows";
  std::string Arch = "amd64";
  ui::UI* UI = nullptr;
  // The run's root context: Ctrl+C or Ctrl+Break outside a question cancels it, and every
  // step unwinds through its own cleanup.
  base::Context ctx = base::Context::background();

  // Replaceable steps; the wizard calls them only through these fields.
  std::function<Access(std::string_view origin, std::string_view key)> check;
  std::function<base::Result<Asset>(std::string_view platform)> recommend;
  std::function<base::Result<std::string>()> selectKey;
  std::function<base::Result<std::string>()> selectPhoneKey;
  // Sign-in by scanning a QR code with the Kestrune App, then the key choice.
  std::function<base::Result<std::string>()> scanLogin;

  // True while this wizard's window is the open tool's return target.
  bool appReturn = false;
};

// What newApp reads from the system; the program passes the real services.
struct AppSources {
  std::function<base::Result<std::string>()> homeDir;
  std::function<base::Result<std::string>()> configDir;
  std::function<std::optional<std::string>(std::string_view)> getEnv;
  std::function<bool(std::string_view)> exists;
  // The long form of a path given with short (8.3) names; none leaves it as given.
  std::function<std::string(std::string_view)> longName;
};
AppSources systemSources();

// Builds the state: data root, Codex home and workspace. Creates and writes nothing.
base::Result<App> newApp(ui::UI& ui, const AppSources& sources = systemSources());

// The setup wizard and the launch of a saved profile.
base::Status configure(App& app);
base::Status launch(App& app, std::string_view profile);

}  // namespace setup
