#include "setup/app.h"

#include "base/winpath.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/script_text.h"
#include "runtime/channel.h"
#include "setup/model_check.h"
#include "toolauth/auth.h"

namespace setup {

AppSources systemSources() {
  return AppSources{
      platform::userHomeDir,
      platform::userConfigDir,
      platform::getEnv,
      platform::pathExists,
      platform::longPathName,
  };
}

base::Result<App> newApp(ui::UI& ui, const AppSources& src) {
  using base::winpath::join;
  App app;
  app.Home = TRY(src.homeDir());
  std::string config = TRY(src.configDir());
  app.Root = join({config, kRootName});
  app.Workspace = join({app.Home, "Documents", "Kestrune Codex"});
  app.UI = &ui;
  app.recommend = recommendedRuntime;
  // The key check goes to the gateway the way every gateway request does: through its
  // transport, with the signed route feed's addresses when the direct way is blocked.
  app.check = [](std::string_view base, std::string_view key) {
    return checkAccess(base, key, [](edgeclient::http::Client& c) { c.roundTripper = toolauth::GatewayTransport(); });
  };

  if (auto root = src.getEnv("KESTRUNE_CODEX_ORVIK_ROOT"); root && base::winpath::isAbs(*root)) {
    app.Root = base::winpath::clean(*root);
    // The launcher names a root the console's code page cannot hold by its short form;
    // the data root is the folder under its real name, the one the profile records.
    if (src.longName && app.Root.find('~') != std::string::npos) app.Root = src.longName(app.Root);
  }

  // A profile saved earlier decides where the data lives, even over the override: the
  // user's configuration must be found where it was written.
  const std::string candidates[] = {
      app.Root,
      join({app.Home, ".local", "share", kRootName}),
      join({app.Home, std::string(".") + std::string(kRootName)}),
  };
  for (const std::string& c : candidates) {
    if (src.exists(join({c, "profiles", std::string(kProfileName) + ".json"}))) {
      app.Root = c;
      break;
    }
  }
  app.CodexHome = join({app.Root, "codex-home"});
  return app;
}



}  // namespace setup
