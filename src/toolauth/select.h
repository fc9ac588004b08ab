// From a sign-in to the chosen API key: the account's keys over the client once a token
// has come, and the browser and phone sign-ins as the terminal runs them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "platform/terminal.h"
#include "toolauth/auth.h"
#include "toolauth/keys.h"
#include "toolauth/terminal_copy.h"
#include "ui/reader.h"

namespace toolauth {

// Where a terminal sign-in talks to the user.
struct TerminalIO {
  ui::BufferedReader* in = nullptr;                    // typed answers of the plain forms
  std::shared_ptr<platform::TermFile> out;             // everything shown
  std::shared_ptr<platform::TermFile> standardInput;   // the process's own, for the copy panel
  const Shell* shell = &systemShell();
};

// Lets the user pick one of the account's keys (menu with a chooser, numbered list
// without) and returns its secret; the key calls carry token.
base::Result<std::string> SelectApprovedKey(const Client& client, const base::Context& ctx, const TerminalIO& io,
                                            std::string_view platform, const Chooser& chooser,
                                            const std::string& token);

// A sign-in, then the key choice. With credentials the phone sign-in, whose notice goes
// to the output; otherwise the browser sign-in, in the copy panel on a real console and
// as two plain lines elsewhere.
base::Result<std::string> selectInTerminal(const Client& client, const base::Context& ctx, const TerminalIO& io,
                                           std::string_view platform, const Chooser& chooser,
                                           const CredentialsSource& credentials);
// The browser sign-in, then the key choice.
base::Result<std::string> SelectInTerminal(const Client& client, const base::Context& ctx, const TerminalIO& io,
                                           std::string_view platform, const Chooser& chooser);
// The phone sign-in, then the key choice.
base::Result<std::string> SelectPhoneInTerminal(const Client& client, const base::Context& ctx, const TerminalIO& io,
                                                std::string_view platform, const Chooser& chooser,
                                                const CredentialsSource& credentials);

}  // namespace toolauth
