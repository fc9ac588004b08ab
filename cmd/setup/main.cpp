// Entry of kestrune-codex-setup.exe: Unicode arguments in, exit status out.
#include <windows.h>

#include <string>
#include <vector>

#include "base/utf.h"
#include "platform/wide.h"
#include "setup/entry.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(platform::narrow(argv[i]));
  return setup::runMain(args);
}
