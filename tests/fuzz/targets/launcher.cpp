// The launcher script written from a saved setup: the data root, the runner's path and the
// root's short form as Windows might give it.
//
// Input: lines "root", "runner" (a path below the root when it starts with "\"), "short
// form of the root" (none when empty).
//
// Properties: the script is refused exactly when the root or the runner holds a character
// that cannot stand in a command-script line; an accepted script is the five lines, and
// read back as the command interpreter reads them it sets the root and starts the runner
// with "launch" and the profile, nothing else; in the bytes written (the console's code
// page) no character turned into a quote, a percent sign, an exclamation mark or a line
// break.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "launch/launcher.h"
#include "setup/app.h"

namespace {

constexpr const char* kLauncherTarget = "launcher";

bool safe(std::string_view s) { return s.find_first_of("\r\n\"%!") == std::string_view::npos; }

std::vector<std::string> linesOf(std::string_view script) {
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < script.size()) {
    size_t j = script.find("\r\n", i);
    if (j == std::string_view::npos) fuzz::fail(kLauncherTarget, "a line of the script does not end with CR LF");
    lines.emplace_back(script.substr(i, j - i));
    i = j + 2;
  }
  return lines;
}

// The root line 3 sets and the program and arguments of line 4, as the command interpreter
// reads them: "set" takes everything between the first and the last quote; the program is
// the quoted text, and what follows it is the rest of the command.
void readsBack(const std::string& script, std::string_view root, std::string_view runner) {
  const auto lines = linesOf(script);
  if (lines.size() != 5) fuzz::fail(kLauncherTarget, "the script is not five lines");
  if (lines[0] != "@echo off" || lines[1] != "setlocal disableDelayedExpansion")
    fuzz::fail(kLauncherTarget, "the script's first lines changed");
  const std::string& set = lines[2];
  const std::string head = "set \"KESTRUNE_CODEX_ORVIK_ROOT=";
  if (!set.starts_with(head) || set.back() != '"' || set.find('"', head.size()) != set.size() - 1)
    fuzz::fail(kLauncherTarget, "line 3 is not one quoted assignment");
  if (set.substr(head.size(), set.size() - head.size() - 1) != root) fuzz::fail(kLauncherTarget, "line 3 sets another root");
  const std::string& run = lines[3];
  const size_t close = run.find('"', 1);
  if (run.empty() || run[0] != '"' || close == std::string::npos) fuzz::fail(kLauncherTarget, "line 4 does not start with a quoted program");
  if (run.substr(1, close - 1) != runner) fuzz::fail(kLauncherTarget, "line 4 starts another program");
  if (run.substr(close + 1) != std::string(" launch ") + std::string(setup::kProfileName))
    fuzz::fail(kLauncherTarget, "line 4 passes other arguments");
  if (lines[4] != "if errorlevel 1 (pause) else if not errorlevel 0 pause") fuzz::fail(kLauncherTarget, "line 5 changed");
}

}  // namespace

KCS_FUZZ_TARGET(launcher) {
  const std::array<std::string, 3> line = fuzz::lines<3>(data, size);
  const std::string& root = line[0];
  const std::string runner = line[1].starts_with('\\') ? root + line[1] : line[1];
  const std::string& shortForm = line[2];

  auto script = setup::launcherScript(root, runner, setup::kProfileName);
  if (script.has_value() != (safe(root) && safe(runner))) fuzz::fail(kLauncherTarget, "refused a safe path or took an unsafe one");
  if (script) readsBack(*script, root, runner);

  setup::App app;
  app.Root = root;
  auto content = setup::launcherContent(app, runner, setup::kProfileName,
                                        [&](std::string_view) -> base::Result<std::string> {
                                          if (shortForm.empty()) return base::fail("no short name");
                                          return shortForm;
                                        });
  if (!content) return 0;
  if (!safe(root) || !safe(runner)) fuzz::fail(kLauncherTarget, "a launcher was written for an unsafe path");
  const auto count = [&](char c) { return std::count(content->begin(), content->end(), c); };
  if (count('"') != 4 || count('%') != 0 || count('!') != 0 || count('\r') != 5 || count('\n') != 5)
    fuzz::fail(kLauncherTarget, "the written script holds a quote, percent sign, exclamation mark or line break of its own");
  const bool ascii = std::all_of(content->begin(), content->end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    // ASCII is the same in every code page: the bytes are the text.
    const std::string rest = runner.size() > root.size() && runner.starts_with(root) && runner[root.size()] == '\\'
                                 ? runner.substr(root.size())
                                 : std::string();
    auto plain = setup::launcherScript(root, runner, setup::kProfileName);
    auto viaShort = !shortForm.empty() && !rest.empty()
                        ? setup::launcherScript(shortForm, shortForm + rest, setup::kProfileName)
                        : setup::launcherScript(shortForm, runner, setup::kProfileName);
    if (!(plain && *content == *plain) && !(viaShort && *content == *viaShort))
      fuzz::fail(kLauncherTarget, "the written script is neither the root's nor its short form's");
    // Whichever form of the root it names, the runner below the root is named through it.
    if (plain && *content == *plain) {
      readsBack(*content, root, runner);
    } else {
      readsBack(*content, shortForm, rest.empty() ? runner : shortForm + rest);
    }
  }
  return 0;
}
