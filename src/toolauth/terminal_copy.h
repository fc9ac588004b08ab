// Browser sign-in on the terminal: where the one-time code is shown, and the two Windows
// helpers it uses, the default browser and the clipboard.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/terminal.h"
#include "toolauth/auth.h"

namespace toolauth {

inline constexpr std::string_view kClipboardUnavailable = "clipboard unavailable";
// How long one clipboard program may take.
inline constexpr Millis kCopyTimeLimit{2000};

// Starting the helper programs of the shell. The program uses systemShell(); tests
// record the calls. Programs are named without a folder ("clip.exe"); the system's own
// copy is the one started, never one found through the current folder or PATH.
struct Shell {
  // Starts program with args and returns at once: false when it could not be started.
  // A task of its own waits for it, and ends it if it still runs when ctx ends.
  std::function<bool(const base::Context& ctx, const std::string& program, const std::vector<std::string>& args)>
      start;
  // Runs program with args and with input as its standard input until it exits; ends
  // it when ctx ends first. Succeeds only when it exits with status 0.
  std::function<base::Status(const base::Context& ctx, const std::string& program,
                             const std::vector<std::string>& args, std::string_view input)>
      run;
};
const Shell& systemShell();

// Opens url in the user's default browser. Reports nothing: the address is on screen.
void openBrowser(const base::Context& ctx, const std::string& url, const Shell& shell = systemShell());

// Puts text on the clipboard, trying each clipboard program for at most limit; fails
// with kClipboardUnavailable when none succeeds.
base::Status copyText(const base::Context& ctx, std::string_view text, const Shell& shell = systemShell(),
                      Millis limit = kCopyTimeLimit);

// Whether the full-screen copy panel can run: not with TERM=dumb, and only when both
// the input and the output are consoles.
bool terminalSupportsCopy(const platform::TermFile* input, const platform::TermFile* output);

// The two plain lines with the code and the address, then the browser. Never fails.
Presenter plainPresenter(std::shared_ptr<platform::TermFile> out, const Shell& shell = systemShell());

// The browser sign-in with the full-screen copy panel on the given console.
base::Result<std::string> authorizeWithCopyPanel(const Client& client, const base::Context& ctx,
                                                 std::shared_ptr<platform::TermFile> input,
                                                 std::shared_ptr<platform::TermFile> output,
                                                 const Shell& shell = systemShell());

// The browser sign-in as the wizard runs it before choosing a key: the copy panel on a
// real console (output and the process's standard input both consoles, TERM not dumb),
// the plain lines everywhere else.
base::Result<std::string> authorizeInTerminal(const Client& client, const base::Context& ctx,
                                              std::shared_ptr<platform::TermFile> standardInput,
                                              std::shared_ptr<platform::TermFile> output,
                                              const Shell& shell = systemShell());

}  // namespace toolauth
