// Runs one full configuration save and ends the process dead at a chosen step, for the
// crash-consistency test.
//
//   config_crash CODEX_HOME MODEL STOP_AT [FAIL_PHASE FAIL_STEP FAIL_FILE]
//
// Steps are counted from 1 in the order the save reaches them; STOP_AT 0 never stops.
// At the chosen step the program prints "stopped N PHASE STEP FILE" and terminates
// itself at once, as a killed process would end: no destructors, no clean-up. The
// FAIL_* arguments make one step fail (phase, step and file name), to reach the
// rollback. A save that runs to its end prints "done N" or "error N TEXT", N being the
// number of steps it went through.
#include <windows.h>

#include <string>

#include "configwriter/engine.h"
#include "platform/handles_win32.h"
#include "platform/wide.h"

namespace {

void say(const std::string& line) {
  const std::string out = line + "\n";
  DWORD wrote = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &wrote, nullptr);
}

std::string fileName(std::string_view path) {
  size_t sep = path.find_last_of("\\/");
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4 && argc != 7) {
    say("usage: config_crash CODEX_HOME MODEL STOP_AT [FAIL_PHASE FAIL_STEP FAIL_FILE]");
    return 2;
  }
  const std::string home = platform::narrow(argv[1]);
  const std::string model = platform::narrow(argv[2]);
  const long stop_at = std::stol(platform::narrow(argv[3]));
  std::string fail_phase, fail_step, fail_file;
  if (argc == 7) {
    fail_phase = platform::narrow(argv[4]);
    fail_step = platform::narrow(argv[5]);
    fail_file = platform::narrow(argv[6]);
  }

  long seen = 0;
  auto hook = [&](const configwriter::Step& s) -> base::Status {
    ++seen;
    const std::string file = fileName(s.path);
    if (seen == stop_at) {
      say("stopped " + std::to_string(seen) + " " + std::string(s.phase) + " " + std::string(s.name) + " " + file);
      ::TerminateProcess(::GetCurrentProcess(), 99);
    }
    if (s.phase == fail_phase && s.name == fail_step && file == fail_file)
      return base::fail(platform::win32Error(ERROR_SHARING_VIOLATION));
    return {};
  };
  // The same request as the test's own full save, which tells it what a whole save writes.
  configwriter::Request request{home,    "https://api.kestrune.test", "sk-test-12345678", model,
                                "configure", {"workspace-write", "ask"}};
  auto saved = configwriter::applyWith(request, hook);
  if (!saved) {
    say("error " + std::to_string(seen) + " " + saved.error().text());
    return 1;
  }
  say("done " + std::to_string(seen));
  return 0;
}
