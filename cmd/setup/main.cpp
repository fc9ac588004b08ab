// Entry of kestrune-codex-setup.exe: Unicode arguments in, exit status out.
#include <windows.h>

#include <string>
#include <vector>

#include "base/utf.h"
#include "platform/terminal.h"
#include "platform/wide.h"
#include "setup/entry.h"

int wmain(int argc, wchar_t** argv) {
  try {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(platform::narrow(argv[i]));
    return setup::runMain(args);
  } catch (...) {
    // runMain catches what the run throws; this is for the arguments themselves.
    (void)platform::standardError()->write("未完成：" + std::string(setup::kInternalError) + "\n");
    return 1;
  }
}
