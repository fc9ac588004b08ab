/*
 * Finds an installed Codex CLI by listing the places it may be and running each candidate until
 * one answers as expected. findCodex reads the environment, codexCandidates turns it into an
 * ordered list of paths, and compatible tests each path after resolveCommand has had its say. Runs
 * go through probe, which reduces every kind of failure to "no output", so a broken candidate is
 * passed over and the search goes on. The output checks and path tests work on plain text and
 * start nothing.
 */
#include "runtime/discovery.h"

#include <algorithm>

#include "base/context.h"
#include "base/strings.h"
#include "base/winpath.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/pe.h"
#include "platform/process.h"
#include "runtime/managed_command.h"
#include "runtime/patterns.h"

namespace setup {
namespace {

constexpr std::string_view kExecutable = "codex.exe";
constexpr std::string_view kPrefix = "codex-cli ";
// One of these in the help text is enough for offersExec.
constexpr std::string_view kExecMarkers[] = {"codex exec", "CONFIG_PROFILE_V2", "<name>.config.toml"};


// The names in dir, sorted; nothing when it cannot be read.
std::vector<std::string> sortedNames(const std::string& dir) {
  auto names = platform::listDirectory(dir);
  if (!names) return {};
  // Sorted as text, which makes the order repeatable but not by version: "0.10.0" comes before
  // "0.9.0".
  std::sort(names->begin(), names->end());
  return *names;
}

// Something is at path (a broken link too: it is still a name there).
bool present(const std::string& path) { return platform::pathExists(path); }

// Standard output of one run; nothing when it could not start, failed or took too long.
std::optional<std::string> probe(std::string_view path, std::vector<std::string> args,
                                 std::chrono::milliseconds limit, const base::Context& ctx) {
  platform::Command cmd;
  cmd.program = std::string(path);
  cmd.args = std::move(args);
  cmd.in = platform::Stdio::kNull;
  cmd.out = platform::Stdio::kCapture;
  cmd.err = platform::Stdio::kNull;
  // A probed program never sees the user's console: it cannot read keys meant for the
  // wizard, nor draw on the screen.
  cmd.console = platform::Console::kNone;
  // The limit is laid over ctx, so whichever ends first stops the run.
  auto done = platform::runChecked(cmd, ctx.withTimeout(limit));
  if (!done) return std::nullopt;
  return std::move(done->out);
}

}  // namespace

bool runtimeBelow(std::string_view real_program, std::string_view real_runtimes) {
  std::string base(real_runtimes);
  // The closing separator keeps a sibling out: without it, "C:\R\runtimes-old\..." would count as
  // below "C:\R\runtimes".
  if (!base.ends_with('\\')) base += '\\';
  if (!base::startsWithFoldASCII(real_program, base)) return false;
  std::string_view rel = real_program.substr(base.size());
  std::vector<std::string_view> parts;
  // Empty parts are kept, so a doubled separator raises the count and fails the test for three.
  // "1.2.3\bin\codex.exe" gives exactly "1.2.3", "bin" and "codex.exe".
  for (size_t start = 0;;) {
    size_t sep = rel.find('\\', start);
    parts.push_back(rel.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  // The prefix above is compared without regard to ASCII case, but "bin" and "codex.exe" must
  // match exactly.
  return parts.size() == 3 && !parts[0].empty() && !parts[0].starts_with('.') && parts[1] == "bin" &&
         parts[2] == kExecutable;
}

// Both paths are resolved before they are compared, so a link under runtimes that leads elsewhere
// is not owned. A path that cannot be resolved, such as a missing file, gives false.
bool ownedRuntime(const Site& app, std::string_view program) {
  auto real_program = platform::realPath(program);
  if (!real_program) return false;
  auto real_runtimes = platform::realPath(base::winpath::join({app.Root, "runtimes"}));
  if (!real_runtimes) return false;
  return runtimeBelow(*real_program, *real_runtimes);
}

std::vector<std::string> splitPathList(std::string_view list) {
  std::vector<std::string> out;
  if (list.empty()) return out;
  std::string item;
  bool quoted = false;
  for (char c : list) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      out.push_back(std::move(item));
      // A moved-from string has no specified content, so it is emptied before the next item is
      // collected.
      item.clear();
    } else {
      item += c;
    }
  }
  out.push_back(std::move(item));
  return out;
}

// PATH entries are listed without looking whether the file exists; compatible drops the missing
// ones when it cannot open them. The two folder scans do check. Duplicates stay in the list.
std::vector<std::string> codexCandidates(const Site& app, std::string_view path_list, std::string_view local_app_data) {
  using base::winpath::join;
  std::vector<std::string> out;
  // A relative entry would make the answer depend on the current folder, which anyone
  // who hands us a folder can fill.
  for (const std::string& dir : splitPathList(path_list))
    if (base::winpath::isAbs(dir)) out.push_back(join({dir, kExecutable}));

  const std::string runtimes = join({app.Root, "runtimes"});
  for (const std::string& name : sortedNames(runtimes)) {
    std::string c = join({runtimes, name, "bin", kExecutable});
    if (present(c) && ownedRuntime(app, c)) out.push_back(c);
  }

  if (base::winpath::isAbs(local_app_data)) {
    const std::string versions = join({local_app_data, "Programs", "Kestrune", "Codex", "versions"});
    for (const std::string& name : sortedNames(versions)) {
      std::string c = join({versions, name, kExecutable});
      if (present(c)) out.push_back(c);
    }
  }
  return out;
}

std::string findCodex(const Site& app, const ProbeLimits& limits) {
  const std::string path_list = platform::getEnv("PATH").value_or("");
  const std::string local = platform::getEnv("LOCALAPPDATA").value_or("");
  for (const std::string& candidate : codexCandidates(app, path_list, local)) {
    // The resolved command, not the candidate, is what gets tested and returned.
    std::string c = resolveCommand(app, candidate);
    if (!compatible(c, limits, app.ctx)) continue;
    if (auto abs = platform::absolutePath(c)) return *abs;
  }
  return {};
}

bool identifiesAsCodex(std::string_view version_output) {
  return base::trimSpace(version_output).starts_with(kPrefix);
}

bool offersExec(std::string_view exec_help_output) {
  for (std::string_view m : kExecMarkers)
    if (exec_help_output.find(m) != std::string_view::npos) return true;
  return false;
}

std::string versionFromOutput(std::string_view version_output) {
  std::string_view t = base::trimSpace(version_output);
  if (!t.starts_with(kPrefix)) return {};
  t.remove_prefix(kPrefix.size());
  return matchVersion(t) ? std::string(t) : std::string();
}

// The file is inspected before it is run, so something that is not a console program is never
// started. The two runs follow one another, each with its own limit: at the default 15 seconds a
// silent candidate is given up after the first.
bool compatible(std::string_view path, const ProbeLimits& limits, const base::Context& ctx) {
  if (path.empty()) return false;
  {
    auto file = platform::File::open(path);
    if (!file) return false;
    auto size = file->size();
    // A negative size must be stopped here, since the cast below would turn it into a huge
    // unsigned one.
    if (!size || *size < 0) return false;
    auto header = platform::pe::parse(static_cast<uint64_t>(*size),
                                      [&](uint64_t offset, uint8_t* buf, size_t n) -> base::Result<size_t> {
                                        // The parser asks for bytes by absolute offset, so each
                                        // read has to seek first.
                                        TRY(file->seek(static_cast<int64_t>(offset), platform::File::From::start));
                                        return file->read(buf, n);
                                      });
    if (!header || header->subsystem != platform::pe::kSubsystemConsole) return false;
  }  // closed before the program runs
  auto version = probe(path, {"--version"}, limits.check, ctx);
  if (!version || !identifiesAsCodex(*version)) return false;
  auto help = probe(path, {"exec", "--help"}, limits.check, ctx);
  return help && offersExec(*help);
}

// Needs only the version run. An empty result covers both a run that failed and output in another
// form.
std::string nativeRuntimeVersion(std::string_view path, const ProbeLimits& limits, const base::Context& ctx) {
  auto version = probe(path, {"--version"}, limits.version, ctx);
  if (!version) return {};
  return versionFromOutput(*version);
}

}  // namespace setup
