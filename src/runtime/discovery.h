// Finding a Codex CLI that is already on the machine, and deciding by running it whether
// it is one this tool can configure.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "runtime/site.h"

namespace setup {

// How long each run of a candidate may take before it is ended.
struct ProbeLimits {
  std::chrono::milliseconds check{15000};    // each of the two runs of the compatibility check
  std::chrono::milliseconds version{12000};  // the version query
};

// Whether program is Root\runtimes\V\bin\codex.exe once every link is resolved, with V a
// name that does not begin with a dot, and the names spelled as stored.
bool ownedRuntime(const Site& app, std::string_view program);

// The same test on two real paths: the program's and the runtimes directory's.
bool runtimeBelow(std::string_view real_program, std::string_view real_runtimes);

// PATH split as Windows programs split it: at ";" outside double quotes, quotes removed.
std::vector<std::string> splitPathList(std::string_view list);

// Where a Codex CLI may be, in the order they are tried: absolute PATH entries, the tool's
// own runtimes, then Kestrune's per-user program folder below local_app_data.
std::vector<std::string> codexCandidates(const Site& app, std::string_view path_list, std::string_view local_app_data);

// The first candidate that passes the compatibility check, as an absolute path; empty
// text when there is none. The runs end early when app.ctx does.
std::string findCodex(const Site& app, const ProbeLimits& limits = {});

// Whether path is a Windows console program that answers as the Codex CLI does. Each run
// ends at its limit, or earlier when ctx ends.
bool compatible(std::string_view path, const ProbeLimits& limits = {},
                const base::Context& ctx = base::Context::background());

// The version the program reports, when it is exactly three numbers; otherwise empty.
std::string nativeRuntimeVersion(std::string_view path, const ProbeLimits& limits = {},
                                 const base::Context& ctx = base::Context::background());

// The output checks on their own.
bool identifiesAsCodex(std::string_view version_output);
bool offersExec(std::string_view exec_help_output);
std::string versionFromOutput(std::string_view version_output);

}  // namespace setup
