// The saved launch profile: what "launch" needs to start Codex again without asking.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "configwriter/configwriter.h"
#include "launch/launcher.h"
#include "runtime/site.h"
#include "runtime/state.h"

namespace setup {

// Root\profiles\<profile>.json.
std::string profilePath(const Site& app, std::string_view profile);

// The configuration writer's Apply; the save reaches it through this type, so tests can
// put a recording one in its place.
using ApplyConfig = std::function<base::Result<configwriter::Result>(const configwriter::Request&)>;

struct Saved {
  std::string profile;
  std::vector<std::string> launchers;
};

// Saves everything a later start needs: the runner copy, Codex's configuration, the
// profile and the launcher.
base::Result<Saved> save(Site& app, std::string_view exe, std::string_view origin, std::string_view key,
                         std::string_view model, std::string_view sandbox, std::string_view approval);

// The steps save takes from elsewhere, replaceable in tests.
struct SaveSteps {
  std::function<base::Result<std::string>(const Site&)> copyRunner;
  ApplyConfig apply;
  ShortPathName shortName = platform::shortPathName;
};
SaveSteps defaultSaveSteps();
base::Result<Saved> saveWith(Site& app, const SaveSteps& steps, std::string_view exe, std::string_view origin,
                             std::string_view key, std::string_view model, std::string_view sandbox,
                             std::string_view approval);

// Reads and checks the saved profile of that name.
base::Result<State> savedState(const Site& app, std::string_view profile);

// Whether the saved setup runs a runtime this tool installed and that still passes the
// compatibility check; the state when it does.
struct ManagedRuntime {
  bool usable = false;
  State state;
};
ManagedRuntime currentManagedRuntime(const Site& app);

}  // namespace setup
