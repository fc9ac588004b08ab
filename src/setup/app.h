// The application state: one per run, owned by the entry point.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "runtime/site.h"
#include "setup/access.h"
#include "ui/ui.h"

namespace setup {

// The folders, terminal, context and runtime recommendation are the Site that the runtime
// and launch code work with; the rest is the wizard's own wiring.
struct App : Site {
  // Replaceable steps; the wizard calls them only through these fields.
  std::function<Access(std::string_view origin, std::string_view key)> check;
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
