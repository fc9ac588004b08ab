// Off Windows there is no browser opener or clipboard program to start: the program
// runs there only for its tests, which bring their own shell.
#include "toolauth/terminal_copy.h"

namespace toolauth {

const Shell& systemShell() {
  static const Shell shell{
      [](const base::Context&, const std::string&, const std::vector<std::string>&) { return false; },
      [](const base::Context&, const std::string& program, const std::vector<std::string>&,
         std::string_view) -> base::Status {
        return base::fail("cannot start " + program);
      },
  };
  return shell;
}

}  // namespace toolauth
