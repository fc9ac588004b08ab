// The setup program's entry around small commands, for the terminal tests that press
// Ctrl+C at it: the run's context, the console control handler, and the way out.
//
//   entry_demo wait       waits on the run's context (Ctrl+C ends it)
//   entry_demo stubborn   waits without looking at the context (a second Ctrl+C ends it)
//   entry_demo child      a child program owns the console for a while (Ctrl+C is its own)
//   entry_demo menu       a menu (Ctrl+C there is a key, or under Wine an event)
//   entry_demo throw      throws with the input console switched
//
// After the run it prints the input console's mode before and after, so that a test can
// see it restored.
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/canceled.h"
#include "platform/interrupt.h"
#include "platform/terminal.h"
#include "platform/wide.h"
#include "setup/entry.h"
#include "ui/input.h"
#include "ui/menu.h"

namespace {

using namespace std::chrono_literals;

base::Status demo(setup::App& app, const std::vector<std::string>& args) {
  const ui::UI& u = *app.UI;
  const std::string which = args.empty() ? "" : args[0];
  if (which == "wait") {
    u.say("WAITING");
    if (app.ctx.wait(10min)) return base::fail("等待超时");
    return base::fail(*app.ctx.err());
  }
  if (which == "stubborn") {
    u.say("WAITING");
    std::this_thread::sleep_for(60s);
    u.say("RESULT=stubborn");
    return {};
  }
  if (which == "child") {
    {
      platform::ChildOwnsConsole codex;
      u.say("CHILD");
      std::this_thread::sleep_for(4s);
    }
    u.say(app.ctx.done() ? "RESULT=cancelled" : "RESULT=child-done");
    return {};
  }
  if (which == "menu") {
    auto got = ui::selectMenu(u, "接下来", {"现在启动", "稍后启动"}, {"1", "2"}, "1");
    if (!got) return base::fail(got.error());
    u.say("RESULT=" + *got);
    return {};
  }
  if (which == "throw") {
    auto raw = ui::consoleInputMode(u, ui::kMenuInputMode);
    u.say("THROWING");
    throw std::runtime_error("boom");
  }
  return base::fail("unknown command " + which);
}

std::string modeText(const std::shared_ptr<platform::TermFile>& f) {
  auto m = f ? f->consoleMode() : base::fail("none");
  return m ? std::to_string(*m) : "none";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(platform::narrow(argv[i]));
  auto in = platform::standardInput();
  std::string before = modeText(in);
  int status = setup::runEntry(args, demo);
  (void)platform::standardOutput()->write("MODES=" + before + "/" + modeText(in) + "\n");
  return status;
}
