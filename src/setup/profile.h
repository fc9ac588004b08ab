// The saved launch profile: what "launch" needs to start Codex again without asking.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "configwriter/configwriter.h"
#include "setup/app.h"
#include "setup/launcher.h"

namespace setup {

struct State {
  std::string Profile;
  std::string Executable;
  std::string CodexHome;
  std::string Workspace;
  std::string KeyFile;

  bool operator==(const State&) const = default;
};

// The profile file's bytes: the five keys in order, two spaces of indentation, no line
// break at the end.
std::string encodeState(const State& s);
// Reads a profile record. Unknown keys are ignored, missing ones stay empty; a key of
// the wrong kind, or a document that is not an object (or null), is an error.
base::Result<State> decodeState(std::string_view text);

// The most a profile file may hold.
inline constexpr size_t kProfileLimit = 1 << 20;

// Root\profiles\<profile>.json.
std::string profilePath(const App& app, std::string_view profile);

// The configuration writer's Apply; the save reaches it through this type, so tests can
// put a recording one in its place.
using ApplyConfig = std::function<base::Result<configwriter::Result>(const configwriter::Request&)>;

struct Saved {
  std::string profile;
  std::vector<std::string> launchers;
};

// Saves everything a later start needs: the runner copy, Codex's configuration, the
// profile and the launcher.
base::Result<Saved> save(App& app, std::string_view exe, std::string_view origin, std::string_view key,
                         std::string_view model, std::string_view sandbox, std::string_view approval);

// The steps save takes from elsewhere, replaceable in tests.
struct SaveSteps {
  std::function<base::Result<std::string>(const App&)> copyRunner;
  ApplyConfig apply;
  ShortPathName shortName = platform::shortPathName;
};
SaveSteps defaultSaveSteps();
base::Result<Saved> saveWith(App& app, const SaveSteps& steps, std::string_view exe, std::string_view origin,
                             std::string_view key, std::string_view model, std::string_view sandbox,
                             std::string_view approval);

// Reads and checks the saved profile of that name.
base::Result<State> savedState(const App& app, std::string_view profile);

// Whether the saved setup runs a runtime this tool installed and that still passes the
// compatibility check; the state when it does.
struct ManagedRuntime {
  bool usable = false;
  State state;
};
ManagedRuntime currentManagedRuntime(const App& app);

}  // namespace setup
