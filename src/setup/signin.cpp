/*
 * Obtains an API key through a sign-in. Each way builds a client with authorizationClient, gets an
 * approval and lets the user pick a key through keyChooser. The browser way and the phone way
 * without a console leave approval and choice to one terminal call; the others wait for a token
 * first and hand it to SelectApprovedKey.
 */
#include "setup/signin.h"

#include <sodium.h>

#include "base/canceled.h"
#include "platform/terminal.h"
#include "setup/connection.h"
#include "setup/login_device.h"
#include "toolauth/auth.h"
#include "toolauth/phone_wait.h"
#include "toolauth/scan_screen.h"
#include "toolauth/select.h"
#include "ui/input.h"

namespace setup {
namespace {

constexpr std::string_view kKeyPlatform = "openai";

toolauth::TerminalIO terminalIO(const ui::UI& ui) {
  toolauth::TerminalIO io;
  // Points into the UI rather than copying the reader, so the UI must outlive the returned value.
  io.in = &ui.reader;
  io.out = ui.out;
  io.standardInput = platform::standardInput();
  return io;
}

}  // namespace

base::Result<std::string> browserKey(App& app) {
  toolauth::Client client = TRY(authorizationClient(app));
  if (app.appReturn) client.WithAppReturn();
  const ui::UI& ui = *app.UI;
  return toolauth::SelectInTerminal(client, app.ctx, terminalIO(ui), kKeyPlatform, keyChooser(ui));
}

base::Result<toolauth::Credentials> askCredentials(const ui::UI& ui) {
  // Refused before the account is asked for, so nothing is typed in vain.
  if (!ui.interactive) return base::fail(std::string(kPhoneNeedsConsole));
  std::string account = TRY(ui::line(ui, "Kestrune 账号："));
  // Must stand between the two questions, or keys typed ahead could end up in the password.
  ui::discardTypedAhead(ui);
  ui.write("密码（不会显示）：");
  // A UI with no secret reader counts as cancelled, and so does any error from the reader; the
  // original error is not passed on.
  auto typed = ui.secret ? ui.secret() : base::Result<std::string>(base::fail(base::errCanceled()));
  if (!typed) return base::fail(base::errCanceled());
  toolauth::Credentials creds(std::move(account), *typed);
  // The answer's own copy goes now; the credentials hold the only one.
  if (!typed->empty()) sodium_memzero(typed->data(), typed->size());
  ui.status("busy", "正在发起手机确认…");
  return creds;
}

base::Result<std::string> phoneKey(App& app) {
  toolauth::Client client = TRY(authorizationClient(app));
  const ui::UI& ui = *app.UI;
  if (ui.interactive && ui.out && ui.out->consoleMode()) {
    // The wait is drawn in place and counts down, so the questions come first, on this
    // thread: the screen's loop owns the console input while the authorization runs.
    toolauth::Credentials creds = TRY(askCredentials(ui));
    // The callback borrows client and creds, so both have to outlive the wait.
    std::string token = TRY(toolauth::waitForPhone(
        ui, app.ctx, [&client, &creds](const base::Context& ctx, const toolauth::PhoneNotice& notify) {
          // The inner function moves the credentials out, so it can supply them only once.
          return client.AuthorizePhone(
              ctx, [&creds]() -> base::Result<toolauth::Credentials> { return std::move(creds); }, notify);
        }));
    return toolauth::SelectApprovedKey(client, app.ctx, terminalIO(ui), kKeyPlatform, keyChooser(ui), token);
  }
  // Here the questions are asked from inside the call. On a UI that is not interactive,
  // askCredentials answers with kPhoneNeedsConsole instead of prompting.
  return toolauth::SelectPhoneInTerminal(client, app.ctx, terminalIO(ui), kKeyPlatform, keyChooser(ui),
                                         [&ui] { return askCredentials(ui); });
}

base::Result<std::string> scanKey(App& app) {
  toolauth::Client client = TRY(authorizationClient(app));
  const ui::UI& ui = *app.UI;
  // The authorization runs under the context waitForScan supplies; app.ctx is used only for the
  // key choice afterwards.
  std::string token = TRY(toolauth::waitForScan(
      ui, [&client](const base::Context& ctx, const toolauth::ShowQR& show) { return client.AuthorizeScan(ctx, show); }));
  return toolauth::SelectApprovedKey(client, app.ctx, terminalIO(ui), kKeyPlatform, keyChooser(ui), token);
}

}  // namespace setup
